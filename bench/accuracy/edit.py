#!/usr/bin/env python3
"""Measures whether romsieve-rgbds's sources survive the edits people make to them.

For each ROM: export it (`romsieve-rgbds -o DIR ROM`, plain mode), build the sources with
`make`, check the build is the original byte for byte, then, at each edit point,
  a  before the first line of bank 0 at or after 0150H (the code behind the header),
  b  before a label in the middle of bank 0's code,
  c  before the first code label of the first switched bank with code,
insert `ds SIZE, 0` (SIZE 256, then 1) and take SIZE bytes out of the bank's last fill of at
least 256 bytes behind the point (`ds N, $XX` becomes `ds N - SIZE, $XX`), so that nothing
else moves; without such a fill, a section that ends before its bank does takes the bytes
at its end (rgblink places nothing there), else the point has no room. Labels are points only
where nothing runs into them from the line before (data, or a jump, return or `jp hl`), so
the inserted bytes are never run; lines in a LOAD block are never points.
The edited sources are rebuilt with `make` (a failure: the assembler's or linker's first
error line) and the build is run beside the original in libmgba for 60 emulated seconds with
the tracer's button pattern (romsieve_edit_runner, edit_runner.cpp): a hash of the frame
buffer every 60 frames shown, the bytes sent on the serial port and the registers at the
first `ld b, b` must be equal (survived). Else the first difference is reported with its
cause where the runs, stepped together, part: the first instruction started at places that
do not stand for each other (the source line run before it is shown), or the first load
from ROM that reads another place than the original's (the loading line is shown): a number
that should have been a label. Each failure gets a kind (KINDS); a survival whose runs part
all the same is noted (a latent fault). Each edited build also gets `make fix`, and
`rgbfix -v` on a copy of the fixed image must change nothing.

  edit.py --exporter EXE [--names A,B] [--under DIR] [--sizes 256,1] [--jobs N]
          [--markdown] [--check GUARD] [--write-guard GUARD] [--keep DIR]

ROMs: ../shared/roms/*.GB, ../shared/roms-dev/*.GB*, bench/accuracy/roms/*.GB (absent
directories are skipped); --names picks by base name, --under one directory. RGBDS:
$ROMSIEVE_RGBDS_DIR, else `bash scripts/rgbds.sh build`. The runner is built with g++ against
libmgba-dev into build-trace/ unless $ROMSIEVE_EDIT_RUNNER names one. --check compares the
survived counts with a guard file (rom, size, survived a line) and exits 1 when fewer
survive; --write-guard writes one.
"""

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import measure  # noqa: E402  (the harness's reading of source lines)

BANK = 0x4000
POINTS = ("a", "b", "c")
MIN_FILL = 256
NEAR = 0x200  # how far past a number a read may be for the number to be its pointer
RUN_TIMEOUT = 600  # seconds of a run (the runner's own watchdog ends a hung one sooner)
SECTION = re.compile(r'^\s*SECTION\b')
LOAD = re.compile(r'^\s*LOAD\b', re.I)
ENDL = re.compile(r'^\s*ENDL\b', re.I)
FILL = re.compile(r'^(\s*ds\s+)(\d+)(\s*,\s*\$[0-9A-Fa-f]{2})?(.*)$', re.I | re.S)
# Instructions after which the next line is not reached by running on.
NO_FALL_THROUGH = re.compile(r'^(jp|jr|ret|reti)\b(?!\s+(n?z|n?c)\s*,)(?!\s+(n?z|n?c)\s*$)', re.I)


