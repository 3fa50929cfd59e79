#!/usr/bin/env bash
# Installs what is missing (Debian bookworm, as root), builds with every core
# and runs every test twice: in a normal build, then in a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report (leaks
# included) fails the test that caused it. The exit status is the tests'.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"

install_missing_packages

build_project "$root" "$root/build" RelWithDebInfo
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)" </dev/null)

build_project "$root" "$root/build-sanitize" RelWithDebInfo -DZORVA_SANITIZE=ON
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:exitcode=99"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=99"
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$(nproc)" </dev/null)
