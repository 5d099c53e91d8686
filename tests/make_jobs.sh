#!/bin/bash
# The presets' job counts follow the machine: no build or test preset fixes
# one, every configure preset builds through scripts/make-jobs.sh, and that
# script gives make one job for each processor unless the caller chose a
# count. make itself is stood in for by a script that prints its arguments.
# usage: make_jobs.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
printf '#!/bin/sh\necho "$*"\n' > "$work/make"
chmod +x "$work/make"
cores=$(nproc)

# ARGS... -- MAKEFLAGS -- WANTED: what make is given.
expect() {
    local args=() flags want got
    while [ "$1" != -- ]; do args+=("$1"); shift; done
    shift
    flags=$1 want=$3
    got=$(PATH="$work:$PATH" MAKEFLAGS="$flags" sh "$src/scripts/make-jobs.sh" "${args[@]}")
    if [ "$got" = "$want" ]; then
        echo "ok   make-jobs ${args[*]} (MAKEFLAGS '$flags'): make $got"
    else
        echo "FAIL make-jobs ${args[*]} (MAKEFLAGS '$flags'): make '$got', not '$want'"
        failed=1
    fi
}
# clang-format off
expect -f Makefile all      -- ""                          -- "-j$cores -f Makefile all"
expect                      -- ""                          -- "-j$cores"
expect -j6 all              -- ""                          -- "-j6 all"
expect -j 6 all             -- ""                          -- "-j 6 all"
expect --jobs=3             -- ""                          -- "--jobs=3"
expect all                  -- " -j4 --jobserver-auth=3,4" -- "all"
expect all                  -- "s --jobserver-fds=3,4 -j"  -- "all"
expect -k all               -- "k"                         -- "-j$cores -k all"
# clang-format on

python3 - "$src/CMakePresets.json" <<'PY' || failed=1
import json, sys
p = json.load(open(sys.argv[1]))
bad = []
for kind in ("buildPresets", "testPresets"):
    for preset in p.get(kind, []):
        if "jobs" in preset or "jobs" in preset.get("execution", {}):
            bad.append("%s %s fixes a job count" % (kind, preset["name"]))
configure = {c["name"]: c for c in p["configurePresets"]}
def tool(c):
    while c:
        v = c.get("cacheVariables", {}).get("CMAKE_MAKE_PROGRAM")
        if v: return v
        c = configure.get(c.get("inherits"))
for c in configure.values():
    if not c.get("hidden") and tool(c) != "${sourceDir}/scripts/make-jobs.sh":
        bad.append("configure preset %s does not build through scripts/make-jobs.sh" % c["name"])
for b in bad: print("FAIL " + b)
if not bad: print("ok   no preset fixes a job count; every configure preset builds through make-jobs.sh")
sys.exit(1 if bad else 0)
PY
exit $failed
