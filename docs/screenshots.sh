#!/bin/bash
# Takes the README's pictures of velto's effects in the editors: each of
# Kdenlive, Shotcut, Flowblade and Pitivi that is installed is started on a display
# of its own (Xvfb, 1280x800) with a project holding a clip with the effect
# applied (Flowblade: the clip and the effect added with the mouse), the clip
# is selected so that the effect's controls show, and the
# screen is saved as docs/<editor>.png. Everything runs in a temporary folder:
# a HOME of its own with the filters in ~/.frei0r-1/lib, the descriptions put
# in place by 'velto-host editors install --user', and private copies of
# Shotcut and Flowblade (which read descriptions only beside their programs).
# Nothing of this machine's own settings or editors is changed.
# The clicks are at the places Kdenlive 22.12, Shotcut 22.12, Flowblade 2.8
# and Pitivi 2022.06 put things on a fresh start.
# usage: docs/screenshots.sh [BUILD_DIR] [EDITOR...]   (build/default; kdenlive shotcut flowblade pitivi)
# KEEP=1 leaves the temporary folder (its logs) in place.
set -euo pipefail
docs=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
repo=$(dirname "$docs")
build=$(realpath "${1:-$repo/build/default}")
shift || true
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(kdenlive shotcut flowblade pitivi)
fail() { echo "screenshots: $*" >&2; exit 1; }
for tool in Xvfb xdotool import convert dbus-run-session ffmpeg; do
    command -v "$tool" > /dev/null || fail "$tool is needed (scripts/install-deps.sh installs it)"
done
host=$build/bin/velto-host
[ -x "$host" ] || fail "no $host: build velto first (cmake --build --preset default)"

