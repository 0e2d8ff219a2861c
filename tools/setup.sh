#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages (only what is missing),
# then configures and builds one tree: tools/setup.sh BUILD_DIR [extra CMake arguments].
set -euo pipefail
# shellcheck source=tools/install_packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh"

packages=(
    build-essential cmake ninja-build pkg-config git clang-format
    libsdl2-dev libx11-dev libasound2-dev libadplug-dev libbinio-dev libpng-dev libsixel-dev
    libgtest-dev libbenchmark-dev libvterm-dev
)
if [[ "${TAV0LIN_WITH_TEST_TOOLS:-0}" == 1 ]]; then
    # The end-to-end tests drive the real window under a virtual X server, and check the
    # installed launcher and manual page.
    packages+=(xvfb openbox xdotool wmctrl x11-apps x11-utils imagemagick adplay sox
        desktop-file-utils man-db)
    # The video export's tests encode and decode with the real ffmpeg and ffprobe.
    packages+=(ffmpeg)
    # The web page's build (tools/web.sh) and its tests in headless Chromium.
    packages+=(emscripten dpkg-dev chromium python3)
    command -v npm >/dev/null || packages+=(npm)
fi

install_missing_packages "${packages[@]}"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$1"
shift
cmake -S "$root" -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir"
