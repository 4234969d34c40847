#!/usr/bin/env python3
"""Edits one pixel of every tile picture an export writes and checks that make changes the
image in exactly the bytes of that pixel's tile row.

For each ROM: export it (plain), then for each gfx/NAME.png in turn, in a fresh copy of the
export: flip pixel (x, y) of the picture (x and y from the picture's middle) to another gray
with tests/export/png_edit.py (which writes it back as 8-bit RGB, as a paint program
would), run make, and compare the rebuilt image with the original. Right when the bytes that
differ all lie in the row of that pixel's tile (two bytes for 2 bits a pixel, one for 1) and
at least one does. Prints one line per picture that is wrong and a summary per ROM.

    python3 bench/accuracy/tile_edit.py --exporter build/src/export/romsieve-rgbds \\
        [--rgbds DIR] ROM...
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PNG_EDIT = os.path.join(ROOT, "tests", "export", "png_edit.py")
STEM = re.compile(r"^tiles_([0-9A-F]{2})_([0-9A-F]{4})\.png$")


def png_gray(path):
    """Width, height, bits a pixel and the gray levels of a picture romsieve-rgbds wrote."""
    data = open(path, "rb").read()
    pos, idat, width, height, depth = 8, b"", 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth = struct.unpack(">IIB", body[:9])
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    per = 8 // depth
    stride = (width + per - 1) // per
    levels = []
    for y in range(height):
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        levels.append([line[x // per] >> (8 - depth - depth * (x % per)) & ((1 << depth) - 1)
                       for x in range(width)])
    return width, height, depth, levels


def offset_of(bank, address, flat):
    if flat or bank == 0:
        return address
    return bank * 0x4000 + address - 0x4000


def check_picture(export, name, png, rom_bytes, flat, rgbds):
    width, height, depth, levels = png_gray(os.path.join(export, "gfx", png))
    x, y = width // 2, height // 2
    # The tile the pixel lies in must be one of the block's (not a blank one of the last row).
    data_file = png[:-4] + (".1bpp" if depth == 1 else ".2bpp")
    block_bytes = os.path.getsize(os.path.join(export, "gfx", data_file))
    tile_bytes = 8 * depth
    across = min(block_bytes // tile_bytes, 16)
    tile = y // 8 * across + x // 8
    if tile >= block_bytes // tile_bytes:
        x, y = 0, 0
        tile = 0
    top = (1 << depth) - 1
    level = levels[y][x]
    new_level = 0 if level != 0 else top
    gray = new_level * 255 // top
    work = tempfile.mkdtemp(prefix="tile-edit-")
    try:
        copy = os.path.join(work, "out")
        shutil.copytree(export, copy, symlinks=True)
        picture = os.path.join(copy, "gfx", png)
        subprocess.run([sys.executable, PNG_EDIT, picture, picture, str(x), str(y),
                        "%02X%02X%02X" % (gray, gray, gray)], check=True)
        env = dict(os.environ)
        env["PATH"] = rgbds + os.pathsep + env["PATH"]
        made = subprocess.run(["make", "-s", "-C", copy], env=env, capture_output=True,
                              text=True)
        if made.returncode != 0:
            return "make failed: " + (made.stderr.strip().splitlines() or ["?"])[0]
        rebuilt = open(os.path.join(copy, name + ".gb"), "rb").read()
    finally:
        shutil.rmtree(work)
    m = STEM.match(png)
    start = offset_of(int(m.group(1), 16), int(m.group(2), 16), flat)
    row = start + tile * tile_bytes + (y % 8) * depth
    allowed = set(range(row, row + depth))
    differ = [i for i in range(min(len(rebuilt), len(rom_bytes))) if rebuilt[i] != rom_bytes[i]]
    if len(rebuilt) != len(rom_bytes):
        return "the image changed size"
    if not differ:
        return "no byte changed"
    outside = [i for i in differ if i not in allowed]
    if outside:
        return "bytes outside the row changed: %s" % ", ".join("%06X" % i for i in outside[:4])
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--rgbds", help="directory of rgbasm, rgblink, rgbfix and rgbgfx")
    parser.add_argument("roms", nargs="+")
    args = parser.parse_args()
    if args.rgbds:
        rgbds = os.path.abspath(args.rgbds)
    else:
        built = subprocess.run(["bash", os.path.join(ROOT, "scripts", "rgbds.sh"), "build"],
                               check=True, capture_output=True, text=True)
        rgbds = built.stdout.strip().splitlines()[-1]
    total = right = 0
    for rom in args.roms:
        name = os.path.splitext(os.path.basename(rom))[0]
        work = tempfile.mkdtemp(prefix="tile-export-")
        try:
            export = os.path.join(work, "out")
            subprocess.run([os.path.abspath(args.exporter), "-q", "-o", export, rom], check=True)
            gfx = os.path.join(export, "gfx")
            pictures = sorted(p for p in os.listdir(gfx) if p.endswith(".png")) \
                if os.path.isdir(gfx) else []
            rom_bytes = open(rom, "rb").read()
            flat = len(rom_bytes) <= 0x8000
            good = 0
            for png in pictures:
                problem = check_picture(export, name, png, rom_bytes, flat, rgbds)
                if problem:
                    print("%s %s: %s" % (name, png, problem))
                else:
                    good += 1
            total += len(pictures)
            right += good
            print("%s: %d of %d pictures right" % (name, good, len(pictures)))
        finally:
            shutil.rmtree(work)
    print("all: %d of %d pictures right" % (right, total))
    return 0 if right == total else 1


if __name__ == "__main__":
    sys.exit(main())
