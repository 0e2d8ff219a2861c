#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, then builds the web page and runs every test
# twice: an optimised build (with the web page's tests), and one under AddressSanitizer and
# UndefinedBehaviorSanitizer. In between, a small build for a second board runs the tests that
# read the board's details. Every build here treats warnings as errors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export TAV0LIN_WITH_TEST_TOOLS=1

echo "== web page"
TAV0LIN_WERROR=ON "$root/tools/web.sh" --build-only --with-tests --archive

echo "== optimised build, with the web page's tests"
"$root/tools/setup.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DTAV0LIN_WERROR=ON -DTAV0LIN_WEB_DIR="$root/build/web"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

echo "== a second board: its number, node address and web address in the captions and farewell"
# A web address with a quote and a backslash, which the generated header has to escape.
cmake -S "$root" -B "$root/build/board" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DTAV0LIN_WERROR=ON -DTAV0LIN_BENCHMARKS=OFF -DTAV0LIN_PHONE=555-0199 -DTAV0LIN_NODE=2:250/1 \
    '-DTAV0LIN_WEB=telnet://bbs.example.org:2323 "the \ board"'
cmake --build "$root/build/board" --target tav0lin_board_tests
"$root/build/board/bin/tav0lin_board_tests"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
"$root/tools/setup.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DTAV0LIN_WERROR=ON -DTAV0LIN_SANITIZE=ON -DTAV0LIN_BENCHMARKS=OFF
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"
