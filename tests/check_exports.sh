#!/bin/sh
# Checks that a bundle exports exactly the names of the version script,
# imports none of the framework's or the effect's own names, and
# that none of its symbols is GNU_UNIQUE (which the loader would unify
# across bundles loaded with RTLD_LOCAL).
# usage: check_exports.sh BUNDLE MAP
set -eu
bundle=$1
map=$2
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -v -e 'global:' -e 'local:' |
           tr ';' '\n' | tr -d ' \t' | grep -v '^$' | sort)
actual=$(nm -D --defined-only "$bundle" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
    echo "$bundle: exported names differ from $map (< expected, > exported):"
    printf '%s\n' "$expected" > /tmp/velto_expected.$$
    printf '%s\n' "$actual" > /tmp/velto_actual.$$
    diff /tmp/velto_expected.$$ /tmp/velto_actual.$$ || true
    rm -f /tmp/velto_expected.$$ /tmp/velto_actual.$$
    exit 1
fi
# The framework's and the effect's own names are settled inside the bundle:
# an import of one (an optional hook left as a weak reference the loader
# fills in) would bind to whatever library of that name the host loaded.
imported=$(nm -D --undefined-only "$bundle" | awk '{print $2}' | grep -E '^(nr_ae_|ns_ae_|g_d$|g_help$)' || true)
if [ -n "$imported" ]; then
    echo "$bundle: imports names of its own, which another loaded library could supply:"
    printf '%s\n' "$imported"
    exit 1
fi
if readelf --dyn-syms -W "$bundle" | grep -q UNIQUE || readelf --syms -W "$bundle" | grep -q UNIQUE; then
    echo "$bundle: has GNU_UNIQUE symbols:"
    readelf --syms -W "$bundle" | grep UNIQUE
    exit 1
fi
echo "$bundle: exports exactly the $(printf '%s\n' "$actual" | wc -l) names of $map"
