#!/bin/bash
# The commands `velto-host info PLUGIN --frei0r --set ...` prints are run as
# printed, in ffmpeg, melt and gst-launch, and each one's out.png must equal
# velto-host render with the same settings.
# usage: frei0r_strings.sh VELTO_HOST FREI0R_DIR
set -euo pipefail
tests_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
velto_host=$(realpath "$1")
frei0r_dir=$(realpath "$2")
fail() { echo "frei0r strings: $*" >&2; exit 1; }
for tool in ffmpeg melt gst-launch-1.0; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_frei0r_strings.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$tests_dir/tool_env.sh"
tool_env "$work" "$frei0r_dir"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=64x48" -frames:v 1 -y in.png
raw() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgba -; }

# check PLUGIN SETTINGS...: every printed command gives velto-host's pixels.
# A first setting "--size WxH" goes to info only.
check() {
    local plugin=$1
    shift
    local sets=() size=() s
    if [ "$1" = --size ]; then size=(--size "$2"); shift 2; fi
    for s in "$@"; do sets+=(--set "$s"); done
    "$velto_host" render "$plugin" in.png ref.png "${sets[@]}" || fail "velto-host render $plugin $* failed"
    "$velto_host" info "$plugin" --frei0r "${size[@]}" "${sets[@]}" > info.txt ||
        fail "info $plugin --frei0r $* failed"
    grep -A3 "in commands that filter in.png into out.png" info.txt | tail -n 3 > commands.txt
    [ "$(wc -l < commands.txt)" -eq 3 ] || fail "info $plugin --frei0r $* printed no commands: $(cat info.txt)"
    local line tool n=0
    while IFS= read -r line; do
        if [[ $line == "  (no melt command: MLT never sets a frei0r point"* ]]; then
            [[ " $* " == *" point="* || "$*" == *"point="* ]] || fail "melt refused without a point set: $line"
            echo "frei0r strings: no melt command for $plugin $*, as MLT cannot set a point"
            n=$((n + 1))
            continue
        fi
        tool=${line#  }
        tool=${tool%% *}
        rm -f out.png
        eval "$line" < /dev/null > tool.log 2>&1 || { cat tool.log >&2; fail "$tool failed: $line"; }
        [ -f out.png ] || fail "$tool wrote no out.png: $line"
        cmp -s <(raw out.png) <(raw ref.png) ||
            fail "$tool's frame differs from velto-host render $plugin $*: $line"
        echo "frei0r strings: $tool equals velto-host for $plugin $*"
        n=$((n + 1))
    done < commands.txt
    [ "$n" -eq 3 ] || fail "$n commands run for $plugin $*"
}

check velto_color_extract color=#ff8000 mode=ink
check velto_color_extract --size 64x48 "color=10,200,30" "draw=one color" "stamp params=on"
check velto_color_extract --size 64x48 "stamp params=on" "stamp params point=5,9" "stamp params color=0,0,255"
check velto_color_extract --size 64x48 "stamp params=on" "stamp params point=0,0" "stamp time=on" "stamp time point=64,48"
check velto_diffusion "error across=0.5" "error aside=0.25" direction=down "color count=4" "color 3=255,0,128"
check velto_diffusion "color count=3" "error across=0.75" "error aside=0.25" "initial phase=51,102,153"
