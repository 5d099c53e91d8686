#!/bin/bash
# velto-host render of a 1080p TIFF and OpenEXR sequence through the
# colorizer, with two or more builds side by side in one run: every round
# runs every build once on each format, in turn (A B A B ...), so that a
# slow spell of the shared machine falls on all of them alike. Prints each
# round's wall seconds, then each build's median and the median, least and
# greatest of its per-round ratio to the first build.
#
# Usage: bench/codec_sequence.sh [--rounds N] [--frames N] [--formats tif,exr] BUILD_DIR...
#   BUILD_DIR  a build tree with bin/velto-host and the colorizer bundle
#              (the first is the reference of the ratios)
# An entry NAME=VAR=VALUE:BUILD_DIR runs BUILD_DIR with VAR=VALUE in the
# environment, shown as NAME.
set -euo pipefail

rounds=5
frames=24
formats=tif,exr
while [ $# -gt 0 ]; do
    case $1 in
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --frames) frames=${2:?--frames needs a number}; shift 2 ;;
    --formats) formats=${2:?--formats needs a list}; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --*) echo "bench/codec_sequence.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "bench/codec_sequence.sh: --rounds $rounds: give a whole number from 1" >&2; exit 2; }
[[ $frames =~ ^[1-9][0-9]*$ ]] || { echo "bench/codec_sequence.sh: --frames $frames: give a whole number from 1" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: bench/codec_sequence.sh [--rounds N] [--frames N] [--formats tif,exr] BUILD_DIR..." >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "bench/codec_sequence.sh: ffmpeg is needed to make the test picture" >&2; exit 1; }

names=() envs=() hosts=()
for b in "$@"; do
    name=$b env=
    if [[ $b == *=*=*:* ]]; then
        name=${b%%=*}
        rest=${b#*=}
        env=${rest%%:*}
        b=${rest#*:}
    fi
    [ -x "$b/bin/velto-host" ] || { echo "bench/codec_sequence.sh: no $b/bin/velto-host: build it first" >&2; exit 1; }
    names+=("$name") envs+=("$env") hosts+=("$b/bin/velto-host")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-codec-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/png"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" -start_number 1 "$work/png/%04d.png"
IFS=, read -r -a fmts <<<"$formats"
for f in "${fmts[@]}"; do
    mkdir "$work/in-$f"
    "${hosts[0]}" render velto_color_extract "$work/png/%04d.png" "$work/in-$f/%04d.$f" --frames "1-$frames" -q
done

run() {  # build index, format; prints wall seconds
    local i=$1 f=$2 out="$work/out-$1-$2"
    rm -rf "$out" && mkdir "$out"
    local t0 t1
    t0=$(date +%s.%N)
    env ${envs[$i]} "${hosts[$i]}" render velto_color_extract "$work/in-$f/%04d.$f" "$out/%04d.$f" \
        --frames "1-$frames" --set color=#ff8000 -q
    t1=$(date +%s.%N)
    echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

results="$work/results"
: >"$results"
for f in "${fmts[@]}"; do for i in "${!hosts[@]}"; do run "$i" "$f" >/dev/null; done; done  # warm the caches
for r in $(seq 1 "$rounds"); do
    for f in "${fmts[@]}"; do
        line="round $r $f"
        for i in "${!hosts[@]}"; do
            s=$(run "$i" "$f")
            line="$line ${names[$i]}=$s"
            echo "$r $f $i $s" >>"$results"
        done
        echo "$line"
    done
done

echo
echo "format  build  median s  ratio to ${names[0]}: median (min-max)"
for f in "${fmts[@]}"; do
    for i in "${!hosts[@]}"; do
        awk -v f="$f" -v i="$i" -v name="${names[$i]}" '
            $2 == f && $3 == 0 { ref[$1] = $4 }
            $2 == f && $3 == i { t[$1] = $4 }
            function median(a, n,   k, j, x, s) {
                n = 0; for (k in a) s[++n] = a[k]
                for (k = 2; k <= n; k++) { x = s[k]; for (j = k - 1; j > 0 && s[j] > x; j--) s[j + 1] = s[j]; s[j + 1] = x }
                return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
            }
            END {
                lo = 1e9; hi = 0
                for (r in t) { q[r] = t[r] / ref[r]; if (q[r] < lo) lo = q[r]; if (q[r] > hi) hi = q[r] }
                printf "%-6s  %-5s  %8.3f  %.2fx (%.2f-%.2f)\n", f, name, median(t), median(q), lo, hi
            }' "$results"
    done
done
