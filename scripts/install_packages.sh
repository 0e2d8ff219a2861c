# shellcheck shell=bash
# Sourced by the set-up scripts: install_missing_packages PACKAGE... installs, from Debian's
# packages, those not yet installed (as root, or through sudo otherwise), waiting for another
# installer's lock rather than failing.
install_missing_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    ((${#missing[@]})) || return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if ((EUID != 0)); then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 -q update
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 -q install -y --no-install-recommends \
        "${missing[@]}"
}
