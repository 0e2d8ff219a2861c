#!/usr/bin/env bash
# Installs what a build needs from Debian's packages (only what is missing), then configures and
# builds one tree:
#   scripts/setup.sh BUILD_DIR [CMake arguments]             everything: programs, tests, benchmarks
#   scripts/setup.sh --programs BUILD_DIR [CMake arguments]  the programs alone, without tests
#   scripts/setup.sh --program NAME BUILD_DIR [CMake arguments]
#                                                            one program alone, quietly (scripts/run.sh)
#   scripts/setup.sh --preset NAME [CMake arguments]         a preset of CMakePresets.json, with tests
# TAV0LIN_WITH_TEST_TOOLS=1 adds the end-to-end tests' tools.
set -euo pipefail
# shellcheck source=scripts/install_packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh"

# What building and running the intro needs; console-data holds the console font that
# --farewell-screen reads, through zlib, when it starts; the door encodes the tune for SyncTERM
# with libopusenc and sums and sends it with nettle's MD5 and base64, and its pictures for
# SyncTERM as JPEG XL with libjxl (whose decoder the tests use).
run_packages=(
    g++ cmake ninja-build pkg-config
    libsdl2-dev libx11-dev libasound2-dev libadplug-dev libbinio-dev libpng-dev zlib1g-dev
    libtomlplusplus-dev
    console-data libopusenc-dev nettle-dev libjxl-dev
)
# What building the DOS program needs beside them (scripts/dos.sh, which scripts/test.sh runs):
# g++'s 32-bit headers for its real-mode code, the assembler for its start-up, and dpkg-dev to
# unpack the player's Debian source.
dos_packages=(
    g++-multilib nasm dpkg-dev
)
# What the tests and benchmarks need to build; the source-format test lists the files with git,
# the door's pictures are read back through libvterm and libsixel, its tune files through
# libsndfile (as SyncTERM reads them), and the music's loudness is measured by libebur128.
test_build_packages=(
    git clang-format libgtest-dev libbenchmark-dev libvterm-dev libsixel-dev libebur128-dev
    libsndfile1-dev
)
# The end-to-end tests drive the real window under a virtual X server, and check the installed
# launcher and manual page; the video export's tests encode and decode with the real ffmpeg and
# ffprobe; the door's run xterm's sixel mode with a telnet client, the door behind socat, and tmux;
# the web page's build (scripts/web.sh) and its tests run in headless Chromium; the package's test
# makes the Debian package (dpkg-shlibdeps, and file, which CPack uses to find the programs) and
# checks it with lintian.
test_tool_packages=(
    xvfb openbox xdotool wmctrl x11-apps x11-utils imagemagick adplay sox desktop-file-utils man-db
    ffmpeg xterm socat telnet tmux dosbox x11-xserver-utils
    emscripten dpkg-dev chromium python3
    file lintian
)

usage="usage: scripts/setup.sh [--programs | --program NAME] BUILD_DIR [CMake arguments]
       scripts/setup.sh --preset NAME [CMake arguments]"
form=everything
case "${1:-}" in
    --programs | --preset)
        form="${1#--}"
        shift
        ;;
    --program)
        if (($# < 2)); then
            echo "$usage" >&2
            exit 2
        fi
        form=program
        target="$2"
        shift 2
        ;;
esac
if (($# == 0)); then
    echo "$usage" >&2
    exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=("${run_packages[@]}")
if [[ $form == everything || $form == preset ]]; then
    packages+=("${dos_packages[@]}" "${test_build_packages[@]}")
    if [[ "${TAV0LIN_WITH_TEST_TOOLS:-0}" == 1 ]]; then
        packages+=("${test_tool_packages[@]}")
        command -v npm >/dev/null || packages+=(npm)
    fi
fi
install_missing_packages "${packages[@]}"

case "$form" in
    program)
        build_dir="$1"
        shift
        # CMake's own progress stays out of sight, its warnings and errors do not; the build's
        # output is shown only when it fails.
        cmake -S "$root" -B "$build_dir" -G Ninja -DBUILD_TESTING=OFF "$@" >/dev/null
        echo "Building $target in $build_dir ..."
        if ! output="$(cmake --build "$build_dir" --target "$target" 2>&1)"; then
            printf '%s\n' "$output" >&2
            exit 1
        fi
        ;;
    preset)
        preset="$1"
        shift
        (cd "$root" && cmake --preset "$preset" "$@" && cmake --build --preset "$preset")
        ;;
    *)
        build_dir="$1"
        shift
        # A tree first configured by scripts/run.sh has the tests turned off: this form turns
        # them on, the programs' form off.
        testing=ON
        [[ $form == programs ]] && testing=OFF
        cmake -S "$root" -B "$build_dir" -G Ninja -DBUILD_TESTING="$testing" "$@"
        cmake --build "$build_dir"
        ;;
esac
