#!/bin/bash
# Encoder settings for the video export, side by side: the tool's raw frames of the first SECONDS
# of seed 0 at each size, kept in a file, encoded by ffmpeg alone with the tool's arguments and
# each setting's own (no sound), ROUNDS times in turn; for each, the file's size and bit rate,
# ffmpeg's peak resident memory (GNU time's %M), the median encode time, its PSNR against the
# frames (RGB, every frame), and the PSNR after a video site's 1080p rendition (the file scaled to
# 1440x1080 with bicubic where it is another size, encoded again by x264 at 5 Mbit/s) against the
# tool's own 1440x1080 frames.
#
#   bench/video_settings.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# Defaults: build/release, 10 s, 3 rounds. Needs ffmpeg, GNU time (/usr/bin/time) and bc; keeps
# the raw frames of each size in a temporary folder (2 GB for 10 s at 1600x1200).
set -euo pipefail

build=${1:-build/release}
seconds=${2:-10}
rounds=${3:-3}
capture=$build/bin/tav0lin-capture
[[ -x $capture ]] || { echo "video_settings.sh: no $capture; build first" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "video_settings.sh: needs GNU time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# NAME SIZE EXTENSION ENCODER-ARGUMENTS: the rows, the tool's settings before and now first.
x264="-c:v libx264 -profile:v high"
vp9="-c:v libvpx-vp9 -crf 24 -b:v 0 -deadline realtime -cpu-used 6 -row-mt 1 -frame-parallel 0"
settings=(
    "before|1600x1200|mp4|$x264 -crf 18"
    "now|1440x1080|mp4|$x264 -tune animation -crf 19 -rc-lookahead 20 -threads 8"
    "1440-crf18|1440x1080|mp4|$x264 -crf 18"
    "1440-crf18-animation|1440x1080|mp4|$x264 -tune animation -crf 18"
    "1440-crf19-animation-own-threads|1440x1080|mp4|$x264 -tune animation -crf 19"
    "1440-crf20-animation-8-threads|1440x1080|mp4|$x264 -tune animation -crf 20 -rc-lookahead 20 -threads 8"
    "960-crf18|960x720|mp4|$x264 -crf 18"
    "webm-before|1600x1200|webm|$vp9"
    "webm-now|1440x1080|webm|$vp9 -threads 8"
)

now() { date +%s.%N; }
psnr() { # FILE SIZE FRAMES
    ffmpeg -nostdin -hide_banner -i "$1" -f rawvideo -pixel_format rgb24 -video_size "$2" \
        -framerate 35 -i "$3" \
        -lavfi "[0:v]settb=1/35,setpts=N,scale=in_color_matrix=bt709:in_range=tv,format=gbrp[a];[1:v]settb=1/35,setpts=N,format=gbrp[b];[a][b]psnr" \
        -f null - 2>&1 | grep -o 'average:[0-9.]*' | cut -d: -f2
}

# The frames the tool hands ffmpeg, kept as they go through.
for size in 1600x1200 1440x1080 960x720; do
    cat >"$work/keep" <<EOT
#!/bin/bash
tee "$work/frames-$size.rgb" <&3 | ffmpeg "\$@" 3<&0 0</dev/null
EOT
    chmod +x "$work/keep"
    TAV0LIN_FFMPEG=$work/keep "$capture" --video "$work/kept.mp4" --seconds "$seconds" \
        --size "$size" --seed 0 2>/dev/null
done

echo "$seconds s of seed 0, $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times
for _ in $(seq 1 "$rounds"); do
    for setting in "${settings[@]}"; do
        IFS='|' read -r name size extension arguments <<<"$setting"
        start=$(now)
        # shellcheck disable=SC2086 # the setting's arguments, a word each
        /usr/bin/time -f %M -o "$work/$name.rss" ffmpeg -nostdin -hide_banner -loglevel error -y \
            -f rawvideo -pixel_format rgb24 -video_size "$size" -framerate 35 \
            -i "$work/frames-$size.rgb" -vf scale=out_color_matrix=bt709:out_range=tv \
            -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 \
            -color_range tv $arguments -an "$work/$name.$extension"
        times[$name]+="$(echo "$(now) - $start" | bc) "
    done
done
for setting in "${settings[@]}"; do
    IFS='|' read -r name size extension arguments <<<"$setting"
    file=$work/$name.$extension
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$file" -vf scale=1440:1080:flags=bicubic \
        -pix_fmt yuv420p -c:v libx264 -preset medium -b:v 5M -maxrate 7.5M -bufsize 10M -an \
        "$work/site.mp4"
    bytes=$(stat -c %s "$file")
    median=$(tr ' ' '\n' <<<"${times[$name]}" | sed '/^$/d' | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
    printf '%-34s %-9s %6.2f MB %5.2f Mbit/s  RSS %4d MiB  %5.1f s  PSNR %.2f dB  site %.2f dB\n' \
        "$name" "$size" "$(echo "$bytes / 1000000" | bc -l)" \
        "$(echo "$bytes * 8 / $seconds / 1000000" | bc -l)" "$(($(cat "$work/$name.rss") / 1024))" \
        "$median" "$(psnr "$file" "$size" "$work/frames-$size.rgb")" \
        "$(psnr "$work/site.mp4" 1440x1080 "$work/frames-1440x1080.rgb")"
done
