#!/bin/bash
# A descriptor whose rows break a rule fails to compile, and the compiler's
# message names the rule and the row; a sane table compiles. Before C++20
# the record is the plain one again, checked when the host loads it.
# Usage: rows_compile_check.sh CXX FRAMEWORK_INCLUDE_DIR
# Exits 77 (skipped) for clang before 15, where the header leaves the checks
# to load time.
set -u
cxx=$1
inc=$2
clang_major=$(printf '__clang_major__\n' | "$cxx" -E -x c++ - 2>/dev/null | tail -1)
if [[ "$clang_major" =~ ^[0-9]+$ ]] && [ "$clang_major" -lt 15 ]; then
    echo "clang $clang_major initialises a consteval-constructed record at load time: rows are checked there"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# One effect with the given rows (C++ initialisers, one per line).
effect() {
    {
        echo '#include "velto_ae_effect_framework.h"'
        echo 'extern "C" const ns_ae_description g_d = {"fx", "a test", 0, 1, 0, 0, 0, NS_AE_PIXEL_FILTER, 0, 0, {'
        cat
        echo '}};'
    } > "$work/fx.cpp"
}

# NAME, RULE, ROW; the rows on standard input.
expect_refused() {
    local name=$1 rule=$2 row=$3
    effect
    if "$cxx" -std=c++20 -fsyntax-only -I"$inc" "$work/fx.cpp" > "$work/out.txt" 2>&1; then
        echo "FAIL $name: compiled"
        failures=$((failures + 1))
        return
    fi
    if ! grep -Eq "velto_row_rules::$rule(\(\) \[with int Row = $row\]|<$row>)" "$work/out.txt"; then
        echo "FAIL $name: the message does not name $rule and row $row:"
        head -20 "$work/out.txt"
        failures=$((failures + 1))
    fi
}

expect_refused "id 0" has_an_id_outside_1_to_89 1 <<'ROWS'
{PF_Param_SLIDER, 0, "count", nullptr, 2, 6, 2, 0},
ROWS
expect_refused "id 95 (the debug group's)" has_an_id_outside_1_to_89 2 <<'ROWS'
{PF_Param_SLIDER, 1, "count", nullptr, 2, 6, 2, 0},
{PF_Param_CHECKBOX, 95, "stamp", "", 0, 0, 0, 0},
ROWS
expect_refused "repeated id" has_a_repeated_id 3 <<'ROWS'
{PF_Param_SLIDER, 1, "count", nullptr, 2, 6, 2, 0},
{PF_Param_SLIDER, 2, "size", nullptr, 2, 6, 2, 0},
{PF_Param_SLIDER, 1, "count again", nullptr, 2, 6, 2, 0},
ROWS
expect_refused "name of 32 characters" has_a_name_longer_than_31_characters 1 <<'ROWS'
{PF_Param_SLIDER, 1, "a name of thirty-two characters!", nullptr, 2, 6, 2, 0},
ROWS
expect_refused "empty range" has_an_empty_range_min_above_max 1 <<'ROWS'
{PF_Param_FLOAT_SLIDER, 1, "gain", nullptr, 4, 0, 1, 0},
ROWS
expect_refused "default outside the range" has_a_default_outside_its_range 2 <<'ROWS'
{PF_Param_SLIDER, 1, "count", nullptr, 2, 6, 2, 0},
{PF_Param_SLIDER, 2, "levels", nullptr, 2, 64, 100, 0},
ROWS
expect_refused "fixed slider default outside" has_a_default_outside_its_range 1 <<'ROWS'
{PF_Param_FIX_SLIDER, 1, "amount", nullptr, 0.5f, 100, -1.25f, 0},
ROWS
expect_refused "check box default 2" is_a_check_box_whose_default_is_neither_0_nor_1 1 <<'ROWS'
{PF_Param_CHECKBOX, 1, "on", "", 0, 0, 2, 0},
ROWS
expect_refused "pop-up max and choices" is_a_popup_whose_max_is_not_its_number_of_choices 1 <<'ROWS'
{PF_Param_POPUP, 1, "direction", "right|left|down|up", 0, 5, 1, 0},
ROWS
expect_refused "pop-up default 0" is_a_popup_whose_default_is_outside_1_to_max 1 <<'ROWS'
{PF_Param_POPUP, 1, "direction", "right|left", 0, 2, 0, 0},
ROWS
expect_refused "group end first" ends_a_group_that_was_never_started 1 <<'ROWS'
{PF_Param_GROUP_END, 1, "end", nullptr, 0, 0, 0, 0},
ROWS
expect_refused "group never ended" leaves_a_group_started_here_or_before_unended 2 <<'ROWS'
{PF_Param_GROUP_START, 1, "extras", nullptr, 0, 0, 0, 0},
{PF_Param_SLIDER, 2, "count", nullptr, 2, 6, 2, 0},
ROWS
# 90 rows: ids 1 to 89, then one more.
seq 1 90 | awk '{ printf "{PF_Param_SLIDER, %d, \"r%d\", nullptr, 0, 1, 0, 0},\n", ($1 > 89 ? 1 : $1), $1 }' > "$work/rows90"
expect_refused "90 rows" is_past_the_last_row_an_effect_may_have_89 90 < "$work/rows90"

