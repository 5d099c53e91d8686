#!/usr/bin/env python3
"""Checks one effect's generated editor descriptions against its real frei0r
filter, and renders a project using each as an editor would save it.

usage: editors_check.py VELTO_HOST BUNDLE FREI0R_NAME EDITORS_DIR WORK

- The Kdenlive and Flowblade files parse as XML and name only parameters the
  filter has (melt -query), with the filter's types, in-range values and
  defaults; every parameter but the positions MLT never passes has a control.
- The Shotcut files pass qmllint when it is installed, and set every
  parameter they show.
- A project holding the filter with every control moved off its default,
  written with the values the Kdenlive description stores, renders in melt to
  the RGBA bytes velto-host renders with the same settings; so does the same
  project with Flowblade's values, and with Shotcut's (with the filter
  properties its panel sets, such as MLT's band count `threads`).
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

velto_host, bundle, name, editors, work = sys.argv[1:6]
W, H = 64, 48


def fail(text):
    print(f"editors {name}: {text}", file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=240, **kw)
    if r.returncode != 0:
        fail(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()[-2000:]}")
    return r.stdout


# ---- the filter's own metadata -------------------------------------------------------------
def melt_params():
    text = run(["melt", "-query", f"filter=frei0r.{name}"])
    params, cur = {}, None
    for line in text.splitlines():
        m = re.match(r"\s*- identifier: (\S+)", line)
        if m:
            cur = params.setdefault(m.group(1), {})
            continue
        m = re.match(r"\s+(title|type|minimum|maximum|default): (.*)", line)
        if m and cur is not None:
            cur[m.group(1)] = m.group(2).strip().strip('"')
    if not params:
        fail(f"melt -query lists no parameters of frei0r.{name}:\n{text}")
    return params


meta = melt_params()
positions = {k for k, v in meta.items() if v.get("type") not in ("float", "boolean", "color")}
# MLT's frei0r module shows positions as ... whatever it shows: they are the
# parameters with another type, and they must be the ones left out.
expected = set(meta) - positions


def check_value(where, ident, kind, value):
    t = meta[ident]["type"]
    if kind == "color":
        if t != "color" or not re.fullmatch(r"#[0-9a-f]{6}", value):
            fail(f"{where}: parameter {ident} is a {t} in the filter, a colour {value!r} here")
        return
    if kind == "bool" and t != "boolean":
        fail(f"{where}: parameter {ident} is a {t} in the filter, a check box here")
    if kind == "float" and t != "float":
        fail(f"{where}: parameter {ident} is a {t} in the filter, a number here")
    v = float(value)
    if not 0 <= v <= 1:
        fail(f"{where}: parameter {ident} has the value {value}, outside the filter's 0..1")


def same_default(where, ident, value):
    d = meta[ident]["default"]
    if d.startswith("#"):
        ok = d.lower() == value.lower()
    else:
        ok = abs(float(d) - float(value)) < 1e-5
    if not ok:
        fail(f"{where}: parameter {ident} defaults to {value}, the filter to {d}")


# ---- Kdenlive ------------------------------------------------------------------------------
kdenlive_file = os.path.join(editors, "kdenlive", f"frei0r_{name}.xml")
root = ET.parse(kdenlive_file).getroot()
if root.tag != "effect" or root.get("tag") != f"frei0r.{name}" or root.get("id") != f"frei0r.{name}":
    fail(f"{kdenlive_file}: not an <effect> of frei0r.{name}")
kd = []  # (ident, kind, default, choices)
for p in root.findall("parameter"):
    ident, t = p.get("name"), p.get("type")
    if ident not in meta:
        fail(f"{kdenlive_file}: parameter {ident} is not a parameter of the filter")
    if not (p.findtext("name") or "").strip():
        fail(f"{kdenlive_file}: parameter {ident} has no name")
    if ident in positions:
        fail(f"{kdenlive_file}: parameter {ident} is a position, which MLT never passes")
    default = p.get("default")
    if t == "color":
        m = re.fullmatch(r"0x([0-9a-f]{6})ff", default or "")
        if not m:
            fail(f"{kdenlive_file}: colour {ident} defaults to {default!r}, not 0xrrggbbff")
        default = "#" + m.group(1)
        check_value(kdenlive_file, ident, "color", default)
        kd.append((ident, "color", default, None))
    elif t == "bool":
        check_value(kdenlive_file, ident, "bool", default)
        kd.append((ident, "bool", default, None))
    elif t == "list":
        values = p.get("paramlist").split(";")
        labels = p.findtext("paramlistdisplay").split(",")
        if len(values) != len(labels) or default not in values:
            fail(f"{kdenlive_file}: list {ident} has {len(values)} values, {len(labels)} labels, default {default}")
        for v in values:
            check_value(kdenlive_file, ident, "float", v)
        kd.append((ident, "list", default, list(zip(labels, values))))
    elif t == "animated":
        factor, lo, hi = float(p.get("factor")), float(p.get("min")), float(p.get("max"))
        if lo != 0 or hi != factor:
            fail(f"{kdenlive_file}: slider {ident} shows {lo}..{hi} with factor {factor}: stored values leave 0..1")
        check_value(kdenlive_file, ident, "float", default)
        kd.append((ident, "slider", default, (factor, int(p.get("decimals", "0")))))
    else:
        fail(f"{kdenlive_file}: parameter {ident} has the unexpected type {t}")
    same_default(kdenlive_file, ident, default)
missing = expected - {k[0] for k in kd}
if missing:
    fail(f"{kdenlive_file}: no control for the filter's parameters {sorted(missing, key=int)}")

# ---- Flowblade -----------------------------------------------------------------------------
flowblade_file = os.path.join(editors, "flowblade", f"{name}.xml")
froot = ET.parse(flowblade_file).getroot()
if froot.tag != "filter" or froot.get("id") != f"frei0r.{name}" or not froot.findtext("name"):
    fail(f"{flowblade_file}: not a <filter> of frei0r.{name} with a name")
fb = {}
for p in froot.findall("property"):
    ident = p.get("name")
    if ident not in meta or ident in positions:
        fail(f"{flowblade_file}: property {ident} is not a parameter MLT passes to the filter")
    args = dict(a.split("=", 1) for a in p.get("args").split(" "))
    value = p.text
    editor = args.get("editor")
    if editor == "color_select":
        check_value(flowblade_file, ident, "color", value)
    elif editor == "booleancheckbox":
        check_value(flowblade_file, ident, "bool", value)
    elif editor == "combobox":
        for opt in args["cbopts"].split(","):
            check_value(flowblade_file, ident, "float", opt.rsplit(":", 1)[1])
    elif editor == "slider":
        lo, hi = (float(x) for x in args["range_in"].split(","))
        if args.get("range_out") != "0,1" or not lo < hi:
            fail(f"{flowblade_file}: slider {ident} maps {args['range_in']} onto {args.get('range_out')}")
        check_value(flowblade_file, ident, "float", value)
    else:
        fail(f"{flowblade_file}: property {ident} has the unexpected editor {editor}")
    same_default(flowblade_file, ident, value)
    fb[ident] = (editor, args, value)
if set(fb) != expected:
    fail(f"{flowblade_file}: properties {sorted(fb, key=int)}, the filter passes {sorted(expected, key=int)}")

# ---- Shotcut -------------------------------------------------------------------------------
shotcut = os.path.join(editors, "shotcut", name)
meta_qml = open(os.path.join(shotcut, "meta.qml")).read()
ui_qml = open(os.path.join(shotcut, "ui.qml")).read()
if f"mlt_service: 'frei0r.{name}'" not in meta_qml or "qml: 'ui.qml'" not in meta_qml:
    fail(f"{shotcut}/meta.qml does not describe frei0r.{name} with ui.qml")
for ident in expected:
    if f"filter.set('{ident}'" not in ui_qml:
        fail(f"{shotcut}/ui.qml never sets parameter {ident}")
for ident in positions:
    if f"filter.set('{ident}'" in ui_qml:
        fail(f"{shotcut}/ui.qml sets the position {ident}, which MLT never passes")
if ui_qml.count("{") != ui_qml.count("}"):
    fail(f"{shotcut}/ui.qml has unbalanced braces")
qmllint = shutil.which("qmllint") or (os.path.exists("/usr/lib/qt5/bin/qmllint") and "/usr/lib/qt5/bin/qmllint")
if qmllint:
    run([qmllint, os.path.join(shotcut, "meta.qml"), os.path.join(shotcut, "ui.qml")])
    print(f"editors {name}: qmllint passes the Shotcut files")
else:
    print(f"editors {name}: qmllint is not installed (qtdeclarative5-dev-tools); structural checks only")

# ---- renders -------------------------------------------------------------------------------
os.chdir(work)
run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
     f"testsrc2=size={W}x{H}:rate=10,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X*7+Y*13,256)'",
     "-frames:v", "1", "-pix_fmt", "rgba", "-y", "in.png"])


def raw(png):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                       capture_output=True, timeout=60)
    if r.returncode != 0 or len(r.stdout) != W * H * 4:
        fail(f"{png} is not a {W}x{H} picture")
    return r.stdout


host_names = {k: v["title"] for k, v in meta.items()}


def project(values, path):
    props = "".join(f'   <property name="{k}">{v}</property>\n' for k, v in values.items())
    text = f"""<?xml version="1.0" encoding="utf-8"?>
