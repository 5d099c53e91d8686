#!/bin/bash
# The editors themselves, started under Xvfb, list velto's effects: Kdenlive,
# Shotcut and Flowblade (each that is installed) run with HOME, the XDG
# folders and TMPDIR in the test's own folder, the frei0r filters in that
# HOME's ~/.frei0r-1/lib (no FREI0R_PATH) and the descriptions put in place
# by 'velto-host editors install --user'. Shotcut and Flowblade read their
# descriptions only beside their programs, so each runs from a private copy:
# its program copied into the test's prefix, its own files linked there.
#
# The witness is each editor's own log, read once its main window shows:
#   Shotcut    'added filter "NAME"', which it logs only for a filter whose
#              description it read and whose MLT service it found;
#   Kdenlive   'plugin not available: "frei0r.NAME"' for a description whose
#   Flowblade  filter MLT lacks ('MLT service frei0r.NAME not found.'), so
#              each runs twice: with the filters hidden the line is there
#              (the description was read), with them in place it is not
#              (the filter was found), and a stock frei0r filter is found too.
# Skipped (77) when no display server can be started or no editor is here.
# usage: editors_gui.sh VELTO_HOST FREI0R_DIR EDITORS_DIR
set -uo pipefail
velto_host=$(realpath "$1")
frei0r_dir=$(realpath "$2")
editors_dir=$(realpath "$3")
fail() { echo "editors gui: $*" >&2; exit 1; }
skip() { echo "editors gui: skipped: $*"; exit 77; }
for tool in Xvfb xdotool dbus-run-session; do
    command -v "$tool" > /dev/null || skip "no $tool"
done
if [ -n "${LD_PRELOAD:-}" ]; then
    skip "sanitized filters need the sanitizer runtime preloaded into the editors, whose own code is not checked here"
