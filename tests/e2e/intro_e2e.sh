#!/usr/bin/env bash
# Runs the real intro as a user would, under a virtual X server with a window manager:
#   intro_e2e.sh escape|close|terminate|no-display TAV0LIN SCREENSHOT_CHECK CAPTURE OUTPUT_DIR
# escape:     screenshots of the running window are checked, then Esc is held down;
# close:      the same, then the window manager closes the window;
# terminate:  the same, then SIGTERM;
# no-display: no X11 or Wayland server at all.
# Either way out of the window, the intro must exit 0 within 2 s having printed exactly the
# farewell text; without a display it must exit 1 with one line on standard error.
set -euo pipefail

mode=$1 intro=$2 checker=$3 capture=$4 out=$5
case $mode in
    escape | close | terminate | no-display) ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac
readonly exit_limit_ms=2000
readonly x_screen=1920x1200x24

work="$(mktemp -d)"
helpers=()
intro_pid=""
cleanup() {
    if [[ -n $intro_pid ]]; then
        kill -KILL "$intro_pid" 2>/dev/null || true
    fi
    for pid in "${helpers[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    echo "FAIL ($mode): $*" >&2
    if [[ -s $work/stderr ]]; then
        sed 's/^/  intro stderr: /' "$work/stderr" >&2
    fi
    exit 1
}

# Polls a command every 0.1 s for at most the given number of seconds.
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    until "$@" >/dev/null 2>&1; do
        ((--tries > 0)) || return 1
        sleep 0.1
    done
}

for tool in Xvfb openbox xdotool wmctrl import; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing (TAV0LIN_WITH_TEST_TOOLS=1 tools/setup.sh installs it)"
        exit 77
    fi
done

"$capture" --farewell >"$work/farewell"
mkdir -p "$out"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

if [[ $mode == no-display ]]; then
    # A login session with no display server: the runtime directory exists but holds no socket.
    mkdir "$work/runtime"
    status=0
    env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" timeout 10 "$intro" \
        >"$work/stdout" 2>"$work/stderr" || status=$?
    ((status == 1)) || fail "exit status $status, expected 1"
    [[ ! -s $work/stdout ]] || fail "something was printed to standard output"
    (($(wc -l <"$work/stderr") == 1)) || fail "standard error is not one line"
    grep -q '^tav0lin: no display could be opened: ..*$' "$work/stderr" ||
        fail "standard error does not say that no display could be opened"
    echo "ok ($mode): exit 1, nothing on standard output, stderr: $(cat "$work/stderr")"
    exit 0
fi

Xvfb -displayfd 3 -screen 0 "$x_screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
helpers+=($!)
wait_for 10 grep -qx '[0-9]\+' "$work/display" || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
openbox --sm-disable >"$work/openbox.log" 2>&1 &
helpers+=($!)
wait_for 10 wmctrl -m || fail "openbox did not start"

"$intro" >"$work/stdout" 2>"$work/stderr" &
intro_pid=$!
wait_for 10 xdotool search --onlyvisible --name '^tav0lin$' || fail "no window appeared"
window="$(xdotool search --onlyvisible --name '^tav0lin$' | head -n 1)"
timeout 5 xdotool windowactivate --sync "$window" || fail "the window could not be focused"

shot() { import -window "$window" "png24:$1"; }
shows_picture() { shot "$work/first.png" && "$checker" --shows-picture "$work/first.png"; }
wait_for 20 shows_picture || fail "the window never showed a picture"
# Let the first frames pass, then catch the intro at two moments, the second after a resize.
sleep 1
shot "$out/$mode-window.png"
timeout 5 xdotool windowsize --sync "$window" 1600 900 || fail "the window could not be resized"
sleep 0.5
shot "$out/$mode-window-resized.png"
"$checker" "$out/$mode-window.png" "$out/$mode-window-resized.png" ||
    fail "the screenshots do not show the running intro"
# Minimised and back, the intro goes on.
timeout 5 xdotool windowminimize --sync "$window" || fail "the window could not be minimised"
sleep 0.5
kill -0 "$intro_pid" 2>/dev/null || fail "the intro ended by itself"

timeout 5 xdotool windowactivate --sync "$window" || fail "the window could not be focused"
started=$(date +%s%N)
case $mode in
    # Held, not tapped: a press released within one frame does not end the intro.
    escape) xdotool keydown Escape ;;
    close) wmctrl -i -c "$window" ;;
    terminate) kill -TERM "$intro_pid" ;;
esac
intro_gone() { ! kill -0 "$intro_pid" 2>/dev/null; }
wait_for $((exit_limit_ms / 1000)) intro_gone || true
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
if [[ $mode == escape ]]; then
    xdotool keyup Escape
fi
kill -0 "$intro_pid" 2>/dev/null && fail "still running ${elapsed_ms} ms later"
status=0
wait "$intro_pid" || status=$?
intro_pid=""
((elapsed_ms <= exit_limit_ms)) || fail "exit took ${elapsed_ms} ms"
((status == 0)) || fail "exit status $status, expected 0"
cmp "$work/stdout" "$work/farewell" || fail "standard output is not the farewell text"
echo "ok ($mode): exit 0 after ${elapsed_ms} ms, farewell printed, screenshots in $out"
