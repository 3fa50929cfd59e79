#!/usr/bin/env bash
# Builds zorva-migrate for Windows with the MinGW-w64 cross compiler, runs its
# Windows tests under Wine and packs a zip for Windows administrators.
# Installs what is missing (Debian bookworm, as root).
#
# Qt (QtCore only), SQLite and GoogleTest are built for Windows from Debian's
# source packages, once, into a cache outside the work
# tree (ZORVA_WINDOWS_CACHE, /var/cache/zorva-windows unless set); a later
# run reuses each of them while its Debian version and the way it is built
# stay the same. The source packages are fetched through a private apt list
# in the cache: the machine's own package sources are left as they are. On
# Windows the credential cipher is the system's own (CNG), so no OpenSSL is
# built.
#
# The heavy builds run niced and with at most ZORVA_WINDOWS_JOBS (2) jobs,
# since the machine is shared. The exit status is the tests'.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"

cache="${ZORVA_WINDOWS_CACHE:-/var/cache/zorva-windows}"
jobs="${ZORVA_WINDOWS_JOBS:-2}"
build="$root/build-windows"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
# Raised whenever a dependency is built differently, so that the cache is
# built anew rather than reused.
recipe=1

# The host Qt's tools (moc) must be of the Qt version built for Windows.
qt_version=6.4.2
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine qt6-base-dev qt6-base-dev-tools cmake ninja-build
    dpkg-dev perl make tcl zip unzip)
install_missing_packages "${windows_packages[@]}"

host_qt="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
case "$host_qt" in
    "$qt_version"+*) ;;
    *)
        echo "The host Qt tools are $host_qt; Qt $qt_version is built for Windows, and the two must match." >&2
        exit 1
        ;;
esac

mkdir -p "$cache/src" "$cache/build" "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
heavy=(nice -n 19)
started=$SECONDS

# --- Debian's source packages, through a private apt list -------------------

apt_private=(apt-get -o "Dir::Etc::sourcelist=$cache/apt/sources.list" -o Dir::Etc::sourceparts=-
    -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache" -o APT::Sandbox::User=root)
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    > "$cache/apt/sources.list"
# Offline, the versions already fetched are used.
"${apt_private[@]}" -qq update </dev/null || echo "Could not update the source package list; using the cache." >&2

# source_version PACKAGE: the version the list offers, else the newest fetched.
source_version() {
    local offered
    offered="$(apt-cache -o "Dir::Etc::sourcelist=$cache/apt/sources.list" -o Dir::Etc::sourceparts=- \
        -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache" showsrc "$1" 2>/dev/null \
        | sed -n 's/^Version: //p' | sort -V | tail -n 1)"
    if [ -z "$offered" ]; then
        offered="$(find "$cache/src" -maxdepth 1 -name "${1}_*.dsc" -printf '%f\n' \
            | sed "s/^${1}_//; s/\.dsc\$//" | sort -V | tail -n 1)"
    fi
    [ -n "$offered" ] || { echo "No source package $1 is reachable or cached." >&2; exit 1; }
    echo "$offered"
}

# unpacked_source PACKAGE VERSION: the unpacked source tree, with Debian's
# patches applied; fetched first when it is not in the cache.
unpacked_source() {
    local package="$1" version="$2"
    local tree="$cache/src/$package-$version"
    if [ ! -d "$tree" ]; then
        local upstream="${version#*:}"
        if [ ! -f "$cache/src/${package}_${upstream}.dsc" ]; then
            (cd "$cache/src" && "${apt_private[@]}" -qq source --download-only "$package=$version" </dev/null)
        fi
        rm -rf "$tree.partial"
        # apt has checked every file against the archive's signed index already.
        (cd "$cache/src" && "${heavy[@]}" dpkg-source -q --no-check -x "${package}_${upstream}.dsc" "$tree.partial" >/dev/null)
        mv "$tree.partial" "$tree"
    fi
    echo "$tree"
}

