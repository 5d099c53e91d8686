#!/bin/bash
# End-to-end checks of the frei0r filters in the real tools: ffmpeg, melt and
# gst-launch apply the effects to a small generated RGBA clip (alpha varies
# over the frame), and every frame must equal, byte for byte, what
# velto-host renders from the same frame with the same settings.
#
# usage: frei0r_tools.sh CASE VELTO_HOST FREI0R_DIR [BUNDLE FILTER]
#   CASE: ffmpeg | threads | chain | lutrgb | padded | info | melt | melt-slices | gstreamer
#   info checks one effect, the bundle BUNDLE and its filter FILTER.so (by
#   default each of the colorizer and the diffusion effect)
set -euo pipefail
tests_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")

case_name=$1
velto_host=$2
frei0r_dir=$3
info_effects="velto_color_extract:velto_colorizer velto_diffusion:velto_diffusion"
[ $# -ge 5 ] && info_effects="$4:$5"

fail() { echo "frei0r $case_name: $*" >&2; exit 1; }

need() {
    command -v "$1" >/dev/null 2>&1 ||
        fail "$1 is not installed; install the Debian package $2 (scripts/install-deps.sh installs it)"
}

need ffmpeg ffmpeg
[ -x "$velto_host" ] || fail "velto-host not found at $velto_host"
[ -d "$frei0r_dir" ] || fail "no folder $frei0r_dir for the frei0r filters"
# The work happens in a folder of its own: paths given relative to here
# must still hold there.
velto_host=$(realpath "$velto_host")
frei0r_dir=$(realpath "$frei0r_dir")
required="velto_colorizer velto_diffusion"
[ $# -ge 5 ] && required=$5
for f in $required; do
    [ -f "$frei0r_dir/$f.so" ] || fail "the frei0r filter $frei0r_dir/$f.so was not built"
done
filters=$(ffmpeg -hide_banner -filters 2>/dev/null || true)
[[ $filters == *" frei0r "* ]] || fail "this ffmpeg has no frei0r filter; install Debian's ffmpeg"

work=$(mktemp -d "${TMPDIR:-/tmp}/velto_frei0r.XXXXXX")
trap '[ -n "${VELTO_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
cd "$work"

. "$tests_dir/tool_env.sh"
tool_env "$work" "$frei0r_dir"
W=64
H=48
FRAMES=4

# A moving test pattern with an alpha ramp that covers 0 to 255, as RGBA
# PNG frames in_01.png ... in_04.png.
ffmpeg -v error -f lavfi \
    -i "testsrc2=size=${W}x${H}:rate=10,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13+N*50,256)'" \
    -frames:v $FRAMES -pix_fmt rgba -start_number 1 -y in_%02d.png

frames() { seq -f '%02g' 1 $FRAMES; }

# The pixels of a PNG as raw RGBA bytes.
raw() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgba -; }

# same_frames PREFIX_A PREFIX_B: every frame A_NN.png equals B_NN.png.
same_frames() {
    local i differing
    for i in $(frames); do
        [ -f "$1_$i.png" ] || fail "frame $1_$i.png was not written"
        [ -f "$2_$i.png" ] || fail "frame $2_$i.png was not written"
        raw "$1_$i.png" > a.rgba
        raw "$2_$i.png" > b.rgba
        [ "$(stat -c %s a.rgba)" -eq $((W * H * 4)) ] || fail "$1_$i.png is not ${W}x${H} RGBA"
        if ! cmp -s a.rgba b.rgba; then
            differing=$(cmp -l a.rgba b.rgba | wc -l || true)
            fail "frame $i: $1 and $2 differ in $differing of $((W * H * 4)) bytes"
        fi
    done
    echo "frei0r $case_name: $1 equals $2 in all $FRAMES frames"
}

# render PLUGIN IN_PREFIX OUT_PREFIX --set ...: velto-host on every frame.
render() {
    local plugin=$1 in=$2 out=$3 i
    shift 3
    for i in $(frames); do
        "$velto_host" render "$plugin" "${in}_$i.png" "${out}_$i.png" "$@" ||
            fail "velto-host render $plugin ${in}_$i.png failed"
    done
}

# The same settings, written once for velto-host and once in frei0r terms
# (0 to 1 per double; see `velto-host info PLUGIN --frei0r`).
#
# Colorizer: orange, ink, one color, with the parameter stamp on in green
# at (8, 12) pixels, which is (0.125, 0.25) of the 64x48 frame.
C_HOST=(--set color=255,128,0 --set mode=2 --set draw=2
        --set "stamp params=on" --set "stamp params color=0,255,0" --set "stamp params point=8,12")
C_FFMPEG="1/0.501961/0|0.75|0.5|y|0/1/0|0.125/0.25"
# Diffusion: error across 1.5, error aside 1, initial phase (51, 102, 153),
# direction down, 4 colours, width 1 = 4, colour 3 = (255, 0, 128).
D_HOST=(--set "error across=1.5" --set "error aside=1" --set "initial phase=51,102,153"
        --set direction=down --set "color count=4" --set "width 1=4" --set "color 3=255,0,128")
D_FFMPEG="0.375|0.25|0.2/0.4/0.6|0.6|0.5|0/0/0|0.0967742|1/1/1|0|1/0/0.501961"

run_ffmpeg() {  # run_ffmpeg FILTERGRAPH OUT_PREFIX
    ffmpeg -v error -i in_%02d.png -vf "$1" -pix_fmt rgba -start_number 1 -y "$2_%02d.png" ||
        fail "ffmpeg -vf \"$1\" failed"
}

case $case_name in
ffmpeg)
    render velto_color_extract in ref_c "${C_HOST[@]}"
    run_ffmpeg "frei0r=velto_colorizer:$C_FFMPEG" ff_c
    same_frames ff_c ref_c
    render velto_diffusion in ref_d "${D_HOST[@]}"
    run_ffmpeg "frei0r=velto_diffusion:$D_FFMPEG" ff_d
    same_frames ff_d ref_d
    # No parameters: every default comes from the effect.
    render velto_diffusion in ref_dd
    run_ffmpeg "frei0r=velto_diffusion" ff_dd
    same_frames ff_dd ref_dd
    ;;

