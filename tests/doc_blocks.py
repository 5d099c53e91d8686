#!/usr/bin/env python3
"""Compiles every ```c and ```cpp block of a Markdown page against the
framework's headers, and checks the page's table of parameter kinds against
the framework.

A block that includes a header is a whole effect: it is compiled and linked
with the framework into a bundle as velto_add_effect links one (with
--hooks and --no-undefined), which velto-host must then load and, with
--validate, pass `validate --level 5`. Any other block is a fragment: it is
compiled inside a function in which the names a hook has are in scope
(c, params, in_data, out_data, input, output). A block that fails names the
page's line where it starts.

The table whose header starts "| kind | read with | type |" is turned into
a program linked with the framework: every kind the framework registers is
a row of the table and every row a kind it registers, each example row fills
a record as parameter setup does, and each accessor in the row reads that
record as the given type and gives the value in the "reads" column.

usage: doc_blocks.py PAGE --cxx CXX --cc CC --include DIR --framework LIB
                     --map MAP [--hooks LD] [--no-undefined] [--flags=FLAGS]
                     [--cflags=FLAGS] [--linker-flags=FLAGS] [--host VELTO_HOST]
                     [--validate]
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

FRAGMENT_HEAD = """#include <string.h>
#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"
#include "velto_platform_handles.h"
extern "C" const ns_ae_description g_d;
PF_Err velto_doc_fragment(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef** params, PF_LayerDef* input, PF_LayerDef* output);
PF_Err velto_doc_fragment(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef** params, PF_LayerDef* input, PF_LayerDef* output)
{
    (void)c; (void)in_data; (void)out_data; (void)params; (void)input; (void)output;
#line %d "%s"
%s
    return PF_Err_NONE;
}
"""

C_FRAGMENT_HEAD = """#include <string.h>
#include "velto_ae_effect_framework.h"
#include "velto_ae_graphics_utils.h"
#include "velto_platform_handles.h"
PF_Err velto_doc_fragment(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef** params, PF_LayerDef* input, PF_LayerDef* output);
PF_Err velto_doc_fragment(ns_ae_filter_context* c, PF_InData* in_data, PF_OutData* out_data,
                          PF_ParamDef** params, PF_LayerDef* input, PF_LayerDef* output)
{
    (void)c; (void)in_data; (void)out_data; (void)params; (void)input; (void)output;
#line %d "%s"
%s
    return PF_Err_NONE;
}
"""

WARNINGS = ["-Wall", "-Wextra", "-Wshadow", "-Werror"]


def blocks(text):
    """(language, first line of the body, body) for every ```c/```cpp block."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)(.*)$", lines[i])
        if not m:
            i += 1
            continue
        lang = m.group(1)
        start = i + 2  # lines count from 1, and the body starts below the fence
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        if j == len(lines):
            raise SystemExit("%s: the block at line %d is never closed" % (PAGE, i + 1))
        if lang in ("c", "cpp"):
            found.append((lang, start, "\n".join(lines[i + 1:j]) + "\n"))
        i = j + 1
    return found


def run(cmd, what):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode == 0, r.stdout


