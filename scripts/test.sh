#!/usr/bin/env bash
# Installs what is missing (Debian bookworm, as root), builds with every core
# (warnings are errors in the first build) and runs every test twice: in a normal build, then in
# a build under AddressSanitizer and UndefinedBehaviorSanitizer, where any
# report (leaks included) fails the test that caused it. Between the two, the
# Windows branches of the code are compiled for Windows, syntax only. The
# exit status is the tests'.
set -euo pipefail

# --long-fuzz: the mutation fuzz test runs 2,000 iterations instead of its
# short default.
if [ "${1:-}" = "--long-fuzz" ]; then
    export ZORVA_FUZZ_ITERATIONS="${ZORVA_FUZZ_ITERATIONS:-2000}"
elif [ "$#" -gt 0 ]; then
    echo "usage: scripts/test.sh [--long-fuzz]" >&2
    exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"

install_missing_packages "${build_packages[@]}" "${test_packages[@]}"

build_project "$root" "$root/build" RelWithDebInfo -DBUILD_TESTING=ON -DZORVA_WERROR=ON
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)" </dev/null)

# The Windows code is built for real only by scripts/windows.sh; the cross
# compiler checks here that every file with a Windows branch still compiles
# against the Win32 and Qt headers.
qt_headers="$(dirname "$(dirname "$(find /usr/include -path '*/qt6/QtCore/qglobal.h' -print -quit)")")"
# SQLite's header alone, without the rest of the host's /usr/include, which
# is no Windows header.
sqlite_headers="$(mktemp -d)"
trap 'rm -rf "$sqlite_headers"' EXIT
ln -s /usr/include/sqlite3.h /usr/include/sqlite3ext.h "$sqlite_headers/"
mapfile -t windows_files < <(cd "$root" && grep -rlE 'Q_OS_WIN|_WIN32|<windows\.h>' --include='*.cpp' app crypto db migration persistence platform tools)
for file in "${windows_files[@]}"; do
    echo "Windows syntax check: $file"
    x86_64-w64-mingw32-g++-posix -std=c++17 -fsyntax-only -Werror -I"$root" \
        -isystem "$qt_headers" -isystem "$qt_headers/QtCore" -isystem "$sqlite_headers" "$root/$file"
done

# Warnings are not errors here: GCC warns falsely under the sanitizers'
# instrumentation (maybe-uninitialized in the standard library's regex).
build_project "$root" "$root/build-sanitize" RelWithDebInfo -DBUILD_TESTING=ON -DZORVA_WERROR=OFF -DZORVA_SANITIZE=ON
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:exitcode=99"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=99"
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$(nproc)" </dev/null)
