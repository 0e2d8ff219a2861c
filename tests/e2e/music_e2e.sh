#!/usr/bin/env bash
# The intro's music end to end:
#   music_e2e.sh adplay MODULE
#   music_e2e.sh disk-audio TAV0LIN CAPTURE [VOLUME]
#   music_e2e.sh no-audio|no-device|no-alsa-device TAV0LIN CAPTURE
# adplay:     Debian's adplay plays the stored module, and what it plays is not silence;
# disk-audio: the real intro under a virtual X server, its audio going to a file through SDL's
#             disk driver: the file holds music, after the device's own leading silence it is
#             byte for byte what tav0lin-capture --wav writes, and the intro stops cleanly on Esc;
#             with VOLUME (1..200), both run with --volume VOLUME, and the capture's level is
#             that share of the default's;
# no-audio:   no audio driver can start: one warning line on standard error, and the intro
#             otherwise runs and ends as usual;
# no-device:  the driver starts but the device cannot be opened: the same;
# no-alsa-device: ALSA finds no device: the same, with not a word from ALSA itself.
set -euo pipefail

mode=$1
case $mode in
    adplay | disk-audio | no-audio | no-device | no-alsa-device) ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac
readonly play_seconds=3
# How much of the recorded stream must equal the capture; the intro runs this long and more.
readonly same_seconds=5
readonly bytes_per_second=$((48000 * 2 * 2))
# 16-bit full scale is 1.0 for sox; music here sits far above -40 dBFS.
readonly min_music_rms=0.01
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# RMS of a sound file as sox reports it, 0..1: rms_of INPUT... [-- EFFECT...].
rms_of() {
    local input=()
    while (($#)) && [[ $1 != -- ]]; do
        input+=("$1")
        shift
    done
    (($#)) && shift
    sox "${input[@]}" -n "$@" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'
}
louder_than() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

if [[ $mode == adplay ]]; then
    module=$2
    need adplay sox
    timeout 60 adplay -O disk -d "$work/adplay.wav" --once "$module" >"$work/stdout" 2>"$work/stderr" ||
        fail "adplay failed"
    seconds="$(soxi -D "$work/adplay.wav")"
    # Once through the order list: pattern 1, then 0, 0 and 2, 7.68 s each.
    awk -v s="$seconds" 'BEGIN { exit !(s > 30 && s < 31.5) }' || fail "adplay played ${seconds} s"
    rms="$(rms_of "$work/adplay.wav")"
    louder_than "$rms" "$min_music_rms" || fail "adplay's output is silent (RMS $rms)"
    echo "ok ($mode): adplay played ${seconds} s of the module, RMS $rms"
    exit 0
fi

intro=$2 capture=$3 volume=${4:-}
need Xvfb openbox xdotool wmctrl sox
volume_args=()
if [[ -n $volume ]]; then
    volume_args=(--volume "$volume")
fi
intro_args=("${volume_args[@]}")

"$capture" --farewell >"$work/farewell"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
case $mode in
    disk-audio) export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" ;;
    no-audio) export SDL_AUDIODRIVER=no-such-driver ;;
    no-device) export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/no-such-dir/audio.raw" ;;
    no-alsa-device)
        # A configuration that defines no device, so this fails on a machine with a sound card
        # as well.
        : >"$work/alsa.conf"
        export SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH="$work/alsa.conf"
        ;;
esac

start_desktop 1280x1024x24
start_intro "$intro"
if [[ $mode == disk-audio ]]; then
    # Long enough for the comparison however slowly the intro started (sanitizers, a busy machine).
    recorded_enough() { (($(stat -c %s "$work/audio.raw") >= (same_seconds + 2) * bytes_per_second)); }
    wait_for 30 recorded_enough || fail "SDL's disk driver wrote too little audio"
else
    sleep "$play_seconds"
fi
intro_gone && fail "the intro ended by itself"
end_intro escape

