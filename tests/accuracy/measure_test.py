#!/usr/bin/env python3
"""The accuracy harness's own reading of exported sources, traces and truth files, checked
on a worked example: a hand-written bank file over a 64-byte image, with every figure
counted by hand; and the truth file written from a hand-written linker map."""

import os
import sys
import tempfile
import unittest

# The harness is imported from the source tree, which a test leaves as it found it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "bench", "accuracy"))
import maptruth  # noqa: E402
import measure  # noqa: E402

# 0000 ld a,1 / 0002 jp 0008 / 0005 "AB",0 / 0008 nop / 0009 four FFH of fill /
# 000D rst 38H / 000E C9H as data / 000F a ret copied to HRAM / 0010 inc a / zeros to 003F.
IMAGE = bytes([0x3E, 0x01, 0xC3, 0x08, 0x00, 0x41, 0x42, 0x00,
               0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0xC9,
               0x3C]) + bytes(47)

SOURCE = """\
; bank_000.asm: a worked example
SECTION "x", ROM0[$0000]

Start:
\tld a, $01\t\t\t; 0000 3E01 RST_00
\tjp L0008\t\t\t; 0002 C30800
\tdb "AB", 0\t\t\t; 0005 "AB."
L0008:
\tnop\t\t\t\t; 0008 00
\tds 4, $FF\t\t\t; 0009
\trst $38\t\t\t; 000D FF
\tdb $C9\t\t\t\t; 000E "."
LOAD "ram", HRAM
hCode:
\tret\t\t\t\t; 000F C9
ENDL
; 0020 3E01 a comment, not a line of the image
Label: inc a\t\t\t; 0010 3C
\tnop\t\t\t\t; 0030 00
"""

# Executed starts: 0001 lies in the traced instruction at 0000 (the program overlaps its own
# code); 0004 in the jp shown at 0002, which the trace never starts (misaligned); 0006 in
# the string (executed in data).
TRACE = "# worked example\n00:0000\n00:0001\n00:0004\n00:0006\n00:0008\n00:000D\n"
READ = "00:0005-0007\n00:000E-000F\n"
# Run from a copy in RAM: the ret at 000F (shown as one) and the byte after it (not a start).
COPY = "00:000F\n00:0011\n"
TRUTH = """\
# first-last kind name
000000-000004 code
000005-000007 data
000008-000008 code
000009-00000C fill
00000D-00000D code
00000E-00000F data
000010-00003F fill
"""


