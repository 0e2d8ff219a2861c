#!/usr/bin/env bash
# The intro's first picture against SDL's floor, under Xvfb and openbox with no session bus, as
# `tav0lin --stats` and bench/bare_present.cpp report them: in turn, ROUNDS times, in the
# default window and in full screen. Also says whether anything spawned dbus-launch.
#   bench/first_picture.sh BUILD_DIR [ROUNDS]
set -euo pipefail

build=${1:?usage: bench/first_picture.sh BUILD_DIR [ROUNDS]}
rounds=${2:-5}
mode=first-picture
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/../tests/e2e/common.sh"
need Xvfb openbox wmctrl xdotool strace

unset DBUS_SESSION_BUS_ADDRESS
export SDL_AUDIODRIVER=dummy
start_desktop 1920x1200x24

intro_first() {
    "$build/bin/tav0lin" --mute --stats "$@" >/dev/null 2>"$work/stats" &
    local pid=$!
    sleep 1
    kill -TERM "$pid"
    wait "$pid" || true
    sed -n 's/.*first frame \([0-9.]*\) ms.*/\1/p' "$work/stats"
}

bare_first() {
    "$build/bin/tav0lin_bare_present" "$@" | sed -n 's/.*first picture \([0-9.]*\) ms.*/\1/p'
}

for window in default --fullscreen; do
    args=()
    [[ $window == default ]] || args=("$window")
    intro=() bare=()
    for ((round = 0; round < rounds; ++round)); do
        bare+=("$(bare_first "${args[@]}")")
        intro+=("$(intro_first "${args[@]}")")
    done
    echo "$window window: intro ${intro[*]} ms; bare SDL ${bare[*]} ms"
    printf '%s\n' "${intro[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p" >"$work/intro"
    printf '%s\n' "${bare[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p" >"$work/bare"
    echo "  medians: intro $(cat "$work/intro") ms, bare $(cat "$work/bare") ms, ratio" \
        "$(echo "scale=2; $(cat "$work/intro") / $(cat "$work/bare")" | bc)"
done

strace -f -e trace=execve -o "$work/trace" timeout -s TERM 1 "$build/bin/tav0lin" --mute >/dev/null 2>&1 || true
if grep -q 'dbus-launch' "$work/trace"; then
    echo "start-up spawned dbus-launch"
else
    echo "no dbus-launch spawned"
fi
