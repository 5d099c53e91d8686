#!/usr/bin/env python3
"""Checks that every project source is compiled with -ffp-contract=off as its
last word on contraction, so no float expression is fused into a multiply-add
(the one exception: the graphics unit's deliberately fused test build).

usage: check_fp_contract.py compile_commands.json SOURCE_DIR BINARY_DIR
"""
import json
import os
import shlex
import sys

FUSED_TARGET = "velto_graphics_fused.dir"


def main():
    commands, source, binary = sys.argv[1], os.path.realpath(sys.argv[2]), os.path.realpath(sys.argv[3])
    try:
        with open(commands) as f:
            entries = json.load(f)
    except OSError as e:
        print(f"{commands}: {e.strerror} (the build must export its compile commands)")
        return 1
    checked = fused = 0
    bad = []
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not path.startswith(source + os.sep) or path.startswith(binary + os.sep):
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        contract = [a.split("=", 1)[1] for a in args if a.startswith("-ffp-contract=")]
        last = contract[-1] if contract else "(compiler default)"
        output = args[args.index("-o") + 1] if "-o" in args else ""
        if FUSED_TARGET in output:
            fused += 1
            if last != "fast":
                bad.append(f"{path} ({output}): the fused test build has -ffp-contract={last}")
            continue
        checked += 1
        if last != "off":
            bad.append(f"{path} ({output}): -ffp-contract={last}")
    if checked == 0:
        print(f"{commands}: no project source found")
        return 1
    for b in bad:
        print(b)
    if bad:
        return 1
    print(f"{checked} project compilations have -ffp-contract=off; {fused} fused test compilations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
