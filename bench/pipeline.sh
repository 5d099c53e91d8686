#!/bin/bash
# The filters inside real decode -> filter -> encode pipelines, in one run,
# rounds interleaved: every round runs every job once, in turn, so a slow
# spell of the machine falls on all of them alike. Each tool decodes the same
# h264 1080p clip (made here with ffmpeg's testsrc2), filters it, and encodes
# it again: ffmpeg and melt with libx264 at the veryfast preset, gst-launch
# with the x264enc element where it is installed, else openh264enc. Every
# tool runs with the null filter, the colorizer, and the diffusion with
# "error aside" 0 and 0.5, on default threads. The null pipeline converts each
# frame to RGBA and back as a frei0r filter makes the tool do, so the ratio is
# the filter's own cost: ffmpeg with format=rgba,null, gst-launch with
# identity after the RGBA caps, and melt with the consumer asking for RGBA
# frames (mlt_image_format=rgba: the producer converts to RGBA, the avformat
# consumer back to YUV, the conversions a frei0r filter brings about). Prints Markdown: each job's median wall seconds, and the
# median and min-max over the rounds of its ratio to the same tool's null
# pipeline of that round.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/pipeline.sh [--build DIR] [--baseline DIR] [--rounds N] [--frames N] [--tools LIST]

  --build DIR      build tree with frei0r-1/ (default: build/default)
  --baseline DIR   also run the filters of another build tree (an earlier
                   version, built the same way), as jobs named base-...
  --rounds N       rounds (default 5)
  --frames N       frames of the clip (default 200)
  --tools LIST     comma-separated from ffmpeg,melt,gst (default: those installed)
EOF
}

build=build/default
baseline=
rounds=5
frames=200
tools=
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --tools) tools=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "pipeline.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
case $rounds in '' | *[!0-9]* | 0) echo "pipeline.sh: --rounds '$rounds' must be a whole number from 1" >&2; exit 2 ;; esac
case $frames in '' | *[!0-9]* | 0) echo "pipeline.sh: --frames '$frames' must be a whole number from 1" >&2; exit 2 ;; esac
for dir in "$build" ${baseline:+"$baseline"}; do
    [ -f "$dir/frei0r-1/velto_diffusion.so" ] || { echo "pipeline.sh: no $dir/frei0r-1/velto_diffusion.so: build first" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "pipeline.sh: ffmpeg is needed to make the clip" >&2; exit 1; }
if [ -z "$tools" ]; then
    tools=ffmpeg
    command -v melt >/dev/null && tools=$tools,melt
    command -v gst-launch-1.0 >/dev/null && tools=$tools,gst
fi
build=$(cd "$build" && pwd)
[ -n "$baseline" ] && baseline=$(cd "$baseline" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-pipeline.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
clip=$work/clip.mp4
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$clip"
export GST_REGISTRY=$work/gst-registry.bin

gst_enc=x264enc
gst_encoder() {
    if gst-inspect-1.0 x264enc >/dev/null 2>&1; then echo "x264enc speed-preset=veryfast"
    else echo "openh264enc"; fi
}
gst_decoder() {
    if gst-inspect-1.0 avdec_h264 >/dev/null 2>&1; then echo avdec_h264; else echo openh264dec; fi
}

# The filters' settings, per tool: ffmpeg's are positional (error across 1 is
# 0.25 of its 0 to 4 range, error aside 0.5 is 0.125), melt's by index,
# gst-launch's by property name.
ff_filter() {  # name -> ffmpeg filter
    case $1 in
    null) echo "format=rgba,null" ;;
    colorizer) echo "format=rgba,frei0r=velto_colorizer" ;;
    aside0) echo "format=rgba,frei0r=velto_diffusion:0.25|0" ;;
    aside05) echo "format=rgba,frei0r=velto_diffusion:0.25|0.125" ;;
    esac
}
melt_filter() {
    case $1 in
    null) ;;
    colorizer) echo "-filter frei0r.velto_colorizer" ;;
    aside0) echo "-filter frei0r.velto_diffusion 0=0.25 1=0" ;;
    aside05) echo "-filter frei0r.velto_diffusion 0=0.25 1=0.125" ;;
    esac
}
gst_filter() {
    case $1 in
    null) echo "identity" ;;
    colorizer) echo "frei0r-filter-velto-colorizer" ;;
    aside0) echo "frei0r-filter-velto-diffusion error-across=0.25 error-aside=0" ;;
    aside05) echo "frei0r-filter-velto-diffusion error-across=0.25 error-aside=0.125" ;;
    esac
}

