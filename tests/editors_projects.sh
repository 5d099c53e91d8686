#!/bin/bash
# Renders one editor's project (tests/editor_projects) headless in a folder
# of its own and compares its frames with velto-host render
# (editors_projects.py). melt and GStreamer see only velto's filters and the
# modules and plug-ins the project uses (tool_env.sh), plus what the editor
# composites and mixes its tracks with: Kdenlive's qtblend (MLT's Qt module,
# on Qt's offscreen platform) and gain and level filters (MLT's normalize
# module), Shotcut's frei0r.cairoblend (the stock frei0r filter alone),
# Flowblade's gain filters, and the GES plug-ins ges-launch-1.0 renders a
# Pitivi project with.
# usage: editors_projects.sh EDITOR TESTS_DIR VELTO_HOST FREI0R_DIR
set -euo pipefail
editor=$1 tests_dir=$2 velto_host=$3 frei0r_dir=$(realpath "$4")
skip() { echo "editor project $editor: $*; skipped"; exit 77; }
case $editor in
    kdenlive | shotcut | flowblade) renderer=melt ;;
    pitivi) renderer=ges-launch-1.0 ;;
    *) echo "editors_projects.sh: unknown editor '$editor' (kdenlive, shotcut, flowblade or pitivi)" >&2; exit 2 ;;
esac
for tool in $renderer ffmpeg python3; do
    command -v $tool > /dev/null || skip "$tool is not installed"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velto_editor_project.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$tests_dir/tool_env.sh"
tool_env "$work" "$frei0r_dir"

# link_beside LINK_DIR NAME...: links NAME from the folder LINK_DIR's own
# links point into (the tool's module folder), failing on one it lacks.
link_beside() {
    local dir=$1 from missing
    shift
    from=$(dirname "$(readlink "$(ls "$dir"/*.so | head -n 1)")")
    missing=$(tool_env_links "$from" "$dir" "$@")
    [ -z "$missing" ] || tool_env_fail "$from lacks$missing, which the $editor project uses"
}

case $editor in
    kdenlive)
        link_beside "$MLT_REPOSITORY" libmltqt.so libmltnormalize.so
        # MLT's Qt module refuses to start without a display named; Qt's
        # offscreen platform then draws without one.
        export QT_QPA_PLATFORM=offscreen DISPLAY=${DISPLAY:-:velto-none} XDG_RUNTIME_DIR=$work/run
        mkdir -m 700 "$work/run"
        ;;
    shotcut)
        cairoblend=""
        for dir in /usr/lib/frei0r-1 /usr/lib/x86_64-linux-gnu/frei0r-1 /usr/local/lib/frei0r-1; do
            [ -f "$dir/cairoblend.so" ] && { cairoblend=$dir/cairoblend.so; break; }
        done
        [ -n "$cairoblend" ] || skip "the stock frei0r filters (frei0r-plugins), whose cairoblend Shotcut composites tracks with, are not installed"
        mkdir "$work/frei0r-stock"
        ln -s "$cairoblend" "$work/frei0r-stock/cairoblend.so"
        export FREI0R_PATH=$frei0r_dir:$work/frei0r-stock
        ;;
    flowblade)
        link_beside "$MLT_REPOSITORY" libmltnormalize.so
        ;;
    pitivi)
        link_beside "$work/gst-plugins" libgstnle.so libgstcompositor.so libgstvideorate.so libgstvideofilter.so \
            libgstplayback.so libgsttypefindfunctions.so libgstisomp4.so libgstencoding.so
        ;;
esac
python3 "$tests_dir/editors_projects.py" "$editor" "$(realpath "$tests_dir/editor_projects")" "$(realpath "$velto_host")" "$work"
