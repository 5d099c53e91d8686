#!/bin/sh
# Regenerates the checked-in renders of tests/golden/ from the current
# build. Look at the pictures (and at git diff --stat) before committing.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target golden_test
VELTO_UPDATE_GOLDEN=1 build/default/bin/golden_test
git status --short tests/golden