class Line:
    """A source line: its kind (label, code, data, fill, other), ROM address, bytes."""

    def __init__(self, text):
        self.text = text
        self.kind = "other"
        self.address = None
        self.length = None
        self.in_load = False
        self.section = 0
        code, comment = measure.split_comment(text.rstrip("\n"))
        code = code.strip()
        label = measure.LABEL.match(code)
        if label and label.group(0).rstrip().endswith(":") and not code[label.end():].strip():
            self.kind = "label"
            return
        found = measure.ADDRESS_COMMENT.match(comment.strip())
        if not found or not code:
            return
        self.address = int(found.group(1), 16)
        self.code = code
        words = code.split(None, 1)
        directive = words[0].lower()
        if directive in ("db", "dw", "dl", "ds", "incbin"):
            self.kind = "fill" if directive == "ds" else "data"
            if directive == "incbin":
                items = measure.split_arguments(words[1] if len(words) > 1 else "")
                self.length = measure.number(items[2]) if len(items) >= 3 else None
            else:
                self.length = measure.data_length(directive, words[1] if len(words) > 1 else "")
        else:
            self.kind = "code"
            rest = found.group(2).split()
            if rest and measure.HEX_BYTES.match(rest[0]):
                self.length = len(rest[0]) // 2


def read_bank_file(path):
    lines = []
    in_load = False
    section = 0
    with open(path, encoding="latin-1") as source:
        for raw in source:
            line = Line(raw)
            if SECTION.match(raw):
                section += 1
            if LOAD.match(raw):
                in_load = True
            elif ENDL.match(raw):
                in_load = False
            line.in_load = in_load
            line.section = section
            lines.append(line)
    return lines


class Point:
    def __init__(self, name, path, index, bank, address):
        self.name = name
        self.path = path      # the bank file
        self.index = index    # the line to insert before
        self.bank = bank      # the ROM bank (for the runner's places)
        self.address = address


def bank_of(file_bank, address):
    """The ROM bank of an address of bank_NNN.asm (4000-7FFF of bank_000.asm is bank 1)."""
    return file_bank if address < BANK else max(file_bank, 1)


def addressed(lines, i, step):
    """The index of the nearest line holding ROM bytes from i on (step 1) or before it (-1)."""
    while 0 <= i < len(lines):
        if lines[i].address is not None:
            return i
        i += step
    return None


def labels_above(lines, i):
    """The first of the label lines directly above line i (i itself when there is none)."""
    while i > 0 and lines[i - 1].kind == "label":
        i -= 1
    return i


def entered_only_by_jumps(lines, i):
    """True when line i (a label) is not run into from the line holding bytes before it."""
    before = addressed(lines, i - 1, -1)
    if before is None or lines[before].section != lines[i].section:
        return True
    line = lines[before]
    if line.kind in ("data", "fill"):
        return True
    return bool(NO_FALL_THROUGH.match(line.code)) or line.code.lower().startswith("jp hl")


def jr_spans(lines):
    """(first, last) address pairs of each `jr`'s reach: from the byte after it to its
    target, or from its target to it."""
    spans = []
    for line in lines:
        if line.kind != "code" or not line.code.lower().startswith("jr") or line.in_load:
            continue
        found = measure.ADDRESS_COMMENT.match(measure.split_comment(line.text)[1].strip())
        rest = found.group(2).split() if found else []
        if not rest or len(rest[0]) != 4:
            continue
        offset = int(rest[0][2:], 16)
        target = line.address + 2 + (offset - 256 if offset >= 128 else offset)
        spans.append((min(line.address + 2, target), max(line.address + 2, target)))
    return spans


def code_labels(lines, lo, hi):
    """Label lines (the first of each group) whose next bytes are code at lo <= address < hi,
    entered only by jumps, outside LOAD blocks, that no `jr` reaches over (bytes inserted
    there would put its target out of its reach: the edit's own fault, not the export's)."""
    found = []
    spans = jr_spans(lines)
    for i, line in enumerate(lines):
        if line.kind != "label" or (i > 0 and lines[i - 1].kind == "label") or line.in_load:
            continue
        nxt = addressed(lines, i, 1)
        if nxt is None or lines[nxt].kind != "code" or lines[nxt].in_load:
            continue
        if lines[nxt].section != line.section and line.section != 0:
            continue
        if not lo <= lines[nxt].address < hi or not entered_only_by_jumps(lines, i):
            continue
        if any(first <= lines[nxt].address <= last for first, last in spans):
            continue
        found.append((i, lines[nxt].address))
    return found