threads)
    # VELTO_THREADS sets how many threads a frame uses; every count gives
    # the same bytes, and a value that is not a count is said and ignored.
    # The colorizer without stamps converts rows inside the effect's row
    # walk, the diffusion effect around the whole frame.
    render velto_color_extract in ref_c --set color=255,128,0 --set mode=2 --set draw=2
    render velto_diffusion in ref_d "${D_HOST[@]}"
    for n in 1 3 16; do
        VELTO_THREADS=$n run_ffmpeg "frei0r=velto_colorizer:1/0.501961/0|0.75|0.5" "ff_c$n"
        same_frames "ff_c$n" ref_c
        VELTO_THREADS=$n run_ffmpeg "frei0r=velto_diffusion:$D_FFMPEG" "ff_d$n"
        same_frames "ff_d$n" ref_d
    done
    VELTO_THREADS=many ffmpeg -nostdin -v error -i in_%02d.png -vf "frei0r=velto_colorizer:1/0.501961/0|0.75|0.5" \
        -pix_fmt rgba -start_number 1 -y ff_bad_%02d.png 2> err.txt || fail "ffmpeg with VELTO_THREADS=many failed"
    grep -q 'VELTO_THREADS=many is not a thread count (1 to 1024); using all' err.txt ||
        fail "VELTO_THREADS=many said: $(cat err.txt)"
    same_frames ff_bad ref_c
    ;;

chain)
    # Both effects in one graph equal two renders in sequence.
    render velto_color_extract in mid "${C_HOST[@]}"
    render velto_diffusion mid ref "${D_HOST[@]}"
    run_ffmpeg "frei0r=velto_colorizer:$C_FFMPEG,frei0r=velto_diffusion:$D_FFMPEG" ff
    same_frames ff ref
    # One filter twice in a graph: two instances of one module, each with
    # its own settings (ffmpeg also calls f0r_init twice).
    render velto_color_extract in mid2 --set color=40,200,255
    render velto_color_extract mid2 ref2 --set color=255,128,0 --set mode=2 --set draw=3
    run_ffmpeg "frei0r=velto_colorizer:0.156863/0.784314/1,frei0r=velto_colorizer:1/0.501961/0|0.75|0.9" ff2
    same_frames ff2 ref2
    ;;

