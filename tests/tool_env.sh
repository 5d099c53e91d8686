# Sourced by the tests that run ffmpeg, melt and gst-launch. `tool_env WORK
# FREI0R_DIR` lets each tool see only the modules and plug-ins a test needs,
# from folders under the test's own WORK folder, whatever else the machine
# has installed: with Kdenlive or Shotcut installed, MLT's full module set
# loads their LADSPA plug-ins (through its jackrack module) and the stock
# frei0r filters, and under the sanitizer runtime that hangs melt at
# start-up before any velto filter is touched. GStreamer would likewise
# load every plug-in set of the machine into its registry.
#
# Exports MLT_REPOSITORY (links to MLT's core, avformat, xml, frei0r and
# xine modules), GST_PLUGIN_SYSTEM_PATH (links to the few GStreamer plug-ins the
# tests' pipelines use) with a registry of the test's own, and FREI0R_PATH
# naming only FREI0R_DIR. A tool that is not installed is left alone: the
# test that needs it says so.

tool_env_fail() { echo "tool environment: $*" >&2; exit 1; }

# tool_env_lib_dir PROGRAM LIBRARY: the folder of the shared library
# LIBRARY (a name prefix) that PROGRAM is linked with, or nothing.
tool_env_lib_dir() {
    local program lib
    program=$(command -v "$1") || return 0
    # ldd runs the program's loader: without the sanitizer runtime, which
    # has nothing to check there.
    lib=$(env -u LD_PRELOAD ldd "$program" 2>/dev/null |
        awk -v lib="$2" 'index($1, lib) == 1 && substr($3, 1, 1) == "/" { print $3; exit }')
    [ -n "$lib" ] && dirname "$lib"
    return 0
}

# tool_env_links FROM TO NAME...: TO holds links to FROM/NAME for each NAME
# that FROM has; prints the names FROM lacks.
tool_env_links() {
    local from=$1 to=$2 name
    shift 2
    mkdir -p "$to"
    for name in "$@"; do
        if [ -f "$from/$name" ]; then
            ln -sf "$from/$name" "$to/$name"
        else
            printf ' %s' "$name"
        fi
    done
}

tool_env() {
    local work=$1 frei0r_dir=$2 dir missing
    export FREI0R_PATH=$frei0r_dir

    if command -v melt > /dev/null 2>&1; then
        dir=$(pkg-config --variable=moduledir mlt-framework-7 2> /dev/null || true)
        if [ ! -f "$dir/libmltcore.so" ]; then
            dir=$(tool_env_lib_dir melt libmlt-7.so)
            [ -n "$dir" ] && dir=$dir/mlt-7
        fi
        [ -n "$dir" ] && [ -f "$dir/libmltcore.so" ] ||
            tool_env_fail "cannot find MLT's module folder (no libmltcore.so beside the libmlt-7 melt uses)"
        # xine's module gives MLT's loader its first choice of "deinterlace"
        # filter; without it the loader attaches avformat's avdeinterlace,
        # and the frames the filter gets are no longer the input's pixels
        # (seen: 2306 of 12288 bytes differ).
        missing=$(tool_env_links "$dir" "$work/mlt-modules" \
            libmltcore.so libmltavformat.so libmltxml.so libmltfrei0r.so libmltxine.so)
        [ -z "$missing" ] || tool_env_fail "MLT's module folder $dir lacks$missing"
        export MLT_REPOSITORY=$work/mlt-modules
        unset MLT_REPOSITORY_DENY
    fi

    if command -v gst-launch-1.0 > /dev/null 2>&1; then
        dir=$(pkg-config --variable=pluginsdir gstreamer-1.0 2> /dev/null || true)
        if [ ! -f "$dir/libgstcoreelements.so" ]; then
            dir=$(tool_env_lib_dir gst-launch-1.0 libgstreamer-1.0.so)
            [ -n "$dir" ] && dir=$dir/gstreamer-1.0
        fi
        [ -n "$dir" ] && [ -f "$dir/libgstcoreelements.so" ] ||
            tool_env_fail "cannot find GStreamer's plug-in folder (no libgstcoreelements.so beside the libgstreamer-1.0 gst-launch-1.0 uses)"
        # videoconvert is in videoconvertscale from GStreamer 1.22 on and
        # in a plug-in of its own before; a plug-in missing here shows as
        # a missing element in the test that uses it, with its package.
        tool_env_links "$dir" "$work/gst-plugins" libgstcoreelements.so libgstmultifile.so libgstpng.so \
            libgstvideoconvertscale.so libgstvideoconvert.so libgstfrei0r.so > /dev/null
        export GST_PLUGIN_SYSTEM_PATH_1_0=$work/gst-plugins GST_PLUGIN_SYSTEM_PATH=$work/gst-plugins
        unset GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0
    fi
    # No cache from another run or another set of plug-ins is used.
    export GST_REGISTRY_1_0=$work/gst-registry.bin GST_REGISTRY=$work/gst-registry.bin
}
