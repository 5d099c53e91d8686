#!/usr/bin/env python3
"""Draws examples/sample.png, the picture the example renders start from.

320 x 200, 8-bit RGBA: a sky-to-sunset gradient, a sun, hills, a few
shapes in clear colours, a grey ramp along the bottom and an alpha fade
at the right edge, so every effect has colours, greys, edges and
transparency to work on. Python 3 standard library only; the output is
the same byte for byte on every run.

Usage: examples/make_sample.py [OUTPUT]   (default: examples/sample.png)
"""
import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 320, 200
RAMP_TOP = 176  # the grey ramp fills the rows below this
FADE_LEFT = 288  # alpha falls to 0 from here to the right edge


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def sky(x, y):
    # Deep blue at the top to a warm orange near the horizon, with a slight
    # sideways shift so the gradient is not flat.
    t = min(1.0, y / 120.0)
    top, horizon = (30, 60, 150), (250, 160, 90)
    c = mix(top, horizon, t * t)
    return mix(c, (255, 120, 140), 0.25 * x / WIDTH)


def inside_hill(x, y, base, amplitude, period, phase):
    return y > base - amplitude * math.sin(2 * math.pi * x / period + phase)


def pixel(x, y):
    if y >= RAMP_TOP:
        # Sixteen grey steps, black to white, with a thin line above.
        if y == RAMP_TOP:
            return (20, 20, 20, 255)
        g = min(255, (x * 16 // WIDTH) * 17)
        return (g, g, g, 255)

    rgb = sky(x, y)

    # The sun with a soft edge.
    d = math.hypot(x - 230, y - 70)
    if d < 34:
        rgb = mix(rgb, (255, 235, 120), min(1.0, (34 - d) / 4))

    # Two rolling hills, the far one bluish, the near one green.
    if inside_hill(x, y, 128, 10, 170, 0.6):
        rgb = mix((70, 110, 130), (40, 80, 100), (y - 110) / 70)
    if inside_hill(x, y, 150, 14, 230, 2.0):
        rgb = mix((60, 150, 60), (20, 80, 30), max(0.0, (y - 130) / 46))

    # A red square, a cyan triangle and a magenta ring.
    if 26 <= x < 74 and 30 <= y < 78:
        rgb = (220, 40, 40)
    if 96 <= y < 150 and abs(x - 120) <= (y - 96) * 0.55:
        rgb = (40, 200, 210)
    r = math.hypot(x - 170, y - 120)
    if 14 <= r < 22:
        rgb = (200, 50, 190)

    alpha = 255
    if x >= FADE_LEFT:
        alpha = round(255 * (WIDTH - 1 - x) / (WIDTH - 1 - FADE_LEFT))
    return rgb + (alpha,)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.png")
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            row.extend(pixel(x, y))
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(WIDTH, HEIGHT, rows))
    print(out)


if __name__ == "__main__":
    main()
