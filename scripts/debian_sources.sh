# shellcheck shell=bash
# Sourced by the scripts that build libadplug and libbinio from their Debian sources (web.sh,
# fuzz.sh): debian_sources DIR sets adplug_dir and binio_dir to the unpacked sources, in DIR, of
# the versions the native build links, fetching them with apt-get source when they are missing.
debian_sources() {
    local sources="$1"
    local sudo=()
    if ((EUID != 0)); then
        sudo=(sudo)
    fi
    local apt_options=(-o DPkg::Lock::Timeout=600 -q)
    local adplug_version binio_version
    adplug_version="$(dpkg-query -W -f='${source:Version}' libadplug-dev)"
    binio_version="$(dpkg-query -W -f='${source:Version}' libbinio-dev)"
    adplug_dir="$sources/adplug-${adplug_version%-*}"
    binio_dir="$sources/libbinio-${binio_version%-*}"
    if [[ ! -d "$adplug_dir" || ! -d "$binio_dir" ]]; then
        # apt-get source needs deb-src entries beside the machine's own binary ones.
        local list=/etc/apt/sources.list.d/tav0lin-deb-src.sources
        if ! apt-get "${apt_options[@]}" source --print-uris "adplug=$adplug_version" >/dev/null 2>&1; then
            if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
                echo "${0##*/}: adding deb-src entries for apt-get source (the machine's debian.sources as deb-src) in $list"
                sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                    "${sudo[@]}" tee "$list" >/dev/null
            elif [[ -f /etc/apt/sources.list ]]; then
                echo "${0##*/}: adding deb-src entries for apt-get source (the machine's sources.list as deb-src) in ${list%.sources}.list"
                sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
                    "${sudo[@]}" tee "${list%.sources}.list" >/dev/null
            fi
            "${sudo[@]}" apt-get "${apt_options[@]}" update
        fi
        # Unpacked aside and moved into place whole, so a failed fetch leaves nothing half there;
        # what a fetch stopped by a signal left aside goes first.
        mkdir -p "$sources"
        rm -rf "$sources"/fetch-??????
        local unpack
        unpack="$(mktemp -d "$sources/fetch-XXXXXX")"
        (cd "$unpack" && apt-get "${apt_options[@]}" source "adplug=$adplug_version" \
            "libbinio=$binio_version")
        rm -rf "$adplug_dir" "$binio_dir"
        mv "$unpack/${adplug_dir##*/}" "$adplug_dir"
        mv "$unpack/${binio_dir##*/}" "$binio_dir"
        rm -rf "$unpack"
    fi
    local dir
    for dir in "$adplug_dir" "$binio_dir"; do
        if [[ ! -d "$dir" ]]; then
            echo "${0##*/}: $dir is missing after apt-get source" >&2
            return 1
        fi
    done
}