<mlt LC_NUMERIC="C" version="7.12.0" root="{work}">
 <profile description="velto {W}x{H}" width="{W}" height="{H}" progressive="1" sample_aspect_num="1"
  sample_aspect_den="1" display_aspect_num="{W}" display_aspect_den="{H}" frame_rate_num="10" frame_rate_den="1"
  colorspace="709"/>
 <producer id="clip" in="0" out="0">
  <property name="resource">in.png</property>
  <property name="mlt_service">avformat</property>
  <filter id="effect">
   <property name="mlt_service">frei0r.{name}</property>
   <property name="kdenlive_id">frei0r.{name}</property>
{props}  </filter>
 </producer>
 <playlist id="track"><entry producer="clip" in="0" out="0"/></playlist>
 <tractor id="main"><track producer="track"/></tractor>
</mlt>
"""
    open(path, "w").write(text)


def compare(label, values, host_sets):
    path = f"{label}.mlt"
    project(values, path)
    out = f"{label}_%02d.png"
    for attempt in range(3):
        for f in os.listdir("."):
            if f.startswith(label + "_"):
                os.remove(f)
        subprocess.run(["melt", "-silent", path, "-consumer", f"avformat:{out}", "vcodec=png", "pix_fmt=rgba",
                        "real_time=0"], capture_output=True, timeout=240)
        if os.path.exists(f"{label}_01.png") or os.path.exists(f"{label}_00.png"):
            break
    got = f"{label}_01.png" if os.path.exists(f"{label}_01.png") else f"{label}_00.png"
    if not os.path.exists(got):
        fail(f"melt wrote no frame for {path}")
    cmd = [velto_host, "render", bundle, "in.png", f"{label}_ref.png"]
    for s in host_sets:
        cmd += ["--set", s]
    run(cmd)
    a, b = raw(got), raw(f"{label}_ref.png")
    if a != b:
        diff = sum(1 for x, y in zip(a, b) if x != y)
        fail(f"{label}: melt's render of {path} differs from velto-host render {' '.join(host_sets)} in {diff} bytes")
    print(f"editors {name}: {label} project renders as velto-host render {' '.join(host_sets)}")


def rgb(hexcolour):
    return ",".join(str(int(hexcolour[i:i + 2], 16)) for i in (1, 3, 5))


# Every control off its default, as Kdenlive stores it.
# Colours differ from one parameter to the next, so a palette stays a palette.
colours = ["#336699", "#ff8000", "#10e040", "#c000c0", "#f0f0a0", "#204010", "#8080ff", "#ff0000"]
values, sets = {}, []
for n, (ident, kind, default, extra) in enumerate(kd):
    title = host_names[ident]
    if kind == "color":
        v = colours[n % len(colours)]
        v = v if v != default else "#993366"
        values[ident], setting = "0x" + v[1:] + "ff", rgb(v)
    elif kind == "bool" and title == "stamp time":
        # The printed time is the frame's time as MLT passes it, which under
        # the sanitizer runtime came out different from run to run (39 to 51
        # bytes of the text); the stamp of the parameters stays on.
        continue
    elif kind == "bool":
        v = "0" if default == "1" else "1"
        values[ident], setting = v, "on" if v == "1" else "off"
    elif kind == "list":
        k = [val for _, val in extra].index(default)
        label, v = extra[(k + 1) % len(extra)]
        values[ident], setting = v, label
    else:
        factor, decimals = extra
        shown = 0.75 * factor if abs(float(default) - 0.75) > 1e-9 else 0.5 * factor
        if decimals == 0:  # an integer slider stores a whole step
            shown = float(round(shown))
        setting = str(int(shown)) if decimals == 0 else repr(shown)
        values[ident] = repr(shown / factor)
    sets.append(f"{title}={setting}")
compare("kdenlive", values, sets)
# The settings matter: the defaults render something else.
cmd = [velto_host, "render", bundle, "in.png", "defaults.png"]
run(cmd)
if raw("defaults.png") == raw("kdenlive_ref.png"):
    fail("the settings chosen render what the defaults render, so the renders above prove nothing")

# The same settings as Flowblade stores them: its colours are #rrggbb.
fvalues = {k: ("#" + v[2:8] if v.startswith("0x") else v) for k, v in values.items()}
compare("flowblade", fvalues, sets)

# The same settings as Shotcut stores them: its colours are #aarrggbb, and
# the panel sets the filter's threads, which MLT reads as a band count.
svalues = {k: ("#ff" + v[2:8] if v.startswith("0x") else v) for k, v in values.items()}
for key, value in re.findall(r"filter\.set\('([a-z_]+)', (-?[0-9.]+)\);", ui_qml):
    svalues[key] = value
compare("shotcut", svalues, sets)
