#!/bin/bash
# Chunks of a sequence as GNU parallel jobs: on this machine's cores, or on
# the hosts of -S (each seeing the folder the command runs in at the same
# path, as on shared storage).
#   parallel.sh [PARALLEL OPTION]... -- FRAMES CHUNKS PLUGIN INPUT OUTPUT [OPTION]...
# renders FRAMES in CHUNKS near-equal chunks; the options before -- are GNU
# parallel's own (-j 8, -S 8/node1,8/node2, --joblog FILE; the same line
# with --resume-failed added runs again only the chunks that failed).
set -euo pipefail
options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
done
[ $# -gt 0 ] && shift
frames=$1 chunks=$2
shift 2
velto-host frames "$frames" --chunks "$chunks" |
    parallel --will-cite --workdir "$PWD" "${options[@]}" --quote \
    velto-host render "$@" --frames {} --skip-existing --keep-going -q