def compile_block(args, work, n, lang, line, body):
    """None when the block compiles (and, whole, loads); else the reason."""
    whole = re.search(r"^\s*#include\b", body, flags=re.M) is not None
    ext = "cpp" if lang == "cpp" else "c"
    src = os.path.join(work, "block%d.%s" % (n, ext))
    if whole:
        with open(src, "w") as f:
            f.write('#line %d "%s"\n%s' % (line, PAGE, body))
    else:
        head = FRAGMENT_HEAD if lang == "cpp" else C_FRAGMENT_HEAD
        with open(src, "w") as f:
            f.write(head % (line, PAGE, body))
    compiler = [args.cxx, "-std=c++20", "-fno-exceptions", "-fno-rtti"] if lang == "cpp" else [args.cc, "-std=c11"]
    flags = shlex.split(args.flags if lang == "cpp" else args.cflags)
    obj = src + ".o"
    # The host API header, included from C, draws a warning of its own
    # (a struct first named in a parameter list), so C blocks are held to
    # errors only.
    warnings = WARNINGS if lang == "cpp" else ["-Wall", "-Wextra"]
    # A whole effect compiles as plug-in code, as velto_add_effect compiles it.
    defines = ["-DVELTO_PLUGIN_CODE"] if whole else []
    ok, out = run(compiler + flags + warnings + defines + ["-fPIC", "-I", args.include, "-c", src, "-o", obj],
                  "compile")
    if not ok:
        return "does not compile:\n" + out
    if not whole:
        return None
    bundle = os.path.join(work, "block%d.so" % n)
    link = [args.cxx] + shlex.split(args.flags) + shlex.split(args.linker_flags) + [
        "-shared", "-o", bundle, obj, "-Wl,--whole-archive", args.framework, "-Wl,--no-whole-archive",
        "-Wl,--version-script=" + args.map, "-Wl,-Bsymbolic"]
    # As velto_add_effect links a bundle: every symbol defined, and the
    # descriptor and a filter named when they are missing.
    if args.hooks:
        link.append(args.hooks)
    if args.no_undefined:
        link.append("-Wl,--no-undefined")
    ok, out = run(link, "link")
    if not ok:
        return "compiles but does not link as a bundle:\n" + out
    if args.host:
        ok, out = run([args.host, "info", bundle], "info")
        if not ok:
            return "builds a bundle that velto-host cannot load:\n" + out
        if args.validate:
            ok, out = run([args.host, "validate", bundle, "--level", "5", "--size", "7x5", "--size", "33x9"],
                          "validate")
            if not ok:
                return "builds a bundle that fails velto-host validate --level 5:\n" + out
    return None


def cells(row):
    return [c.strip() for c in re.split(r"(?<!\\)\|", row.strip()[1:-1])]


def code_spans(cell):
    return [s.replace("\\|", "|") for s in re.findall(r"`((?:[^`])+)`", cell)]


def kinds_table(text):
    """(line, kind, accessors, type, row, reads) for each row of the table."""
    lines = text.split("\n")
    for i, l in enumerate(lines):
        if l.startswith("| kind | read with | type |"):
            rows = []
            for j in range(i + 2, len(lines)):
                if not lines[j].startswith("|"):
                    break
                c = cells(lines[j])
                if len(c) != 6:
                    raise SystemExit("%s:%d: a row of the kinds table has %d cells, not 6" % (PAGE, j + 1, len(c)))
                kind, accessors, vtype, _units, row, reads = c
                rows.append((j + 1, code_spans(kind)[0], code_spans(accessors), code_spans(vtype),
                             code_spans(row), code_spans(reads)))
            return rows
    return None


