#!/usr/bin/env python3
"""Writes an MBC5 image whose every bank is reached and holds one straight run of code, to
measure the exporter where its records, not the image, take the memory.

    python3 bench/code_image.py SIZE_MIB loads|calls OUT

Bank 0 selects each bank in turn and calls 4000H. loads: `ld hl, nn; inc a` repeated;
calls: every instruction a call of the next, so that every instruction has a label. Each
bank ends in ret.
"""
import sys


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("1", "8") or sys.argv[2] not in ("loads", "calls"):
        sys.exit("usage: code_image.py 1|8 loads|calls OUT")
    size = int(sys.argv[1]) << 20
    mode = sys.argv[2]
    image = bytearray(size)
    banks = size // 0x4000
    image[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])
    image[0x147] = 0x19                                 # MBC5
    image[0x148] = {1 << 20: 0x05, 8 << 20: 0x08}[size]
    pc = 0x150
    for n in range(1, banks):
        # ld a, n; ld [2000H], a; ld a, n >> 8; ld [3000H], a; call 4000H
        code = [0x3E, n & 0xFF, 0xEA, 0x00, 0x20, 0x3E, n >> 8, 0xEA, 0x00, 0x30, 0xCD, 0x00, 0x40]
        image[pc:pc + len(code)] = bytes(code)
        pc += len(code)
    image[pc:pc + 3] = bytes([0xC3, 0x50, 0x01])      # jp 0150H
    for n in range(1, banks):
        base = n * 0x4000
        o = 0
        while o + 3 < 0x4000 - 4:
            if mode == "calls":
                target = 0x4000 + o + 3
                image[base + o:base + o + 3] = bytes([0xCD, target & 0xFF, target >> 8])
                o += 3
            else:
                image[base + o:base + o + 4] = bytes([0x21, o & 0xFF, 0xC0 | (o >> 8 & 0x0F), 0x3C])
                o += 4
        image[base + o] = 0xC9
    with open(sys.argv[3], "wb") as out:
        out.write(image)


if __name__ == "__main__":
    main()
