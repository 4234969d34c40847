#!/usr/bin/env python3
"""Sets one pixel of a PNG of 1- or 2-bit gray (as romsieve-rgbds writes its tiles) and writes the
picture again as 8-bit RGB, the way a paint program saves it: png_edit.py IN OUT X Y RRGGBB.
Standard library only."""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    src, dst, x0, y0, colour = sys.argv[1:6]
    data = open(src, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth not in (1, 2) or ctype != 0 or interlace != 0:
                raise SystemExit("%s: not a 1- or 2-bit gray image" % src)
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    per = 8 // depth  # pixels a byte
    stride = (width + per - 1) // per
    rows = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        if line[0] != 0:
            raise SystemExit("%s: a filter other than none" % src)
        row = []
        for x in range(width):
            level = line[1 + x // per] >> (8 - depth - depth * (x % per)) & ((1 << depth) - 1)
            row.append(bytes([level * 255 // ((1 << depth) - 1)] * 3))
        rows.append(row)
    rows[int(y0)][int(x0)] = bytes.fromhex(colour)
    out = b"".join(b"\0" + b"".join(r) for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(out)) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)


main()
