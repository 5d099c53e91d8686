#!/bin/sh
# Builds and runs every test: the optimised build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, then the optimised
# build compiled by clang.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --workflow --preset default
cmake --workflow --preset sanitize
cmake --workflow --preset clang
