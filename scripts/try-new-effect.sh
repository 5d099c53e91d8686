#!/bin/bash
# Adds a fourth effect to a scratch copy of this tree exactly as
# docs/adding-an-effect.md says (one source file and one line of CMake),
# builds it, installs the SDK and builds the example outside the tree
# against it, by running every command of that page in order; then shows
# that the checks over all bundles ran on the new effect (its export check,
# the frei0r export, runtime and tool checks, info, its OpenFX bundle, its
# editor descriptions against its filter, validate) and that velto-host and
# ffmpeg render the same pixels.
#
# usage: scripts/try-new-effect.sh [SCRATCH_DIR]
#   SCRATCH_DIR (default: a new temporary folder, removed afterwards unless
#   VELTO_KEEP_WORK is set) receives the copy; your tree is never touched.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
doc=$root/docs/adding-an-effect.md
fail() { echo "try-new-effect: $*" >&2; exit 1; }

if [ $# -ge 1 ]; then
    scratch=$(mkdir -p "$1" && cd "$1" && pwd)
else
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/velto_new_effect.XXXXXX")
    trap '[ -n "${VELTO_KEEP_WORK:-}" ] || rm -rf "$scratch"' EXIT
fi
tree=$scratch/velto
[ ! -e "$tree" ] || fail "$tree exists already; give an empty SCRATCH_DIR"
mkdir -p "$tree" "$scratch/home"

# The copy: what git tracks and what it does not ignore, as it is now (no
# build folders); a tree that is not a git checkout is copied without build/.
if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    (cd "$root" && git ls-files -z -c -o --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$tree"
else
    (cd "$root" && tar --exclude=./build -cf - .) | tar -xf - -C "$tree"
fi
[ ! -e "$tree/velto_level" ] || fail "this tree already has a velto_level/"

# The page's commands as one script: every ```sh block as it stands, every
# block marked file=PATH written to PATH.
python3 - "$doc" > "$scratch/commands.sh" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
print("set -euxo pipefail")
for info, body in re.findall(r"^```([^\n]*)\n(.*?)^```$", text, flags=re.S | re.M):
    words = info.split()
    target = [w[5:] for w in words if w.startswith("file=")]
    if target:
        print("mkdir -p \"$(dirname %s)\"" % target[0])
        print("cat > %s <<'VELTO_DOC_EOF'\n%sVELTO_DOC_EOF" % (target[0], body))
    elif words[:1] == ["sh"]:
        print(body, end="")
PY
grep -q 'velto_add_effect(velto_level' "$scratch/commands.sh" || fail "no commands found in $doc"

echo "try-new-effect: running the commands of docs/adding-an-effect.md in $tree"
(cd "$tree" && HOME=$scratch/home bash "$scratch/commands.sh") > "$scratch/commands.log" 2>&1 ||
    fail "a command of docs/adding-an-effect.md failed (log: $scratch/commands.log):
$(tail -n 40 "$scratch/commands.log")"

# The new effect was added by its folder and one line only: nothing else in
# the copy differs from the tree it came from.
changed=$(cd "$tree" && find . -path ./build -prune -o -path ./velto_level -prune -o -newer "$scratch/commands.sh" -type f -print |
          grep -v -e '^\./level\(-ffmpeg\)\?\.png$' -e '^\./inverted\(-ffmpeg\)\?\.png$' || true)
[ -z "$changed" ] || fail "the page's commands changed files outside velto_level/: $changed"

# Every check over all bundles picked the new effect up, and passed.
listed=$(cd "$tree" && ctest --preset default -N -R velto_level)
for check in exports.velto_level frei0r_exports_velto_level frei0r_runtime_velto_level \
             frei0r_tools_info_velto_level info.velto_level info_json.velto_level ofx_bundle_velto_level \
             editors_velto_level validate_velto_level; do
    grep -q " $check\$" <<< "$listed" || fail "no check $check ran on the new effect"
    echo "try-new-effect: $check ran on velto_level and passed"
done

# velto-host and ffmpeg agree, in the tree and outside it; level 128 and
# the negative are what they should be.
raw() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba -; }
cd "$tree"
raw examples/sample.png > "$scratch/sample.rgba"
for pair in level:level-ffmpeg inverted:inverted-ffmpeg; do
    a=${pair%%:*}; b=${pair#*:}
    raw "$a.png" > "$scratch/$a.rgba"
    raw "$b.png" > "$scratch/$b.rgba"
    cmp -s "$scratch/$a.rgba" "$scratch/$b.rgba" || fail "$a.png (velto-host) and $b.png (ffmpeg) differ"
done
python3 - "$scratch" <<'PY' || fail "wrong pixels"
import sys
d = sys.argv[1]
src = open(d + "/sample.rgba", "rb").read()
level = open(d + "/level.rgba", "rb").read()
inverted = open(d + "/inverted.rgba", "rb").read()
for i in range(0, len(src), 4):
    want_level = [c * 128 // 255 for c in src[i:i + 3]] + [src[i + 3]]
    want_inverted = [255 - c for c in src[i:i + 3]] + [src[i + 3]]
    if list(level[i:i + 4]) != want_level or list(inverted[i:i + 4]) != want_inverted:
        sys.exit("pixel %d" % (i // 4))
PY
echo "try-new-effect: velto_level (in the tree) and velto_invert (outside it) render the same in velto-host and ffmpeg"
