#!/bin/sh
# The build tool of the presets: make with one job for each processor this
# process may run on, unless the caller chose a count (cmake --build -j N,
# CMAKE_BUILD_PARALLEL_LEVEL, or a make above this one sharing its jobs).
case " $* " in
*" -j"* | *" --jobs"*) exec make "$@" ;;
esac
case " ${MAKEFLAGS:-}" in
*" -j"* | *jobserver*) exec make "$@" ;;
esac
exec make -j"$(nproc 2>/dev/null || echo 2)" "$@"