work=$(mktemp -d "${TMPDIR:-/tmp}/velto_screenshots.XXXXXX")
xvfb_pid=""
editor_pid=""
cleanup() {  # each step whatever the one before gave (set -e holds here too)
    if [ -n "$editor_pid" ]; then kill "$editor_pid" 2> /dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; wait "$xvfb_pid" 2> /dev/null || true; fi
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp LC_ALL=C.UTF-8 LANGUAGE= \
    PYTHONDONTWRITEBYTECODE=1
unset FREI0R_PATH MLT_REPOSITORY MLT_DATA XDG_DATA_DIRS XDG_CONFIG_DIRS DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME/.frei0r-1/lib" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" \
    "$work/prefix/bin" "$work/project"
chmod 700 "$XDG_RUNTIME_DIR"
for so in "$build"/frei0r-1/*.so; do ln -s "$so" "$HOME/.frei0r-1/lib/"; done

# link_tree FROM TO KEEP: TO mirrors FROM with links, but the folders on the
# way to KEEP (a path under FROM) are folders of TO's own.
link_tree() {
    local from=$1 to=$2 keep=$3 entry
    mkdir -p "$to"
    for entry in "$from"/*; do
        if [ "$entry" = "$keep" ] || [[ $keep == "$entry"/* ]]; then
            link_tree "$entry" "$to/$(basename "$entry")" "$keep"
        else
            ln -s "$entry" "$to/$(basename "$entry")"
        fi
    done
}
if exe=$(command -v shotcut); then
    exe=$(realpath "$exe")
    cp "$exe" "$work/prefix/bin/shotcut"
    link_tree "$(dirname "$(dirname "$exe")")/share/shotcut" "$work/prefix/share/shotcut" \
        "$(dirname "$(dirname "$exe")")/share/shotcut/qml/filters/none"
fi
if exe=$(command -v flowblade); then
    exe=$(realpath "$exe")
    share=$(dirname "$(dirname "$exe")")/share/flowblade/Flowblade
    cp "$exe" "$work/prefix/bin/flowblade"
    link_tree "$share" "$work/prefix/share/flowblade/Flowblade" "$share/res/filters/none"
    ln -s ../share/flowblade/Flowblade "$work/prefix/bin/Flowblade"
fi
export PATH=$work/prefix/bin:$PATH
"$host" editors install --user --dry-run > "$work/plan" || fail "editors install --dry-run failed"
if grep -E '^would (write|create|back up) ' "$work/plan" | grep -v " $work/"; then
    fail "editors install would write outside $work"
fi
"$host" editors install --user > /dev/null

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 120); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2> /dev/null || break
    sleep 0.5
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(tail -3 "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")

# The clip: the sample picture, five seconds of it at 640x360.
ffmpeg -nostdin -v error -loop 1 -i "$repo/examples/sample.png" -t 5 -r 25 \
    -vf "scale=576:360,pad=640:360:32:0" -c:v qtrle "$work/project/clip.mov"

# start EDITOR TITLE PROGRAM ARGS...: the program on a D-Bus bus of its
# own, waited for until a window of its whose title holds TITLE shows.
start() {
    local what=$1 title=$2 pidfile=$work/editor.pid i
    shift 2
    rm -f "$pidfile"
    (cd "$work/project" && exec dbus-run-session -- bash -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "$@") \
        > "$work/$what.log" 2>&1 < /dev/null &
    for _ in $(seq 100); do [ -s "$pidfile" ] && break; sleep 0.1; done
    editor_pid=$(cat "$pidfile" 2> /dev/null) || fail "$what did not start"
    for i in $(seq 600); do
        window=$(xdotool search --onlyvisible --pid "$editor_pid" --name "$title" 2> /dev/null | head -1) && break
        kill -0 "$editor_pid" 2> /dev/null || fail "$what ended: $(tail -20 "$work/$what.log")"
        sleep 0.5
    done
    [ -n "$window" ] || fail "$what showed no window in 300 s"
    sleep 5
}
stop() {
    kill "$editor_pid" 2> /dev/null
    for _ in $(seq 60); do kill -0 "$editor_pid" 2> /dev/null || break; sleep 0.5; done
    kill -9 "$editor_pid" 2> /dev/null || true
    editor_pid=""
}
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-2}"; }
# shoot NAME [GEOMETRY]: the screen (or its part WxH+X+Y) as docs/NAME.png,
# in few colours so that it stays small.
shoot() {
    import -window root "$work/screen.png"
    convert "$work/screen.png" ${2:+-crop "$2" +repage} -colors 128 -strip "PNG8:$docs/$1.png"
    echo "screenshots: $docs/$1.png ($(stat -c %s "$docs/$1.png") bytes)"
}

kdenlive_shot() {
    sed -e "s|@WORK@|$work/project|" "$docs/screenshots/colorizer.kdenlive" > "$work/project/colorizer.kdenlive"
    start kdenlive Kdenlive kdenlive "$work/project/colorizer.kdenlive"
    sleep 15
    click 200 550   # the clip on V1
    click 637 712   # the Effect/Composition Stack tab
    shoot kdenlive 875x760+0+0
    stop
}

shotcut_shot() {
    sed -e "s|@WORK@|$work/project|" "$docs/screenshots/shotcut.mlt" > "$work/project/shotcut.mlt"
    start shotcut Shotcut shotcut "$work/project/shotcut.mlt"
    sleep 15
    click 200 560   # the clip on V1
    click 103 397   # the Filters tab
    shoot shotcut 1270x688+0+0
    stop
}

# drag X1 Y1 X2 Y2: a drag and drop with the mouse, in small steps.
drag() {
    local step
    xdotool mousemove "$1" "$2" mousedown 1
    sleep 0.3
    for step in 1 2 3 4 5 6; do
        xdotool mousemove $(($1 + ($3 - $1) * step / 6)) $(($2 + ($4 - $2) * step / 6))
        sleep 0.3
    done
    xdotool mouseup 1
    sleep 3
}

# Flowblade's projects are a format of its own, so the clip is added and the
# filter dropped on it by hand, as a user would.
flowblade_shot() {
    start flowblade Flowblade "$work/prefix/bin/flowblade"
    click 802 712   # the welcome dialog's "Select Preset Workflow and Continue"
    xdotool mousemove 430 222 click 3
    sleep 2
    click 550 239 3 # "Add Video, Audio or Image..."
    click 167 103   # the project's folder, the file chooser's fourth place
    click 300 64 1  # clip.mov, its first file
    click 1137 790 5 # Open
    click 659 524   # "Keep Current Profile"
    drag 318 140 180 597   # the clip onto V1
    click 500 597   # the clip selected
    click 1148 428  # the filter groups
    click 1080 613  # "Color Effect"
    xdotool mousemove 1148 600
    for _ in $(seq 10); do xdotool click 5; sleep 0.2; done
    sleep 1
    drag 1130 704 480 597  # velto colorizer, the group's last but one, onto the clip
    click 42 100    # its controls opened
    shoot flowblade 1264x700+8+48
    stop
}

pitivi_shot() {
    # GStreamer decodes PNG in QuickTime without extra plug-ins.
    ffmpeg -nostdin -v error -loop 1 -i "$repo/examples/sample.png" -t 5 -r 25 \
        -vf "scale=576:360,pad=640:360:32:0" -c:v png "$work/project/pitivi.mov"
    sed -e "s|@WORK@|$work/project|" "$docs/screenshots/diffusion.xges" > "$work/project/diffusion.xges"
    start pitivi Pitivi pitivi "$work/project/diffusion.xges"
    sleep 15
    click 18 322    # zoom to fit the clip
    click 500 375   # the clip
    xdotool mousemove 600 200
    for _ in $(seq 14); do xdotool click 5; sleep 0.2; done   # the clip panel down to its effects
    sleep 1
    click 425 199   # velto diffusion's properties opened
    xdotool mousemove 600 200
    for _ in 1 2 3; do xdotool click 5; sleep 0.2; done
    sleep 2
    shoot pitivi 1280x490+0+0
    stop
}

for editor in "${wanted[@]}"; do
    case $editor in
    kdenlive | shotcut | flowblade | pitivi)
        command -v "$editor" > /dev/null || { echo "screenshots: $editor is not installed; skipped"; continue; }
        "${editor}_shot"
        ;;
    *) fail "unknown editor '$editor' (kdenlive, shotcut, flowblade or pitivi)" ;;
    esac
done