fi
editors=()
for e in kdenlive shotcut flowblade; do command -v "$e" > /dev/null && editors+=("$e"); done
[ ${#editors[@]} -gt 0 ] || skip "none of kdenlive, shotcut, flowblade is installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/velto_editors_gui.XXXXXX")
xvfb_pid=""
editor_pid=""
cleanup() {
    [ -n "$editor_pid" ] && kill "$editor_pid" 2> /dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null && wait "$xvfb_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp LC_ALL=C.UTF-8 LANGUAGE= PYTHONUNBUFFERED=1 PYTHONDONTWRITEBYTECODE=1
unset FREI0R_PATH MLT_REPOSITORY MLT_DATA XDG_DATA_DIRS XDG_CONFIG_DIRS DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME/.frei0r-1/lib" "$XDG_RUNTIME_DIR" "$TMPDIR" "$work/prefix/bin" "$work/hidden"
chmod 700 "$XDG_RUNTIME_DIR"

# A display of our own, on the first free number.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 120); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2> /dev/null || break
    sleep 0.5
done
[ -s "$work/display" ] || skip "no display server could be started: $(tail -3 "$work/xvfb.log")"
export DISPLAY=:$(head -1 "$work/display")

# The filters where MLT looks by itself, and private copies of Shotcut and
# Flowblade for editors install to write beside.
effects=()
for so in "$frei0r_dir"/*.so; do
    name=$(basename "$so" .so)
    [ -f "$editors_dir/kdenlive/frei0r_$name.xml" ] || continue
    effects+=("$name")
    ln -s "$so" "$HOME/.frei0r-1/lib/$name.so"
done
[ ${#effects[@]} -gt 0 ] || fail "no filter in $frei0r_dir has editor descriptions in $editors_dir"
link_tree() {  # link_tree FROM TO KEEP: TO mirrors FROM with links, folder KEEP (a path under FROM) made of its own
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
    share=$(dirname "$(dirname "$exe")")/share/shotcut
    cp "$exe" "$work/prefix/bin/shotcut"
    link_tree "$share" "$work/prefix/share/shotcut" "$share/qml/filters/none"
fi
if exe=$(command -v flowblade); then
    exe=$(realpath "$exe")
    # Flowblade's launcher takes its modules from /usr/share/flowblade/Flowblade
    # when it runs from /usr/bin, and from the Flowblade folder beside it otherwise.
    share=$(dirname "$(dirname "$exe")")/share/flowblade/Flowblade
    cp "$exe" "$work/prefix/bin/flowblade"
    link_tree "$share" "$work/prefix/share/flowblade/Flowblade" "$share/res/filters/none"
    ln -s ../share/flowblade/Flowblade "$work/prefix/bin/Flowblade"
fi
export PATH=$work/prefix/bin:$PATH

# editors install, checked first to write nowhere but here.
"$velto_host" editors install --user --dry-run > "$work/plan" 2>&1 || fail "editors install --dry-run: $(cat "$work/plan")"
if grep -E '^would (write|create|back up) ' "$work/plan" | grep -v " $work/"; then
    fail "editors install would write outside the test's folder"
fi
"$velto_host" editors install --user > "$work/install" 2>&1 || fail "editors install: $(cat "$work/install")"
cat "$work/install"

# run_editor LOG TITLE PROGRAM ARGS...: starts the program on a D-Bus bus of its
# own, waits for its main window, whose title holds TITLE (a splash screen's
# does not; the effects are loaded by then), and ends it by its process id.
run_editor() {
    local log=$1 title=$2 pidfile=$work/editor.pid bus i what
    shift 2
    what=$(basename "$1")
    rm -f "$pidfile"
    # Settings, caches and TMPDIR of each run's own: Kdenlive ended by a
    # signal leaves its lock in TMPDIR and asks at its next start whether to
    # reset its settings.
    runs=$((runs + 1))
    export XDG_CONFIG_HOME=$work/run$runs/config XDG_CACHE_HOME=$work/run$runs/cache TMPDIR=$work/run$runs/tmp
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
    (cd "$work" && exec dbus-run-session -- bash -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "$@") \
        > "$log" 2>&1 < /dev/null &
    bus=$!
    for _ in $(seq 100); do [ -s "$pidfile" ] && break; sleep 0.1; done
    editor_pid=$(cat "$pidfile" 2> /dev/null)
    [ -n "$editor_pid" ] || fail "$what did not start: $(tail -5 "$log")"
    for i in $(seq 600); do
        xdotool search --onlyvisible --pid "$editor_pid" --name "$title" > /dev/null 2>&1 && break
        kill -0 "$editor_pid" 2> /dev/null || fail "$what ended before showing a window: $(tail -20 "$log")"
        sleep 0.5
    done
    [ "$i" -lt 600 ] || fail "$what showed no window in 300 s: $(tail -20 "$log")"
    # A busy machine may show the window before every description is read:
    # READY (a command, when set) says when the log holds what is waited for.
    for _ in $(seq 300); do
        [ -z "${ready:-}" ] && break
        eval "$ready" && break
        sleep 1
    done
    sleep 3
    kill "$editor_pid" 2> /dev/null
    for _ in $(seq 60); do kill -0 "$editor_pid" 2> /dev/null || break; sleep 0.5; done
    kill -9 "$editor_pid" 2> /dev/null
    wait "$bus" 2> /dev/null
    editor_pid=""
    echo "editors gui: $what showed its window after about $((i / 2)) s"
}
runs=0
hide() { mv "$HOME/.frei0r-1/lib/"*.so "$work/hidden/"; }
unhide() { mv "$work/hidden/"*.so "$HOME/.frei0r-1/lib/"; }

# check_twice EDITOR TITLE MISSING_FORMAT PROGRAM...: MISSING_FORMAT is
# printf's format of the line the editor logs for a service it lacks. The
# two runs log the same such lines but velto's: each read every description.
check_twice() {
    local editor=$1 title=$2 format=$3 name line pattern others
    shift 3
    pattern=$(printf "$format" '')
    pattern=${pattern%%frei0r.*}
    : > "$work/ours"
    for name in "${effects[@]}"; do printf "$format\n" "$name" >> "$work/ours"; done
    # With the filters hidden, wait for velto's lines; with them in place,
    # for as many other lines as the first run gave.
    hide
    ready='[ "$(grep -cxFf "$work/ours" "$log")" -ge ${#effects[@]} ]'
    run_editor "$work/$editor-hidden.log" "$title" "$@"
    unhide
    others=$(grep -F -- "$pattern" "$work/$editor-hidden.log" | grep -vxFf "$work/ours" | sort -u | wc -l)
    ready='[ "$(grep -F -- "$pattern" "$log" | sort -u | wc -l)" -ge $others ]'
    run_editor "$work/$editor.log" "$title" "$@"
    ready=""
    for name in "${effects[@]}"; do
        line=$(printf "$format" "$name")
        grep -qF -- "$line" "$work/$editor-hidden.log" ||
            fail "$editor did not read velto's description of $name (no '$line' with the filter hidden)"
        grep -qF -- "$line" "$work/$editor.log" && fail "$editor did not find the filter $name: '$line'"
    done
    grep -F -- "$pattern" "$work/$editor-hidden.log" | grep -vxFf "$work/ours" | sort -u > "$work/others-hidden"
    grep -F -- "$pattern" "$work/$editor.log" | sort -u > "$work/others"
    cmp -s "$work/others-hidden" "$work/others" ||
        fail "$editor's two runs lack different services besides velto's: $(diff "$work/others-hidden" "$work/others" | head -5)"
    if [ -f /usr/lib/frei0r-1/tint0r.so ]; then
        line=$(printf "$format" tint0r)
        grep -qF -- "$line" "$work/$editor.log" && fail "$editor lost the stock frei0r filters: '$line'"
    fi
    echo "editors gui: $editor lists ${effects[*]}"
}

for editor in "${editors[@]}"; do
    case $editor in
    kdenlive)
        check_twice kdenlive Kdenlive 'plugin not available: "frei0r.%s"' kdenlive
        ;;
    flowblade)
        check_twice flowblade Flowblade 'MLT service frei0r.%s not found.' "$work/prefix/bin/flowblade"
        ;;
    shotcut)
        # Shotcut reads the descriptions in its main window's constructor.
        ready='grep -q "<MainWindow::MainWindow> end" "$log"'
        run_editor "$work/shotcut.log" Shotcut "$work/prefix/bin/shotcut"
        ready=""
        for name in "${effects[@]}"; do
            title=$(sed -n "s/^ *name: '\(.*\)'$/\1/p" "$editors_dir/shotcut/$name/meta.qml")
            [ -n "$title" ] || fail "no name in $editors_dir/shotcut/$name/meta.qml"
            grep -q "reading filter metadata \"$name\"" "$work/shotcut.log" ||
                fail "Shotcut did not read $name/meta.qml: $(grep -c 'reading filter metadata' "$work/shotcut.log") filters read"
            grep -qF "added filter \"$title\"" "$work/shotcut.log" ||
                fail "Shotcut read $name/meta.qml but did not list '$title' (its MLT service not found?)"
        done
        echo "editors gui: shotcut lists ${effects[*]}"
        ;;
    esac
done
