#!/bin/bash
# An effect outside the tree, built as a third party builds it: velto is
# installed (stripped) to a temporary prefix, examples/external-effect/ is
# copied out alone and configured with find_package(velto) against that
# prefix, built, and rendered through the installed velto-host and, through
# its frei0r filter, in ffmpeg; every pixel is checked. Then the same effect
# is built in a project that adds velto's source with add_subdirectory.
#
# usage: external_effect.sh VELTO_SOURCE VELTO_BUILD
# The compiler and flags of velto's own build come in the environment
# (VELTO_CXX, VELTO_CXX_FLAGS, VELTO_LINKER_FLAGS), so a sanitized velto
# gets a sanitized example; VELTO_TOOL_PRELOAD is preloaded into ffmpeg only.
set -euo pipefail

source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
fail() { echo "external effect: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velto_external.XXXXXX")
trap '[ -n "${VELTO_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
cd "$work"

configure_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "${VELTO_CXX:-}" ] && configure_flags+=("-DCMAKE_CXX_COMPILER=$VELTO_CXX")
[ -n "${VELTO_CXX_FLAGS:-}" ] && configure_flags+=("-DCMAKE_CXX_FLAGS=$VELTO_CXX_FLAGS")
if [ -n "${VELTO_LINKER_FLAGS:-}" ]; then
    configure_flags+=("-DCMAKE_MODULE_LINKER_FLAGS=$VELTO_LINKER_FLAGS"
                      "-DCMAKE_SHARED_LINKER_FLAGS=$VELTO_LINKER_FLAGS"
                      "-DCMAKE_EXE_LINKER_FLAGS=$VELTO_LINKER_FLAGS")
fi