if [[ $mode != disk-audio ]]; then
    # SDL's disk driver announces itself before it fails to open its file.
    if [[ $mode == no-device ]]; then
        grep -v '^CRITICAL: ' "$work/stderr" >"$work/warnings" || true
    else
        cp "$work/stderr" "$work/warnings"
    fi
    (($(wc -l <"$work/warnings") == 1)) || fail "not one warning line on standard error"
    grep -q '^tav0lin: warning: .*(..*); the intro runs without music$' "$work/warnings" ||
        fail "standard error does not give the audio warning with SDL's reason"
    echo "ok ($mode): ran silent and ended on Esc; warning: $(cat "$work/warnings")"
    exit 0
fi

# SDL's disk driver announces itself on standard error; nothing else may appear there.
if grep -v '^CRITICAL: ' "$work/stderr" >/dev/null; then
    fail "warnings on standard error"
fi
[[ -s $work/audio.raw ]] || fail "SDL's disk driver wrote no audio"
raw=(-t raw -r 48000 -e signed-integer -b 16 -c 2)
seconds="$(awk -v bytes="$(stat -c %s "$work/audio.raw")" 'BEGIN { printf "%.2f", bytes / (48000 * 4) }')"
awk -v s="$seconds" -v p="$play_seconds" 'BEGIN { exit !(s >= p) }' ||
    fail "only ${seconds} s of audio in ${play_seconds} s of running"
rms="$(rms_of "${raw[@]}" "$work/audio.raw")"
louder_than "$rms" "$min_music_rms" || fail "the intro's audio is silent (RMS $rms)"
# Music from the start: the first half second already sounds.
first="$(rms_of "${raw[@]}" "$work/audio.raw" -- trim 0 0.5)"
louder_than "$first" 0.001 || fail "no music in the first half second (RMS $first)"

# The stream the intro hands to SDL is the capture: the same bytes from the first sound on, and
# the silence before it is the device's silence while paused (whole device buffers) followed by
# the music's own opening silence.
"$capture" --wav "$work/capture.wav" --seconds $((same_seconds + 1)) "${volume_args[@]}"
tail -c +45 "$work/capture.wav" >"$work/capture.raw"
if [[ -n $volume ]]; then
    # The option reached the capture: its level is the volume's share of the default level.
    "$capture" --wav "$work/default.wav" --seconds $((same_seconds + 1))
    ratio="$(awk -v a="$(rms_of "$work/capture.wav")" -v b="$(rms_of "$work/default.wav")" \
        'BEGIN { printf "%.3f", a / b }')"
    awk -v r="$ratio" -v v="$volume" 'BEGIN { exit !(r > v / 100 * 0.99 && r < v / 100 * 1.01) }' ||
        fail "at --volume $volume the capture's RMS is $ratio of the default's"
fi
# The byte offset of the first frame (4 bytes) that is not silence.
first_sound() {
    local at
    at="$(cmp "$1" /dev/zero 2>/dev/null | awk '/differ/ { sub(",", "", $5); print $5 - 1 }')"
    [[ -n $at ]] || fail "$1 is silent throughout"
    echo $((at - at % 4))
}
recorded_at="$(first_sound "$work/audio.raw")"
captured_at="$(first_sound "$work/capture.raw")"
lead=$((recorded_at - captured_at))
((lead >= 0 && lead % (1024 * 4) == 0)) ||
    fail "the music starts $lead bytes into the stream, not at a device buffer's start"
cmp -n $((same_seconds * bytes_per_second)) "$work/audio.raw" "$work/capture.raw" $lead 0 ||
    fail "the intro's stream differs from tav0lin-capture --wav within the first ${same_seconds} s"
echo "ok ($mode${volume:+ at --volume $volume}): ${seconds} s of audio, RMS $rms (first 0.5 s: $first); after $((lead / 4)) frames" \
    "of the device's silence the first ${same_seconds} s equal the capture; exit 0 after ${elapsed_ms} ms"
