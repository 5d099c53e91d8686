#!/usr/bin/env python3
"""Puts PNG pictures side by side into one PNG, for before/after views.

Each picture is laid over a grey checkerboard so its transparency shows,
with a small gap between pictures. Reads 8-bit grey, grey+alpha, RGB and
RGBA PNGs (not interlaced, no palette), which covers examples/sample.png
and everything velto-host writes. Python 3 standard library only.

Usage: examples/side_by_side.py OUTPUT INPUT...
"""
import struct
import sys
import zlib

GAP = 8
CHECK = 8
LIGHT, DARK = 204, 153
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def fail(message):
    sys.stderr.write("side_by_side.py: " + message + "\n")
    sys.exit(1)


def read_png(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e.strerror))
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is not a PNG file" % path)
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        fail("%s has no header chunk" % path)
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        fail("%s: only 8-bit grey, RGB or RGBA without interlacing is read "
             "(depth %d, colour type %d, interlace %d)" % (path, depth, colour, interlace))
    n = CHANNELS[colour]
    raw = zlib.decompress(b"".join(idat))
    stride = width * n
    rows, prev = [], bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
            elif kind != 0:
                fail("%s: unknown row filter %d" % (path, kind))
        rows.append([rgba(line[x * n:(x + 1) * n], colour) for x in range(width)])
        prev = line
    return width, height, rows


def rgba(sample, colour):
    if colour == 0:
        return (sample[0],) * 3 + (255,)
    if colour == 4:
        return (sample[0],) * 3 + (sample[1],)
    if colour == 2:
        return tuple(sample) + (255,)
    return tuple(sample)


def over_checker(p, x, y):
    back = LIGHT if ((x // CHECK) + (y // CHECK)) % 2 == 0 else DARK
    a = p[3]
    return tuple((c * a + back * (255 - a) + 127) // 255 for c in p[:3])


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) < 3:
        fail("usage: side_by_side.py OUTPUT INPUT...")
    pictures = [read_png(p) for p in sys.argv[2:]]
    height = max(h for _, h, _ in pictures)
    width = sum(w for w, _, _ in pictures) + GAP * (len(pictures) - 1)
    white = (255, 255, 255)
    rows = [[white] * width for _ in range(height)]
    left = 0
    for w, h, picture in pictures:
        for y in range(h):
            for x in range(w):
                rows[y][left + x] = over_checker(picture[y][x], x, y)
        left += w + GAP
    write_png(sys.argv[1], width, height, rows)


if __name__ == "__main__":
    main()