# ---- install, stripped -------------------------------------------------------------------------
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" --strip > install.log || fail "cmake --install failed: $(cat install.log)"
for f in "$prefix"/bin/velto-host "$prefix"/lib/velto/*.so "$prefix"/lib/frei0r-1/*.so; do
    [ -f "$f" ] || fail "$f was not installed"
    ! readelf -S -W "$f" | grep -q ' \.symtab ' || fail "$f is not stripped by --install --strip"
done
for f in include/velto/velto_ae_host_api.h include/velto/velto_ae_effect_framework.h \
         include/velto/velto_ae_graphics_utils.h include/velto/font8x8.h lib/libvelto_framework.a \
         lib/cmake/velto/veltoConfig.cmake lib/cmake/velto/veltoConfigVersion.cmake \
         lib/cmake/velto/VeltoBundle.cmake lib/cmake/velto/bundle.map lib/pkgconfig/velto.pc; do
    [ -f "$prefix/$f" ] || fail "$f was not installed"
done
# The installed bundles still export exactly their names.
for f in "$prefix"/lib/velto/*.so; do
    sh "$source_dir/tests/check_exports.sh" "$f" "$prefix/lib/cmake/velto/bundle.map" > /dev/null ||
        fail "$(sh "$source_dir/tests/check_exports.sh" "$f" "$prefix/lib/cmake/velto/bundle.map")"
done
# The OpenFX bundles, installed whole, export exactly their two names.
for name in velto_colorizer velto_diffusion; do
    f=$prefix/lib/OFX/Plugins/$name.ofx.bundle/Contents/Linux-x86-64/$name.ofx
    [ -f "$f" ] || fail "$f was not installed"
    sh "$source_dir/tests/check_exports.sh" "$f" "$prefix/lib/cmake/velto/ofx.map" > /dev/null ||
        fail "$(sh "$source_dir/tests/check_exports.sh" "$f" "$prefix/lib/cmake/velto/ofx.map")"
done
# The framework library is position-independent code throughout.
! readelf -r -W "$prefix/lib/libvelto_framework.a" | grep -q 'R_X86_64_32 \|R_X86_64_32S ' ||
    fail "libvelto_framework.a holds code that is not position-independent"

# ---- the example, alone, against the prefix --------------------------------------------------------
cp -r "$source_dir/examples/external-effect" src
cmake -S src -B build -DCMAKE_PREFIX_PATH="$prefix" "${configure_flags[@]}" > configure.log 2>&1 ||
    fail "configuring the example failed: $(cat configure.log)"
grep -q "^velto_DIR:PATH=$prefix/lib/cmake/velto\$" build/CMakeCache.txt ||
    fail "the example did not find velto in $prefix: $(grep velto_DIR build/CMakeCache.txt)"
cmake --build build > build.log 2>&1 || fail "building the example failed: $(cat build.log)"
bundle=build/velto_invert.so
filter=build/frei0r-1/velto_invert.so
[ -f "$bundle" ] || fail "no bundle $bundle"
sh "$source_dir/tests/check_exports.sh" "$bundle" "$prefix/lib/cmake/velto/bundle.map" || fail "the bundle's exports"
ofx_binary=build/lib/OFX/Plugins/velto_invert.ofx.bundle/Contents/Linux-x86-64/velto_invert.ofx
[ -f "$ofx_binary" ] || fail "no OpenFX bundle $ofx_binary"
sh "$source_dir/tests/check_exports.sh" "$ofx_binary" "$prefix/lib/cmake/velto/ofx.map" || fail "the OpenFX bundle's exports"

# Without CMake: the compile line velto.pc documents, with its flags.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
read -r -a pc_flags <<< "$(pkg-config --cflags --libs velto)" || fail "pkg-config velto failed"
pc_map=$(pkg-config --variable=bundlemap velto)
pc_hooks=$(pkg-config --variable=bundlehooks velto)
[ -f "$pc_hooks" ] || fail "pkg-config's bundlehooks $pc_hooks is not installed"
"${VELTO_CXX:-c++}" ${VELTO_CXX_FLAGS:-} ${VELTO_LINKER_FLAGS:-} -shared -fPIC -fvisibility=hidden \
    -fvisibility-inlines-hidden -fno-exceptions -fno-rtti src/velto_invert.cpp "${pc_flags[@]}" \
    -Wl,-Bsymbolic "$pc_hooks" -Wl,--version-script="$pc_map" -o pc_invert.so || fail "building with pkg-config's flags failed"
sh "$source_dir/tests/check_exports.sh" pc_invert.so "$pc_map" || fail "the pkg-config bundle's exports"

# A 64x48 test pattern whose alpha covers 0 to 255.
ffmpeg -v error -f lavfi \
    -i "testsrc2=size=64x48:rate=1,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13,256)'" \
    -frames:v 1 -pix_fmt rgba -y in.png
raw() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgba - > "$2"; }
raw in.png in.rgba

# check OUT.rgba ALPHA: OUT is IN's negative, alpha kept (ALPHA=0) or inverted (1).
check() {
    python3 - "$1" "$2" <<'EOF' || fail "$1: wrong pixels"
import sys
inp = open("in.rgba", "rb").read()
out = open(sys.argv[1], "rb").read()
alpha = sys.argv[2] == "1"
assert len(inp) == 64 * 48 * 4 and len(out) == len(inp), (len(inp), len(out))
for i in range(0, len(inp), 4):
    want = [255 - inp[i], 255 - inp[i + 1], 255 - inp[i + 2], 255 - inp[i + 3] if alpha else inp[i + 3]]
    if list(out[i:i + 4]) != want:
        sys.exit("pixel %d: %s, expected %s" % (i // 4, list(out[i:i + 4]), want))
EOF
}

# The example's own test: the installed velto-host validates its bundle.
ctest --test-dir build --output-on-failure > ctest.log 2>&1 || fail "the example's ctest failed: $(cat ctest.log)"
grep -q "validate_velto_invert .* Passed" ctest.log || fail "the example has no validate_velto_invert test: $(cat ctest.log)"

# The effect's help line reaches the installed velto-host's info, through
# the framework of the installed SDK, with CMake and without it.
help_line=$(sed -n 's/^ *{ALPHA, "\(.*\)"},$/\1/p' src/velto_invert.cpp)
[ -n "$help_line" ] || fail "no help line for ALPHA in src/velto_invert.cpp"
for b in "$bundle" ./pc_invert.so; do
    "$prefix/bin/velto-host" info "$b" --json > info.json || fail "velto-host info $b --json failed"
    grep -qF "\"name\": \"invert alpha\", \"kind\": \"check box\"" info.json || fail "$b: no invert alpha in $(cat info.json)"
    grep -qF "\"help\": \"$help_line\"}" info.json || fail "$b: info --json lacks the help line: $(cat info.json)"
    "$prefix/bin/velto-host" info "$b" > info.txt || fail "velto-host info $b failed"
    grep -A1 ' invert alpha ' info.txt | tail -n 1 | grep -qE "^ +$help_line\$" ||
        fail "$b: info does not show the help line below the row: $(cat info.txt)"
done

"$prefix/bin/velto-host" render "$bundle" in.png host.png || fail "velto-host render failed"
raw host.png host.rgba
check host.rgba 0
"$prefix/bin/velto-host" render ./pc_invert.so in.png pc.png || fail "velto-host render pc_invert.so failed"
raw pc.png pc.rgba
check pc.rgba 0
# By its bare name through VELTO_PLUGIN_PATH, with the check box on.
VELTO_PLUGIN_PATH=$work/build "$prefix/bin/velto-host" render velto_invert in.png host_alpha.png \
    --set "invert alpha=on" || fail "velto-host render velto_invert --set 'invert alpha=on' failed"
raw host_alpha.png host_alpha.rgba
check host_alpha.rgba 1

# ---- the same in ffmpeg, through the frei0r filter ------------------------------------------------
if [ -d "$prefix/lib/frei0r-1" ]; then
    [ -f "$filter" ] || fail "velto was installed with its frei0r adapter, but the example has no $filter"
    sh "$source_dir/tests/check_exports.sh" "$filter" "$prefix/lib/cmake/velto/frei0r.map" || fail "the filter's exports"
    sh "$source_dir/tests/frei0r_check_runtime.sh" "$filter" || fail "the filter's runtime"
    run_ffmpeg() {
        env ${VELTO_TOOL_PRELOAD:+LD_PRELOAD="$VELTO_TOOL_PRELOAD"} \
            ${VELTO_TOOL_PRELOAD:+ASAN_OPTIONS=detect_leaks=0:alloc_dealloc_mismatch=0:detect_odr_violation=0} \
            FREI0R_PATH="$work/build/frei0r-1" ffmpeg -v error -i in.png -vf "$1" -pix_fmt rgba -y "$2" || fail "ffmpeg -vf $1 failed"
    }
    run_ffmpeg frei0r=velto_invert ff.png
    raw ff.png ff.rgba
    check ff.rgba 0
    cmp -s ff.rgba host.rgba || fail "ffmpeg and velto-host differ"
    run_ffmpeg frei0r=velto_invert:y ff_alpha.png
    raw ff_alpha.png ff_alpha.rgba
    check ff_alpha.rgba 1
fi
echo "external effect: built against $prefix, rendered exactly by velto-host and ffmpeg"

# ---- add_subdirectory(velto) -----------------------------------------------------------------------
mkdir sub
cp src/velto_invert.cpp sub/
cat > sub/CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.25)
project(uses_velto LANGUAGES CXX)
add_subdirectory("$source_dir" velto)
velto_add_effect(velto_invert velto_invert.cpp)
EOF
cmake -S sub -B sub-build -DVELTO_BUILD_TESTS=OFF "${configure_flags[@]}" > sub-configure.log 2>&1 ||
    fail "add_subdirectory(velto): configuring failed: $(cat sub-configure.log)"
cmake --build sub-build --target velto_invert -j 4 > sub-build.log 2>&1 ||
    fail "add_subdirectory(velto): building failed: $(tail -n 30 sub-build.log)"
# The bundle lands in the build's plugins/, where that build's velto-host
# finds it by name.
sub_bundle=sub-build/plugins/velto_invert.so
[ -f "$sub_bundle" ] || fail "add_subdirectory(velto): no $sub_bundle"
sh "$source_dir/tests/check_exports.sh" "$sub_bundle" "$source_dir/shared/kiv/bundle.map" ||
    fail "add_subdirectory(velto): the bundle's exports"
"$prefix/bin/velto-host" render "$sub_bundle" in.png sub.png ||
    fail "add_subdirectory(velto): velto-host render $sub_bundle failed"
raw sub.png sub.rgba
check sub.rgba 0
echo "external effect: add_subdirectory(velto) builds it too"
