#!/bin/bash
# Runs editors_check.py for one effect in a folder of its own, with melt
# seeing only velto's filters and the MLT modules it needs (tool_env.sh).
# usage: editors_check.sh TESTS_DIR VELTO_HOST EFFECT FREI0R_NAME EDITORS_DIR FREI0R_DIR
set -euo pipefail
tests_dir=$1 velto_host=$2 effect=$3 name=$4 editors=$5 frei0r_dir=$6
for tool in melt ffmpeg python3; do
    command -v $tool > /dev/null || { echo "editors: $tool is not installed; skipped"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_editors.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$tests_dir/tool_env.sh"
tool_env "$work" "$frei0r_dir"
bundle=$(dirname "$(realpath "$velto_host")")/../plugins/$effect.so
python3 "$tests_dir/editors_check.py" "$(realpath "$velto_host")" "$(realpath "$bundle")" "$name" "$editors" "$work"
