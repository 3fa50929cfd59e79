#!/usr/bin/env bash
# Installs what is missing, builds, writes a sample workspace (an older
# version that kept credentials in the weak form, and the current version) in
# a fresh temporary directory and runs the real tool on it. Interactive on a
# terminal; otherwise it answers the two menus itself.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"

install_missing_packages "${build_packages[@]}" openssl
# Only the tool and the sample workspace generator: the tests are not needed
# to see the tool at work.
configure_project "$root" "$root/build" RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build "$root/build" -j "$(nproc)" --target zorva-migrate zorva-sample-workspace </dev/null

demo_root="$(mktemp -d "${TMPDIR:-/tmp}/zorva-demo.XXXXXX")"
workspace="$demo_root/ZORVA"
user="$(id -un | tr '[:upper:]' '[:lower:]')"
generator="$root/build/bin/zorva-sample-workspace"

# A key made for this demo only; a real installation uses the product's own.
# The current database's credentials are stored under it, as the product
# stores them, so that the tool's check of the key finds it right.
ZORVA_CREDENTIAL_KEY="$(openssl rand -hex 32)"
export ZORVA_CREDENTIAL_KEY

"$generator" --db "$workspace/6_5_0_0/zorva.pdb" --flavour legacy --user "$user" --session S-OLD-1 \
    --nodes 8 --other-user someone-else --other-session S-OLD-2 --other-nodes 2
"$generator" --db "$workspace/7_6_2_0/zorva.pdb" --flavour current --user "$user" --session S-CUR-1 --nodes 2 \
    --key "$ZORVA_CREDENTIAL_KEY"
export TEMP="$demo_root"

echo "Sample workspace: $workspace"
echo

status=0
if [ -t 0 ]; then
    "$root/build/bin/zorva-migrate" || status=$?
else
    printf '1\n1\n' | "$root/build/bin/zorva-migrate" || status=$?
fi

echo
echo "The tool ended with exit code $status."
echo "The workspace is in $workspace; look at the databases with, for example:"
echo "  sqlite3 $workspace/7_6_2_0/zorva.pdb 'SELECT ip_h_STRING, node_session_h_STRING FROM CNodeData'"
exit "$status"
