#!/bin/bash
# Side by side, in one run: the effects through the reference host and as
# frei0r filters in ffmpeg, beside in-tree references (a memcpy of the frame,
# plain and SSE2 loops of the same arithmetic) and the tools' own peers
# (ffmpeg's lutrgb and paletteuse, ImageMagick's Floyd-Steinberg remap),
# at each size with one thread and with all. Every round runs every job once
# at both thread counts, in turn, so that a slow spell of the machine falls on all of them alike;
# the table gives each job's median over the rounds and the median and
# min-max of each ratio taken round by round. Prints Markdown.
#
# ffmpeg jobs are timed whole over a number of frames read from a raw RGBA
# file; a filter's cost is that time less the same command with ffmpeg's
# `null` filter, a frame. ImageMagick's cost is its remap less the same
# command without it.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/compare.sh [--build DIR] [--rounds N] [--sizes WxH,...] [--baseline DIR]
                        [--scaling-sizes WxH,WxH,WxH,...]

  --build DIR      build tree with the bundles, the frei0r filters,
                   bin/velto_bench_jobs and bin/velto_core_bench
                   (default: build/default)
  --rounds N       rounds, each running every job once (default 5)
  --sizes LIST     frame sizes (default 1920x1080,3840x2160)
  --baseline DIR   also time the bundles and frei0r filters of another
                   build tree (an earlier version, built the same way)
  --scaling-sizes LIST
                   sizes of the table of time against pixels: the first
                   shows the fixed cost, a line through the others the cost
                   per pixel (default 64x64,960x540,1920x1080,3840x2160,7680x4320)

"1 thread" runs the references on one thread, the reference host with
threads 1, ffmpeg with -threads 1 -filter_threads 1 -filter_complex_threads 1
(the graphs are given with -filter_complex, whose thread count is the last
of these) and the frei0r filters with VELTO_THREADS=1; "all threads" leaves
every one at its default. After the tables, the colorizer through the host
on all threads at five sizes from 64x64 to 33 MP (--scaling-sizes) gives
the cost against pixels and the fixed cost of a render.
EOF
}

build=build/default
rounds=5
sizes=1920x1080,3840x2160
baseline=
scaling_sizes=64x64,960x540,1920x1080,3840x2160,7680x4320
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --sizes) sizes=${2:?--sizes needs a list}; shift 2 ;;
    --baseline) baseline=${2:?--baseline needs a folder}; shift 2 ;;
    --scaling-sizes) scaling_sizes=${2:?--scaling-sizes needs a list}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "bench/compare.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    esac
done
[[ $scaling_sizes =~ ^[1-9][0-9]*x[1-9][0-9]*(,[1-9][0-9]*x[1-9][0-9]*){2,}$ ]] ||
    { echo "bench/compare.sh: --scaling-sizes $scaling_sizes is not three or more sizes WxH, comma-separated" >&2; exit 2; }
[[ $rounds =~ ^[1-9][0-9]{0,2}$ ]] || { echo "bench/compare.sh: --rounds $rounds is not a number from 1 to 999" >&2; exit 2; }

check_build() {  # check_build DIR: the folder as an absolute path, or an error
    local dir
    dir=$(cd "$1" 2>/dev/null && pwd) || { echo "bench/compare.sh: no build folder $1" >&2; exit 2; }
    for f in plugins/velto_color_extract.so plugins/velto_diffusion.so \
             frei0r-1/velto_colorizer.so frei0r-1/velto_diffusion.so; do
        [ -f "$dir/$f" ] || { echo "bench/compare.sh: $dir/$f is missing: build first (cmake --build --preset default)" >&2; exit 2; }
    done
    echo "$dir"
}
build=$(check_build "$build")
jobs_bin=$build/bin/velto_bench_jobs
[ -x "$jobs_bin" ] || { echo "bench/compare.sh: $jobs_bin is missing: build first" >&2; exit 2; }
[ -x "$build/bin/velto_core_bench" ] || { echo "bench/compare.sh: $build/bin/velto_core_bench is missing: build first" >&2; exit 2; }
[ -z "$baseline" ] || baseline=$(check_build "$baseline")
command -v ffmpeg >/dev/null || { echo "bench/compare.sh: ffmpeg is not installed (Debian package ffmpeg)" >&2; exit 2; }
# /usr/local/bin/convert may be something else: only Debian's ImageMagick 6 binary is used.
magick=/usr/bin/convert-im6.q16
[ -x "$magick" ] || magick=

cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 16x16 palette (paletteuse takes exactly 256 entries): the diffusion's
# default two colours, black and white.
ffmpeg -v error -f lavfi -i "color=c=black:s=16x8,format=rgba" -f lavfi -i "color=c=white:s=16x8,format=rgba" \
    -filter_complex "[0][1]vstack,format=rgba" -frames:v 1 -y "$work/palette.png"

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# timed_ms COMMAND...: wall milliseconds of one run; the command must succeed.
timed_ms() {
    local t0 t1
    t0=$(now)
    "$@" > "$work/out.log" 2>&1 || { cat "$work/out.log" >&2; echo "bench/compare.sh: failed: $*" >&2; exit 1; }
    t1=$(now)
    echo $(((t1 - t0) / 1000)).$(printf '%03d' $(((t1 - t0) % 1000)))
}

# Results: lines "KEY ROUND VALUE" in $work/results; a key is
# "SIZE|THREADS|JOB".
record() { echo "$1 $2 $3" >> "$work/results"; }

# The colorizer's light "colors" with tint (255, 128, 0), in frei0r's terms
# and in lutrgb's: r * 255 / 255, g * 128 / 255, b * 0 / 255, rounded down.
colorizer_f0r="frei0r=velto_colorizer:1/0.501961/0|0.25|0.166667"
colorizer_lut="lutrgb=r='val':g='floor(val*128/255)':b='0':a='val'"