run() {  # tool filter dir
    local tool=$1 f=$2 dir=$3
    case $tool in
    ffmpeg)
        FREI0R_PATH=$dir/frei0r-1 ffmpeg -nostdin -v error -i "$clip" -vf "$(ff_filter "$f")" \
            -c:v libx264 -preset veryfast -f null - ;;
    melt)
        # shellcheck disable=SC2046
        FREI0R_PATH=$dir/frei0r-1 melt -silent -quiet "$clip" $(melt_filter "$f") \
            -consumer "avformat:$work/melt.mp4" vcodec=libx264 preset=veryfast an=1 \
            $([ "$f" = null ] && echo mlt_image_format=rgba) >/dev/null 2>&1 ;;
    gst)
        # shellcheck disable=SC2046
        FREI0R_PATH=$dir/frei0r-1 gst-launch-1.0 -q filesrc location="$clip" ! qtdemux ! h264parse \
            ! $(gst_decoder) ! videoconvert ! video/x-raw,format=RGBA ! $(gst_filter "$f") ! videoconvert \
            ! $(gst_encoder) ! fakesink >/dev/null ;;
    esac
}

now() { date +%s.%N; }
jobs=()
IFS=, read -r -a tool_list <<<"$tools"
for t in "${tool_list[@]}"; do
    case $t in ffmpeg | melt | gst) ;; *) echo "pipeline.sh: --tools: unknown tool '$t' (ffmpeg, melt, gst)" >&2; exit 2 ;; esac
    for f in null colorizer aside0 aside05; do
        jobs+=("$t $f $build")
        [ -n "$baseline" ] && [ "$f" != null ] && jobs+=("$t $f $baseline")
    done
done
[ "${gst_enc}" ] && case ,$tools, in *,gst,*) echo "gst-launch: $(gst_decoder) ... $(gst_encoder)" >&2 ;; esac

declare -A times
for ((r = 1; r <= rounds; ++r)); do
    for j in "${jobs[@]}"; do
        read -r t f dir <<<"$j"
        start=$(now)
        if ! run "$t" "$f" "$dir"; then echo "pipeline.sh: $t $f ($dir) failed" >&2; exit 1; fi
        end=$(now)
        key="$t $f $([ "$dir" = "$build" ] && echo build || echo base)"
        times[$key]+="$(echo "$end - $start" | bc) "
    done
    echo "round $r of $rounds done" >&2
done

echo "$frames frames of 1920x1080 h264, $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo
echo "| pipeline | median wall (s) | ratio to null: median | min-max |"
echo "|---|---|---|---|"
for t in "${tool_list[@]}"; do
    for f in null colorizer aside0 aside05; do
        for which in build base; do
            [ "$which" = base ] && { [ -z "$baseline" ] || [ "$f" = null ]; } && continue
            key="$t $f $which"
            python3 - "$key" "${times[$key]}" "${times[$t null build]}" <<'EOF'
import statistics, sys
key, mine, null = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
ratios = [a / b for a, b in zip(mine, null)]
t, f, which = key.split()
names = {"null": "null", "colorizer": "colorizer", "aside0": "diffusion, aside 0", "aside05": "diffusion, aside 0.5"}
label = f"{t} {names[f]}" + (" (baseline)" if which == "base" else "")
print(f"| {label} | {statistics.median(mine):.2f} | {statistics.median(ratios):.2f} | {min(ratios):.2f}-{max(ratios):.2f} |")
EOF
        done
    done
done