def kinds_program(rows):
    out = ['#include <math.h>', '#include <stdio.h>', '#include <string.h>', '#include <type_traits>',
           '#include "velto_ae_effect_framework.h"', '#include "velto_ae_graphics_utils.h"',
           '#include "velto_ae_kinds.h"', 'static int failures = 0;',
           'static void differ(int line, const char* what, double got, double want)',
           '{ if (fabs(got - want) > 1e-6 * (1 + fabs(want))) { printf("%s:%d: %s reads %.9g, the table says %.9g\\n", '
           '"' + PAGE + '", line, what, got, want); ++failures; } }',
           'int main()', '{', '    const A_long listed[] = {' + ", ".join(r[1] for r in rows) + '};',
           '    for (int i = 0; i < nr_ae_kind_count(); ++i) {', '        bool found = false;',
           '        for (A_long k : listed) found = found || k == nr_ae_kind_at(i);',
           '        if (!found) { printf("' + PAGE + ': the kinds table lacks kind %d, which the framework registers\\n",'
           ' (int)nr_ae_kind_at(i)); ++failures; }', '    }',
           '    for (A_long k : listed) if (nr_ae_kind_of(k)->kind != k) {'
           ' printf("' + PAGE + ': the kinds table has kind %d, which the framework does not know\\n", (int)k);'
           ' ++failures; }']
    for line, kind, accessors, vtype, row, reads in rows:
        if len(row) != 1:
            raise SystemExit("%s:%d: the example row is not one code span" % (PAGE, line))
        if len(vtype) > 1 or (accessors and vtype and reads and len(reads) != len(accessors)):
            raise SystemExit("%s:%d: give one type, and one value for each accessor" % (PAGE, line))
        out += ['    {', '        constexpr int ID = 1;', '#line %d "%s"' % (line, PAGE),
                '        const ns_ae_slider row = %s;' % row[0],
                '        if (row.kind != %s) { printf("%s:%d: the example row is not of its kind\\n"); ++failures; }'
                % (kind, PAGE, line),
                '        PF_ParamDef def;', '        memset(&def, 0, sizeof def);',
                '        nr_ae_kind_of(row.kind)->fill(&def, &row);',
                '        PF_ParamDef* params[NS_AE_MAX_PARAMS] = {};', '        params[ID] = &def;',
                '        (void)params;']
        for k, a in enumerate(accessors):
            if not vtype:
                continue  # a call that needs a host (a checkout): its declaration is compiled below
            out.append('        static_assert(std::is_same_v<std::decay_t<decltype(%s)>, %s>, "%s:%d: %s is not %s");'
                       % (a, vtype[0], PAGE, line, a, vtype[0]))
            if not reads:
                out.append('        (void)(%s);' % a)
            elif vtype[0] == "PF_Pixel":
                out += ['        { const PF_Pixel got = %s; const PF_Pixel want = %s;' % (a, reads[k]),
                        '          if (memcmp(&got, &want, sizeof got)) { printf("%s:%d: %s reads %%d %%d %%d %%d\\n", '
                        'got.alpha, got.red, got.green, got.blue); ++failures; } }' % (PAGE, line, a)]
            else:
                out.append('        differ(%d, "%s", static_cast<double>(%s), %s);' % (line, a, a, reads[k]))
        out.append('    }')
    out += ['    void (*checkout)(PF_InData*, int, double, PF_ParamDef*) = get_param_at_time;', '    (void)checkout;',
            '    if (!failures) printf("%d kinds checked\\n", (int)(sizeof listed / sizeof listed[0]));',
            '    return failures ? 1 : 0;', '}']
    return "\n".join(out) + "\n"


def main():
    global PAGE
    p = argparse.ArgumentParser()
    p.add_argument("page")
    p.add_argument("--cxx", required=True)
    p.add_argument("--cc", required=True)
    p.add_argument("--include", required=True)
    p.add_argument("--framework", required=True)
    p.add_argument("--map", required=True)
    p.add_argument("--flags", default="")
    p.add_argument("--cflags", default="")
    p.add_argument("--linker-flags", default="")
    p.add_argument("--hooks", help="the linker script that names a missing descriptor or filter")
    p.add_argument("--no-undefined", action="store_true", help="link bundles with -Wl,--no-undefined")
    p.add_argument("--host")
    p.add_argument("--validate", action="store_true")
    args = p.parse_args()
    PAGE = os.path.relpath(args.page) if not os.path.isabs(args.page) else args.page
    text = open(args.page).read()
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        found = blocks(text)
        if not found:
            print("%s: no ```c or ```cpp block" % PAGE)
            return 1
        for n, (lang, line, body) in enumerate(found):
            why = compile_block(args, work, n, lang, line, body)
            if why:
                print("%s:%d: the %s block starting here %s" % (PAGE, line, lang, why))
                failures += 1
            else:
                print("%s:%d: %s block compiles" % (PAGE, line, lang))
        table = kinds_table(text)
        if table is not None:
            src = os.path.join(work, "kinds.cpp")
            with open(src, "w") as f:
                f.write(kinds_program(table))
            exe = os.path.join(work, "kinds")
            ok, out = run([args.cxx, "-std=c++20"] + shlex.split(args.flags) + WARNINGS + ["-I", args.include, src,
                          args.framework, "-o", exe] + shlex.split(args.linker_flags), "kinds")
            if ok:
                ok, out = run([exe], "kinds")
            print(out, end="")
            if not ok:
                print("%s: the kinds table does not hold" % PAGE)
                failures += 1
    return 1 if failures else 0


PAGE = ""
if __name__ == "__main__":
    sys.exit(main())
