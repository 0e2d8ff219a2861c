# shellcheck shell=bash
# Shared by the end-to-end scripts, which source it after setting $mode: a scratch folder removed
# on exit with everything started in it, polling, skipping when a tool is missing, a virtual
# desktop, and the real intro run and ended in it.

readonly exit_limit_ms=2000

work="$(mktemp -d)"
helpers=()
intro_args=()
intro_pid=""
window=""
window_manager_pid=""
elapsed_ms=0

cleanup() {
    if [[ -n $intro_pid ]]; then
        kill -KILL "$intro_pid" 2>/dev/null || true
    fi
    for pid in "${helpers[@]}"; do
        # A stopped helper (the window manager held back by a test) takes no signal but these.
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

fail() {
    echo "FAIL (${mode:-?}): $*" >&2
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

# Skips the test (CTest's skip code) when a tool is missing.
need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "skipped: $tool is missing (TAV0LIN_WITH_TEST_TOOLS=1 scripts/setup.sh installs it)"
            exit 77
        fi
    done
}

# Xvfb on a free display, given as WIDTHxHEIGHTxDEPTH, with openbox managing its windows. The
# server does not reset when its last client leaves: otherwise a poll that connects and leaves
# before openbox has connected can reset it under openbox's first connection, which then fails.
start_desktop() {
    Xvfb -displayfd 3 -noreset -screen 0 "$1" -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    helpers+=($!)
    wait_for 30 grep -qx '[0-9]\+' "$work/display" ||
        fail "Xvfb did not start: $(tr '\n' ' ' <"$work/xvfb.log")"
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    # shellcheck disable=SC2034 # for a test that holds the window manager still for a moment
    window_manager_pid=$!
    helpers+=($!)
    wait_for 30 wmctrl -m || fail "openbox did not start: $(tr '\n' ' ' <"$work/openbox.log")"
}

# Starts the intro, with the arguments in intro_args, with its output in $work (or its standard
# output on the file given second, or closed for "closed") and waits for its window.
start_intro() {
    local out=${2:-$work/stdout}
    if [[ $out == closed ]]; then
        "$1" "${intro_args[@]}" >&- 2>"$work/stderr" &
    else
        "$1" "${intro_args[@]}" >"$out" 2>"$work/stderr" &
    fi
    intro_pid=$!
    wait_for 30 xdotool search --onlyvisible --name '^tav0lin$' || fail "no window appeared"
    window="$(xdotool search --onlyvisible --name '^tav0lin$' | head -n 1)"
}

intro_gone() { ! kill -0 "$intro_pid" 2>/dev/null; }

# Ends the intro by escape, close or terminate, and checks that it exits 0 within
# exit_limit_ms having printed exactly the farewell text held in $work/farewell. With a second
# argument, the exit status expected instead, and the farewell is not looked for.
end_intro() {
    local how=$1 expected_status=${2:-}
    timeout 5 xdotool windowactivate --sync "$window" || fail "the window could not be focused"
    local started
    started=$(date +%s%N)
    case $how in
        # Held, not tapped: a press released within one frame does not end the intro.
        escape) xdotool keydown Escape ;;
        close) wmctrl -i -c "$window" ;;
        terminate) kill -TERM "$intro_pid" ;;
    esac
    wait_for $((exit_limit_ms / 1000)) intro_gone || true
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    if [[ $how == escape ]]; then
        xdotool keyup Escape
    fi
    intro_gone || fail "still running ${elapsed_ms} ms later"
    ((elapsed_ms <= exit_limit_ms)) || fail "exit took ${elapsed_ms} ms"
    reap_intro "$expected_status"
}

# Reaps the intro, which has ended, and checks its exit status: 0 having printed exactly the
# farewell text held in $work/farewell, or the status given, with no look at its output.
reap_intro() {
    local expected_status=${1:-}
    local status=0
    wait "$intro_pid" || status=$?
    intro_pid=""
    if [[ -n $expected_status ]]; then
        ((status == expected_status)) || fail "exit status $status, expected $expected_status"
        return
    fi
    ((status == 0)) || fail "exit status $status, expected 0"
    cmp -s "$work/stdout" "$work/farewell" || fail "standard output is not the farewell text"
}
