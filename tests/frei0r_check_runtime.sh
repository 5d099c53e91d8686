#!/bin/sh
# Checks that a frei0r filter carries its own C++ runtime: it needs no
# libstdc++ or libgcc_s of the tool's, and defines no weak C++ runtime
# symbol a tool could share with it.
# usage: frei0r_check_runtime.sh MODULE
set -eu
module=$1
needed=$(readelf -d -W "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
    case $lib in
    libstdc++*|libgcc_s*)
        echo "$module: needs $lib; link the C++ runtime statically" >&2
        exit 1 ;;
    esac
done
weak=$(nm -D --defined-only "$module" | awk '$2 == "W" || $2 == "V" || $2 == "u" {print $3}')
if [ -n "$weak" ]; then
    echo "$module: exports weak or unique symbols:" >&2
    echo "$weak" >&2
    exit 1
fi
echo "$module: needs only $(echo $needed | tr ' ' ',')"
