#!/bin/bash
# What an effect's developer gets from the installed SDK, each in a small
# project of its own built with find_package(velto) against a fresh install
# and no build type: an effect of a descriptor and a pixel filter alone
# builds optimised and with velto's warnings, and its own ctest test
# (validate_NAME, every level of the installed velto-host's validate)
# passes; one without its filters, or without its descriptor, fails to link
# with a message that names what is missing; exceptions turned on for an
# effect stop the configure, saying why.
#
# usage: effect_kit.sh VELTO_SOURCE VELTO_BUILD
# The compiler and flags of velto's own build come in the environment
# (VELTO_CXX, VELTO_CXX_FLAGS, VELTO_LINKER_FLAGS), as for external_effect.sh.
set -uo pipefail

source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_kit.XXXXXX")
trap '[ -n "${VELTO_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

configure_flags=()
[ -n "${VELTO_CXX:-}" ] && configure_flags+=("-DCMAKE_CXX_COMPILER=$VELTO_CXX")
[ -n "${VELTO_CXX_FLAGS:-}" ] && configure_flags+=("-DCMAKE_CXX_FLAGS=$VELTO_CXX_FLAGS")
if [ -n "${VELTO_LINKER_FLAGS:-}" ]; then
    configure_flags+=("-DCMAKE_MODULE_LINKER_FLAGS=$VELTO_LINKER_FLAGS"
                      "-DCMAKE_SHARED_LINKER_FLAGS=$VELTO_LINKER_FLAGS"
                      "-DCMAKE_EXE_LINKER_FLAGS=$VELTO_LINKER_FLAGS")
fi

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" --component sdk > "$work/install.log" 2>&1 ||
    { echo "cmake --install failed: $(cat "$work/install.log")"; exit 1; }

# project NAME [CMAKE LINES]: a project NAME whose effect is NAME.cpp (on
# standard input), configured in NAME-build; the lines after the effect's
# go at the end of CMakeLists.txt.
project() {
    local name=$1 extra=${2:-}
    mkdir -p "$work/$name"
    cat > "$work/$name/$name.cpp"
    cat > "$work/$name/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project($name LANGUAGES CXX)
find_package(velto REQUIRED)
enable_testing()
velto_add_effect($name $name.cpp)
$extra
CMAKE
    cmake -S "$work/$name" -B "$work/$name-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        "${configure_flags[@]}" \
        > "$work/$name-configure.log" 2>&1
}

# build NAME: builds the project; its output in NAME-build.log.
build() { cmake --build "$work/$1-build" > "$work/$1-build.log" 2>&1; }

descriptor='#include "velto_ae_effect_framework.h"
extern "C" const ns_ae_description g_d = {"kit fx", "a test", 0, 1, 0, 0, 0, NS_AE_PIXEL_FILTER, 0, 0, {
    {PF_Param_SLIDER, 1, "amount", nullptr, 0, 255, 10, 0},
}};'
pixel_filter='extern "C" PF_Err nr_ae_pixel_filter(ns_ae_filter_context* c, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    PF_Pixel p = *in;
    p.red = static_cast<A_u_char>(255 - p.red);
    p.green = static_cast<A_u_char>(getParamInt(c->params, 1));
    *out = p;
    return PF_Err_NONE;
}'

# ---- the descriptor and a pixel filter: that is a whole effect --------------------------------------
printf '%s\n#include "velto_ae_graphics_utils.h"\n%s\n' "$descriptor" "$pixel_filter" | project pixel_only ||
    fail "pixel_only: configuring failed: $(cat "$work/pixel_only-configure.log")"
if ! build pixel_only; then
    fail "pixel_only: a descriptor and a pixel filter alone do not build: $(tail -20 "$work/pixel_only-build.log")"
