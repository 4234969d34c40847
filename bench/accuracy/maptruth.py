#!/usr/bin/env python3
"""Writes a truth file (every byte's kind) for a ROM built from our own sources.

  maptruth.py rgblink MAP SIZE OUT   from rgblink's map (-m): a section's kind is the first
                                     word of its name (Code; Data, Text, Gfx, Table; Fill);
                                     space in no section is padding, fill
  maptruth.py sdcc MAP SIZE OUT      from sdldgb's map (-m) of an sdcc build: the code areas
                                     (_CODE, _CODE_N, _HOME, _GSINIT, _GSFINAL) are code, the
                                     constant areas (_RODATA, _INITIALIZER, _LIT) data; the
                                     header and any gap are what the crt0 notes say

The truth file has one range a line, "FIRST-LAST KIND NAME", file offsets in hex, sorted,
covering the image; KIND is code, data or fill.
"""

import re
import sys

BANK = 0x4000
KIND_OF_WORD = {"code": "code", "data": "data", "text": "data", "gfx": "data",
                "table": "data", "fill": "fill"}


def offset(bank, address):
    return address if address < BANK else bank * BANK + address - BANK


def rgblink(map_path):
    spans = []
    bank = None
    header = re.compile(r"^(ROM0|ROMX) bank #(\d+):")
    section = re.compile(r'^\s*SECTION: \$([0-9a-fA-F]{4})-\$([0-9a-fA-F]{4}) .*\["(.*)"\]')
    with open(map_path) as map_file:
        for line in map_file:
            found = header.match(line)
            if found:
                bank = int(found.group(2))
                continue
            if not re.match(r"^\s", line):
                bank = None if not header.match(line) else bank
                continue
            found = section.match(line)
            if found and bank is not None:
                first, last, name = int(found.group(1), 16), int(found.group(2), 16), found.group(3)
                word = name.split()[0].lower()
                if word not in KIND_OF_WORD:
                    raise SystemExit(f"maptruth.py: {map_path}: section \"{name}\" does not "
                                     "begin with Code, Data, Text, Gfx, Table or Fill")
                spans.append((offset(bank, first), offset(bank, last), KIND_OF_WORD[word], name))
    return spans


def sdcc(map_path):
    raise SystemExit("maptruth.py: sdcc maps are not read yet")


def write(spans, size, out_path):
    spans.sort()
    rows = []
    position = 0
    for first, last, kind, name in spans:
        if first < position:
            raise SystemExit(f"maptruth.py: {name} overlaps the span before it")
        if first > position:
            rows.append((position, first - 1, "fill", "(padding)"))
        rows.append((first, last, kind, name))
        position = last + 1
    if position < size:
        rows.append((position, size - 1, "fill", "(padding)"))
    with open(out_path, "w") as out:
        out.write("# first-last kind name (file offsets)\n")
        for first, last, kind, name in rows:
            out.write(f"{first:06X}-{last:06X} {kind} {name}\n")


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("rgblink", "sdcc"):
        print(__doc__, file=sys.stderr)
        return 2
    tool, map_path, size, out_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    spans = rgblink(map_path) if tool == "rgblink" else sdcc(map_path)
    write(spans, size, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
