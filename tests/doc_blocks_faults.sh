#!/bin/bash
# The page checker fails on each broken page of PAGES_DIR and names the line
# and the fault; a page it passed would be a page nobody checked.
# usage: doc_blocks_faults.sh PAGES_DIR CHECKER_COMMAND...
set -u
dir=$1
shift
failures=0

# PAGE and the message expected (an extended regular expression, matched
# against the output as one line).
expect() {
    local page=$1 want=$2 out
    shift 2
    if out=$("$@" "$dir/$page" 2>&1); then
        echo "FAIL $page: the checker passed it"
        failures=$((failures + 1))
    elif ! tr '\n' ' ' <<< "$out" | grep -Eq "$want"; then
        echo "FAIL $page: no message matching: $want"
        echo "$out" | tail -20
        failures=$((failures + 1))
    else
        echo "ok   $page: $(tr '\n' ' ' <<< "$out" | grep -Eo "$want" | head -c 200)"
    fi
}

run() { expect "$1" "$2" "${checker[@]}"; }
checker=("$@")

# clang-format off
run fragment_unknown_accessor.md 'fragment_unknown_accessor\.md:11: the cpp block starting here does not compile'
run fragment_error_line.md       'fragment_error_line\.md:9:[0-9]+: error'
run effect_undefined_symbol.md  'effect_undefined_symbol\.md:5: the cpp block starting here compiles but does not link.*velto_missing_function'
run effect_no_filter.md         'effect_no_filter\.md:5: the cpp block starting here compiles but does not link.*defines neither nr_ae_pixel_filter nor nr_ae_frame_filter'
run effect_half_frame.md         'effect_half_frame\.md:5: the cpp block starting here builds a bundle that fails velto-host validate'
run c_block_broken.md            'c_block_broken\.md:4: the c block starting here does not compile'
run table_wrong_value.md         'table_wrong_value\.md:[0-9]+: getParamAngleRadians\(params, ID\) reads 1\.57'
run table_wrong_type.md          'is not int'
run table_missing_kind.md        'the kinds table lacks kind'
run no_blocks.md                 'no ```c or ```cpp block'
# clang-format on

[ "$failures" -eq 0 ] || exit 1