else
    (cd "$work/pixel_only-build" && ctest --output-on-failure > "$work/pixel_only-ctest.log" 2>&1) ||
        fail "pixel_only: its ctest: $(cat "$work/pixel_only-ctest.log")"
    grep -q "validate_pixel_only .* Passed" "$work/pixel_only-ctest.log" ||
        fail "pixel_only: no validate_pixel_only test passed: $(cat "$work/pixel_only-ctest.log")"
    grep -qF "\"$prefix/bin/velto-host\" \"validate\" \"$work/pixel_only-build/pixel_only.so\" \"--level\" \"5\"" \
        "$work/pixel_only-build/CTestTestfile.cmake" ||
        fail "pixel_only: validate_pixel_only does not run the installed velto-host at level 5"
fi
# No build type: the effect's code compiles as velto's default build does.
python3 - "$work/pixel_only-build/compile_commands.json" <<'PY' || fail "pixel_only: its compile line"
import json, re, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if not entry["file"].endswith("pixel_only.cpp"):
        continue
    words = shlex.split(entry["command"])
    levels = [w for w in words if re.fullmatch(r"-O[0-9s]", w)]
    want = ["-Wall", "-Wextra", "-Wshadow", "-Werror", "-DNDEBUG", "-fno-exceptions", "-fno-rtti"]
    missing = [w for w in want if w not in words]
    if not levels or levels[-1] not in ("-O2", "-O3") or missing:
        sys.exit("optimisation %s (want -O2 or -O3 last), missing %s: %s" % (levels, missing, entry["command"]))
    sys.exit(0)
sys.exit("no compile line for pixel_only.cpp")
PY

# ---- what is missing fails the link, named -----------------------------------------------------------
# expect_unlinked NAME MESSAGE: the effect on standard input fails to link, saying MESSAGE.
expect_unlinked() {
    local name=$1 message=$2
    project "$name" || { fail "$name: configuring failed: $(cat "$work/$name-configure.log")"; return; }
    if build "$name"; then
        fail "$name: linked"
    elif ! grep -qF "$message" "$work/$name-build.log"; then
        fail "$name: the build failed without saying '$message':"
        tail -20 "$work/$name-build.log"
    fi
}
printf '%s\n' "$descriptor" |
    expect_unlinked no_filter "velto: the effect defines neither nr_ae_pixel_filter nor nr_ae_frame_filter"
printf '#include "velto_ae_effect_framework.h"\n#include "velto_ae_graphics_utils.h"\n%s\n' "$pixel_filter" |
    expect_unlinked no_descriptor "velto: the effect defines no descriptor g_d"
# Any other name left undefined, too (clang links a sanitizer's runtime into
# programs only, so its sanitized bundles cannot be held to that).
if ! { [[ "${VELTO_CXX:-}" == *clang* ]] && [[ "${VELTO_CXX_FLAGS:-}" == *-fsanitize=* ]]; }; then
    printf '%s\nint helper(int);\n%s\n' "$descriptor" 'extern "C" PF_Err nr_ae_pixel_filter(ns_ae_filter_context*, A_long, A_long, PF_Pixel* in, PF_Pixel* out)
{
    *out = *in;
    out->red = static_cast<A_u_char>(helper(in->red));
    return PF_Err_NONE;
}' | expect_unlinked no_helper "undefined reference to \`helper(int)'"
fi

# ---- exceptions turned on for an effect stop the configure, saying why -------------------------------
printf '%s\n#include "velto_ae_graphics_utils.h"\n%s\n' "$descriptor" "$pixel_filter" |
    project throwing "target_compile_options(throwing_objects PRIVATE -fexceptions)"
if ! grep -q "a C++ exception must never cross" "$work/throwing-configure.log" ||
    ! grep -q "velto_add_effect(throwing): -fexceptions is given for throwing_objects" "$work/throwing-configure.log"; then
    fail "throwing: the configure did not stop saying why: $(cat "$work/throwing-configure.log")"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "an effect of a descriptor and a pixel filter builds and validates; what is missing fails the link, named"
