#!/usr/bin/env bash
# Builds the module fuzzers with clang, libFuzzer and the sanitizers in build/fuzz/ (installing
# what is missing, and the Debian sources of the player), then runs one:
#   scripts/fuzz.sh [module|player] [SECONDS] [JOBS]
# module (the default) is the programs' path, checkModule then the music machine; player is the
# library's player behind its own loader only. The corpus grows in build/fuzz/corpus-NAME/,
# seeded with the stored tune and the test modules; inputs that fail land in build/fuzz/found/.
set -euo pipefail
# shellcheck source=scripts/install_packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh"
# shellcheck source=scripts/debian_sources.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_sources.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_dir="$root/build/fuzz"

usage="usage: scripts/fuzz.sh [module|player] [SECONDS] [JOBS]"
name="${1:-module}"
seconds="${2:-600}"
jobs="${3:-4}"
if [[ "$name" == -h || "$name" == --help ]]; then
    echo "$usage"
    exit 0
fi
if [[ "$name" != module && "$name" != player ]] || ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]] ||
    ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "scripts/fuzz.sh: bad arguments ($usage)" >&2
    exit 2
fi

install_missing_packages cmake ninja-build pkg-config clang-14 libclang-rt-14-dev dpkg-dev \
    libadplug-dev libbinio-dev libsdl2-dev libx11-dev libasound2-dev libpng-dev libtomlplusplus-dev
debian_sources "$fuzz_dir/sources"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz_dir/cmake" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTAV0LIN_FUZZ=ON \
    -DTAV0LIN_ADPLUG_SOURCE="$adplug_dir" -DTAV0LIN_BINIO_SOURCE="$binio_dir" >/dev/null
cmake --build "$fuzz_dir/cmake" --target "tav0lin-$name-fuzzer"

corpus="$fuzz_dir/corpus-$name"
found="$fuzz_dir/found"
mkdir -p "$corpus" "$found"
shopt -s nullglob
cp -n "$root/data/tune.rad" "$root"/tests/data/modules/*.rad "$corpus/"
# JOBS processes share the corpus and go on past a failing input, keeping each one found. An input
# plays a minute of the song; ten seconds on one means the player is stuck.
exec "$fuzz_dir/cmake/bin/tav0lin-$name-fuzzer" "$corpus" -artifact_prefix="$found/$name-" \
    -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -timeout=10 -max_len=8192 -print_final_stats=1
