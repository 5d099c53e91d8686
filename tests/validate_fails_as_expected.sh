#!/bin/bash
# A bundle's validate run fails, and exactly the cases it should.
# usage: validate_fails_as_expected.sh VELTO_HOST BUNDLE "CASE|CASE..." VALIDATE_ARGUMENTS...
set -u
host=$1 bundle=$2 expected=$3
shift 3
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$host" validate "$bundle" "$@" --json > "$out"
code=$?
if [ "$code" -ne 1 ]; then
    echo "FAIL validate $bundle $* exited $code, expected 1:"
    cat "$out"
    exit 1
fi
python3 - "$out" "$expected" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
expected = sys.argv[2].split("|")
failed = [c["name"] for c in report["cases"] if not c["passed"]]
if sorted(failed) != sorted(expected):
    sys.exit("FAIL the failing cases are %s, expected %s" % (failed, expected))
for c in report["cases"]:
    if not c["passed"]:
        print("%s: %s" % (c["name"], "; ".join(c["failures"])))
PY
