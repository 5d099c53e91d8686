#!/bin/sh
# Builds and runs every test: the optimised build, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the optimised build
# compiled by clang; then each fuzz target for a short fixed time on its
# seed corpus.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The presets build with one job for each processor (scripts/make-jobs.sh);
# ctest takes its count from here.
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL
cmake --workflow --preset default
cmake --workflow --preset sanitize
cmake --workflow --preset clang
scripts/fuzz.sh 25
