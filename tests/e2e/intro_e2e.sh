#!/usr/bin/env bash
# Runs the real intro as a user would, under a virtual X server with a window manager:
#   intro_e2e.sh MODE TAV0LIN SCREENSHOT_CHECK CAPTURE OUTPUT_DIR
# escape:     screenshots of the running window are checked, then Esc is held down;
# close:      the same, then the window manager closes the window;
# terminate:  the same, then SIGTERM;
# no-display: no X11 or Wayland server at all, with or without a runtime directory;
# closed-output: standard output closed, then Esc is held down;
# full-output: standard output on a full device (a copy of /dev/full), then Esc is held down;
# early-interrupt: SIGINT the moment the intro catches it, before its window is up;
# screensaver: with no session bus, the X server's own screensaver stays off while the intro runs
#             (and comes on without it), then Esc is held down.
# Either way out of the window, the intro must exit 0 within 2 s having printed exactly the
# farewell text; after the screenshots it must also report on standard error the frames it showed
# by the expected presentation ($TAV0LIN_E2E_PRESENTATION, a pattern; by default the window
# surface, as Xvfb offers no GPU). Without a display it must exit 1 with one line on standard
# error. With standard
# output closed it must still end within 2 s with status 0; with it full, with status 1 and one
# line saying why.
set -euo pipefail

mode=$1 intro=$2 checker=$3 capture=$4 out=$5
case $mode in
    escape | close | terminate | no-display | closed-output | full-output | early-interrupt) ;;
    screensaver) ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac
readonly x_screen=1920x1200x24
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
need Xvfb openbox xdotool wmctrl import

"$capture" --farewell >"$work/farewell"
mkdir -p "$out"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

if [[ $mode == no-display ]]; then
    # A login session with no display server, where the runtime directory exists but holds no
    # socket, and a bare shell with no runtime directory at all.
    mkdir "$work/runtime"
    for runtime in "XDG_RUNTIME_DIR=$work/runtime" "-u XDG_RUNTIME_DIR"; do
        status=0
        # shellcheck disable=SC2086  # the runtime setting is two words for env, or one
        env -u DISPLAY $runtime timeout 10 "$intro" >"$work/stdout" 2>"$work/stderr" ||
            status=$?
        ((status == 1)) || fail "exit status $status, expected 1 ($runtime)"
        [[ ! -s $work/stdout ]] || fail "something was printed to standard output ($runtime)"
        (($(wc -l <"$work/stderr") == 1)) || fail "standard error is not one line ($runtime)"
        grep -q '^tav0lin: no display could be opened: ..*$' "$work/stderr" ||
            fail "standard error does not say that no display could be opened ($runtime)"
    done
    echo "ok ($mode): exit 1, nothing on standard output, stderr: $(cat "$work/stderr")"
    exit 0
fi

start_desktop "$x_screen"

if [[ $mode == early-interrupt ]]; then
    # A command started in the background from a script has SIGINT ignored, as a terminal's
    # background job would; the intro keeps a signal ignored, so it gets SIGINT back here.
    env --default-signal=INT "$intro" >"$work/stdout" 2>"$work/stderr" &
    intro_pid=$!
    # SigCgt is the mask of caught signals; SIGINT (2) is its second bit.
    caught() { (($(printf '%d' "0x$(awk '/^SigCgt:/ {print $2}' "/proc/$intro_pid/status")") & 2)); }
    wait_for 10 caught || fail "the intro never caught SIGINT"
    kill -INT "$intro_pid"
    started=$(date +%s%N)
    wait_for 5 intro_gone || fail "still running after SIGINT"
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    reap_intro
    echo "ok ($mode): exit 0 after ${elapsed_ms} ms, farewell printed"
    exit 0
fi

if [[ $mode == screensaver ]]; then
    need python3
    # With no bus named the intro names it "disabled:", so that SDL starts no dbus-launch; SDL
    # must still suspend the X server's own screensaver, through its extension.
    unset DBUS_SESSION_BUS_ADDRESS
    saver="$(dirname "${BASH_SOURCE[0]}")/screensaver.py"
    said=$(python3 "$saver" comes-on 20) || fail "with no intro the screensaver never came on: $said"
    start_intro "$intro"
    said=$(python3 "$saver" stays-off 4) || fail "the screensaver came on while the intro ran: $said"
    end_intro escape
    echo "ok ($mode): the screensaver stayed off while the intro ran ($said)"
    exit 0
fi

if [[ $mode == closed-output || $mode == full-output ]]; then
    out=closed
    expected=0
    if [[ $mode == full-output ]]; then
        out="$work/full"
        expected=1
        mknod "$out" c 1 7 2>/dev/null || {
            echo "skipped: cannot make a copy of /dev/full here (mknod needs root)"
            exit 77
        }
    fi
    start_intro "$intro" "$out"
    # Past start-up, into the frame loop.
    sleep 1
    end_intro escape "$expected"
    if [[ $mode == full-output ]]; then
        (($(wc -l <"$work/stderr") == 1)) || fail "standard error is not one line"
        grep -qx 'tav0lin: cannot write the farewell text: No space left on device' \
            "$work/stderr" || fail "standard error does not name the reason"
    else
        [[ ! -s $work/stderr ]] || fail "something was printed to standard error"
    fi
    echo "ok ($mode): exit $expected after ${elapsed_ms} ms, stderr: $(cat "$work/stderr")"
    exit 0
fi

intro_args=(--stats)
start_intro "$intro"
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

end_intro "$mode"
presentation=${TAV0LIN_E2E_PRESENTATION:-window surface}
grep -q "^tav0lin: presentation: $presentation" "$work/stderr" ||
    fail "frames were not shown by: $presentation"
grep -Eq '^tav0lin: [1-9][0-9]* frames shown, [0-9]+ late' "$work/stderr" ||
    fail "no report of the frames shown"
echo "ok ($mode): exit 0 after ${elapsed_ms} ms, farewell printed, screenshots in $out," \
    "$(grep -m1 '^tav0lin: presentation' "$work/stderr")"
