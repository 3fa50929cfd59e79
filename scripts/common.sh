# Shared by the scripts: package installation and the build.

# What building the tool and the sample workspace generator takes.
build_packages=(qt6-base-dev libsqlite3-dev libssl-dev cmake g++ make)
# What the tests take besides: the test framework, the sqlite3 and openssl
# commands as independent references, GNU time, a cross compiler that
# checks the Windows branches of the code, and help2man, so that the man page
# is built and checked.
test_packages=(libgtest-dev sqlite3 openssl time g++-mingw-w64-x86-64-posix help2man)

# install_missing_packages PACKAGE... (Debian, as root)
install_missing_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg -s "$package" >/dev/null 2>&1; then
            missing+=("$package")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq </dev/null
        apt-get install -y -qq "${missing[@]}" </dev/null
    fi
}

# configure_project SOURCE_DIR BUILD_DIR BUILD_TYPE [CMAKE_ARGUMENTS...]
configure_project() {
    local source="$1" build="$2" type="$3"
    shift 3
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE="$type" "$@" </dev/null
}

# build_project SOURCE_DIR BUILD_DIR BUILD_TYPE [CMAKE_ARGUMENTS...]: every target.
build_project() {
    configure_project "$@"
    cmake --build "$2" -j "$(nproc)" </dev/null
}
