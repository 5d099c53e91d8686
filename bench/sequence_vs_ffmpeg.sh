#!/bin/sh
# velto-host render of a 100-frame 1080p PNG sequence through the colorizer,
# beside ffmpeg decoding and re-encoding the same PNGs, in the same run,
# rounds interleaved (velto-host, ffmpeg, velto-host, ffmpeg, ...). Prints
# each round's wall seconds, then the medians and the median, least and
# greatest of the per-round ratios.
# Usage: bench/sequence_vs_ffmpeg.sh [BUILD_DIR] [ROUNDS] [FRAMES]
set -eu
build=${1:-build/default}
rounds=${2:-5}
frames=${3:-100}
host="$build/bin/velto-host"
[ -x "$host" ] || { echo "no $host: build first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-seq-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/in" "$work/velto" "$work/ffmpeg"
# A moving test picture: gradients, text and noise-free edges, 1920x1080 RGB.
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" -start_number 1 \
    "$work/in/%04d.png"

now() { date +%s.%N; }
velto() {
    "$host" render velto_color_extract "$work/in/%04d.png" "$work/velto/%04d.png" --frames "1-$frames" \
        --set color=#ff8000 -q
}
peer() {
    ffmpeg -v error -y -i "$work/in/%04d.png" -vf null -f image2 "$work/ffmpeg/out%04d.png"
}

velto && peer  # warm the caches once
echo "round  velto-host s  ffmpeg s  ratio"
results=""
i=1
while [ "$i" -le "$rounds" ]; do
    a0=$(now); velto; a1=$(now)
    b0=$(now); peer; b1=$(now)
    line=$(echo "$a0 $a1 $b0 $b1" | awk '{ a = $2 - $1; b = $4 - $3; printf "%.3f %.3f %.3f", a, b, a / b }')
    echo "$i $line" | awk '{ printf "%5d  %12s  %8s  %5s\n", $1, $2, $3, $4 }'
    results="$results$line
"
    i=$((i + 1))
done
median() { printf "%s" "$results" | awk -v c="$1" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { printf "%s" "$results" | awk -v c="$1" '{ print $c }' | sort -n | head -n 1; }
most() { printf "%s" "$results" | awk -v c="$1" '{ print $c }' | sort -n | tail -n 1; }
echo "$frames $(median 1) $(median 2)" | awk '{ printf "%d frames of 1920x1080: velto-host median %.2f s (%.1f fps), ffmpeg median %.2f s (%.1f fps)\n", $1, $2, $1 / $2, $3, $1 / $3 }'
echo "velto-host / ffmpeg wall time, per round: median $(median 3), min $(least 3), max $(most 3)"
