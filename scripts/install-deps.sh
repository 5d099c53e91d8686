#!/bin/sh
# Installs the Debian packages velto needs to build, test and run its
# adapters, when any is missing. Usage: scripts/install-deps.sh [--check]
set -eu

# Kdenlive, with the LADSPA plug-ins and the stock frei0r filters it
# recommends (named, so that a machine set not to install recommendations
# gets them too), is here so that the tests run where users run the tools:
# beside an editor's plug-in sets, which the tests must keep out of ffmpeg,
# melt and GStreamer. Shotcut and Flowblade (and qmllint, from
# qtdeclarative5-dev-tools) let the editors' tests check what those editors read;
# Pitivi and ges-launch-1.0 (ges1.0-tools) render a Pitivi project headless.
# gstreamer1.0-plugins-ugly holds x264enc, which bench/pipeline.sh encodes
# GStreamer's pipelines with.
# Xvfb, xdotool and dbus-run-session (dbus-daemon) start the editors on a
# display of a test's own; ImageMagick's import takes docs/screenshots.sh's
# pictures.
# Slurm, munge, GNU parallel and sshd (with iproute2 for the network
# namespaces of its stand-in hosts) run the render farm recipes' tests.
packages="cmake g++ clang libclang-rt-14-dev make binutils python3 pkg-config
libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libcli11-dev libopenimageio-dev openimageio-tools
frei0r-plugins-dev ffmpeg melt help2man
gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
kdenlive swh-plugins frei0r-plugins shotcut flowblade qtdeclarative5-dev-tools pitivi ges1.0-tools
xvfb xdotool dbus-daemon imagemagick
slurm-wlm munge parallel openssh-server iproute2"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi
if [ "${1:-}" = "--check" ]; then
    echo "missing packages:$missing"
    exit 1
fi

echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "velto needs these Debian packages:$missing (run as root to install them)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $missing >/dev/null
