#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets of the outside files and of the export.

The real seeds come from the two cartridges of tests/export/fixtures, built with RGBDS:
named.asm (64 KB, four banks) with its symbol file and map, names_data.asm (linked with -t:
32 KB of ROM0 only) with its own; the others are written here by hand, each to reach what
the real files do not (region markers, constants, lines the readers refuse, the blocks of a
code/data log). The input formats are those of fuzz/outside_fuzz_target.cpp and
fuzz/export_fuzz_target.cpp. Inputs already in the corpus directories that this script does
not write (regression inputs) stay.

Usage: scripts/fuzz_seeds.py RGBDS_BIN_DIR     (bash scripts/rgbds.sh build prints it)
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "export", "fixtures")
OUTSIDE = os.path.join(ROOT, "fuzz", "outside-corpus")
EXPORT = os.path.join(ROOT, "fuzz", "export-corpus")

# fuzz/outside_fuzz_target.cpp: bits 0-1 the reader, bits 2-3 the image size.
SYM, MAP, CDL, ALL = 0, 1, 2, 3
SIZE_512, SIZE_32K, SIZE_64K, SIZE_160K = 0 << 2, 1 << 2, 2 << 2, 3 << 2
# fuzz/export_fuzz_target.cpp: bit 0 detailed, bit 1 four banks, bits 2-3 the option.
DETAILED, BANKED = 1, 2
AS_SYM, AS_MAP, AS_CDL = 0 << 2, 1 << 2, 2 << 2

# Every kind of line a symbol file may hold, and the lines the reader skips.
HAND_SYMBOLS = (
    "; a symbol file by hand\r\n"
    "00:0000 .orphan\r\n"
    "\r\n"
    "00:0100 Entry ; the entry point\r\n"
    "00:0150 Main\n"
    "00:0153 .loop\n"
    "00:0158 Main.done\n"
    "00:0160 .code:0010\n"
    "00:0170 .DATA:20\n"
    "01:4000 .text:0008\n"
    "01:4008 .image:0100\n"
    "00:4000 SecondHalf\n"
    "02:7FFF LastByte\n"
    "00:C000 wVar.part\n"
    "00:FF80 hSpeed\n"
    "00:FF40 rLCDC\n"
    "00:D000 ld\n"
    "00:D001 Ret.ret\n"
    "00:D002 2nd-value\n"
    "00:D003 wVar.part\n"
    "00:0180 Main\n"
    "12 SHORT\n"
    "1234 WORD\n"
    "12345678 LONG\n"
    ".stray 00:0000\n"
    "0:0 .again\n"
    "00:0200\n"
    "00:0201 two names\n"
    "00:0202 .code:0\n"
    "01:0000 WrongBank\n"
    "7F:4000 FarAway\n"
    "12345:0000 TooWide\n"
    "00:12345 TooLong\n"
    "xyz NotHex\n"
)

# A map with every kind of line the reader takes, in RAM banks as well.
HAND_MAP = (
    "SUMMARY:\n"
    "\tROM0: 20 bytes used / 16364 free\n"
    "\n"
    "ROM0 bank #0:\n"
    "\tSECTION: $0000-$0007 ($0008 bytes) [\"rst \\\"vectors\\\"\"]\n"
    "\t         $0000 = Rst0\n"
    "\t; Next union\n"
    "\t         $0004 = Rst0.half\n"
    "\tSECTION: $0100 ($0000 bytes) [\"empty\"]\n"
    "\tEMPTY: $0008-$00ff ($00f8 bytes)\n"
    "\tSECTION: $0100-$0100 ($0001 byte) [\"one\\tbyte\"]\n"
    "\t; Next fragment\n"
    "\tEMPTY: $0101-$3fff ($3eff bytes)\n"
    "\tTOTAL EMPTY: $3ff7 bytes\n"
    "\n"
    "ROMX bank #1:\n"
    "\tEMPTY\n"
    "\n"
    "ROMX bank #3:\n"
    "\tSECTION: $4000-$400f ($0010 bytes) [\"far\"]\n"
    "\t         $4000 = Far\n"
    "\tEMPTY: $4010-$7fff ($3ff0 bytes)\n"
    "\tSLACK: $0001 byte\n"
    "\n"
    "VRAM bank #0:\n"
    "\tSECTION: $8000-$87ff ($0800 bytes) [\"tiles\"]\n"
    "\t         $8000 = vTiles\n"
    "SRAM bank #2:\n"
    "\tSECTION: $a000-$a0ff ($0100 bytes) [\"save\"]\n"
    "WRAMX bank #7:\n"
    "\tSECTION: $d000-$d001 ($0002 bytes) [\"high\"]\n"
    "\t         $d000 = wHigh\n"
    "OAM bank #0:\n"
    "\tSECTION: $fe00-$fe9f ($00a0 bytes) [\"sprites\"]\n"
    "HRAM bank #0:\n"
    "\tSECTION: $ff80-$ff81 ($0002 bytes) [\"fast\"]\n"
    "\t         $ff80 = hFast\n"
)


def leb_string(text):
    data = text.encode("ascii")
    assert len(data) < 0x80
    return bytes([len(data)]) + data


