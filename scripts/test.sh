#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, then builds and tests the presets of
# CMakePresets.json: the web page and the DOS program first, then the optimised build (with the
# web page's tests) and the one under AddressSanitizer and UndefinedBehaviorSanitizer, each with
# all its tests.
# Every build here treats warnings as errors, and a short run of the module fuzzer at the end
# keeps it building and passing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export TAV0LIN_WITH_TEST_TOOLS=1

echo "== web page"
TAV0LIN_WERROR=ON "$root/scripts/web.sh" --build-only --with-tests --archive

echo "== DOS program"
TAV0LIN_WERROR=ON "$root/scripts/dos.sh"

echo "== optimised build, with the web page's tests"
"$root/scripts/setup.sh" --preset release -DTAV0LIN_WEB_DIR="$root/build/web" \
    -DTAV0LIN_DOS_PROGRAM="$root/build/dos/TAV0LIN.COM"
(cd "$root" && ctest --preset release -j "$jobs")

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
"$root/scripts/setup.sh" --preset asan
(cd "$root" && ctest --preset asan -j "$jobs")

echo "== the module fuzzer, for a minute"
"$root/scripts/fuzz.sh" module 60 2
