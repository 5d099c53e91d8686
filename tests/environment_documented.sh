#!/bin/bash
# Every environment variable the code reads (a getenv of a literal name
# anywhere but in the tests) is described by 'velto-host help environment',
# and so in the man page's ENVIRONMENT section made from it.
# usage: environment_documented.sh SOURCE_DIR VELTO_HOST
set -u
src=$1
host=$2
described=$("$host" help environment) || { echo "help environment failed" >&2; exit 1; }
read_names=$(cd "$src" && grep -rhoE --include='*.c' --include='*.cpp' --include='*.h' \
    'getenv\("[A-Za-z_][A-Za-z0-9_]*"\)' . --exclude-dir=tests --exclude-dir=build --exclude-dir=.git |
    sed -E 's/.*\("([^"]*)"\)/\1/' | sort -u)
[ -n "$read_names" ] || { echo "no getenv found under $src" >&2; exit 1; }
failed=0
for name in $read_names; do
    if grep -qE "(^|, )$name(,|$)" <<< "$described"; then
        echo "described: $name"
    else
        echo "FAIL: $name is read by the code but not described by 'velto-host help environment'" >&2
        failed=1
    fi
done
exit $failed
