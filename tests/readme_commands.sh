#!/bin/bash
# Every command line of the README's sh blocks and of velto-host's --help
# examples, run as written in a scratch folder that holds what they name
# (in.png, in.mp4, in.exr, shot.####.exr, examples/sample.png, out/ and the
# build under build/default). Build and test commands (cmake, scripts/,
# examples/render-samples.sh, the benchmark build) are what the test suite's
# own build and CI run; they are listed, not run again. The bench/ scripts
# time for minutes and are never tests: listed, not run.
# usage: readme_commands.sh REPOSITORY BUILD_DIR
set -uo pipefail
tests_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
repo=$(realpath "$1")
build=$(realpath "$2")
host=$build/bin/velto-host
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "readme: $*" >&2; exit 1; }

# The fixtures, made once.
fixtures=$work/fixtures
mkdir -p "$fixtures/examples" "$fixtures/out" "$fixtures/build"
cd "$fixtures"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=64x48:rate=10" -frames:v 1 -pix_fmt rgba in.png || fail "no in.png"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=64x48:rate=10" -frames:v 5 in.mp4 || fail "no in.mp4"
cp "$repo/examples/sample.png" examples/
"$host" render velto_color_extract in.png in.exr --set color=#ffffff -q || fail "no in.exr"
"$host" render velto_color_extract in.png "shot.####.exr" --frames 1001-1100 --set color=#ffffff -q || fail "no shot"
ln -s "$build" build/default

# The frame lists' table is one: velto-host's --help and the README show
# the same rows.
"$host" frames --help | awk '/^Frame lists:/ { f = 1; next } f && /^$/ { exit } f' > "$work/table.txt"
[ "$(grep -c . "$work/table.txt")" -ge 4 ] || fail "no frame-list table in 'velto-host frames --help'"
while IFS= read -r row; do
    grep -qxF -- "$row" "$repo/README.md" || fail "the README lacks the frame-list row of --help: '$row'"
done < "$work/table.txt"

# The command lines: sh blocks (those indented in a list too) with
# continuations joined, comments dropped.
commands=$work/commands.txt
awk '/^ *```sh/ { f = 1; next } /^ *```/ { f = 0 } f' "$repo/README.md" |
    sed -e 's/   *# .*$//' -e '/^ *#/d' -e '/^ *$/d' |
    awk '{ if (sub(/\\$/, "")) { line = line $0 } else { print line $0; line = "" } }' > "$commands"
for command in "" info render list validate frames; do
    "$host" $command --help | awk '/^Examples:/ { f = 1; next } f && /^  velto-host / { sub(/^  /, ""); print; next } f && !/^  / { f = 0 }'
done >> "$commands"
[ "$(grep -c . "$commands")" -gt 10 ] || fail "too few command lines found: $(cat "$commands")"

export PATH=$build/bin:$PATH
. "$tests_dir/tool_env.sh"
tool_env "$work" "$build/frei0r-1"
unset VELTO_PLUGIN_PATH
n=0
while IFS= read -r line; do
    case $line in
    cmake\ * | scripts/* | examples/render-samples.sh* | build/bench/*)
        echo "readme: built and run by the build and CI: $line"
        continue
        ;;
    bench/*)
        echo "readme: a benchmark, not a test: $line"
        continue
        ;;
    docs/screenshots.sh*)
        echo "readme: needs a display and the editors, run by hand: $line"
        continue
        ;;
    *"editors install"* | *"editors remove"*)
        # Only a dry run may touch this machine's editors; the real thing
        # runs in a prefix of its own (editors_install.sh).
        if [[ $line != *--dry-run* ]]; then
            echo "readme: run by editors_install.sh in a prefix of its own: $line"
            continue
        fi
        ;;
    esac
    # The README's placeholders: W is the clip's width; my_effect an effect of one's own.
    run=${line//crop=W:/crop=64:}
    run=${run//iw-W/iw-64}
    run=${run//build\/my_effect.so/build\/default\/plugins\/velto_color_extract.so}
    dir=$work/run$n
    cp -a "$fixtures" "$dir"
    start=$SECONDS
    # A command that hangs is named, not waited for to the test's own end.
    (cd "$dir" && exec timeout -k 5 200 bash -c "$run") < /dev/null > "$work/log" 2>&1
    status=$?
    if [ $status -ne 0 ]; then
        cat "$work/log" >&2
        [ $status -eq 124 ] && fail "still running after 200 s: $line"
        fail "failed (exit status $status): $line"
    fi
    echo "readme: ran in $((SECONDS - start)) s: $line"
    n=$((n + 1))
    rm -rf "$dir"
done < "$commands"
echo "readme: $n command lines ran"
