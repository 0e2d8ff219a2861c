#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, then builds the web page and runs every test
# twice: an optimised build (with the web page's tests), and one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export TAV0LIN_WITH_TEST_TOOLS=1

echo "== web page"
"$root/tools/web.sh" --build-only

echo "== optimised build, with the web page's tests"
"$root/tools/setup.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release \
    -DTAV0LIN_WEB_DIR="$root/build/web"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
"$root/tools/setup.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAV0LIN_SANITIZE=ON -DTAV0LIN_BENCHMARKS=OFF
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"