for size in ${sizes//,/ }; do
    [[ $size =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]] || { echo "bench/compare.sh: size $size is not WIDTHxHEIGHT" >&2; exit 2; }
    w=${BASH_REMATCH[1]}
    h=${BASH_REMATCH[2]}
    frame=$work/frame_$size.rgba
    "$jobs_bin" --write-frame "$w" "$h" "$frame"
    pixels=$((w * h))
    # 40 frames for the fast filters up to 4K (the cost left after the null
    # command is small and needs many frames to stand out), fewer for larger
    # frames; 20 frames of 1080p for the diffusion, fewer for larger ones;
    # never fewer than 4. The in-process jobs take the median of 3 to 9 frames.
    fast_frames=$((340000000 / pixels)); [ $fast_frames -le 40 ] || fast_frames=40; [ $fast_frames -ge 4 ] || fast_frames=4
    slow_frames=$((40000000 / pixels)); [ $slow_frames -le 20 ] || slow_frames=20; [ $slow_frames -ge 4 ] || slow_frames=4
    job_frames=$((40000000 / pixels)); [ $job_frames -le 9 ] || job_frames=9; [ $job_frames -ge 3 ] || job_frames=3
    # paletteuse takes seconds a 4K frame: one frame of it is enough.
    pal_frames=$((4000000 / pixels)); [ $pal_frames -le 8 ] || pal_frames=8; [ $pal_frames -ge 1 ] || pal_frames=1

    for round in $(seq 1 "$rounds"); do
      for threads in 1 $cores; do
        if [ "$threads" = 1 ]; then
            ff_threads=(-threads 1 -filter_threads 1 -filter_complex_threads 1)
            f0r_env=(VELTO_THREADS=1)
            im_env=(MAGICK_THREAD_LIMIT=1)
        else
            ff_threads=()
            f0r_env=()
            im_env=()
        fi
        key="$size|$threads"
        ffmpeg_run() {  # ffmpeg_run FREI0R_DIR FRAMES FILTERGRAPH [EXTRA INPUT...]
            local dir=$1 n=$2 graph=$3
            shift 3
            env "${f0r_env[@]}" FREI0R_PATH="$dir" ffmpeg -nostdin -v error "${ff_threads[@]}" \
                -f rawvideo -pix_fmt rgba -s "${w}x$h" -stream_loop -1 -i "$frame" "$@" \
                -frames:v "$n" -filter_complex "$graph" -f null -
        }
            echo "  $size, $threads thread(s): round $round of $rounds" >&2
            check=()
            [ "$round" != 1 ] || check=(--check)
            while read -r job ms; do
                record "$key|$job" "$round" "$ms"
            done < <(FREI0R_PATH=$build/frei0r-1 "$jobs_bin" "$w" "$h" "$threads" "$job_frames" "${check[@]}" \
                     memcpy colorizer-plain colorizer-sse2 colorizer-host frei0r-colorizer diffusion-plain \
                     diffusion-host diffusion-aside-plain diffusion-aside-host frei0r-diffusion)
            if [ -n "$baseline" ]; then
                while read -r job ms; do
                    record "$key|baseline-$job" "$round" "$ms"
                done < <(VELTO_PLUGIN_PATH=$baseline/plugins FREI0R_PATH=$baseline/frei0r-1 "$jobs_bin" "$w" "$h" \
                         "$threads" "$job_frames" colorizer-host frei0r-colorizer diffusion-host \
                         diffusion-aside-host frei0r-diffusion)
            fi

            null_fast=$(timed_ms ffmpeg_run "$build/frei0r-1" "$fast_frames" null)
            lut=$(timed_ms ffmpeg_run "$build/frei0r-1" "$fast_frames" "$colorizer_lut")
            f0r_c=$(timed_ms ffmpeg_run "$build/frei0r-1" "$fast_frames" "$colorizer_f0r")
            null_slow=$(timed_ms ffmpeg_run "$build/frei0r-1" "$slow_frames" null)
            f0r_d=$(timed_ms ffmpeg_run "$build/frei0r-1" "$slow_frames" frei0r=velto_diffusion)
            null_pal=$(timed_ms ffmpeg_run "$build/frei0r-1" "$pal_frames" null)
            pal=$(timed_ms ffmpeg_run "$build/frei0r-1" "$pal_frames" \
                  "[0:v][1:v]paletteuse=dither=floyd_steinberg:diff_mode=none" -i "$work/palette.png")
            per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.4f", (a - b) / n }'; }
            record "$key|ffmpeg-lutrgb" "$round" "$(per "$lut" "$null_fast" "$fast_frames")"
            record "$key|ffmpeg-colorizer" "$round" "$(per "$f0r_c" "$null_fast" "$fast_frames")"
            record "$key|ffmpeg-diffusion" "$round" "$(per "$f0r_d" "$null_slow" "$slow_frames")"
            record "$key|ffmpeg-paletteuse" "$round" "$(per "$pal" "$null_pal" "$pal_frames")"
            record "$key|ffmpeg-null" "$round" "$(per "$null_fast" 0 "$fast_frames")"
            record "$key|ffmpeg-lutrgb-whole" "$round" "$(per "$lut" 0 "$fast_frames")"
            record "$key|ffmpeg-colorizer-whole" "$round" "$(per "$f0r_c" 0 "$fast_frames")"
            if [ -n "$baseline" ]; then
                b_c=$(timed_ms ffmpeg_run "$baseline/frei0r-1" "$fast_frames" "$colorizer_f0r")
                b_d=$(timed_ms ffmpeg_run "$baseline/frei0r-1" "$slow_frames" frei0r=velto_diffusion)
                record "$key|baseline-ffmpeg-colorizer" "$round" "$(per "$b_c" "$null_fast" "$fast_frames")"
                record "$key|baseline-ffmpeg-diffusion" "$round" "$(per "$b_d" "$null_slow" "$slow_frames")"
            fi
            if [ -n "$magick" ]; then
                im_in=(-size "${w}x$h" -depth 8 "rgba:$frame")
                im_null=$(timed_ms env "${im_env[@]}" "$magick" "${im_in[@]}" null:)
                im=$(timed_ms env "${im_env[@]}" "$magick" "${im_in[@]}" -dither FloydSteinberg \
                     -remap "$work/palette.png" null:)
                record "$key|magick-remap" "$round" "$(per "$im" "$im_null" 1)"
            fi
      done
    done
done

# The table: one section per size and thread count.
ffmpeg_version=$(ffmpeg -version | awk 'NR == 1 { print $3 }')
magick_version=none
[ -z "$magick" ] || magick_version=$("$magick" -version | awk 'NR == 1 { print $3 }')
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo "velto benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'): $cores cores ($cpu), ffmpeg $ffmpeg_version," \
     "ImageMagick $magick_version; $rounds rounds, jobs interleaved round by round; milliseconds a frame."
[ -z "$baseline" ] || echo "Baseline: $baseline."
echo

awk -v sizes="$sizes" -v cores="$cores" -v magick="$magick" -v baseline="$baseline" '
function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    lo = a[1]; hi = a[n]
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function fmt(x) { return x >= 100 ? sprintf("%.0f", x) : x >= 10 ? sprintf("%.1f", x) : x >= 1 || x <= -1 ? sprintf("%.2f", x) : sprintf("%.3f", x) }
function job(k, label,   m) {
    if (!((k) in values)) return
    m = median(values[k])
    printf "| %s | %s | %s–%s | %s |\n", label, fmt(m), fmt(lo), fmt(hi), (m > 0 ? sprintf("%.0f", pixels / m / 1000) : "–")
}
function ratio(a, b, label,   r, list, n, i, x, y) {
    if (!((a) in values) || !((b) in values)) return
    n = split(values[a], x, " "); split(values[b], y, " ")
    list = ""
    # A round whose divisor is not above 0 (a cost lost in the noise, or a
    # filter command faster than the null one) gives no ratio; the row says
    # in how many rounds that was.
    skipped = 0
    for (i = 1; i <= n; i++) if (y[i] > 0) list = list " " x[i] / y[i]; else skipped++
    note = skipped ? sprintf(" (divisor 0 or less in %d of %d rounds)", skipped, n) : ""
    if (list == "") { printf "| %s%s | – | – |\n", label, note; return }
    r = median(substr(list, 2))
    printf "| %s%s | %s× | %s–%s× |\n", label, note, fmt(r), fmt(lo), fmt(hi)
}
{ split($1, k, "|"); key = $1; values[key] = (key in values) ? values[key] " " $3 : $3 }
END {
    n = split(sizes, s, ",")
    for (i = 1; i <= n; i++) {
        split(s[i], wh, "x"); pixels = wh[1] * wh[2]
        for (t = 1; t <= 2; t++) {
            th = t == 1 ? 1 : cores
            p = s[i] "|" th "|"
            printf "### %s, %s\n\n", s[i], th == 1 ? "1 thread" : "all " cores " threads"
            print "| job | median | min–max | MP/s |"
            print "|---|---|---|---|"
            job(p "memcpy", "memcpy of the frame")
            job(p "colorizer-plain", "colorizer arithmetic, plain C loop")
            job(p "colorizer-sse2", "colorizer arithmetic, SSE2 loop")
            job(p "colorizer-host", "colorizer through the host")
            job(p "baseline-colorizer-host", "colorizer through the host, baseline bundle")
            job(p "frei0r-colorizer", "frei0r colorizer, f0r_update called directly")
            job(p "baseline-frei0r-colorizer", "frei0r colorizer, f0r_update called directly, baseline")
            job(p "ffmpeg-lutrgb", "ffmpeg lutrgb (less null)")
            job(p "ffmpeg-colorizer", "ffmpeg frei0r=velto_colorizer (less null)")
            job(p "baseline-ffmpeg-colorizer", "ffmpeg frei0r=velto_colorizer, baseline (less null)")
            job(p "ffmpeg-null", "ffmpeg null filter (whole command, a frame)")
            job(p "ffmpeg-lutrgb-whole", "ffmpeg lutrgb (whole command, a frame)")
            job(p "ffmpeg-colorizer-whole", "ffmpeg frei0r=velto_colorizer (whole command, a frame)")
            job(p "diffusion-plain", "diffusion arithmetic, plain C loop, aside 0")
            job(p "diffusion-host", "diffusion through the host, aside 0")
            job(p "baseline-diffusion-host", "diffusion through the host, aside 0, baseline bundle")
            job(p "diffusion-aside-plain", "diffusion arithmetic, plain C loop, aside 0.5 (serial)")
            job(p "diffusion-aside-host", "diffusion through the host, aside 0.5")
            job(p "baseline-diffusion-aside-host", "diffusion through the host, aside 0.5, baseline bundle")
            job(p "frei0r-diffusion", "frei0r diffusion, f0r_update called directly")
            job(p "baseline-frei0r-diffusion", "frei0r diffusion, f0r_update called directly, baseline")
            job(p "ffmpeg-diffusion", "ffmpeg frei0r=velto_diffusion (less null)")
            job(p "baseline-ffmpeg-diffusion", "ffmpeg frei0r=velto_diffusion, baseline (less null)")
            job(p "ffmpeg-paletteuse", "ffmpeg paletteuse, Floyd-Steinberg (less null)")
            job(p "magick-remap", "ImageMagick -dither FloydSteinberg -remap (less reading)")
            print ""
            print "| ratio | median | min–max |"
            print "|---|---|---|"
            ratio(p "colorizer-host", p "memcpy", "colorizer through the host / memcpy")
            ratio(p "colorizer-host", p "colorizer-plain", "colorizer through the host / plain C loop")
            ratio(p "colorizer-host", p "colorizer-sse2", "colorizer through the host / SSE2 loop")
            ratio(p "baseline-colorizer-host", p "colorizer-host", "baseline colorizer / this colorizer, through the host")
            ratio(p "frei0r-colorizer", p "memcpy", "frei0r colorizer, called directly / memcpy")
            ratio(p "frei0r-colorizer", p "colorizer-host", "frei0r colorizer, called directly / through the host")
            ratio(p "baseline-frei0r-colorizer", p "frei0r-colorizer", "baseline frei0r colorizer / this one, called directly")
            ratio(p "ffmpeg-lutrgb", p "ffmpeg-colorizer", "ffmpeg lutrgb / frei0r colorizer (speed-up over lutrgb)")
            ratio(p "ffmpeg-lutrgb-whole", p "ffmpeg-colorizer-whole", "ffmpeg lutrgb / frei0r colorizer, whole commands (null not subtracted)")
            ratio(p "baseline-ffmpeg-colorizer", p "ffmpeg-colorizer", "baseline frei0r colorizer / this one")
            ratio(p "diffusion-host", p "diffusion-plain", "diffusion through the host / plain C loop, aside 0")
            ratio(p "diffusion-aside-host", p "diffusion-aside-plain", "diffusion through the host / plain C loop, aside 0.5")
            ratio(p "baseline-diffusion-host", p "diffusion-host", "baseline diffusion / this diffusion, aside 0")
            ratio(p "ffmpeg-paletteuse", p "ffmpeg-diffusion", "ffmpeg paletteuse / frei0r diffusion")
            ratio(p "magick-remap", p "ffmpeg-diffusion", "ImageMagick remap / frei0r diffusion")
            ratio(p "magick-remap", p "frei0r-diffusion", "ImageMagick remap / frei0r diffusion, called directly")
            ratio(p "baseline-frei0r-diffusion", p "frei0r-diffusion", "baseline frei0r diffusion / this one, called directly")
            ratio(p "baseline-ffmpeg-diffusion", p "ffmpeg-diffusion", "baseline frei0r diffusion / this one")
            if (th != 1) {
                q = s[i] "|1|"
                ratio(q "diffusion-host", p "diffusion-host", "diffusion through the host, aside 0: 1 thread / all")
                ratio(q "diffusion-aside-host", p "diffusion-aside-host", "diffusion through the host, aside 0.5: 1 thread / all")
                ratio(q "colorizer-host", p "colorizer-host", "colorizer through the host: 1 thread / all")
            }
            print ""
        }
    }
}' "$work/results"

# Time against pixels, in process: the fixed cost of a render.
scaling_rounds=$rounds; [ "$scaling_rounds" -ge 9 ] || scaling_rounds=9
"$build/bin/velto_core_bench" --sizes none --scaling --rounds "$scaling_rounds" --scaling-sizes "$scaling_sizes"
