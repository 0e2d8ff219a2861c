#!/usr/bin/env bash
# Builds the intro as a DOS program, TAV0LIN.COM, into build/dos/ (or DIR), with a board built in:
# the shipped data/board.toml, or FILE, read and checked by the same parser as every program's
# board (a bad file: its one line, status 1). Installs what building needs first (only what is
# missing): Debian's packages, and the Debian source of libadplug at the version the native build
# links, whose RAD replayer the program plays with.
#   --board FILE  the board built in
#   --seed N      a build whose backdrop always has seed N (0..65535), as the capture tool's
#                 --seed gives it, for tests; without it the program takes the time of day
#   --out DIR     TAV0LIN.COM into DIR, its build trees in DIR/cmake (default build/dos)
#   --run         then runs it in DOSBox, from a drive C: that holds it
set -euo pipefail
# shellcheck source=scripts/install_packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh"
# shellcheck source=scripts/debian_sources.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_sources.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dos_dir="$root/build/dos"
usage="usage: scripts/dos.sh [--board FILE] [--seed N] [--out DIR] [--run]"

board="$root/data/board.toml"
seed=""
out="$dos_dir"
run=0
while (($#)); do
    case "$1" in
        --board | --seed | --out)
            if (($# < 2)); then
                echo "scripts/dos.sh: $1 needs a value ($usage)" >&2
                exit 2
            fi
            case "$1" in
                --board) board="$2" ;;
                --seed) seed="$2" ;;
                --out) out="$2" ;;
            esac
            shift 2
            ;;
        --run)
            run=1
            shift
            ;;
        -h | --help)
            echo "$usage"
            exit 0
            ;;
        *)
            # Quoted as the shell would, so that no control character reaches the terminal.
            echo "scripts/dos.sh: unknown option ${1@Q} ($usage)" >&2
            exit 2
            ;;
    esac
done
if [[ -n "$seed" ]] && { ! [[ "$seed" =~ ^[0-9]{1,5}$ ]] || ((10#$seed > 65535)); }; then
    echo "scripts/dos.sh: --seed takes a whole number 0..65535, not ${seed@Q}" >&2
    exit 2
fi
[[ -n "$seed" ]] && seed="$((10#$seed))"

export DEBIAN_FRONTEND=noninteractive
# The native build's packages (its board parser makes the built-in board) and scripts/setup.sh's
# dos_packages: the real-mode compiler's 32-bit headers, the assembler, and dpkg-dev to unpack
# the player's source.
packages=(
    g++ cmake ninja-build pkg-config
    libsdl2-dev libx11-dev libasound2-dev libadplug-dev libbinio-dev libpng-dev zlib1g-dev
    libtomlplusplus-dev
    g++-multilib nasm dpkg-dev
)
if ((run)); then
    packages+=(dosbox)
fi
install_missing_packages "${packages[@]}"
debian_sources "$dos_dir/sources"

# TAV0LIN_WERROR=ON in the environment (scripts/test.sh) makes warnings errors.
werror=()
if [[ -n "${TAV0LIN_WERROR:-}" ]]; then
    werror=(-DTAV0LIN_WERROR="$TAV0LIN_WERROR")
fi

# Runs a build step quietly, showing its output only when it fails.
quietly() {
    local output
    if ! output="$("$@" 2>&1)"; then
        printf '%s\n' "$output" >&2
        exit 1
    fi
}

# The board tool, from the native build (its programs and tests left out).
host="$dos_dir/host"
quietly cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTAV0LIN_DOOR=OFF "${werror[@]}"
quietly cmake --build "$host" --target tav0lin-dos-board

mkdir -p "$out"
out="$(cd "$out" && pwd)"
# The board's source is rewritten only when it changes, so that a build with the same board
# compiles nothing again.
board_source="$out/board.cpp"
"$host/bin/tav0lin-dos-board" "$board" "$out/board.cpp.new"
if cmp -s "$out/board.cpp.new" "$board_source"; then
    rm "$out/board.cpp.new"
else
    mv "$out/board.cpp.new" "$board_source"
fi

tree="$out/cmake"
quietly cmake -S "$root/dos/program" -B "$tree" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/dos/program/toolchain.cmake" \
    -DTAV0LIN_DOS_BOARD_SOURCE="$board_source" -DTAV0LIN_ADPLUG_SOURCE="$adplug_dir" \
    -DTAV0LIN_DOS_SEED="$seed" "${werror[@]}"
quietly cmake --build "$tree"
cp "$tree/TAV0LIN.COM" "$out/TAV0LIN.COM"
echo "$out/TAV0LIN.COM: $(stat -c %s "$out/TAV0LIN.COM") bytes"

if ((run)); then
    # Drive C: is the program's folder; DOSBox's AdLib is an OPL2, as the program plays it.
    conf="$out/dosbox.conf"
    cat >"$conf" <<EOF
[dosbox]
captures=$out/captures
[cpu]
cycles=max
[sblaster]
oplmode=opl2
[autoexec]
mount c "$out"
c:
TAV0LIN.COM
EOF
    mkdir -p "$out/captures"
    exec dosbox -conf "$conf"
fi
