#!/usr/bin/env bash
# Installs what is missing (Debian bookworm, as root), builds with every core
# and runs every test. The exit status is the tests'.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"

install_missing_packages
build_project "$root" "$root/build" RelWithDebInfo

cd "$root/build"
ctest --output-on-failure -j "$(nproc)" </dev/null
