#!/usr/bin/env python3
"""Writes a truth file (every byte's kind) for a ROM built from our own sources.

  maptruth.py rgblink MAP SIZE OUT   from rgblink's map (-m): a section's kind is the first
                                     word of its name (Code; Data, Text, Gfx, Table; Fill);
                                     inside a section, a label whose last part begins
                                     truth_KIND_ (a local label .truth_data_args, say)
                                     makes the bytes from its address on of that kind, up
                                     to the next such label or the section's end (the
                                     inline arguments behind a call); space in no section
                                     is padding, fill
  maptruth.py sdcc DIR SIZE OUT      from the listings of an sdcc build that the linker
                                     updated with final addresses (DIR/*.rst, sdldgb -u):
                                     bytes of a .db, .dw, .ds, .ascii line are data, those of
                                     an instruction code; bytes in no listing are fill

The truth file has one range a line, "FIRST-LAST KIND NAME", file offsets in hex, sorted,
covering the image; KIND is code, data or fill.
"""

import os
import re
import sys

BANK = 0x4000
KIND_OF_WORD = {"code": "code", "data": "data", "text": "data", "gfx": "data",
                "table": "data", "fill": "fill"}


def offset(bank, address):
    return address if address < BANK else bank * BANK + address - BANK


MARKER = re.compile(r"(?:^|\.)truth_([a-z]+)_\w*$")


def rgblink(map_path):
    spans = []
    bank = None
    current = None  # (bank, first, last, name, [(address, kind)]) of the section read now
    header = re.compile(r"^(ROM0|ROMX) bank #(\d+):")
    section = re.compile(r'^\s*SECTION: \$([0-9a-fA-F]{4})-\$([0-9a-fA-F]{4}) .*\["(.*)"\]')
    symbol = re.compile(r"^\s*\$([0-9a-fA-F]{4}) = (\S+)$")

    def close():
        """The spans of the section read: its kind, changed at each marker label in it."""
        if current is None:
            return
        sbank, first, last, name, marks = current
        for i, (address, kind) in enumerate(marks):
            end = marks[i + 1][0] - 1 if i + 1 < len(marks) else last
            if end >= address:
                spans.append((offset(sbank, address), offset(sbank, end), kind, name))

    with open(map_path) as map_file:
        for line in map_file:
            found = header.match(line)
            if found:
                close()
                current = None
                bank = int(found.group(2))
                continue
            if not re.match(r"^\s", line):
                close()
                current = None
                bank = None
                continue
            found = section.match(line)
            if found:
                close()
                current = None
                if bank is None:
                    continue
                first, last, name = int(found.group(1), 16), int(found.group(2), 16), found.group(3)
                word = name.split()[0].lower()
                if word not in KIND_OF_WORD:
                    raise SystemExit(f"maptruth.py: {map_path}: section \"{name}\" does not "
                                     "begin with Code, Data, Text, Gfx, Table or Fill")
                current = (bank, first, last, name, [(first, KIND_OF_WORD[word])])
                continue
            found = symbol.match(line)
            if found and current is not None:
                marker = MARKER.search(found.group(2))
                if not marker:
                    continue
                address, word = int(found.group(1), 16), marker.group(1)
                if word not in KIND_OF_WORD or not current[1] <= address <= current[2] + 1:
                    raise SystemExit(f"maptruth.py: {map_path}: {found.group(2)}: not a kind "
                                     f"marker inside section \"{current[3]}\"")
                marks = current[4]
                marks[:] = [m for m in marks if m[0] < address] + [(address, KIND_OF_WORD[word])]
            elif not line.strip().startswith("$") and not section.match(line):
                close()
                current = None
    close()
    return merge(spans)


DATA_DIRECTIVES = {".db", ".dw", ".ds", ".ascii", ".asciz", ".str", ".strz", ".byte",
                   ".word", ".blkb", ".rmb", ".fcb"}


def sdcc(listing_dir):
    """Spans from the linker-updated listings (.rst) of every module: a line's bytes are data
    when its directive is .db, .dw, .ascii and the like, code when it is an instruction."""
    spans = []
    names = sorted(f for f in os.listdir(listing_dir) if f.endswith(".rst"))
    if not names:
        raise SystemExit(f"maptruth.py: {listing_dir}: no .rst listings")
    for name in names:
        module = name[:-4]
        address = None
        kind = None
        with open(os.path.join(listing_dir, name)) as listing:
            for line in listing:
                line = line.rstrip("\n")
                field = line[6:12].strip()
                data = line[13:34].split()
                rest = re.match(r"^\s*(\d+)\s(.*)$", line[34:])
                if field:
                    address = int(field, 16)
                    if rest:
                        source = rest.group(2).split()
                        directive = source[0].lower() if source else ""
                        kind = "data" if directive in DATA_DIRECTIVES else "code"
                        # Room kept in ROM (the cartridge header) lists no bytes.
                        if directive == ".ds" and not data and len(source) > 1:
                            count = int(source[1].lstrip("#"), 0)
                            bank, where = address >> 16, address & 0xFFFF
                            if where < 0x8000 and count > 0:
                                first = offset(bank, where)
                                spans.append((first, first + count - 1, "data", module))
                elif not data or address is None:
                    continue
                if not data or not all(re.fullmatch(r"[0-9A-F]{2}", b) for b in data):
                    continue
                bank, where = address >> 16, address & 0xFFFF
                if where < 0x8000:
                    first = offset(bank, where)
                    spans.append((first, first + len(data) - 1, kind, module))
                address += len(data)
    return merge(spans)


def merge(spans):
    """Neighbouring spans of one kind and one module as one."""
    spans.sort()
    merged = []
    for span in spans:
        if merged and merged[-1][1] + 1 == span[0] and merged[-1][2:] == span[2:]:
            merged[-1] = (merged[-1][0], span[1]) + span[2:]
        else:
            merged.append(span)
    return merged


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
