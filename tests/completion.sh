#!/bin/bash
# The bash completion of velto-host, driven as bash drives it: COMP_WORDS
# and COMP_CWORD set, the function called, COMPREPLY checked.
# usage: completion.sh COMPLETION_FILE VELTO_HOST
set -u
source "$1"
prog=$2
failed=0
# expect "WORDS..." -- WANTED...: completing the last word offers every WANTED.
expect() {
    local words=() wanted=() seen=1
    while [ "$1" != -- ]; do words+=("$1"); shift; done
    shift
    wanted=("$@")
    COMP_WORDS=("$prog" "${words[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _velto_host
    local w r found
    for w in "${wanted[@]}"; do
        found=0
        for r in "${COMPREPLY[@]}"; do [ "$r" = "$w" ] && found=1; done
        if [ $found -eq 0 ]; then
            echo "completion: '${words[*]}' does not offer '$w' (offers: ${COMPREPLY[*]:-nothing})" >&2
            failed=1
            seen=0
        fi
    done
    [ $seen -eq 1 ] && echo "completion: '${words[*]}' offers ${wanted[*]}"
}
# expect_only "WORDS..." -- WANTED...: offers exactly WANTED, in any order.
expect_only() {
    local words=() wanted=()
    while [ "$1" != -- ]; do words+=("$1"); shift; done
    shift
    wanted=("$@")
    COMP_WORDS=("$prog" "${words[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _velto_host
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    want=$(printf '%s\n' "${wanted[@]}" | sort)
    if [ "$got" != "$want" ]; then
        echo "completion: '${words[*]}' offers '${COMPREPLY[*]:-nothing}', not '${wanted[*]:-nothing}'" >&2
        failed=1
    else
        echo "completion: '${words[*]}' offers exactly ${wanted[*]:-nothing}"
    fi
}
expect re -- render
expect "" -- info render list validate frames editors manifest help version --version
expect help re -- render
expect help env -- environment
expect manifest "" -- merge check
expect manifest check m.jsonl --p -- --pattern
expect manifest merge a.jsonl --o -- --output
expect render velto_color_extract in.png out.png --man -- --manifest
expect render --thr -- --threads
expect render velto_color_extract in.png out.png --sk -- --skip-existing
expect info velto_color_extract --fr -- --frei0r
expect render velto_col -- velto_color_extract velto_colorizer
expect info velto_dif -- velto_diffusion
expect editors "" -- install remove
expect editors install --d -- --dry-run
expect render velto_color_extract in.png out.png --set mo -- mode=
expect render velto_color_extract in.png out.png --set stamp_p -- stamp_params= stamp_params_color= stamp_params_point=
expect render velto_diffusion --set color_c -- color_count=
expect render velto_colorizer in.png out.png --set "" -- color= mode= draw=
expect render velto_color_extract in.png out.png --quality l -- low
expect render velto_color_extract in.exr out.png --depth h -- half
expect render velto_color_extract in.exr out.png --colorspace n -- none
expect render --depth 16 --colorspace none velto_color_extract in.exr out.png --set mo -- mode=
expect frames 1-100 --ch -- --chunks
expect render velto_color_extract in.png out.png --progress-format o -- openjd
expect render --chunk 1/4 --progress-format openjd velto_color_extract in.png out.png --set mo -- mode=
# After --set NAME=: a pop-up's choices (quoted as the shell needs them), a
# check box's on and off, nothing for other kinds. '=' breaks words in
# bash, so readline replaces only what follows it; where it does not, the
# name stays in front.
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
x="render velto_color_extract in.png out.png --set"
expect_only $x mode= -- 'additive\ \(light\)' 'subtractive\ \(ink\)'
expect_only $x mode=SUB -- 'subtractive\ \(ink\)'
expect_only $x draw=g -- greys
expect_only $x stamp_params= -- on off
expect_only $x "Stamp_Time=o" -- on off
expect_only $x stamp_time=of -- off
expect_only $x color= --
expect_only $x nosuch= --
expect_only render velto_diffusion in.png out.png --set direction=d -- down
# The words as bash gives them without bash-completion: NAME, '=', VALUE.
expect_only $x draw = -- colors 'one\ color' greys
expect_only $x draw = g -- greys
COMP_WORDBREAKS=$' \t\n'
expect_only $x draw=g -- draw=greys
expect_only $x mode=a -- 'mode=additive\ \(light\)'
exit $failed