def code_data_log(rom_flags, sub_version=False, platform="GB", blocks=None):
    """A BIZHAWK-CDL-2 log: the ROM block rom_flags, then the other blocks given."""
    if blocks is None:
        blocks = [("WRAM", bytes(16)), ("HRAM", bytes([4]) * 8)]
    blocks = [("ROM", rom_flags)] + blocks
    out = leb_string("BIZHAWK-CDL-2") + leb_string(platform.ljust(15))
    if sub_version:
        out += struct.pack("<I", 0)
    out += struct.pack("<I", len(blocks))
    for name, data in blocks:
        out += leb_string(name) + struct.pack("<I", len(data)) + data
    return out


def logged_flags(size, runs, data_at):
    """Flags of an image of size bytes: runs are (offset, instruction length) pairs."""
    flags = bytearray(size)
    for offset, length in runs:
        flags[offset] |= 0x01
        for k in range(1, length):
            flags[offset + k] |= 0x02
    for offset, length in data_at:
        for k in range(length):
            flags[offset + k] |= 0x04
    return bytes(flags)


def build(bin_dir, work, source, name, flat):
    rgbasm, rgblink, rgbfix = (os.path.join(bin_dir, p) for p in ("rgbasm", "rgblink", "rgbfix"))
    obj = os.path.join(work, name + ".o")
    subprocess.run([rgbasm, "-o", obj, os.path.join(FIXTURES, source)], check=True)
    base = os.path.join(work, name)
    subprocess.run([rgblink] + (["-t"] if flat else []) +
                   ["-n", base + ".sym", "-m", base + ".map", "-o", base + ".gb", obj], check=True)
    subprocess.run([rgbfix, "-v", "-p", "0"] + ([] if flat else ["-m", "1"]) + [base + ".gb"],
                   check=True)

    def read(ext):
        with open(base + ext, "rb") as f:
            return f.read()
    return read(".gb"), read(".sym"), read(".map")


def export_input(mode, image_part, file_bytes):
    return bytes([mode]) + struct.pack("<H", len(image_part)) + image_part + file_bytes


def quarters(image, piece):
    """The first piece bytes of each of the four banks of a 64 KB image."""
    assert len(image) == 0x10000
    parts = [image[b * 0x4000:b * 0x4000 + piece] for b in range(4)]
    # The rest of every bank is the padding rgbfix -p 0 wrote.
    for b in range(4):
        assert image[b * 0x4000 + piece:(b + 1) * 0x4000] == bytes(0x4000 - piece)
    return b"".join(parts)


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bin_dir = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        named_gb, named_sym, named_map = build(bin_dir, work, "named.asm", "named", False)
        data_gb, data_sym, data_map = build(bin_dir, work, "names_data.asm", "data", True)
    hand_sym = HAND_SYMBOLS.encode("ascii")
    hand_map = HAND_MAP.encode("ascii")

    # The readers of outside files.
    write(OUTSIDE, "sym-named", bytes([SYM | SIZE_64K]) + named_sym)
    write(OUTSIDE, "sym-data-flat", bytes([SYM | SIZE_32K]) + data_sym)
    write(OUTSIDE, "sym-by-hand", bytes([SYM | SIZE_64K]) + hand_sym)
    write(OUTSIDE, "sym-by-hand-small", bytes([SYM | SIZE_512]) + hand_sym)
    write(OUTSIDE, "map-named", bytes([MAP | SIZE_64K]) + named_map)
    write(OUTSIDE, "map-data-flat", bytes([MAP | SIZE_32K]) + data_map)
    write(OUTSIDE, "map-by-hand", bytes([MAP | SIZE_160K]) + hand_map)
    write(OUTSIDE, "map-named-small-image", bytes([MAP | SIZE_512]) + named_map)
    small_log = logged_flags(0x200, [(0x100, 1), (0x101, 3), (0x150, 3)], [(0x1F0, 8)])
    write(OUTSIDE, "cdl-small", bytes([CDL | SIZE_512]) + code_data_log(small_log))
    write(OUTSIDE, "cdl-sub-version",
          bytes([CDL | SIZE_512]) + code_data_log(small_log, sub_version=True))
    write(OUTSIDE, "cdl-other-platform",
          bytes([CDL | SIZE_512]) + code_data_log(small_log, platform="NES"))
    write(OUTSIDE, "cdl-pc-engine",
          bytes([CDL | SIZE_512]) + leb_string("BIZHAWK-CDL-1") + leb_string("PCE".ljust(15)))
    write(OUTSIDE, "all-named-sym", bytes([ALL | SIZE_64K]) + named_sym)

    # The whole export: the named cartridge in four quarters of 512 bytes (all it holds but
    # padding), names_data's first 512 bytes as a flat image.
    named_part = quarters(named_gb, 0x200)
    data_part = data_gb[:0x200]
    assert data_gb[0x200:] == bytes(len(data_gb) - 0x200)
    data_log = logged_flags(0x200, [(0x100, 1), (0x101, 3), (0x150, 2), (0x152, 2), (0x154, 3)],
                            [])
    write(EXPORT, "named-sym", export_input(BANKED | AS_SYM, named_part, named_sym))
    write(EXPORT, "named-sym-detailed",
          export_input(BANKED | AS_SYM | DETAILED, named_part, named_sym))
    write(EXPORT, "named-map", export_input(BANKED | AS_MAP, named_part, named_map))
    write(EXPORT, "named-by-hand-sym", export_input(BANKED | AS_SYM, named_part, hand_sym))
    write(EXPORT, "data-sym", export_input(AS_SYM, data_part, data_sym))
    write(EXPORT, "data-map", export_input(AS_MAP, data_part, data_map))
    write(EXPORT, "data-cdl", export_input(AS_CDL, data_part, code_data_log(data_log)))


if __name__ == "__main__":
    main()