lutrgb)
    # A peer we did not write: ffmpeg's lutrgb with the same integer
    # arithmetic as the additive "colors" mode, c * col / 255 rounded down,
    # and as the subtractive one, 255 - (255 - c) * (255 - col) / 255.
    ffmpeg -v error -f lavfi -i "testsrc2=size=160x120:rate=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+2*Y+3*N,256)'" \
        -frames:v 25 -c:v ffv1 -pix_fmt rgba -y clip.mkv
    peer() {  # peer FREI0R_FILTER LUTRGB_FILTER
        ffmpeg -v error -i clip.mkv -vf "$1" -f rawvideo -pix_fmt rgba -y ours.rgba ||
            fail "ffmpeg -vf \"$1\" failed"
        ffmpeg -v error -i clip.mkv -vf "$2" -f rawvideo -pix_fmt rgba -y peer.rgba ||
            fail "ffmpeg -vf \"$2\" failed"
        [ "$(stat -c %s ours.rgba)" -eq $((160 * 120 * 4 * 25)) ] || fail "$1 did not give 25 frames"
        cmp -s ours.rgba peer.rgba ||
            fail "\"$1\" and \"$2\" differ in $(cmp -l ours.rgba peer.rgba | wc -l || true) bytes"
        echo "frei0r lutrgb: \"$1\" equals \"$2\" on 25 frames"
    }
    peer "frei0r=velto_colorizer:0.784314/0.501961/0.301961|0|0" \
         "lutrgb=r='floor(val*200/255)':g='floor(val*128/255)':b='floor(val*77/255)':a=val"
    peer "frei0r=velto_colorizer:0.784314/0.501961/0.301961|1|0" \
         "lutrgb=r='255-floor((255-val)*55/255)':g='255-floor((255-val)*127/255)':b='255-floor((255-val)*178/255)':a=val"
    ;;

melt | melt-slices)
    need melt melt
    cat > profile <<EOF
description=velto test ${W}x${H}
frame_rate_num=10
frame_rate_den=1
width=$W
height=$H
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$W
display_aspect_den=$H
colorspace=709
EOF
    clips=()
    for i in $(frames); do clips+=("avformat:in_$i.png" in=0 out=0); done
    # On a busy machine melt 7.12 now and then ends its run, with status 0,
    # before the consumer has written a frame, or never ends it: its main
    # thread sleeps on, its consumer thread gone (seen with the filters of
    # the single-threaded adapter too). A run that writes no frame or hangs is tried
    # again, twice at most; a run that fails outright is not.
    run_melt() {  # run_melt OUT_PREFIX FILTER PROPERTIES...
        local out=$1 try status
        shift
        for try in 1 2 3; do
            rm -f "${out}"_*.png
            status=0
            timeout 120 melt -silent -profile profile "${clips[@]}" -filter "$@" \
                -consumer "avformat:${out}_%02d.png" vcodec=png pix_fmt=rgba real_time=0 \
                > melt.log 2>&1 || status=$?
            if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
                cat melt.log >&2
                fail "melt -filter $* failed"
            fi
            [ "$status" -eq 0 ] && [ -f "${out}_$(frames | tail -n 1).png" ] && return 0
            echo "frei0r $case_name: melt -filter $* $([ "$status" -eq 124 ] && echo hung || echo "wrote no frames"), try $try of 3" >&2
        done
        cat melt.log >&2
        fail "melt -filter $* hung or wrote no frames three times"
    }
    if [ "$case_name" = melt ]; then
        # MLT sets parameters by index; colours as #rrggbb, booleans 0/1. It
        # never sets positions, so the stamp keeps its default place (20, 30).
        render velto_color_extract in ref_c --set color=255,128,0 --set mode=2 --set draw=2 \
            --set "stamp params=on" --set "stamp params color=0,255,0"
        run_melt melt_c frei0r.velto_colorizer 0=#ff8000 1=0.75 2=0.5 3=1 4=#00ff00
        same_frames melt_c ref_c
        render velto_diffusion in ref_d "${D_HOST[@]}"
        run_melt melt_d frei0r.velto_diffusion 0=0.375 1=0.25 2=#336699 3=0.6 4=0.5 6=0.0967742 9=#ff0080
        same_frames melt_d ref_d
    else
        # With slice threads MLT filters horizontal bands of the frame on
        # their own: the colorizer, pixel by pixel, does not notice; the
        # diffusion effect diffuses each band on its own, which is rendering
        # the bands separately and stacking them.
        render velto_color_extract in ref_c --set color=255,128,0 --set mode=2 --set draw=2
        run_melt melt_c frei0r.velto_colorizer 0=#ff8000 1=0.75 2=0.5 threads=2
        same_frames melt_c ref_c
        for i in $(frames); do
            ffmpeg -v error -i in_$i.png -vf "crop=$W:$((H / 2)):0:0" -y top_$i.png
            ffmpeg -v error -i in_$i.png -vf "crop=$W:$((H / 2)):0:$((H / 2))" -y bottom_$i.png
        done
        render velto_diffusion top rtop --set "error aside=1" --set "color count=3"
        render velto_diffusion bottom rbottom --set "error aside=1" --set "color count=3"
        for i in $(frames); do
            ffmpeg -v error -i rtop_$i.png -i rbottom_$i.png -filter_complex vstack -pix_fmt rgba -y ref_d_$i.png
        done
        run_melt melt_d frei0r.velto_diffusion 1=0.25 4=0.25 threads=2
        same_frames melt_d ref_d
        # ... which is not what the whole frame gives: the bands were real.
        render velto_diffusion in whole --set "error aside=1" --set "color count=3"
        if cmp -s <(raw melt_d_01.png) <(raw whole_01.png); then
            fail "MLT's slices gave the whole frame's diffusion: were the bands filtered on their own?"
        fi
        echo "frei0r $case_name: and the banded diffusion differs from the whole frame's"
    fi
    ;;