# A sane table of every kind compiles, and so does one with no rows.
effect <<'ROWS'
{PF_Param_LAYER, 1, "layer", nullptr, 0, 0, 0, 0},
{PF_Param_SLIDER, 2, "count", nullptr, 2, 6, 2, 0},
{PF_Param_FIX_SLIDER, 3, "amount", nullptr, 0, 100, 50, 0},
{PF_Param_FLOAT_SLIDER, 4, "gain", nullptr, 0, 4, 1, 0},
{PF_Param_ANGLE, 5, "angle", nullptr, 0, 0, 90, 0},
{PF_Param_CHECKBOX, 6, "enabled", "on", 0, 0, 1, 0},
{PF_Param_COLOR, 7, "tint", nullptr, 0, 0, ns_ae_rgb(1, 2, 3), 0},
{PF_Param_POINT, 8, "centre", nullptr, -5, 3, 0, 0},
{PF_Param_GROUP_START, 9, "extras", nullptr, 0, 0, 0, 0},
{PF_Param_POPUP, 10, "direction", "right|left|down|up", 0, 4, 4, 0},
{PF_Param_GROUP_END, 11, "extras end", nullptr, 0, 0, 0, 0},
{PF_Param_SLIDER, 89, "a name of thirty-one characters", nullptr, 0, 1, 0, 0},
ROWS
if ! "$cxx" -std=c++20 -fsyntax-only -I"$inc" "$work/fx.cpp" > "$work/out.txt" 2>&1; then
    echo "FAIL a sane table of every kind does not compile:"
    head -20 "$work/out.txt"
    failures=$((failures + 1))
fi
printf '#include "velto_ae_effect_framework.h"\nextern "C" const ns_ae_description g_d = {"fx", "none", 0, 1, 0, 0, 0, 0, 0, 0, {}};\n' > "$work/empty.cpp"
if ! "$cxx" -std=c++20 -fsyntax-only -I"$inc" "$work/empty.cpp" > "$work/out.txt" 2>&1; then
    echo "FAIL a descriptor with no rows does not compile:"
    head -20 "$work/out.txt"
    failures=$((failures + 1))
fi

# Before C++20 the record is plain: the same broken table compiles, and the
# framework refuses it when the host loads the bundle.
effect <<'ROWS'
{PF_Param_SLIDER, 1, "count", nullptr, 2, 6, 2, 0},
{PF_Param_SLIDER, 1, "count again", nullptr, 2, 6, 2, 0},
ROWS
if ! "$cxx" -std=c++17 -fsyntax-only -I"$inc" "$work/fx.cpp" > "$work/out.txt" 2>&1; then
    echo "FAIL C++17: the plain record does not compile:"
    head -20 "$work/out.txt"
    failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every broken row refused, naming its rule and row"
