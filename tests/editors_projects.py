#!/usr/bin/env python3
"""Renders a project saved in an editor's own format headless and compares
its frames, byte for byte in RGBA, with velto-host render of the same input
frames at the settings the project holds.

usage: editors_projects.py EDITOR PROJECTS_DIR VELTO_HOST WORK

The clip is made here: three opaque frames of ffmpeg's testsrc2, stored
losslessly (PNG in QuickTime), so every tool decodes the same pixels and an
editor's compositing over its black background changes none. The Kdenlive,
Shotcut and Flowblade projects render through melt, the Pitivi project
through ges-launch-1.0 into PNG frames in QuickTime. A service the project
names that melt cannot load fails the test, so the editor's own track
compositing takes part in the render; and the settings must change the
picture, or the comparison would prove nothing.
"""
import os
import subprocess
import sys
import urllib.parse
from xml.sax.saxutils import escape

editor, projects, velto_host, work = sys.argv[1:5]
W, H, FRAMES = 64, 48, 3

# Each editor's project: the file, the bundle and velto-host's settings for
# what the project's filter holds.
CASES = {
    "kdenlive": ("colorizer.kdenlive", "velto_color_extract",
                 ["color=16,224,64", "mode=subtractive (ink)", "draw=one color",
                  "stamp params=on", "stamp params color=192,0,192"]),
    "shotcut": ("diffusion.mlt", "velto_diffusion",
                ["error across=2", "error aside=1", "initial phase=128,64,32", "direction=left",
                 "color count=4", "color 1=51,102,153", "width 1=3", "color 2=255,128,0", "width 2=2",
                 "color 3=16,224,64"]),
    "flowblade": ("colorizer_flowblade.xml", "velto_color_extract",
                  ["color=192,0,192", "mode=subtractive (ink)", "draw=greys"]),
    "pitivi": ("diffusion.xges", "velto_diffusion",
               ["error across=3", "error aside=0.5", "initial phase=32,64,128", "direction=down",
                "color count=6", "color 1=51,102,153", "width 1=4", "color 2=255,128,0", "width 2=2",
                "color 5=16,224,64", "width 6=8"]),
}
project_file, bundle, settings = CASES[editor]


def fail(text):
    print(f"editor project {editor}: {text}", file=sys.stderr)
    sys.exit(1)


def run(cmd, binary=False):
    r = subprocess.run(cmd, capture_output=True, text=not binary, timeout=240)
    if r.returncode != 0:
        err = r.stderr if not binary else r.stderr.decode(errors="replace")
        fail(f"{' '.join(cmd)} failed ({r.returncode}): {err.strip()[-2000:]}")
    return r


def frames_of(path, *before_input):
    """The RGBA bytes of each frame of a picture or clip, decoded by ffmpeg."""
    out = run(["ffmpeg", "-nostdin", "-v", "error", *before_input, "-i", path, "-vsync", "passthrough",
               "-f", "rawvideo", "-pix_fmt", "rgba", "-"], binary=True).stdout
    size = W * H * 4
    if not out or len(out) % size:
        fail(f"{path} decodes to {len(out)} bytes, not whole {W}x{H} frames")
    return [out[k:k + size] for k in range(0, len(out), size)]


os.chdir(work)
run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate=10",
     "-frames:v", str(FRAMES), "-c:v", "png", "-pix_fmt", "rgba", "-y", "clip.mov"])
inputs = frames_of("clip.mov")
if len(inputs) != FRAMES:
    fail(f"the clip holds {len(inputs)} frames, not {FRAMES}")
# velto-host reads the same frames as pictures.
run(["ffmpeg", "-nostdin", "-v", "error", "-i", "clip.mov", "-vsync", "passthrough", "-start_number", "1",
     "-pix_fmt", "rgba", "-y", "in_%d.png"])
for n, pixels in enumerate(inputs, 1):
    if frames_of(f"in_{n}.png") != [pixels]:
        fail(f"in_{n}.png does not hold frame {n} of the clip")

# The project, with @WORK@ standing for this folder as the editor would have
# written its own (a path in MLT's XML, a file URI in GES's).
text = open(os.path.join(projects, project_file)).read()
if project_file.endswith(".xges"):
    text = text.replace("@WORK@", escape(urllib.parse.quote(work), {"'": "&apos;"}))
else:
    text = text.replace("@WORK@", escape(work, {'"': "&quot;"}))
open(project_file, "w").write(text)

if editor == "flowblade":
    # Flowblade's black background clip, which it renders into its own folder.
    run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", f"color=black:size={W}x{H}",
         "-frames:v", "1", "-y", "black_bg.png"])

if editor == "pitivi":
    r = run(["ges-launch-1.0", "--load", project_file, "--outputuri", "file://" + urllib.parse.quote(work) + "/out.mov",
             "--format", "video/quicktime:video/x-raw,format=RGBA->image/png"])
    # GStreamer's QuickTime muxer writes an edit list that makes ffmpeg drop
    # the last frame; the samples themselves are all there.
    got = frames_of("out.mov", "-ignore_editlist", "1")
else:
    for attempt in range(3):
        for f in os.listdir("."):
            if f.startswith("out_"):
                os.remove(f)
        # out= ends the render at the clip: a Kdenlive project's black track
        # alone runs for hours.
        r = run(["melt", "-silent", project_file, f"out={FRAMES - 1}", "-consumer", "avformat:out_%02d.png",
                 "vcodec=png", "pix_fmt=rgba", "real_time=0"])
        unloaded = [line for line in r.stderr.splitlines() if "failed to load" in line]
        if unloaded:
            fail(f"melt could not load what the project uses: {'; '.join(unloaded)}")
        if os.path.exists("out_01.png"):
            break
    written = sorted(f for f in os.listdir(".") if f.startswith("out_"))
    if not written:
        fail(f"melt wrote no frame for {project_file}: {r.stderr.strip()[-2000:]}")
    got = [frame for f in written for frame in frames_of(f)]
if len(got) != FRAMES:
    fail(f"the render of {project_file} has {len(got)} frames, not {FRAMES}")

cmd = [velto_host, "render", bundle, "in_%d.png", "ref_%d.png", "--frames", f"1-{FRAMES}"]
for s in settings:
    cmd += ["--set", s]
run(cmd)
run([velto_host, "render", bundle, "in_%d.png", "default_%d.png", "--frames", f"1-{FRAMES}"])
for n in range(1, FRAMES + 1):
    want, = frames_of(f"ref_{n}.png")
    plain, = frames_of(f"default_{n}.png")
    if want == plain:
        fail(f"frame {n}: the settings {settings} render what the defaults render, so the comparison proves nothing")
    if want == inputs[n - 1]:
        fail(f"frame {n}: the settings leave the clip unchanged, so the comparison proves nothing")
    a = got[n - 1]
    if a != want:
        diff = [k for k in range(len(a)) if a[k] != want[k]]
        k = diff[0] // 4
        fail(f"frame {n} of {project_file} differs from velto-host render {' '.join(settings)} in {len(diff)} "
             f"bytes; first at pixel {k % W},{k // W}: {tuple(a[4 * k:4 * k + 4])} instead of "
             f"{tuple(want[4 * k:4 * k + 4])}")
print(f"editor project {editor}: {project_file} renders {FRAMES} frames as velto-host render {' '.join(settings)}")