gstreamer)
    need gst-launch-1.0 gstreamer1.0-tools
    need gst-inspect-1.0 gstreamer1.0-tools
    gst-inspect-1.0 frei0r-filter-velto-colorizer > inspect.txt 2>&1 ||
        fail "GStreamer has no element frei0r-filter-velto-colorizer (install gstreamer1.0-plugins-bad): $(head -3 inspect.txt)"
    # Each property's blurb is the effect's help line, then the mapping.
    grep -q "mode *: how the tint is mixed in: added, as light is, or taken away, as ink is; additive (light) below 0.5" \
        inspect.txt || fail "gst-inspect does not show the mode parameter's help line: $(grep -A1 ' mode ' inspect.txt)"
    run_gst() {  # run_gst OUT_PREFIX ELEMENT PROPERTIES...
        local out=$1
        shift
        gst-launch-1.0 -q multifilesrc location=in_%02d.png start-index=1 stop-index=$FRAMES \
            caps=image/png,framerate=10/1 ! pngdec ! videoconvert ! "$@" ! videoconvert \
            ! video/x-raw,format=RGBA ! pngenc ! multifilesink location="${out}_%02d.png" index=1 \
            > gst.log 2>&1 || { cat gst.log >&2; fail "gst-launch with $* failed"; }
    }
    render velto_color_extract in ref_c "${C_HOST[@]}"
    run_gst gst_c frei0r-filter-velto-colorizer color-r=1 color-g=0.501961 color-b=0 mode=0.75 draw=0.5 \
        stamp-params=true stamp-params-color-r=0 stamp-params-color-g=1 stamp-params-color-b=0 \
        stamp-params-point-x=0.125 stamp-params-point-Y=0.25
    same_frames gst_c ref_c
    render velto_diffusion in ref_d "${D_HOST[@]}"
    run_gst gst_d frei0r-filter-velto-diffusion error-across=0.375 error-aside=0.25 \
        initial-phase-r=0.2 initial-phase-g=0.4 initial-phase-b=0.6 direction=0.6 color-count=0.5 \
        width-1=0.0967742 color-3-r=1 color-3-g=0 color-3-b=0.501961
    same_frames gst_d ref_d
    ;;

