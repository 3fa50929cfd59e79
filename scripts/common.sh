# Shared by the scripts: package installation and the build.

required_packages=(qt6-base-dev libsqlite3-dev libssl-dev libgtest-dev cmake g++ make sqlite3 openssl time)

install_missing_packages() {
    local missing=()
    local package
    for package in "${required_packages[@]}"; do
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

# build_project SOURCE_DIR BUILD_DIR BUILD_TYPE [CMAKE_ARGUMENTS...]
build_project() {
    local source="$1" build="$2" type="$3"
    shift 3
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE="$type" "$@" </dev/null
    cmake --build "$build" -j "$(nproc)" </dev/null
}