# built PREFIX STAMP: whether PREFIX holds a finished build of that stamp.
built() {
    [ -f "$1/.zorva-built" ] && [ "$(cat "$1/.zorva-built")" = "$2" ]
}

mark_built() {
    echo "$2" > "$1/.zorva-built"
}

# --- SQLite: the amalgamation, made on this machine, compiled for Windows ---

sqlite_version="$(source_version sqlite3)"
sqlite_prefix="$cache/sqlite3-$sqlite_version"
if ! built "$sqlite_prefix" "$recipe"; then
    echo "Building SQLite $sqlite_version for Windows"
    source_tree="$(unpacked_source sqlite3 "$sqlite_version")"
    work="$cache/build/sqlite3-$sqlite_version"
    rm -rf "$work" "$sqlite_prefix"
    mkdir -p "$work" "$sqlite_prefix/include" "$sqlite_prefix/lib" "$sqlite_prefix/bin"
    (cd "$work" && "${heavy[@]}" "$source_tree/configure" --disable-tcl >configure.log 2>&1 \
        && "${heavy[@]}" make sqlite3.c shell.c >make.log 2>&1)
    # The options the tool relies on as Debian's build gives them.
    sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_SECURE_DELETE
        -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_MAX_VARIABLE_NUMBER=250000)
    "${heavy[@]}" x86_64-w64-mingw32-gcc-posix "${sqlite_flags[@]}" -c "$work/sqlite3.c" -o "$work/sqlite3.o"
    x86_64-w64-mingw32-ar rcs "$sqlite_prefix/lib/libsqlite3.a" "$work/sqlite3.o"
    # The sqlite3 shell, for tests that write a database from another process.
    "${heavy[@]}" x86_64-w64-mingw32-gcc-posix -O2 -I"$work" "$work/shell.c" "$work/sqlite3.o" \
        -o "$sqlite_prefix/bin/sqlite3.exe"
    cp "$work/sqlite3.h" "$work/sqlite3ext.h" "$sqlite_prefix/include/"
    mark_built "$sqlite_prefix" "$recipe"
fi

# --- QtCore, with its bundled PCRE2, zlib and double-conversion ---------------

qt_source_version="$(source_version qt6-base)"
case "$qt_source_version" in
    "$qt_version"+*) ;;
    *)
        echo "The source package qt6-base is $qt_source_version, not Qt $qt_version as the host tools." >&2
        exit 1
        ;;
esac
qt_prefix="$cache/qt6-base-$qt_source_version"
if ! built "$qt_prefix" "$recipe"; then
    echo "Building QtCore $qt_source_version for Windows (the longest step: see the README)"
    source_tree="$(unpacked_source qt6-base "$qt_source_version")"
    work="$cache/build/qt6-base-$qt_source_version"
    if [ ! -f "$work/build.ninja" ]; then
        mkdir -p "$work"
        # No GUI, network, SQL or XML module: the tool uses QtCore alone.
        "${heavy[@]}" cmake -G Ninja -S "$source_tree" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
            -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_pkg_config=OFF \
            -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF \
            -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF \
            -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
            -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
            >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; exit 1; }
    fi
    "${heavy[@]}" cmake --build "$work" -j "$jobs" >"$work/build.log" 2>&1 \
        || { tail -n 30 "$work/build.log" >&2; exit 1; }
    rm -rf "$qt_prefix"
    cmake --install "$work" --prefix "$qt_prefix" >"$work/install.log"
    mark_built "$qt_prefix" "$recipe"
fi

# --- GoogleTest ---------------------------------------------------------------

gtest_version="$(source_version googletest)"
gtest_prefix="$cache/googletest-$gtest_version"
if ! built "$gtest_prefix" "$recipe"; then
    echo "Building GoogleTest $gtest_version for Windows"
    source_tree="$(unpacked_source googletest "$gtest_version")"
    work="$cache/build/googletest-$gtest_version"
    rm -rf "$work" "$gtest_prefix"
    "${heavy[@]}" cmake -G Ninja -S "$source_tree" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF \
        -Dgtest_disable_pthreads=OFF >"$work.configure.log" 2>&1
    "${heavy[@]}" cmake --build "$work" -j "$jobs" >"$work.build.log" 2>&1
    cmake --install "$work" >/dev/null
    mark_built "$gtest_prefix" "$recipe"
