#!/bin/bash
# The cost of the video export: MP4 and WebM of the same length and size made in turn, so that
# both see the same load on a shared machine, then each one's picture against the frames the
# tool sent ffmpeg (PSNR over every frame, in RGB) and its size.
#
#   bench/video_speed.sh [BUILD_DIR] [SECONDS] [ROUNDS] [SIZE]
#
# Defaults: build/release, 20 s, 3 rounds, 1440x1080 (the tool's default size). Needs ffmpeg and bc; the quality pass
# keeps the raw frames of one video in a temporary folder (5.8 MB a frame at 1600x1200).
set -euo pipefail

build=${1:-build/release}
seconds=${2:-20}
rounds=${3:-3}
size=${4:-1440x1080}
capture=$build/bin/tav0lin-capture
[[ -x $capture ]] || { echo "video_speed.sh: no $capture; build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

echo "videos of $seconds s at $size, $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A total=([mp4]=0 [webm]=0)
for round in $(seq 1 "$rounds"); do
    line="round $round:"
    for kind in mp4 webm; do
        start=$(now)
        "$capture" --video "$work/v.$kind" --seconds "$seconds" --size "$size" 2>/dev/null
        taken=$(echo "$(now) - $start" | bc)
        total[$kind]=$(echo "${total[$kind]} + $taken" | bc)
        line+=$(printf ' %s %.1f s (%.2fx real time)' "$kind" "$taken" \
            "$(echo "$seconds / $taken" | bc -l)")
    done
    echo "$line, webm / mp4 $(printf '%.2f' "$(echo "${total[webm]} / ${total[mp4]}" | bc -l)") so far"
done

# The raw frames the tool hands ffmpeg, kept as they go through, to measure each file against:
# frame k against frame k, whatever the container's timestamps (WebM's are whole milliseconds,
# which would otherwise pair a frame with its predecessor).
cat >"$work/keep-frames" <<EOF
#!/bin/bash
tee "$work/frames.rgb" <&3 | ffmpeg "\$@" 3<&0 0</dev/null
EOF
chmod +x "$work/keep-frames"
TAV0LIN_FFMPEG=$work/keep-frames "$capture" --video "$work/kept.mp4" --seconds "$seconds" \
    --size "$size" 2>/dev/null
for kind in mp4 webm; do
    psnr=$(ffmpeg -nostdin -hide_banner -i "$work/v.$kind" \
        -f rawvideo -pixel_format rgb24 -video_size "$size" -framerate 35 -i "$work/frames.rgb" \
        -lavfi "[0:v]settb=1/35,setpts=N,scale=in_color_matrix=bt709:in_range=tv,format=gbrp[a];[1:v]settb=1/35,setpts=N,format=gbrp[b];[a][b]psnr" \
        -f null - 2>&1 | grep -o 'average:[0-9.]*' | cut -d: -f2)
    printf '%s: %d bytes, PSNR %.2f dB\n' "$kind" "$(stat -c %s "$work/v.$kind")" "$psnr"
done