class WorkedExample(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name
        files = {"bank_000.asm": SOURCE, "t.exec": TRACE, "t.data": READ, "t.truth": TRUTH,
                 "t.copy": COPY}
        for name, text in files.items():
            with open(os.path.join(self.dir, name), "w") as out:
                out.write(text)
        self.shown = measure.read_sources(self.dir, len(IMAGE))
        self.starts, self.copied, self.read = measure.read_trace(os.path.join(self.dir, "t"),
                                                                 len(IMAGE))

    def tearDown(self):
        self.scratch.cleanup()

    def test_bytes_shown(self):
        kinds = "".join(".ID"[k] for k in self.shown.kind[:0x12])
        starts = "".join("S" if s else "." for s in self.shown.start[:0x12])
        self.assertEqual(kinds, "IIIIIDDDIDDDDIDII.")
        self.assertEqual(starts, "S.S.....S....S.SS.")
        self.assertEqual(self.shown.kind[0x20], 0)
        self.assertEqual((self.shown.kind[0x30], self.shown.start[0x30]), (1, 1))

    def test_trace_figures(self):
        places = {}
        figures = measure.measure(self.shown, IMAGE, self.starts, self.copied, self.read, None,
                                  places)
        # The byte read as data at 000F is shown as an instruction, so is the nop at 0030 in
        # the zeros.
        self.assertEqual(places, {"exec_in_data": [6], "misaligned": [4], "overlap": [1],
                                  "false_read": [0x0F], "fill_as_code": [0x30]})
        self.assertAlmostEqual(figures["recall"], 50.0)
        self.assertEqual(figures["exec_in_data"], 1)
        self.assertEqual(figures["misaligned"], 1)
        self.assertEqual(figures["overlap"], 1)
        self.assertAlmostEqual(figures["false_read"], 20.0)
        self.assertAlmostEqual(figures["copy_recall"], 50.0)
        # Fill without a truth file: the 47 zeros from 0011; the nop at 0030 is shown there.
        self.assertEqual((figures["fill"], figures["fill_as_code"]), (47, 1))

    def test_truth_figures(self):
        truth = measure.read_truth(os.path.join(self.dir, "t.truth"), len(IMAGE))
        figures = measure.measure(self.shown, IMAGE, self.starts, self.copied, self.read, truth)
        self.assertAlmostEqual(figures["false_code"], 20.0)
        self.assertAlmostEqual(figures["code_as_data"], 0.0)
        self.assertEqual((figures["fill"], figures["fill_as_code"]), (52, 2))


class Pieces(unittest.TestCase):
    def test_offsets(self):
        cases = [(0, 0x0150, 0x0150), (1, 0x4000, 0x4000), (0, 0x4000, 0x4000),
                 (3, 0x4123, 0xC123), (2, 0x0100, 0x8100)]
        for bank, address, offset in cases:
            self.assertEqual(measure.offset_of(bank, address), offset, (bank, address))

    def test_data_lengths(self):
        cases = [("db", '"AB", 0', 3), ("db", r'"a\"b"', 3), ("db", '"a;b", $01', 4),
                 ("dw", "$1234, L0000", 4), ("ds", "4, $FF", 4), ("ds", "$10", 16),
                 ("db", "$01, $02", 2)]
        for directive, arguments, length in cases:
            self.assertEqual(measure.data_length(directive, arguments), length, arguments)

    def test_ranges(self):
        self.assertEqual(measure.ranges([1, 2, 3, 7, 9, 10]), ["000001-000003", "000007",
                                                               "000009-00000A"])
        self.assertEqual(measure.ranges([]), [])

    def test_summary_weights(self):
        # Recall weighted by executed starts: (1 of 2 + 6 of 6) / 8 = 87.5 %; false_read by
        # bytes read: (10 % of 10 + 0 of 30) / 40 = 2.5 %; a test ROM (no toolchain) stays out.
        rows = [{"rom": "A", "toolchain": "T"}, {"rom": "B", "toolchain": "T"},
                {"rom": "C", "toolchain": "-"}]
        base = {"exec_in_data": 1, "misaligned": 1, "fill_as_code": 2}
        results = [("A", "plain", dict(base, starts=2, recall=50.0, read=10, false_read=10.0)),
                   ("B", "plain", dict(base, starts=6, recall=100.0, read=30, false_read=0.0)),
                   ("C", "plain", dict(base, starts=9, recall=0.0, read=5, false_read=100.0))]
        summary = measure.summarise(rows, results)
        self.assertEqual([(group, mode) for group, mode, _ in summary],
                         [("T", "plain"), ("all", "plain")])
        figures = summary[0][2]
        self.assertAlmostEqual(figures["recall"], 87.5)
        self.assertAlmostEqual(figures["false_read"], 2.5)
        self.assertEqual((figures["roms"], figures["starts"], figures["read"]), (2, 8, 40))
        self.assertEqual((figures["exec_in_data"], figures["misaligned"],
                          figures["fill_as_code"]), (2, 2, 4))

    def test_pairs(self):
        cases = [({"recall": 90.0}, {"recall": 90.0}, "recall", "90.00"),
                 ({"recall": 90.0}, {"recall": 95.0}, "recall", "90.00 → 95.00"),
                 ({"recall": 95.0}, {"recall": 90.0}, "recall", "95.00 → 90.00 !"),
                 ({"misaligned": 0}, {"misaligned": 2}, "misaligned", "0 → 2 !"),
                 ({"misaligned": 2}, {"misaligned": 0}, "misaligned", "2 → 0"),
                 ({}, {"false_read": 1.0}, "false_read", "– → 1.00"),
                 ({}, {}, "false_read", "")]
        for old, new, figure, shown in cases:
            self.assertEqual(measure.pair(old, new, figure), shown, (old, new))

    def test_thresholds(self):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False) as table:
            table.write("# comment\nrom\tmode\tfigure\tguard\ttarget\n"
                        "X\tplain\trecall\t50\t99.5\nX\tplain\tmisaligned\t1\t0\n"
                        "X\tplain\tfalse_code\t-\t1\n")
        try:
            figures = {"recall": 50.0, "misaligned": 1, "false_code": 30.0}
            self.assertEqual(measure.check(figures, table.name, "X", "plain", False), [])
            failures = measure.check(figures, table.name, "X", "plain", True)
            self.assertEqual(len(failures), 3)
            worse = {"recall": 49.99, "misaligned": 2, "false_code": 0.0}
            self.assertEqual(len(measure.check(worse, table.name, "X", "plain", False)), 2)
            self.assertEqual(len(measure.check(figures, table.name, "Y", "plain", False)), 1)
        finally:
            os.unlink(table.name)


# An rgblink map of two banks: a code section with inline arguments behind a call (marked by
# local labels), a gap, a text section, a bank-1 section whose end label lies just past it,
# and a RAM section (no bytes of the image).
MAP = """\
SUMMARY:
\tROM0: 14 bytes used / 16370 free

ROM0 bank #0:
\tSECTION: $0000-$0009 ($000a bytes) ["Code main"]
\t         $0000 = Main
\t         $0003 = Main.truth_data_args
\t         $0006 = Main.truth_code_back
\tEMPTY: $000a-$000f ($0006 bytes)
\tSECTION: $0010-$0013 ($0004 bytes) ["Text hello"]
\t         $0010 = Hello
\tEMPTY: $0014-$3fff ($3fec bytes)

ROMX bank #1:
\tSECTION: $4000-$4001 ($0002 bytes) ["Code bank 1"]
\t         $4002 = Bank1End

WRAM0 bank #0:
\tSECTION: $c000-$c001 ($0002 bytes) ["Vars"]
\t         $c000 = wTruth
"""


class MapTruth(unittest.TestCase):
    def test_sections_and_kind_markers(self):
        with tempfile.TemporaryDirectory() as scratch:
            map_path = os.path.join(scratch, "t.map")
            out_path = os.path.join(scratch, "t.truth")
            with open(map_path, "w") as out:
                out.write(MAP)
            maptruth.write(maptruth.rgblink(map_path), 0x8000, out_path)
            with open(out_path) as truth:
                rows = [line.split(None, 2)[:2] for line in truth if not line.startswith("#")]
        self.assertEqual(rows, [
            ["000000-000002", "code"], ["000003-000005", "data"], ["000006-000009", "code"],
            ["00000A-00000F", "fill"], ["000010-000013", "data"], ["000014-003FFF", "fill"],
            ["004000-004001", "code"], ["004002-007FFF", "fill"]])

    def test_marker_outside_its_section(self):
        with tempfile.TemporaryDirectory() as scratch:
            map_path = os.path.join(scratch, "t.map")
            with open(map_path, "w") as out:
                out.write(MAP.replace("$0006 = Main.truth_code_back",
                                      "$0020 = Main.truth_code_back"))
            with self.assertRaises(SystemExit):
                maptruth.rgblink(map_path)


if __name__ == "__main__":
    unittest.main()
