#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, then builds the web page and runs every test
# twice: an optimised build (with the web page's tests), and one under AddressSanitizer and
# UndefinedBehaviorSanitizer. In between, a small build with another built-in board checks that
# the build takes a good board file and refuses a bad one as the programs do. Every build here treats warnings as errors, and a short run of the
# module fuzzer at the end keeps it building and passing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export TAV0LIN_WITH_TEST_TOOLS=1

echo "== web page"
TAV0LIN_WERROR=ON "$root/scripts/web.sh" --build-only --with-tests --archive

echo "== optimised build, with the web page's tests"
"$root/scripts/setup.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DTAV0LIN_WERROR=ON -DTAV0LIN_WEB_DIR="$root/build/web"
ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

echo "== a board built in: -DTAV0LIN_BOARD, checked by the build as the programs check it"
# The second board's run-time tests ran above; here it is the built-in board of a small build,
# whose farewell must be what the programs print for the same file. A bad board stops the
# build with the programs' own message.
second="$root/tests/data/boards/second/board.toml"
bad="$root/tests/data/boards/bad/board.toml"
capture="$root/build/release/bin/tav0lin-capture"
cmake -S "$root" -B "$root/build/board" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DTAV0LIN_WERROR=ON -DTAV0LIN_BOARD="$second" >/dev/null
cmake --build "$root/build/board" --target tav0lin_builtin_board_check
cmp <("$root/build/board/bin/tav0lin-board-check") <("$capture" --board "$second" --farewell)
cmake -S "$root" -B "$root/build/board" -DTAV0LIN_BOARD="$bad" >/dev/null
if cmake --build "$root/build/board" --target tav0lin_builtin_board_check \
    >"$root/build/board/bad-board.log" 2>&1; then
    echo "scripts/test.sh: the build took the bad board $bad" >&2
    exit 1
fi
refusal="$("$capture" --board "$bad" --farewell 2>&1 >/dev/null || true)"
grep -qxF "tav0lin-board-check: ${refusal#tav0lin-capture: }" "$root/build/board/bad-board.log" || {
    echo "scripts/test.sh: the build did not refuse $bad with: $refusal" >&2
    cat "$root/build/board/bad-board.log" >&2
    exit 1
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
"$root/scripts/setup.sh" "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DTAV0LIN_WERROR=ON -DTAV0LIN_SANITIZE=ON -DTAV0LIN_BENCHMARKS=OFF
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

echo "== the module fuzzer, for a minute"
"$root/scripts/fuzz.sh" module 60 2