fi

echo "Windows dependencies ready after $((SECONDS - started)) s (cache: $cache)"

# --- Wine: a private prefix, no display ---------------------------------------

wine_program="$(command -v wine64 || true)"
[ -n "$wine_program" ] || wine_program=/usr/lib/wine/wine64
export WINEPREFIX="$cache/wine"
export WINEDEBUG=-all
# No prompts to install Mono or Gecko: a console program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine_program" wineboot --init >/dev/null 2>&1
fi
gcc_runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
pthread_runtime=/usr/x86_64-w64-mingw32/lib
# Where Windows finds the DLLs of a program built here: Qt's, the compiler's
# runtime, and the sqlite3 command of the tests.
WINEPATH="$(wine_path() { "$wine_program" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
    printf '%s;%s;%s;%s' "$(wine_path "$qt_prefix/bin")" "$(wine_path "$gcc_runtime")" \
        "$(wine_path "$pthread_runtime")" "$(wine_path "$sqlite_prefix/bin")")"
export WINEPATH

# --- The tool and its tests, for Windows --------------------------------------

"${heavy[@]}" cmake -G Ninja -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DZORVA_WERROR=ON \
    -DCMAKE_PREFIX_PATH="$qt_prefix;$sqlite_prefix;$gtest_prefix" \
    -DCMAKE_FIND_ROOT_PATH="$qt_prefix;$sqlite_prefix;$gtest_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine_program" </dev/null >/dev/null
# The tool and the generator first: the zip does not wait for the tests.
"${heavy[@]}" cmake --build "$build" -j "$jobs" --target zorva-migrate zorva-sample-workspace </dev/null

# --- The zip --------------------------------------------------------------------

version_line="$("$wine_program" "$build/bin/zorva-migrate.exe" --version | tr -d '\r')"
echo "Under Wine, zorva-migrate.exe --version prints: $version_line"
version="${version_line##* }"
package="$build/package/zorva-migrate-$version-windows-x64"
rm -rf "$build/package"
mkdir -p "$package"
cp "$build/bin/zorva-migrate.exe" "$qt_prefix/bin/Qt6Core.dll" "$gcc_runtime/libstdc++-6.dll" \
    "$gcc_runtime/libgcc_s_seh-1.dll" "$pthread_runtime/libwinpthread-1.dll" "$package/"
# Without their debugging symbols: the compiler's C++ runtime alone carries 20 MB of them.
x86_64-w64-mingw32-strip --strip-unneeded "$package"/*.exe "$package"/*.dll
# The README's section for Windows, with CRLF line ends for Notepad.
sed -n '/^## On Windows$/,/^## /p' "$root/README.md" | sed '$d' | sed 's/$/\r/' > "$package/README-Windows.txt"
zip_file="$build/package/zorva-migrate-$version-windows-x64.zip"
(cd "$build/package" && zip -q -r "$zip_file" "$(basename "$package")")

# The zip as an administrator gets it: unpacked elsewhere, started alone.
check="$(mktemp -d)"
(cd "$check" && unzip -q "$zip_file")
unpacked_version="$(WINEPATH= "$wine_program" "$check/$(basename "$package")/zorva-migrate.exe" --version | tr -d '\r')"
rm -rf "$check"
if [ "$unpacked_version" != "zorva-migrate 7.6.2.0" ]; then
    echo "The unpacked zorva-migrate.exe --version printed \"$unpacked_version\", not zorva-migrate 7.6.2.0" >&2
    exit 1
fi

# --- The tests, under Wine --------------------------------------------------------

"${heavy[@]}" cmake --build "$build" -j "$jobs" </dev/null
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" </dev/null) || status=$?

echo
echo "Windows zip: $zip_file"
echo "Finished in $((SECONDS - started)) s"
exit "$status"
