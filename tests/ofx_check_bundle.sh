#!/bin/sh
# Checks an effect's OpenFX bundle as OpenFX hosts find it: the folder
# NAME.ofx.bundle in the plug-in folder holds Contents/Linux-x86-64/NAME.ofx
# and nothing else, a 64-bit x86 shared object that exports exactly the two
# names of the version script, carries its own C++ runtime, and offers one
# image effect plug-in with the identifier org.velto.NAME and both of its
# functions.
# usage: ofx_check_bundle.sh PLUGINS_DIR NAME MAP PROBE TESTS_DIR
set -eu
dir=$1 name=$2 map=$3 probe=$4 tests=$5
fail() { echo "$name.ofx.bundle: $*" >&2; exit 1; }

bundle=$dir/$name.ofx.bundle
binary=$bundle/Contents/Linux-x86-64/$name.ofx
[ -d "$bundle" ] || fail "no folder $bundle"
[ -f "$binary" ] || fail "no binary $binary"
contents=$(cd "$bundle" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$contents" = "./Contents ./Contents/Linux-x86-64 ./Contents/Linux-x86-64/$name.ofx " ] ||
    fail "holds more or less than Contents/Linux-x86-64/$name.ofx: $contents"
header=$(readelf -h -W "$binary")
echo "$header" | grep -q 'Type: *DYN' || fail "is not a shared object"
echo "$header" | grep -q 'Machine: *Advanced Micro Devices X86-64' || fail "is not x86-64"
sh "$tests/check_exports.sh" "$binary" "$map"
sh "$tests/frei0r_check_runtime.sh" "$binary"

out=$("$probe" "$binary") || fail "cannot be loaded: $out"
lines=$(printf '%s\n' "$out" | wc -l)
first=$(printf '%s\n' "$out" | sed -n 1p)
second=$(printf '%s\n' "$out" | sed -n 2p)
[ "$lines" = 2 ] && [ "$first" = 1 ] &&
    printf '%s\n' "$second" | grep -Eq "^OfxImageEffectPluginAPI 1 org\.velto\.$name [0-9]+\.[0-9]+ entry\$" ||
    fail "offers other than one image effect plug-in org.velto.$name: $out"
echo "$name.ofx.bundle: Contents/Linux-x86-64/$name.ofx, one plug-in: $second"
