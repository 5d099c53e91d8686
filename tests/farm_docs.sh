#!/bin/bash
# docs/farm.md shows each recipe script of examples/farm whole, as it is:
# the scripts are what the farm tests run.
# usage: farm_docs.sh REPOSITORY
set -uo pipefail
repo=$1
status=0
for script in "$repo"/examples/farm/*.sh; do
    python3 - "$repo/docs/farm.md" "$script" << 'PY' || status=1
import sys
doc, script = (open(p).read() for p in sys.argv[1:3])
if "```bash\n" + script + "```" not in doc:
    sys.exit("docs/farm.md does not show " + sys.argv[2] + " as it is")
PY
done
grep -q '(docs/farm.md)' "$repo/README.md" || { echo "the README does not link docs/farm.md" >&2; status=1; }
exit $status
