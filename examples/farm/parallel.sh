#!/bin/bash
# Chunks of a sequence as GNU parallel jobs: on this machine's cores, or on
# the hosts of -S (each seeing the folder the command runs in at the same
# path, as on shared storage).
#   parallel.sh [PARALLEL OPTION]... -- FIRST LAST LENGTH PLUGIN INPUT OUTPUT [OPTION]...
# renders frames FIRST to LAST in chunks of LENGTH; the options before --
# are GNU parallel's own (-j 8, -S 8/node1,8/node2, --joblog FILE; the same
# line with --resume-failed added runs again only the chunks that failed).
set -euo pipefail
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
done
[ $# -gt 0 ] && shift
first=$1 last=$2 length=$3
shift 3
for ((start = first; start <= last; start += length)); do
    end=$((start + length - 1))
    if [ "$end" -gt "$last" ]; then end=$last; fi
    echo "$start-$end"
done | parallel --will-cite --workdir "$PWD" "${options[@]}" --quote \
    velto-host render "$@" --frames {} --skip-existing --keep-going -q
