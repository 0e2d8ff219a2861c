#!/usr/bin/env bash
# The door as a caller meets it: xterm in its VT340 sixel mode under Xvfb runs a telnet client to
# the door behind socat on a free loopback port.
#   door_e2e.sh MODE TAV0LIN_DOOR CAPTURE OUTPUT_DIR
# sixel:   screenshots show the moving picture; Esc then shows the farewell, the terminal's last
#          bytes the restoring sequence, the farewell text and the door's last report request;
#          the door waits after it until a key ends it with status 0 within 2 s;
# seconds: --seconds 2 ends it by itself the same way, without a key, and --no-pause without
#          the wait;
# hangup:  the telnet client is killed (the caller hangs up): the door ends within 1 s, status 0;
# tty:     the door on a terminal of its own, tmux's, in 256 colours: the picture moves, Esc shows
#          the farewell and leaves the terminal's modes as they were.
# translated: the door in C.UTF-8 behind a BBS that converts its output from CP437 to UTF-8
#          again (Synchronet's Translate Character Set), in tmux in UTF-8: the door must see its
#          UTF-8 come out a byte a character, say so in its log and draw in CP437, so that the
#          caller sees blocks and shades, not the three characters each one's bytes would make.
set -euo pipefail

mode=$1 door=$2 capture=$3 out=$4
case $mode in
    sixel | seconds | hangup | tty | translated) ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ $mode == tty ]]; then
    need tmux
    mkdir -p "$out"
    server="tav0lin-door-e2e-$$"
    pane() { tmux -L "$server" capture-pane -p "$@"; }
    # The shell's own modes before and after the door, its exit status, then a pause to be read.
    tmux -L "$server" new-session -d -x 100 -y 40 \
        "stty -a >'$work/modes-before'; '$door' --graphics 256 --seed 4660 2>'$work/stderr';
         echo \"status \$?\"; stty -a >'$work/modes-after'; sleep 60"
    helpers+=("$(tmux -L "$server" display-message -p '#{pid}')")
    # Half blocks and shades: 256 colours draw the dark picture mostly in shades.
    blocks() { pane | grep -o -e '▀' -e '▄' -e '█' -e '░' -e '▒' -e '▓' | wc -l; }
    shows_picture() { (($(blocks) >= 1000)); }
    wait_for 10 shows_picture || fail "the terminal never showed the picture: $(pane | head -3)"
    pane -e >"$out/tty-1.txt"
    sleep 0.3
    pane -e >"$out/tty-2.txt"
    cmp -s "$out/tty-1.txt" "$out/tty-2.txt" && fail "the picture did not move"
    started=$(date +%s%N)
    tmux -L "$server" send-keys Escape
    ended() { pane | grep -q '^status '; }
    wait_for 2 ended || fail "the door did not end after Esc: $(pane | tail -3)"
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    pane | grep -qx 'status 0' || fail "exit status: $(pane | grep '^status ')"
    [[ ! -s $work/stderr ]] || fail "the door wrote to standard error"
    # The farewell's lines, as the terminal shows them, from the top of the cleared screen.
    "$capture" --farewell | tr -d '\r' >"$work/farewell-lines"
    pane | head -n "$(wc -l <"$work/farewell-lines")" | cmp -s - "$work/farewell-lines" ||
        fail "the screen does not show the farewell: $(pane | head -3)"
    wait_for 2 test -s "$work/modes-after" || fail "the shell did not go on after the door"
    cmp -s "$work/modes-before" "$work/modes-after" ||
        fail "the terminal's modes changed: $(diff "$work/modes-before" "$work/modes-after" | tr '\n' ' ')"
    tmux -L "$server" kill-server
    echo "ok ($mode): the door ended with status 0 after ${elapsed_ms} ms, the terminal as it was"
    exit 0
fi

if [[ $mode == translated ]]; then
    need tmux python3
    export LC_ALL=C.UTF-8
    server="tav0lin-door-e2e-$$"
    pane() { tmux -L "$server" capture-pane -p "$@"; }
    # What the BBS does to a door's output for a UTF-8 caller: each byte taken as CP437.
    cat >"$work/translate.py" <<'PYTHON'
import os
while chunk := os.read(0, 65536):
    os.write(1, chunk.decode("cp437").encode("utf-8"))
PYTHON
    tmux -L "$server" -u new-session -d -x 100 -y 40 \
        "bash -c \"'$door' --graphics 16 --seed 4660 --no-pause --log '$work/log' |
         python3 -u '$work/translate.py'; echo status \\\${PIPESTATUS[0]}; sleep 60\""
    helpers+=("$(tmux -L "$server" display-message -p '#{pid}')")
    blocks() { pane | grep -o '[▀▄█░▒▓]' | wc -l; }
    shows_picture() { (($(blocks) >= 1000)); }
    wait_for 10 shows_picture || fail "the terminal never showed the picture: $(pane | head -3)"
    # Every block and shade is E2 96 xx in UTF-8, which translated again begins γû.
    pane | grep -q 'γû' && fail "the caller sees the door's UTF-8 translated again: $(pane | head -3)"
    grep -q "UTF-8 a byte a character" "$work/log" ||
        fail "the log does not say the UTF-8 was translated again: $(cat "$work/log")"
    shown=$(blocks)
    tmux -L "$server" send-keys Escape
    ended() { pane | grep -q '^status '; }
    wait_for 3 ended || fail "the door did not end after Esc: $(pane | tail -3)"
    pane | grep -qx 'status 0' || fail "exit status: $(pane | grep '^status ')"
    tmux -L "$server" kill-server
    echo "ok ($mode): $shown blocks and shades and no bytes translated again on screen; $(head -1 "$work/log" | cut -d' ' -f3-)"
    exit 0
