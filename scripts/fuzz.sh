#!/bin/sh
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS seconds, starting
# from its seed corpus in fuzz/corpus/NAME. New inputs go to a working
# folder, build/fuzz/corpus/NAME, never into the repository; an input that
# fails is kept there as crash-* (or leak-*, timeout-*) and the script exits
# non-zero.
# usage: scripts/fuzz.sh SECONDS [NAME]...   (NAME: png_render, set_value, isolated_decode)
set -eu
cd "$(dirname "$0")/.."
usage="usage: scripts/fuzz.sh SECONDS [NAME]...  (NAME: png_render, set_value, isolated_decode; default all)"
seconds=${1:-}
case "$seconds" in
    '' | *[!0-9]* | 0) echo "$usage" >&2; exit 2 ;;
esac
shift
targets=${*:-png_render set_value isolated_decode}
for t in $targets; do
    if [ ! -d "fuzz/corpus/$t" ]; then
        echo "scripts/fuzz.sh: no fuzz target '$t' (no fuzz/corpus/$t); $usage" >&2
        exit 2
    fi
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

status=0
for t in $targets; do
    work=build/fuzz/corpus/$t
    mkdir -p "$work"
    log=build/fuzz/fuzz_$t.log
    dict=""
    [ -f "fuzz/$t.dict" ] && dict="-dict=fuzz/$t.dict"
    echo "fuzz_$t: ${seconds}s from fuzz/corpus/$t (log: $log)"
    # shellcheck disable=SC2086
    if build/fuzz/bin/fuzz_$t -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$work/" $dict "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
        grep -a -E '^#[0-9]+[[:space:]]+DONE' "$log" || tail -n 3 "$log"
        grep -a -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log"
    else
        echo "fuzz_$t FAILED; the end of its log:"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
