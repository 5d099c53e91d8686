#!/bin/sh
# The colorizer as a frei0r filter in ffmpeg, beside ffmpeg's own lutrgb
# doing the same integer arithmetic, on the same generated 1080p clip in the
# same run. Prints frames per second and megapixels per second of each.
# Usage: bench/ffmpeg_side_by_side.sh [BUILD_DIR] [FRAMES]
set -eu
build=${1:-build/default}
frames=${2:-100}
export FREI0R_PATH="$(cd "$build" && pwd)/frei0r-1"
[ -f "$FREI0R_PATH/velto_colorizer.so" ] || { echo "no $FREI0R_PATH/velto_colorizer.so: build first" >&2; exit 1; }

src="testsrc2=size=1920x1080:rate=25,format=rgba"
run() {
    label=$1
    filter=$2
    start=$(date +%s.%N)
    ffmpeg -v error -f lavfi -i "$src" -frames:v "$frames" -vf "$filter" -f null -
    end=$(date +%s.%N)
    echo "$start $end" | awk -v n="$frames" -v label="$label" \
        '{ t = $2 - $1; printf "%-32s %7.1f fps %8.1f MP/s\n", label, n / t, n * 1920 * 1080 / t / 1e6 }'
}
# Light, colors, colour #ff8000: each channel times the colour's over 255.
run "ffmpeg null (generation only)" "null"
run "ffmpeg lutrgb" "lutrgb=r='trunc(val*255/255)':g='trunc(val*128/255)':b='0'"
run "velto_colorizer (frei0r)" "frei0r=velto_colorizer:1/0.501961/0|0.25|0.166667"
run "velto_diffusion (frei0r)" "frei0r=velto_diffusion"