def bank_files(directory):
    files = {}
    for name in os.listdir(directory):
        match = measure.BANK_FILE.match(name)
        if match:
            files[int(match.group(1))] = os.path.join(directory, name)
    return files


def find_points(directory):
    """The edit points a, b and c of an export (None for a point with no place)."""
    files = bank_files(directory)
    points = {}
    bank0 = read_bank_file(files[0])
    first = next((i for i, line in enumerate(bank0) if line.address is not None and
                  0x150 <= line.address < BANK and not line.in_load), None)
    points["a"] = None if first is None else Point(
        "a", files[0], labels_above(bank0, first), 0, bank0[first].address)
    code = sorted(line.address for line in bank0 if line.kind == "code" and not line.in_load
                  and 0x150 <= line.address < BANK)
    # Another place than a's: a bank 0 whose only routine starts there has no point b.
    candidates = [c for c in code_labels(bank0, 0x150, BANK)
                  if points["a"] is None or c[1] != points["a"].address]
    points["b"] = None
    if code and candidates:
        middle = code[len(code) // 2]
        index, address = min(candidates, key=lambda c: (abs(c[1] - middle), c[1]))
        points["b"] = Point("b", files[0], index, 0, address)
    points["c"] = None
    for file_bank in sorted(files):
        lines = bank0 if file_bank == 0 else read_bank_file(files[file_bank])
        lo = BANK if file_bank == 0 else 0x4000
        found = code_labels(lines, lo, 2 * BANK)
        if found:
            index, address = found[0]
            points["c"] = Point("c", files[file_bank], index, bank_of(file_bank, address),
                                address)
            break
    return points


def read_map(path):
    """Sections of an rgblink map as (bank kind, bank, start, end inclusive, empty after)."""
    sections = []
    kind, bank = None, None
    with open(path, encoding="latin-1") as source:
        for raw in source:
            header = re.match(r"^(ROM0|ROMX) bank #(\d+):", raw)
            if header:
                kind, bank = header.group(1), int(header.group(2))
                continue
            if not raw.startswith("\t") and raw.strip():
                kind = None
            if kind is None:
                continue
            section = re.match(r"^\tSECTION: \$([0-9a-f]+)-\$([0-9a-f]+)", raw)
            if section:
                sections.append([bank, int(section.group(1), 16), int(section.group(2), 16), 0])
            empty = re.match(r"^\tEMPTY: \$([0-9a-f]+)-\$([0-9a-f]+)", raw)
            if empty and sections and sections[-1][0] == bank and \
                    int(empty.group(1), 16) == sections[-1][2] + 1:
                sections[-1][3] = int(empty.group(2), 16) - int(empty.group(1), 16) + 1
    return sections


def plan(point, size, map_path):
    """The edit at point: (lines of the edited bank file, the moved block B:AT:SIZE:END) or
    the string "no room"."""
    lines = [line for line in read_bank_file(point.path)]
    bank_end = (point.address // BANK + 1) * BANK
    section = lines[addressed(lines, point.index, 1)].section
    fill = None
    for i in range(point.index, len(lines)):
        line = lines[i]
        if line.section != section:
            break
        if (line.kind == "fill" and not line.in_load and line.length is not None and
                line.length >= max(size, MIN_FILL) and line.address < bank_end and
                FILL.match(line.text)):
            fill = i
    texts = [line.text for line in lines]
    if fill is not None:
        match = FILL.match(texts[fill])
        left = int(match.group(2)) - size
        texts[fill] = "" if left == 0 else "%s%d%s%s" % (
            match.group(1), left, match.group(3) or "", match.group(4))
        end = lines[fill].address + size
    else:
        # A section that ends before its bank: the bytes after its end are free. (An image
        # of 32 KB is one ROM0 of its whole, 4000H-7FFFH in "bank 0" of the map too.)
        end = None
        for bank, start, last, empty in read_map(map_path):
            if (bank == point.bank or bank == 0) and start <= point.address <= last and \
                    empty >= size:
                end = last + 1 + size
        if end is None:
            return "no room"
    texts.insert(point.index, "\tds %d, 0\n" % size)
    moved = "%x:%x:%x:%x" % (point.bank, point.address, size, end)
    return texts, moved


def sh(command, cwd, env):
    return subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")


def first_error(output):
    for line in output.splitlines():
        if re.search(r"\berror\b", line, re.I):
            return line.strip()
    lines = [line for line in output.splitlines() if line.strip()]
    return lines[-1].strip() if lines else "no message"


def make_target(directory):
    with open(os.path.join(directory, "Makefile")) as makefile:
        for line in makefile:
            match = re.match(r"^all:\s*(\S+)", line)
            if match:
                return match.group(1)
    raise SystemExit("edit.py: %s/Makefile: no `all` target" % directory)


def parse_run(output):
    runs = {"original": {"hashes": [], "frames": None, "serial": "", "ldbb": "none"},
            "edited": {"hashes": [], "frames": None, "serial": "", "ldbb": "none"}}
    divergence = "none"
    trail = []
    for line in output.splitlines():
        words = line.split(None, 2)
        if not words:
            continue
        if words[0] == "trail":
            trail = line.split()[1:]
            continue
        if words[0] == "diverge":
            divergence = line[len("diverge "):]
            continue
        run = runs.get(words[0])
        if run is None or len(words) < 3:
            continue
        if words[1] == "hash":
            frame, value = words[2].split()
            run["hashes"].append((int(frame), value))
        elif words[1] == "frames":
            run["frames"] = int(words[2])
        elif words[1] == "serial":
            run["serial"] = "" if words[2] == "-" else words[2]
        elif words[1] == "ldbb":
            run["ldbb"] = words[2]
    return runs, divergence, trail


def moved_value(value, moved):
    """Where an address of the original lies in the edited build: SIZE further on in the block
    the edit moved (BANK:AT:SIZE:END, the block from AT to END - SIZE), else where it was."""
    bank, at, size, end = (int(part, 16) for part in moved.split(":"))
    in_bank = bank == 0 or 0x4000 <= value < 0x8000
    return value + size if in_bank and at <= value < end - size else value


def first_difference(runs, moved):
    """The first thing the edited build did otherwise, or None. A register pair that holds an
    address of the moved block in the original holds it moved in the edit: no difference."""
    original, edited = runs["original"], runs["edited"]
    found = []
    for (frame, value), (_, other) in zip(original["hashes"], edited["hashes"]):
        if value != other:
            found.append("frame %d" % frame)
            break
    else:
        if original["frames"] != edited["frames"]:
            found.append("frames shown %s, not %s" % (edited["frames"], original["frames"]))
    a, b = original["serial"], edited["serial"]
    if a != b:
        index = next((i for i in range(0, min(len(a), len(b)), 2) if a[i:i + 2] != b[i:i + 2]),
                     min(len(a), len(b)))
        found.append("serial byte %d" % (index // 2))
    if original["ldbb"] != edited["ldbb"]:
        if "none" in (original["ldbb"], edited["ldbb"]):
            found.append("ld b, b %s" % ("not reached" if edited["ldbb"] == "none" else
                                         "reached, not in the original"))
        else:
            mine = dict(word.split("=") for word in edited["ldbb"].split())
            theirs = dict(word.split("=") for word in original["ldbb"].split())
            same = set()
            for high, low in (("B", "C"), ("D", "E"), ("H", "L")):
                try:
                    was = int(theirs[high] + theirs[low], 16)
                    now = int(mine[high] + mine[low], 16)
                except (KeyError, ValueError):
                    continue
                if was != now and moved_value(was, moved) == now:
                    same.update((high, low))
            differ = [key for key in theirs if mine.get(key) != theirs[key] and key not in same]
            if differ:
                found.append("ld b, b: %s" % ", ".join(
                    "%s=%s (not %s)" % (key, mine.get(key), theirs[key]) for key in differ))
    return "; ".join(found) if found else None


class Sources:
    """The lines of an export by ROM place (bank, address), to show a divergence's line."""

    def __init__(self, directory):
        self.by_place = {}
        for file_bank, path in bank_files(directory).items():
            name = os.path.basename(path)
            label = None
            for number, line in enumerate(read_bank_file(path), 1):
                if line.kind == "label":
                    label = line.text.strip().split(":")[0]
                if line.address is not None and not line.in_load:
                    key = (bank_of(file_bank, line.address), line.address)
                    self.by_place.setdefault(key, (name, number, line.code, label))

    def line(self, place):
        """(file, line number, code, label) of the line that holds place exactly, or None."""
        match = re.match(r"^([0-9A-F]{2}):([0-9A-F]{4})$", place)
        if not match:
            return None
        return self.by_place.get((int(match.group(1), 16), int(match.group(2), 16)))

    def show(self, place):
        match = re.match(r"^([0-9A-F]{2}):([0-9A-F]{4})$", place)
        if not match:
            return place
        bank, address = int(match.group(1), 16), int(match.group(2), 16)
        for back in range(0, 4):
            found = self.by_place.get((bank, address - back))
            if found:
                name, number, code, label = found
                where = "%s:%d" % (name, number)
                return "%s `%s`%s" % (where, code, " (in %s)" % label if label else "")
        return place


def suspect(trail, target, sources):
    """The last line run before the runs parted that writes a number (100H or more) at most
    NEAR bytes below the ROM address target (BB:AAAA): most often the pointer that stayed a
    number."""
    match = re.match(r"^[0-9A-F]{2}:([0-9A-F]{4})$", target)
    if not match:
        return ""
    value = int(match.group(1), 16)
    seen = set()
    for place in reversed(trail):
        if place in seen:
            continue
        seen.add(place)
        found = sources.line(place)
        if not found:
            continue
        name, number, code, _ = found
        for literal in re.findall(r"\$([0-9A-Fa-f]{4})\b", code):
            if 0x100 <= int(literal, 16) <= value < int(literal, 16) + NEAR:
                return "; the number: %s:%d `%s`" % (name, number, code)
    return ""


# The kinds of failure the report counts, as cause_of and measure_rom tell them.
KINDS = (
    ("jr", "the build fails: a `jr` over the point no longer reaches (the edit's own doing)"),
    ("build", "the build fails otherwise"),
    ("number", "a pointer or jump target written as a number that the edit moved: the line "
               "that writes it is named"),
    ("other bank", "a place that the program reaches in several banks written with the "
                   "label of one: the runs part in another switched bank than the edited "
                   "one, or by a jump to a label of another bank than the one mapped"),
    ("jump table", "a `jp hl` goes elsewhere, and no number was found in the lines run "
                   "before: a table of targets, or one made up of bytes"),
    ("computed", "a load reads elsewhere, and no number was found: an address made up of "
                 "8-bit halves (`ld a, HIGH`, `add a, LOW`), or read from a table"),
    ("control", "another instruction runs next, no number found: a count written as a "
                "label, say, which the edit changed"),
    ("unseen", "the runs never part: a difference the CPU's reads do not show (an OAM DMA "
               "from ROM)"),
)


def cause_of(divergence, trail, sources, point_bank):
    """(the cause in words, its kind of KINDS)."""
    if divergence == "none":
        return ("the runs never part (no instruction and no ROM read of the CPU differs: an "
                "OAM DMA from ROM, say, whose reads the runner does not see)", "unseen")
    words = divergence.split()
    frame = words[words.index("frame") + 1]
    original = words[words.index("original") + 1]
    edited_mapped = words[words.index("edited") + 2].strip("()")
    if words[0] == "pc":
        after = words[words.index("after") + 1]
        number = suspect(trail, original, sources)
        found = sources.line(after)
        kind = "jump table" if found and found[2].lower().startswith("jp hl") else "control"
        text = "frame %s: after %s the original goes to %s, the edit to %s%s" % (
            frame, sources.show(after), original, edited_mapped, number)
        place = original
    else:
        read_at = words.index("read")
        read, read_edited = words[read_at + 1], words[read_at + 4].strip("()")
        number = suspect(trail, read, sources)
        found = None
        kind = "computed"
        text = "frame %s: %s reads %s, the edit %s%s" % (frame, sources.show(original), read,
                                                         read_edited, number)
        place = read
    bank = int(place[:2], 16) if re.match(r"^[0-9A-F]{2}:", place) else None
    # A jump or call by a label of another switched bank than the one the program reaches.
    named = re.search(r"\b\w+_([0-9A-F]{2})_[0-9A-F]{4}\b", found[2]) if (
        words[0] == "pc" and found) else None
    if bank is not None and bank != point_bank and bank != 0 and point_bank != 0:
        kind = "other bank"
    elif named and bank and int(named.group(1), 16) not in (0, bank):
        kind = "other bank"
    elif number:
        kind = "number"
    return text, kind


def runner_path():
    given = os.environ.get("ROMSIEVE_EDIT_RUNNER")
    if given:
        return os.path.abspath(given)
    build = os.path.join(ROOT, "build-trace")
    os.makedirs(build, exist_ok=True)
    exe = os.path.join(build, "romsieve_edit_runner")
    source = os.path.join(HERE, "edit_runner.cpp")
    header = os.path.join(HERE, "mgba_run.h")
    if (not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(source) or
            os.path.getmtime(exe) < os.path.getmtime(header)):
        subprocess.run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-o", exe,
                        source, "-lmgba"], check=True)
    return exe


def rgbds_dir():
    given = os.environ.get("ROMSIEVE_RGBDS_DIR")
    if given and os.path.exists(os.path.join(given, "rgbasm")):
        return os.path.abspath(given)
    built = subprocess.run(["bash", os.path.join(ROOT, "scripts", "rgbds.sh"), "build"],
                           cwd=ROOT, stdout=subprocess.PIPE, text=True)
    if built.returncode != 0 or not built.stdout.strip():
        # As the other round trips do without RGBDS: skipped (CTest's SKIP_RETURN_CODE).
        print("edit.py: no RGBDS 1.0 or later (rgbasm, rgblink) to rebuild the exports with: "
              "skipped", file=sys.stderr)
        sys.exit(77)
    return built.stdout.strip().splitlines()[-1]


def measure_rom(rom, exporter, sizes, runner, rgbds, seconds, keep):
    """Results of one ROM: {(point, size): (result, detail)}, or a string when the export
    itself does not rebuild."""
    env = dict(os.environ, PATH=rgbds + os.pathsep + os.environ.get("PATH", ""))
    scratch = tempfile.mkdtemp(prefix="romsieve-edit-", dir=keep)
    try:
        base = os.path.join(scratch, "export")
        done = subprocess.run([exporter, "-o", base, rom], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            return "export failed: " + first_error(done.stderr)
        built = sh(["make", "check"], base, env)
        if built.returncode != 0:
            return "export does not rebuild: " + first_error(built.stdout)
        target = make_target(base)
        stem = os.path.splitext(target)[0]
        points = find_points(base)
        sources = Sources(base)
        results = {}
        for size in sizes:
            for name in POINTS:
                point = points[name]
                if point is None:
                    results[(name, size)] = ("no point", "", None)
                    continue
                edit = plan(point, size, os.path.join(base, stem + ".map"))
                where = "%02X:%04X" % (point.bank, point.address)
                if isinstance(edit, str):
                    results[(name, size)] = ("no room", where, None)
                    continue
                texts, moved = edit
                directory = os.path.join(scratch, "%s%d" % (name, size))
                shutil.copytree(base, directory, symlinks=True)
                edited = os.path.join(directory, os.path.basename(point.path))
                with open(edited, "w", encoding="latin-1") as out:
                    out.writelines(texts)
                built = sh(["make"], directory, env)
                if built.returncode != 0:
                    error = first_error(built.stdout)
                    results[(name, size)] = ("failed", "%s: build: %s" % (where, error), None,
                                             "jr" if "`JR` target" in error else "build")
                    continue
                image = os.path.join(directory, target)
                try:
                    ran = subprocess.run([runner, "--seconds", str(seconds), "--moved", moved,
                                          rom, image], stdout=subprocess.PIPE, text=True,
                                         timeout=RUN_TIMEOUT)
                    output = ran.stdout
                    hung = ran.returncode != 0 or "hung" in output.splitlines()
                except subprocess.TimeoutExpired as expired:
                    output, hung = (expired.stdout or b"").decode("latin-1"), True
                runs, divergence, trail = parse_run(output)
                difference = first_difference(runs, moved)
                if hung:
                    difference = "the emulator hangs on the edited build"
                fixed = checksums_agree(directory, target, rgbds, env)
                if difference is None and divergence != "none":
                    # Equal to see, though the runs part (a jump one byte short onto a nop).
                    cause, kind = cause_of(divergence, trail, sources, point.bank)
                    results[(name, size)] = ("survived", "%s: the runs part, unseen: %s%s" % (
                        where, cause, fixed), not fixed, None)
                elif difference is None:
                    results[(name, size)] = ("survived", "%s%s" % (where, fixed), not fixed)
                else:
                    cause, kind = cause_of(divergence, trail, sources, point.bank)
                    results[(name, size)] = ("failed", "%s: %s; cause: %s%s" % (
                        where, difference, cause, fixed), not fixed, kind)
                if keep is None:
                    shutil.rmtree(directory)
        return results
    finally:
        if keep is None:
            shutil.rmtree(scratch, ignore_errors=True)


def checksums_agree(directory, target, rgbds, env):
    """"" when `make fix` leaves checksums that `rgbfix -v` on a copy keeps, else a note."""
    fixed = sh(["make", "fix"], directory, env)
    if fixed.returncode != 0:
        return "; make fix failed: " + first_error(fixed.stdout)
    image = os.path.join(directory, target)
    copy = image + ".again"
    shutil.copyfile(image, copy)
    sh([os.path.join(rgbds, "rgbfix"), "-v", copy], directory, env)
    with open(image, "rb") as one, open(copy, "rb") as two:
        same = one.read() == two.read()
    os.remove(copy)
    return "" if same else "; rgbfix -v changes the checksums make fix wrote"


def roms_of(names, under):
    found = []
    directories = [under] if under else [os.path.join(ROOT, "..", "shared", "roms"),
                                         os.path.join(ROOT, "..", "shared", "roms-dev"),
                                         os.path.join(HERE, "roms")]
    for directory in directories:
        group = os.path.basename(os.path.normpath(directory))
        group = "fixtures" if os.path.normpath(directory) == os.path.join(HERE, "roms") else group
        for path in sorted(glob.glob(os.path.join(directory, "*.GB*"))):
            if not re.search(r"\.GBC?$", path):
                continue
            stem = os.path.splitext(os.path.basename(path))[0]
            if names and stem not in names:
                continue
            found.append((stem, os.path.normpath(path), group))
    return found


def read_guard(path):
    guard = {}
    with open(path) as source:
        for line in source:
            if line.startswith("#") or not line.strip():
                continue
            words = line.rstrip("\n").split("\t")
            if words[0] == "rom":
                continue
            guard[(words[0], int(words[1]))] = int(words[2])
    return guard


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--names", help="ROMs by base name, comma-separated")
    parser.add_argument("--under", help="only the ROMs of this directory")
    parser.add_argument("--sizes", default="256,1")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("--check", metavar="GUARD")
    parser.add_argument("--write-guard", metavar="GUARD")
    parser.add_argument("--keep", metavar="DIR", help="keep the edited exports under DIR")
    args = parser.parse_args()
    names = set(args.names.split(",")) if args.names else None
    sizes = [int(size) for size in args.sizes.split(",")]
    roms = roms_of(names, args.under)
    if names and len(roms) < len(names):
        missing = names - {stem for stem, _, _ in roms}
        print("edit.py: not found, skipped: %s" % ", ".join(sorted(missing)), file=sys.stderr)
    if not roms:
        print("edit.py: no ROM to measure", file=sys.stderr)
        return 77
    runner = runner_path()
    rgbds = rgbds_dir()
    exporter = os.path.abspath(args.exporter)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(measure_rom, path, exporter, sizes, runner, rgbds, args.seconds,
                               args.keep) for _, path, _ in roms]
        results = [future.result() for future in futures]
    report(roms, sizes, results, args.markdown)
    counts = {}
    for (stem, _, _), result in zip(roms, results):
        for size in sizes:
            counts[(stem, size)] = 0 if isinstance(result, str) else sum(
                1 for name in POINTS if result[(name, size)][0] == "survived")
    if args.write_guard:
        with open(args.write_guard, "w") as out:
            out.write("# Edit survival guards (bench/accuracy/edit.py --check): the points of each\n"
                      "# ROM (of 3) whose edited build ran as the original, per inserted size.\n"
                      "rom\tsize\tsurvived\n")
            for (stem, size), count in sorted(counts.items()):
                out.write("%s\t%d\t%d\n" % (stem, size, count))
    if args.check:
        guard = read_guard(args.check)
        worse = [(key, counts[key], guard[key]) for key in counts if key in guard and
                 counts[key] < guard[key]]
        for (stem, size), count, floor in worse:
            print("edit.py: %s, %d bytes: %d survived, the guard is %d" % (stem, size, count,
                                                                           floor))
        unguarded = [key for key in counts if key not in guard]
        for stem, size in unguarded:
            print("edit.py: %s, %d bytes: no guard" % (stem, size))
        return 1 if worse or unguarded else 0
    return 0


def report(roms, sizes, results, markdown):
    totals = {}
    fixes = {}
    kinds = {}
    if markdown:
        print("| ROM | set | size | point | result | first difference, cause |")
        print("|---|---|---:|---|---|---|")
    for (stem, _, group), result in zip(roms, results):
        for size in sizes:
            for name in POINTS:
                if isinstance(result, str):
                    outcome, detail, agree, kind = "failed", result, None, "build"
                else:
                    outcome, detail, agree, kind = (result[(name, size)] + (None,))[:4]
                if agree is not None:
                    fixes[agree] = fixes.get(agree, 0) + 1
                if kind is not None:
                    kinds[(size, kind)] = kinds.get((size, kind), 0) + 1
                if "the runs part, unseen" in detail:
                    kinds[(size, "parted")] = kinds.get((size, "parted"), 0) + 1
                shown = outcome if kind is None else "%s (%s)" % (outcome, kind)
                key = (group, size)
                totals.setdefault(key, {})
                totals[key][outcome] = totals[key].get(outcome, 0) + 1
                if markdown:
                    print("| %s | %s | %d | %s | %s | %s |" % (stem, group, size, name, shown,
                                                              detail.replace("|", "\\|")))
                else:
                    print("%-9s %-8s %4d %s %-9s %s" % (stem, group, size, name, shown,
                                                       detail))
    print()
    if markdown:
        print("| set | size | survived | failed | no room | no point |")
        print("|---|---:|---:|---:|---:|---:|")
    for (group, size), counts in sorted(totals.items(), key=lambda item: (item[0][1] != 256,
                                                                            item[0])):
        row = [counts.get(k, 0) for k in ("survived", "failed", "no room", "no point")]
        if markdown:
            print("| %s | %d | %d | %d | %d | %d |" % (group, size, *row))
        else:
            print("total %-8s %4d: survived %d, failed %d, no room %d, no point %d" % (
                group, size, *row))
    print("\nfailures by kind, %s:" % " / ".join("%d bytes" % size for size in sizes))
    for kind, meaning in KINDS:
        print("  %s: %s (%s)" % (kind, " / ".join(str(kinds.get((size, kind), 0))
                                                 for size in sizes), meaning))
    print("  survived, though the runs part: %s" % " / ".join(
        str(kinds.get((size, "parted"), 0)) for size in sizes))
    print("\nmake fix, then rgbfix -v on a copy: %d edited builds agree, %d do not" % (
        fixes.get(True, 0), fixes.get(False, 0)))


if __name__ == "__main__":
    sys.exit(main())
