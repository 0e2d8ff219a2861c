#!/usr/bin/env bash
# Builds the Debian package build/tav0lin_VERSION-1_ARCH.deb: installs what is missing, builds the
# programs alone in build/package with Debian's own compiler and linker flags (hardened, as
# dpkg-buildflags gives them) and the DOS program of the same board (scripts/dos.sh, in
# build/package-dos), and packs them with CPack, prefix /usr. Where lintian is
# installed, its findings follow. CMake options, such as -DTAV0LIN_BOARD=FILE for the board, are
# passed on to CMake.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/package"
case "${1:-}" in
    -h | --help)
        echo "usage: scripts/package.sh [CMake arguments]"
        exit 0
        ;;
esac
# shellcheck source=scripts/install_packages.sh
source "$root/scripts/install_packages.sh"
# dpkg-buildflags and dpkg-shlibdeps, and file, which CPack uses to find the programs.
install_missing_packages dpkg-dev file

# The DOS program of the same board, which the package carries (scripts/dos.sh: a bad board is
# refused there with its one line).
board="$root/data/board.toml"
for argument in "$@"; do
    case "$argument" in
        -DTAV0LIN_BOARD=* | -DTAV0LIN_BOARD:*=*) board="${argument#*=}" ;;
    esac
done
[[ $board == /* ]] || board="$PWD/$board"
dos_out="$root/build/package-dos"
"$root/scripts/dos.sh" --board "$board" --out "$dos_out" >/dev/null

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxx_flags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
linker_flags="$(dpkg-buildflags --get LDFLAGS)"
# The log sits beside the build folder, whose parent a fresh clone does not have yet.
mkdir -p "$(dirname "$build")"
"$root/scripts/setup.sh" --programs "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" \
    -DTAV0LIN_DOS_PROGRAM="$dos_out/TAV0LIN.COM" "$@" >"$build.log" ||
    {
        cat "$build.log" >&2
        echo "scripts/package.sh: the build failed (its output is above and in $build.log)" >&2
        exit 1
    }
# CPack stages the files in build/package/out and writes the package there.
if ! (cd "$build" && cpack -B "$build/out") >>"$build.log" 2>&1; then
    cat "$build.log" >&2
    echo "scripts/package.sh: cpack failed (its output is above and in $build.log)" >&2
    exit 1
fi
# The name the build gave the package (packaging/package.cmake).
name="$(cat "$build/debian/package-file-name")"
deb="$root/build/$name"
mv "$build/out/$name" "$deb"
echo "Built $deb"
if command -v lintian >/dev/null; then
    echo "lintian:"
    lintian "$deb" 2>/dev/null | sed 's/^/  /'
fi
echo "Install it with: sudo apt install $deb"