padded)
    # ffmpeg before 6.1 hands a frei0r filter its own frame buffers, whose
    # rows are padded whenever 4 * width is not a multiple of the buffer
    # alignment (at most 64 bytes), and frei0r has no stride. Padding the
    # frame to a multiple of 16 pixels before the filter and cropping after
    # gives the filter packed rows at any width. Padding goes on the side
    # each line ends on (the right; the left for the diffusion scanning
    # left), so the added black pixels come after every real one.
    for w in 7 100 1918; do
        ffmpeg -nostdin -v error -f lavfi \
            -i "testsrc2=size=${w}x6:rate=10,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13,256)'" \
            -frames:v 1 -pix_fmt rgba -y "w$w.png"
        right="pad=ceil(iw/16)*16:ih"
        left="pad=ceil(iw/16)*16:ih:ow-iw:0"
        # LABEL PLUGIN PAD CROP_X FREI0R_PARAMS -- VELTO_HOST_SETTINGS...
        padded_case() {
            local label=$1 plugin=$2 pad=$3 crop_x=$4 params=$5 filter
            shift 6
            case $plugin in
            velto_color_extract) filter=velto_colorizer ;;
            *) filter=$plugin ;;
            esac
            "$velto_host" render "$plugin" "w$w.png" "ref_${label}_$w.png" "$@" ||
                fail "velto-host render $plugin w$w.png failed"
            ffmpeg -nostdin -v error -i "w$w.png" \
                -vf "$pad,frei0r=$filter:$params,crop=$w:ih:$crop_x:0" -pix_fmt rgba -y "ff_${label}_$w.png" ||
                fail "ffmpeg with $pad,frei0r=$filter:$params,crop=$w:ih:$crop_x:0 failed"
            raw "ref_${label}_$w.png" > a.rgba
            raw "ff_${label}_$w.png" > b.rgba
            [ "$(stat -c %s b.rgba)" -eq $((w * 6 * 4)) ] || fail "ff_${label}_$w.png is not ${w}x6 RGBA"
            cmp -s a.rgba b.rgba ||
                fail "$label at width $w: padded ffmpeg and velto-host differ in $(cmp -l a.rgba b.rgba | wc -l || true) bytes"
            echo "frei0r padded: $label at width $w equals velto-host"
        }
        padded_case colorizer velto_color_extract "$right" 0 "1/0.501961/0|0.75|0.5" -- \
            --set color=255,128,0 --set mode=2 --set draw=2
        for d in right:0.1 down:0.6 up:0.9; do
            padded_case "diffusion-${d%:*}" velto_diffusion "$right" 0 \
                "0.375|0.25|0.2/0.4/0.6|${d#*:}|0.5" -- \
                --set "error across=1.5" --set "error aside=1" --set "initial phase=51,102,153" \
                --set "direction=${d%:*}" --set "color count=4"
        done
        padded_case diffusion-left velto_diffusion "$left" "iw-$w" "0.375|0.25|0.2/0.4/0.6|0.3|0.5" -- \
            --set "error across=1.5" --set "error aside=1" --set "initial phase=51,102,153" \
            --set direction=left --set "color count=4"
        # Without the padding this ffmpeg may get the frame wrong: said, not
        # required, since later releases pass packed frames.
        ffmpeg -nostdin -v error -i "w$w.png" -vf "frei0r=velto_colorizer:1/0.501961/0|0.75|0.5" \
            -pix_fmt rgba -y "bare$w.png" || fail "ffmpeg without padding failed at width $w"
        raw "bare$w.png" > b.rgba
        raw "ref_colorizer_$w.png" > a.rgba
        if cmp -s a.rgba b.rgba; then
            echo "frei0r padded: this ffmpeg passes packed rows at width $w even without padding"
        else
            echo "frei0r padded: without padding, this ffmpeg gives wrong pixels at width $w"
        fi
    done
    ;;

info)
    # The parameter string `info --frei0r` prints is one ffmpeg takes, and
    # renders what velto-host renders with the defaults.
    for effect in $info_effects; do
        plugin=${effect%%:*}
        module=${effect#*:}
        "$velto_host" info "$plugin" --frei0r > info.txt || fail "velto-host info $plugin --frei0r failed"
        # The file name the build gave the filter is the one info names.
        head -n 1 info.txt | grep -q "as a frei0r filter: $module.so " ||
            fail "velto-host info $plugin --frei0r does not name $module.so: $(head -n 1 info.txt)"
        filter=$(sed -n 's/^  ffmpeg -i in.mp4 -vf "\(.*\)" out.mp4$/\1/p' info.txt)
        [ -n "$filter" ] || fail "velto-host info $plugin --frei0r printed no ffmpeg example: $(cat info.txt)"
        render "$plugin" in "ref_$plugin"
        run_ffmpeg "$filter" "ff_$plugin"
        same_frames "ff_$plugin" "ref_$plugin"
    done
    status=0
    "$velto_host" info velto_diffusion --frei0r --json > /dev/null 2>err.txt || status=$?
    [ "$status" -eq 2 ] || fail "--frei0r with --json gave exit status $status, not 2"
    grep -q -- '--json excludes --frei0r' err.txt || fail "--frei0r with --json said: $(cat err.txt)"
    ;;

*)
    fail "unknown case (ffmpeg, threads, chain, lutrgb, padded, info, melt, melt-slices, gstreamer)"
    ;;
esac
