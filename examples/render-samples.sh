#!/bin/sh
# Builds velto-host, the two bundles and their frei0r filters (default preset),
# then renders examples/sample.png through both effects in a few settings into
# out/ at the top of the repository, with a before/after picture for each.
#
# Usage: examples/render-samples.sh [--update-docs]
#   --update-docs   also copy the two before/after pictures into docs/
set -eu

update_docs=no
for arg in "$@"; do
    case "$arg" in
    --update-docs) update_docs=yes ;;
    -h | --help)
        sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "render-samples.sh: unknown option '$arg' (valid: --update-docs, --help)" >&2
        exit 2
        ;;
    esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target velto-host velto_color_extract velto_diffusion
# The frei0r filters too, so that ffmpeg, melt and GStreamer find them in
# build/default/frei0r-1 right after this script.
cmake --build --preset default --target frei0r_velto_colorizer frei0r_velto_diffusion

host="$root/build/default/bin/velto-host"
sample="$root/examples/sample.png"
out="$root/out"
mkdir -p "$out"

render() {
    effect=$1
    name=$2
    shift 2
    "$host" render "$effect" "$sample" "$out/$name.png" "$@"
    echo "  $out/$name.png"
}

echo "Rendering $sample:"
render velto_color_extract colorizer-light-red \
    --set color=#ff4030 --set mode=additive --set draw=colors
render velto_color_extract colorizer-ink-orange-one-color \
    --set color=#ff8000 --set mode=subtractive --set "draw=one color"
render velto_color_extract colorizer-greys \
    --set color=#ffe0c0 --set mode=additive --set draw=greys
render velto_diffusion diffusion-default
# Error weights that add up to 1 keep the error from growing without bound.
render velto_diffusion diffusion-4-colors-down-aside \
    --set "color count=4" --set direction=down --set "error across=0.5" --set "error aside=0.5"
render velto_diffusion diffusion-6-colors-widths \
    --set "color count=6" --set "error across=0.6" --set "error aside=0.4" \
    --set "color 1=#1e2a5a" --set "color 2=#fff0c0" --set "color 3=#e05030" \
    --set "color 4=#3a9040" --set "color 5=#40b0c0" --set "color 6=#f0a050" \
    --set "width 1=3" --set "width 2=2" --set "width 6=4"

python3 examples/side_by_side.py "$out/colorizer-before-after.png" \
    "$sample" "$out/colorizer-ink-orange-one-color.png"
python3 examples/side_by_side.py "$out/diffusion-before-after.png" \
    "$sample" "$out/diffusion-6-colors-widths.png"
echo "  $out/colorizer-before-after.png"
echo "  $out/diffusion-before-after.png"

if [ "$update_docs" = yes ]; then
    mkdir -p docs
    cp "$out/colorizer-before-after.png" docs/colorizer-before-after.png
    cp "$out/diffusion-before-after.png" docs/diffusion-before-after.png
    echo "Updated docs/colorizer-before-after.png and docs/diffusion-before-after.png"
fi

echo "The pictures are in $out/"
