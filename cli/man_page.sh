#!/bin/sh
# Writes the velto-host man page from the program's own --help texts:
# help2man for the main page, each command's --help as a section of its own.
# usage: man_page.sh VELTO_HOST OUTPUT.1
set -eu
host=$1
out=$2
include=$out.include
{
    echo "[COMMANDS]"
    for command in info render list validate frames editors manifest "manifest merge" "manifest check" help version; do
        echo ".SS \"velto-host $command\""
        echo ".nf"
        # roff: a backslash is \e, and a line must not start with . or '.
        # shellcheck disable=SC2086 # "manifest merge" is two words
        "$host" $command --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
        echo ".fi"
    done
    echo "[ENVIRONMENT]"
    # One tagged paragraph a variable: the name flush left, its text below.
    "$host" help environment | sed -e '1,2d' -e 's/\\/\\e/g' | awk '
        /^[^ ]/ { if (open) print ""; print ".TP"; print ".B " $0; open = 1; next }
        { sub(/^    /, ""); print }'
    echo "[SEE ALSO]"
    echo "ffmpeg(1), melt(1), gst-launch-1.0(1), oiiotool(1)"
} > "$include"
help2man --no-info --name="reference host for velto effect bundles: info, render, list, validate, frames, editors, manifest, help, version" \
    --include="$include" --output="$out" "$host"
rm -f "$include"