fi

need Xvfb openbox xdotool wmctrl import identify compare xterm socat telnet ss

# What the door sends last: attributes reset, screen cleared, cursor home and shown, then the
# farewell and a report request whose answer it reads before it ends; the telnet client then says
# the connection closed.
printf '\033[0m\033[2J\033[H\033[?25h' >"$work/ending"
"$capture" --farewell >>"$work/ending"
printf '\033[6n' >>"$work/ending"
readonly closed_message='Connection closed by foreign host.'
mkdir -p "$out"

# socat on the first free port from a random start; it serves one caller, the door's exit status
# written beside the door's standard error.
door_args=(--telnet --seed 4660)
[[ $mode == seconds ]] && door_args+=(--seconds 2 --no-pause)
listening() { ss -ltn "sport = :$1" | grep -q LISTEN; }
port=""
for ((try = 0; try < 20; try++)); do
    candidate=$((20000 + RANDOM % 40000))
    listening "$candidate" && continue
    socat "TCP-LISTEN:$candidate,bind=127.0.0.1,reuseaddr" \
        SYSTEM:"'$door' ${door_args[*]} 2>'$work/stderr'; echo \$? >'$work/status'" \
        2>"$work/socat.log" &
    helpers+=($!)
    if wait_for 5 listening "$candidate"; then
        port=$candidate
        break
    fi
done
[[ -n $port ]] || fail "socat found no free port: $(cat "$work/socat.log")"

start_desktop 1280x1024x24
# 132x50 cells of the 6x13 font: room for the picture at 2x2 above the bottom row.
xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -geometry 132x50 -hold \
    -l -lf "$work/terminal.log" -title tav0lin-caller -e telnet 127.0.0.1 "$port" \
    >"$work/xterm.log" 2>&1 &
helpers+=($!)
xterm_pid=$!
wait_for 30 xdotool search --onlyvisible --name '^tav0lin-caller$' || fail "no xterm window"
window="$(xdotool search --onlyvisible --name '^tav0lin-caller$' | head -n 1)"

door_done() { [[ -s $work/status ]]; }
# Waits for the door's end and checks its status and its silence on standard error.
door_ended_within() {
    local limit_ms=$1 started=$2
    wait_for $(((limit_ms + 999) / 1000)) door_done || true
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    door_done || fail "the door still runs ${elapsed_ms} ms later"
    ((elapsed_ms <= limit_ms)) || fail "the door took ${elapsed_ms} ms to end"
    [[ $(cat "$work/status") == 0 ]] || fail "exit status $(cat "$work/status"), expected 0"
    [[ ! -s $work/stderr ]] || fail "the door wrote to standard error"
}
# The terminal's log has the door's ending just before the telnet client's closing line (xterm
# may answer a report request of the door's after that, into the closed client's pty).
farewell_last() {
    local size closed
    size=$(stat -c %s "$work/ending")
    closed=$(grep -obUaF "$closed_message" "$work/terminal.log" | tail -n 1 | cut -d: -f1)
    [[ -n $closed ]] && head -c "$closed" "$work/terminal.log" | tail -c "$size" |
        cmp -s - "$work/ending"
}

shot() { import -window "$window" "png24:$1"; }
colours() { identify -format '%k' "$1"; }
shows_picture() { shot "$work/first.png" && (($(colours "$work/first.png") >= 100)); }

if [[ $mode != seconds ]]; then
    wait_for 20 shows_picture || fail "the terminal never showed the picture"
    sleep 0.5
    shot "$out/$mode-1.png"
    sleep 0.3
    shot "$out/$mode-2.png"
    changed=$(compare -metric AE "$out/$mode-1.png" "$out/$mode-2.png" null: 2>&1 || true)
    ((${changed%% *} > 1000)) || fail "the picture did not move (${changed} pixels changed)"
    echo "picture: $(colours "$out/$mode-1.png") colours, ${changed%% *} pixels changed"
fi

case $mode in
    sixel)
        timeout 5 xdotool windowactivate --sync "$window" || fail "the xterm could not be focused"
        started=$(date +%s%N)
        xdotool key Escape
        farewell_shown() { grep -qaF "$closed_message" "$work/terminal.log" ||
            [[ $(tail -c "$(stat -c %s "$work/ending")" "$work/terminal.log") == "$(cat "$work/ending")" ]]; }
        wait_for 5 farewell_shown || fail "no farewell after Esc"
        sleep 1
        door_done && fail "the door did not wait after the farewell"
        shot "$out/$mode-farewell.png"
        started=$(date +%s%N)
        xdotool key space
        door_ended_within 2000 "$started"
        wait_for 5 farewell_last || fail "the terminal's last bytes are not the restoring and farewell"
        ;;
    seconds)
        started=$(date +%s%N)
        door_ended_within 5000 "$started"
        wait_for 5 farewell_last || fail "the terminal's last bytes are not the restoring and farewell"
        ;;
    hangup)
        started=$(date +%s%N)
        telnet_pid=$(ps -o pid= --ppid "$xterm_pid" | tr -d ' ')
        [[ -n $telnet_pid ]] || fail "no telnet client under the xterm"
        kill -KILL "$telnet_pid"
        door_ended_within 1000 "$started"
        ;;
esac
echo "ok ($mode): the door ended with status 0 after ${elapsed_ms} ms, screenshots in $out"
