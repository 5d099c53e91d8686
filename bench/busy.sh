#!/bin/bash
# The diffusion through the reference host at 4K, in process, at rest and
# with busy loops beside it (as a decoder and encoder would hold cores), on
# all threads and on one: milliseconds a frame (bin/velto_bench_jobs, median
# over the frames), rounds interleaved build / baseline, at rest / busy.
# Prints one line a measurement, then the medians and min-max of the
# round-by-round ratios of the build to the baseline.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: bench/busy.sh [--build DIR] [--baseline DIR] [--rounds N] [--frames N] [--busy N] [--size WxH]

  --build DIR      build tree with bin/velto_bench_jobs and plugins/ (default: build/default)
  --baseline DIR   build tree of an earlier version whose plugins/ are timed too,
                   through its own bin/velto_bench_jobs when it has one (its host)
  --rounds N       rounds (default 5)
  --frames N       frames timed per job (default 20)
  --busy N         busy loops beside the busy runs (default 6)
  --size WxH       frame size (default 3840x2160)
EOF
}
build=build/default
baseline=
rounds=5
frames=20
busy=6
size=3840x2160
while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --busy) busy=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "busy.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
for n in "$rounds" "$frames"; do
    case $n in '' | *[!0-9]* | 0) echo "busy.sh: '$n' must be a whole number from 1" >&2; exit 2 ;; esac
done
case $busy in '' | *[!0-9]*) echo "busy.sh: --busy '$busy' must be a whole number from 0" >&2; exit 2 ;; esac
w=${size%x*} h=${size#*x}
jobs_bin=$build/bin/velto_bench_jobs
[ -x "$jobs_bin" ] || { echo "busy.sh: no $jobs_bin: build first" >&2; exit 1; }
all=$(nproc)

loops=()
stop_loops() {
    for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${loops[@]}"; do wait "$p" 2>/dev/null || true; done
    loops=()
}
trap stop_loops EXIT INT TERM
start_loops() {
    for ((i = 0; i < busy; ++i)); do
        yes >/dev/null &
        loops+=($!)
    done
}

declare -A ms
trees=("build:$build")
[ -n "$baseline" ] && trees+=("base:$baseline")
for ((r = 1; r <= rounds; ++r)); do
    for state in rest busy; do
        [ "$state" = busy ] && start_loops
        for threads in "$all" 1; do
            for tree in "${trees[@]}"; do
                name=${tree%%:*} dir=${tree#*:}
                # The tree's own host where it has one: the host's pool is timed too.
                tree_jobs=$dir/bin/velto_bench_jobs
                [ -x "$tree_jobs" ] || tree_jobs=$jobs_bin
                while read -r job v; do
                    key="$name $state $threads $job"
                    ms[$key]+="$v "
                    echo "round $r $key $v ms"
                done < <(VELTO_PLUGIN_PATH=$dir/plugins "$tree_jobs" "$w" "$h" "$threads" "$frames" \
                    diffusion-aside-host diffusion-host)
            done
        done
        [ "$state" = busy ] && stop_loops
    done
done

echo
echo "${w}x${h}, $rounds rounds, $frames frames a job, $busy busy loops, $all threads"
echo
echo "| job | state | threads | build ms | baseline ms | build / baseline: median | min-max | speed-up over 1 thread |"
echo "|---|---|---|---|---|---|---|---|"
for job in diffusion-aside-host diffusion-host; do
    for state in rest busy; do
        for threads in "$all" 1; do
            python3 - "$job" "$state" "$threads" "${ms[build $state $threads $job]}" "${ms[base $state $threads $job]:-}" \
                "${ms[build $state 1 $job]}" <<'EOF'
import statistics as s, sys
job, state, threads, mine, base, one = sys.argv[1:7]
mine = [float(x) for x in mine.split()]
base = [float(x) for x in base.split()] if base.strip() else []
one = [float(x) for x in one.split()]
r = [a / b for a, b in zip(mine, base)]
up = [b / a for a, b in zip(mine, one)]
fmt = lambda v: f"{v:.1f}"
print(f"| {job} | {state} | {threads} | {fmt(s.median(mine))} | {fmt(s.median(base)) if base else '-'} | "
      f"{f'{s.median(r):.2f}' if r else '-'} | {f'{min(r):.2f}-{max(r):.2f}' if r else '-'} | {s.median(up):.1f}x |")
EOF
        done
    done
done
