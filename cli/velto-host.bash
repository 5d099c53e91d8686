# bash completion for velto-host: subcommands, options, effect names (from
# 'velto-host list') and, after --set, the chosen effect's parameter names
# (from 'velto-host info PLUGIN --json', spaces written as '_') and, after
# --set NAME=, a pop-up's choices and a check box's on and off.

_velto_host_options()
{
    # The options a subcommand's --help lists.
    # shellcheck disable=SC2086 # "manifest merge" is two words
    "$1" $2 --help 2>/dev/null | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,' | sort -u
}

# The values of parameter NAME ('_' for ' ', case ignored) of PLUGIN, one a
# line: a pop-up's choices, or on and off for a check box.
_velto_host_values()
{
    local prog=$1 plugin=$2 name=${3//_/ }
    "$prog" info "$plugin" --json 2>/dev/null | awk -v name="$name" '
        BEGIN { name = tolower(name) }
        /^  \{"index": / {
            if (!match($0, /"name": "[^"]*"/)) next
            n = tolower(substr($0, RSTART + 9, RLENGTH - 10))
            if (n != name) next
            if ($0 ~ /"kind": "check box"/) { print "on"; print "off"; exit }
            if (!match($0, /"choices": \[[^]]*\]/)) exit
            list = substr($0, RSTART + 12, RLENGTH - 13)
            count = split(list, parts, /", "/)
            for (i = 1; i <= count; i++) {
                c = parts[i]
                gsub(/^"|"$/, "", c)
                print c
            }
            exit
        }'
}

# A value of --set NAME=VALUE: CUR is what is typed after '='.
_velto_host_set_value()
{
    local prog=$1 plugin=$2 name=$3 cur=$4 prefix=$5 v
    local IFS=$'\n'
    COMPREPLY=()
    for v in $(_velto_host_values "$prog" "$plugin" "$name"); do
        [[ ${v,,} == "${cur,,}"* ]] || continue
        if [[ $v == *[[:space:]\(\)\'\"]* ]]; then
            COMPREPLY+=("$prefix$(printf '%q' "$v")")
        else
            COMPREPLY+=("$prefix$v")
        fi
    done
}

_velto_host()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local prog=${words[0]}
    local commands="info render list validate frames editors manifest help version"

    if [ "$cword" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version -V" -- "$cur"))
        return
    fi
    local command=${words[1]}
    if [ "$command" = help ]; then
        [ "$cword" -eq 2 ] && COMPREPLY=($(compgen -W "$commands environment" -- "$cur"))
        return
    fi
    [ "$command" = version ] && return
    # editors takes install or remove, then its three flags.
    if [ "$command" = editors ]; then
        if [ "$cword" -eq 2 ]; then
            COMPREPLY=($(compgen -W "install remove --help" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "--user --system --dry-run --help" -- "$cur"))
        fi
        return
    fi
    # frames takes a frame list, then --chunks N.
    if [ "$command" = frames ]; then
        [ "$prev" = --chunks ] && return
        [[ $cur == -* ]] && COMPREPLY=($(compgen -W "--chunks --help" -- "$cur"))
        return
    fi

    # manifest takes merge or check, then its options and manifest files.
    if [ "$command" = manifest ]; then
        if [ "$cword" -eq 2 ]; then
            COMPREPLY=($(compgen -W "merge check --help" -- "$cur"))
        elif [ "$prev" = --frames ] || [ "$prev" = --pattern ]; then
            return
        elif [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$(_velto_host_options "$prog" "manifest ${words[2]}")" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return
    fi

    # The first word after the command that is not an option is the plug-in.
    local plugin="" i
    for ((i = 2; i < cword; i++)); do
        case ${words[i - 1]} in --set | --threads | --frames | --quality | --downsample | --compression | \
            --progress | --max-pixels | --format | --size | --level | --seed | --timeout | --time-limit | --cpu-limit | \
            --max-memory | --case | --colorspace | --depth | --chunk | --progress-format | --manifest) continue ;; esac
        case ${words[i]} in -*) ;; *) plugin=${words[i]}; break ;; esac
    done

    # --set NAME=VALUE: the value, whether '=' split the word (bash without
    # bash-completion gives NAME, '=' and VALUE as words) or not. When '='
    # breaks words, readline replaces only what follows it.
    if [ -n "$plugin" ]; then
        if [ "$prev" = --set ] && [[ $cur == *=* ]]; then
            local keep="${cur%%=*}="
            [[ $COMP_WORDBREAKS == *=* ]] && keep=""
            _velto_host_set_value "$prog" "$plugin" "${cur%%=*}" "${cur#*=}" "$keep"
            return
        fi
        if [ "$cword" -ge 3 ] && [ "$cur" = = ] && [ "${words[cword - 2]}" = --set ]; then
            _velto_host_set_value "$prog" "$plugin" "$prev" "" ""
            return
        fi
        if [ "$cword" -ge 4 ] && [ "$prev" = = ] && [ "${words[cword - 3]}" = --set ]; then
            _velto_host_set_value "$prog" "$plugin" "${words[cword - 2]}" "$cur" ""
            return
        fi
    fi

    case $prev in
    --set)
        [ -n "$plugin" ] || return
        local names
        names=$("$prog" info "$plugin" --json 2>/dev/null |
            grep -oE '"index": [1-9][0-9]*, "id": [0-9]+, "name": "[^"]*", "kind": "[^"]*"' |
            grep -vE '"kind": "(group start|group end|layer)"' |
            sed -E 's/.*"name": "([^"]*)".*/\1/; s/ /_/g')
        COMPREPLY=($(compgen -S = -W "$names" -- "$cur"))
        compopt -o nospace 2>/dev/null
        return
        ;;
    --quality) COMPREPLY=($(compgen -W "high low" -- "$cur")); return ;;
    --compression) COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    --depth) COMPREPLY=($(compgen -W "8 16 half float" -- "$cur")); return ;;
    --progress-format) COMPREPLY=($(compgen -W "keyvalue openjd" -- "$cur")); return ;;
    --colorspace) COMPREPLY=($(compgen -W "auto none linear sRGB Rec709" -- "$cur")); return ;;
    --level) COMPREPLY=($(compgen -W "1 2 3 4 5" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "png jpg tif exr dpx bmp tga webp" -- "$cur")); return ;;
    --threads | --frames | --chunk | --downsample | --max-pixels | --size | --seed | --timeout | --time-limit | --cpu-limit | \
        --max-memory | --case) return ;;
    --progress | --manifest) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_velto_host_options "$prog" "$command")" -- "$cur"))
        return
    fi
    if [ -z "$plugin" ] && [ "$command" != list ]; then
        local effects
        effects=$("$prog" list 2>/dev/null | awk 'NR > 1 && NF >= 4 { print $1; print $(NF - 1) }')
        COMPREPLY=($(compgen -W "$effects" -- "$cur"))
        [[ $cur == */* || $cur == .* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
        return
    fi
    # INPUT and OUTPUT: files.
    COMPREPLY=($(compgen -f -- "$cur"))
}

complete -F _velto_host velto-host
