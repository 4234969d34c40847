#!/usr/bin/env python3
"""Measures how well romsieve-rgbds tells code from data, against ground truth.

Runs `romsieve-rgbds [-d] -o DIR ROM`, reads DIR/bank_NNN.asm and compares what the sources
show (instruction or data, byte by byte) with
  - an emulator trace (NAME.exec: executed instruction starts, NAME.copy: the ROM places of
    instructions run from a copy in RAM, NAME.data: ROM bytes read as data and never
    executed), and
  - for ROMs built from our own sources, a truth file (NAME.truth) that gives every byte's
    kind (code, data, fill) from the linker's map.

Figures (per ROM and mode):
  starts        executed instruction starts (the trace's count, the weight of recall)
  recall        % of executed instruction starts shown as instruction starts
  copy_recall   % of the instructions run from a copy in RAM (NAME.copy: their ROM places)
                shown as instruction starts
  exec_in_data  executed starts that fall on bytes shown as data (or shown as nothing)
  misaligned    executed starts inside an instruction shown, less those where the program
                itself runs into the middle of one of its own instructions (overlapping code,
                counted apart as `overlap`)
  false_code    % of known data bytes shown as instructions (truth file)
  read          bytes read as data and never executed (the weight of false_read)
  false_read    % of bytes read as data and never executed shown as instructions (trace)
  fill_as_code  fill bytes shown as instructions: the truth file's fill, or, without one,
                runs of 32 or more equal 00H or FFH bytes that the trace never executes
  code_as_data  % of known code bytes shown as data (truth file)
  tiles_copied  ROM bytes the program copied to tile memory (NAME.tiles)
  tile_share    % of those shown as tiles (an INCBIN of a .2bpp)

  measure.py --exporter EXE --rom ROM [--trace PREFIX] [--truth FILE] [--detailed]
  measure.py --exporter EXE --name NAME [--detailed] [--check [--goal]] [--where]
  measure.py --exporter EXE --all [--names A,B | --under DIR] [--table] [--write-guard]
  measure.py --exporter NEW --against OLD --all [--names A,B | --under DIR]

With --check, each figure is compared with targets.tsv's line for NAME and the mode, and the
exit status is 1 when one is worse: the `guard` column by default, the `target` column with
--goal. --all ends with a summary per toolchain (the homebrew cartridges of roms.tsv):
recall weighted by executed starts, false_read by bytes read, counts summed. --against
measures a second exporter on the same ROMs and prints both side by side (compare.sh).
"""

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

BANK = 0x4000
FILL_RUN = 32

# Bytes of each SM83 opcode (CB xx is two).
TWO = {0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x36, 0x3E, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38,
       0xC6, 0xCE, 0xD6, 0xDE, 0xE6, 0xEE, 0xF6, 0xFE, 0xE0, 0xF0, 0xE8, 0xF8, 0xCB}
THREE = {0x01, 0x11, 0x21, 0x31, 0x08, 0xC2, 0xC3, 0xCA, 0xD2, 0xDA, 0xC4, 0xCC, 0xCD,
         0xD4, 0xDC, 0xEA, 0xFA}


def opcode_length(opcode):
    if opcode in THREE:
        return 3
    if opcode in TWO:
        return 2
    return 1


# The place of a byte of bank BANK at ADDRESS (0000-7FFF) in the image.
def offset_of(bank, address):
    if address < BANK:
        return bank * BANK + address
    return max(bank, 1) * BANK + address - BANK


ADDRESS_COMMENT = re.compile(r"^;\s*([0-9A-Fa-f]{4})\b\s*(.*)$")
BANK_FILE = re.compile(r"^bank_(\d{3,})\.asm$")
LABEL = re.compile(r"^[.A-Za-z_][\w.@#$]*::?\s*")
HEX_BYTES = re.compile(r"^(?:[0-9A-Fa-f]{2}){1,4}$")


def split_comment(line):
    """Code and comment of a source line: the first ';' outside a string starts the comment."""
    quote = False
    i = 0
    while i < len(line):
        c = line[i]
        if c == "\\" and quote:
            i += 2
            continue
        if c == '"':
            quote = not quote
        elif c == ";" and not quote:
            return line[:i], line[i:]
        i += 1
    return line, ""


def number(text):
    text = text.strip()
    try:
        if text.startswith("$"):
            return int(text[1:], 16)
        if text.startswith("%"):
            return int(text[1:], 2)
        if text.lower().startswith("0x"):
            return int(text, 16)
        return int(text, 10)
    except ValueError:
        return None


def split_arguments(text):
    items, current, quote, i = [], "", False, 0
    while i < len(text):
        c = text[i]
        if c == "\\" and quote and i + 1 < len(text):
            current += text[i:i + 2]
            i += 2
            continue
        if c == '"':
            quote = not quote
        if c == "," and not quote:
            items.append(current.strip())
            current = ""
        else:
            current += c
        i += 1
    if current.strip():
        items.append(current.strip())
    return items


def data_length(directive, arguments):
    """Bytes a db/dw/ds line writes, or None when it cannot be told from the line alone."""
    items = split_arguments(arguments)
    if directive == "ds":
        return number(items[0]) if items else None
    if directive == "dw":
        return 2 * len(items)
    if directive == "dl":
        return 4 * len(items)
    total = 0
    for item in items:
        if item.startswith('"') and item.endswith('"') and len(item) >= 2:
            body = item[1:-1]
            total += len(re.sub(r"\\.", "x", body))
        else:
            total += 1
    return total


class Shown:
    """What the exported sources show for every byte of the image."""

    def __init__(self, size):
        self.kind = bytearray(size)   # 0 nothing, 1 instruction, 2 data
        self.start = bytearray(size)  # 1 where an instruction line begins
        self.tiles = bytearray(size)  # 1 where an INCBIN of tiles holds the byte


def read_sources(directory, size):
    shown = Shown(size)
    files = sorted(f for f in os.listdir(directory) if BANK_FILE.match(f))
    if not files:
        raise SystemExit(f"measure.py: {directory}: no bank_NNN.asm written")
    for name in files:
        bank = int(BANK_FILE.match(name).group(1))
        lines = []  # (offset, is_instruction, length or None)
        with open(os.path.join(directory, name), encoding="latin-1") as source:
            for raw in source:
                code, comment = split_comment(raw.rstrip("\n"))
                found = ADDRESS_COMMENT.match(comment.strip())
                if not found:
                    continue
                code = code.strip()
                while True:
                    label = LABEL.match(code)
                    if not label or not label.group(0).rstrip().endswith(":"):
                        break
                    code = code[label.end():]
                if not code:
                    continue
                offset = offset_of(bank, int(found.group(1), 16))
                words = code.split(None, 1)
                directive = words[0].lower()
                if directive in ("db", "dw", "ds", "dl"):
                    length = data_length(directive, words[1] if len(words) > 1 else "")
                    lines.append((offset, False, length, False))
                elif directive == "incbin":
                    # INCBIN "gfx/NAME.2bpp"[, start, length]: tiles, data read from a file.
                    items = split_arguments(words[1] if len(words) > 1 else "")
                    if len(items) >= 3:
                        length = number(items[2])
                    else:
                        length = os.path.getsize(os.path.join(directory, items[0].strip('"')))
                    lines.append((offset, False, length, True))
                else:
                    rest = found.group(2).split()
                    length = len(rest[0]) // 2 if rest and HEX_BYTES.match(rest[0]) else None
                    lines.append((offset, True, length, False))
        lines.sort(key=lambda entry: entry[0])
        for i, (offset, instruction, length, tiles) in enumerate(lines):
            limit = lines[i + 1][0] if i + 1 < len(lines) else (offset // BANK + 1) * BANK
            end = limit if length is None else min(offset + length, max(limit, offset + 1))
            end = min(end, size)
            if offset >= size:
                continue
            for o in range(offset, end):
                shown.kind[o] = 1 if instruction else 2
                shown.tiles[o] = 1 if tiles else 0
            if instruction:
                shown.start[offset] = 1
    return shown


def read_places(path, size):
    """Offsets of a file of "BB:AAAA" lines."""
    places = []
    with open(path) as listed:
        for line in listed:
            line = line.strip()
            if line and not line.startswith("#"):
                bank, address = line.split(":")
                offset = offset_of(int(bank, 16), int(address, 16))
                if offset < size:
                    places.append(offset)
    return sorted(set(places))


def read_ranges(path, size):
    """Offsets of a file of "BB:AAAA-AAAA" ranges (inclusive)."""
    offsets = set()
    with open(path) as ranges_file:
        for line in ranges_file:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            first, last = line.split("-")
            bank, address = first.split(":")
            begin = offset_of(int(bank, 16), int(address, 16))
            end = begin + int(last, 16) - int(address, 16)
            offsets.update(o for o in range(begin, end + 1) if o < size)
    return offsets


def read_trace(prefix, size):
    """Executed starts, starts run from a copy in RAM, bytes read as data only."""
    starts = read_places(prefix + ".exec", size)
    copied = read_places(prefix + ".copy", size) if os.path.exists(prefix + ".copy") else []
    read = read_ranges(prefix + ".data", size) if os.path.exists(prefix + ".data") else set()
    return starts, copied, read


KINDS = {"code": 1, "data": 2, "fill": 3}


def read_truth(path, size):
    kind = bytearray(size)
    with open(path) as truth:
        for line in truth:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            span, name = line.split()[:2]
            first, last = (int(x, 16) for x in span.split("-"))
            for o in range(first, min(last + 1, size)):
                kind[o] = KINDS[name]
    return kind


def percent(part, whole):
    return 100.0 * part / whole if whole else 100.0


def measure(shown, image, starts, copied, read, truth, places=None):
    """The figures; PLACES, when given, receives the file offsets behind the counts of
    executed starts (exec_in_data, misaligned, overlap) and of the bytes shown as
    instructions that are not code (false_read, false_code, fill_as_code) and of the code
    bytes not shown so (code_as_data)."""
    figures = {}
    places = {} if places is None else places
    executed = set()
    for s in starts:
        executed.update(range(s, min(s + opcode_length(image[s]), len(image))))
    # A start inside another executed instruction: the program overlaps its own code.
    inside = set()
    for s in starts:
        inside.update(range(s + 1, min(s + opcode_length(image[s]), len(image))))
    overlap = [s for s in starts if s in inside]
    figures["starts"] = len(starts)
    if starts:
        figures["recall"] = percent(sum(shown.start[s] for s in starts), len(starts))
        figures["exec_in_data"] = sum(1 for s in starts if shown.kind[s] != 1)
        figures["misaligned"] = sum(1 for s in starts
                                    if shown.kind[s] == 1 and not shown.start[s]
                                    and s not in inside)
        figures["overlap"] = len(overlap)
        places["exec_in_data"] = [s for s in starts if shown.kind[s] != 1]
        places["misaligned"] = [s for s in starts if shown.kind[s] == 1 and not shown.start[s]
                                and s not in inside]
        places["overlap"] = overlap
    if copied:
        figures["copy_recall"] = percent(sum(shown.start[s] for s in copied), len(copied))
    figures["read"] = len(read)
    if read:
        figures["false_read"] = percent(sum(1 for o in read if shown.kind[o] == 1), len(read))
        places["false_read"] = sorted(o for o in read if shown.kind[o] == 1)
    if truth is not None:
        data = [o for o in range(len(image)) if truth[o] == KINDS["data"]]
        code = [o for o in range(len(image)) if truth[o] == KINDS["code"]]
        fill = [o for o in range(len(image)) if truth[o] == KINDS["fill"]]
        figures["false_code"] = percent(sum(1 for o in data if shown.kind[o] == 1), len(data))
        places["false_code"] = [o for o in data if shown.kind[o] == 1]
        figures["code_as_data"] = percent(sum(1 for o in code if shown.kind[o] != 1), len(code))
        places["code_as_data"] = [o for o in code if shown.kind[o] != 1]
    else:
        fill = []
        o = 0
        while o < len(image):
            e = o
            while e < len(image) and image[e] == image[o]:
                e += 1
            if image[o] in (0x00, 0xFF) and e - o >= FILL_RUN and \
                    not any(x in executed for x in range(o, e)):
                fill.extend(range(o, e))
            o = e
    figures["fill_as_code"] = sum(1 for o in fill if shown.kind[o] == 1)
    places["fill_as_code"] = [o for o in fill if shown.kind[o] == 1]
    figures["fill"] = len(fill)
    return figures


# Which way is better for each figure that has a threshold.
HIGHER_IS_BETTER = {"recall", "copy_recall", "tile_share"}
ORDER = ("starts", "recall", "copy_recall", "exec_in_data", "misaligned", "overlap",
         "false_code", "read", "false_read", "fill_as_code", "fill", "code_as_data",
         "tiles_copied", "tile_share")
CHECKED = ("recall", "copy_recall", "exec_in_data", "misaligned", "false_code", "false_read",
           "fill_as_code", "code_as_data", "tile_share")
MODES = ("plain", "detailed")


def read_table(path):
    """Rows of a tab-separated file with a header line; '#' starts a comment line."""
    header, rows = None, []
    with open(path) as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if header is None:
                header = fields
            else:
                rows.append(dict(zip(header, fields)))
    return header, rows


def find_rom(name):
    for row in read_table(ROMS)[1]:
        if row["rom"] == name:
            return row
    raise SystemExit(f"measure.py: {name}: not in {ROMS}")


def worse(figure, value, limit):
    if figure in HIGHER_IS_BETTER:
        return value < limit - 1e-9
    return value > limit + 1e-9


def check(figures, targets_path, name, mode, goal):
    failures = []
    seen = False
    for row in read_table(targets_path)[1]:
        if row["rom"] != name or row["mode"] != mode:
            continue
        seen = True
        figure = row["figure"]
        column = row["target" if goal else "guard"]
        if column == "-":
            continue
        if figure not in figures:
            failures.append(f"{figure}: not measured")
        elif worse(figure, figures[figure], float(column)):
            failures.append(f"{figure} = {text(figures[figure])}, worse than "
                            f"{'target' if goal else 'guard'} {column}")
    if not seen:
        failures.append(f"no thresholds for {name} ({mode}) in {targets_path}")
    return failures


# The figures whose places are bytes, listed as ranges of offsets.
BYTE_PLACES = ("false_read", "false_code", "fill_as_code", "code_as_data")


def ranges(offsets):
    """Ascending offsets as "FIRST-LAST" runs (a lone offset as itself)."""
    runs = []
    for o in offsets:
        if runs and runs[-1][1] == o - 1:
            runs[-1][1] = o
        else:
            runs.append([o, o])
    return [f"{a:06X}" if a == b else f"{a:06X}-{b:06X}" for a, b in runs]


def text(value):
    return f"{value:.2f}" if isinstance(value, float) else str(value)


def run_one(exporter, rom, trace, truth, detailed, places=None):
    with open(rom, "rb") as image_file:
        image = image_file.read()
    with tempfile.TemporaryDirectory(prefix="romsieve-accuracy-") as scratch:
        out = os.path.join(scratch, "out")
        command = [exporter] + (["-d"] if detailed else []) + ["-o", out, rom]
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            raise SystemExit(f"measure.py: {' '.join(command)} failed ({run.returncode})")
        shown = read_sources(out, len(image))
    starts, copied, read = read_trace(trace, len(image)) if trace else ([], [], set())
    truth_kinds = read_truth(truth, len(image)) if truth else None
    figures = measure(shown, image, starts, copied, read, truth_kinds, places)
    # The ROM bytes the program copied to tile memory (NAME.tiles) written as tiles.
    if trace and os.path.exists(trace + ".tiles"):
        tiles = read_ranges(trace + ".tiles", len(image))
        figures["tiles_copied"] = len(tiles)
        if tiles:
            figures["tile_share"] = percent(sum(shown.tiles[o] for o in tiles), len(tiles))
    return figures


def resolve(row):
    """Paths of a roms.tsv row, relative to the project root; '-' for none."""
    path = lambda field: None if row[field] == "-" else os.path.join(ROOT, row[field])
    return path("image"), path("trace"), path("truth")


def selected_rows(names=None, under=None):
    """The rows of roms.tsv to measure: all, those named, or those whose image lies under a
    directory (relative to the project root, as in roms.tsv: ../shared/roms-dev, say)."""
    rows = read_table(ROMS)[1]
    if names:
        wanted = names.split(",")
        unknown = [n for n in wanted if n not in {row["rom"] for row in rows}]
        if unknown:
            raise SystemExit(f"measure.py: {', '.join(unknown)}: not in {ROMS}")
        rows = [row for row in rows if row["rom"] in wanted]
    if under:
        top = os.path.normpath(os.path.join(ROOT, under))
        rows = [row for row in rows
                if os.path.normpath(os.path.join(ROOT, row["image"])).startswith(top + os.sep)]
    return rows


def present(rows):
    """The rows whose image is there; the others are named on stderr."""
    kept = []
    for row in rows:
        rom = resolve(row)[0]
        if os.path.exists(rom):
            kept.append(row)
        else:
            print(f"measure.py: {row['rom']}: {rom} absent, not measured", file=sys.stderr)
    return kept


def measure_all(exporter, rows):
    results = []
    for row in rows:
        rom, trace, truth = resolve(row)
        for mode in MODES:
            results.append((row["rom"], mode,
                            run_one(exporter, rom, trace, truth, mode == "detailed")))
    return results


def summarise(rows, results):
    """Per toolchain and mode (rows with one): ROMs, starts, recall weighted by starts,
    executed in data and misaligned summed, false_read weighted by bytes read, fill shown
    as code summed; a last group "all" over every toolchain."""
    toolchain = {row["rom"]: row.get("toolchain", "-") for row in rows}
    groups = {}
    for name, mode, figures in results:
        if toolchain.get(name, "-") == "-":
            continue
        for group in (toolchain[name], "all"):
            total = groups.setdefault((group, mode), {
                "roms": 0, "starts": 0, "shown": 0.0, "exec_in_data": 0, "misaligned": 0,
                "read": 0, "read_as_code": 0.0, "fill_as_code": 0})
            total["roms"] += 1
            total["starts"] += figures["starts"]
            total["shown"] += figures.get("recall", 100.0) * figures["starts"] / 100
            total["exec_in_data"] += figures.get("exec_in_data", 0)
            total["misaligned"] += figures.get("misaligned", 0)
            total["read"] += figures["read"]
            total["read_as_code"] += figures.get("false_read", 0.0) * figures["read"] / 100
            total["fill_as_code"] += figures["fill_as_code"]
    summary = {}
    for key, total in groups.items():
        summary[key] = {
            "roms": total["roms"], "starts": total["starts"],
            "recall": percent(total["shown"], total["starts"]),
            "exec_in_data": total["exec_in_data"], "misaligned": total["misaligned"],
            "read": total["read"], "false_read": percent(total["read_as_code"], total["read"])
            if total["read"] else 0.0,
            "fill_as_code": total["fill_as_code"]}
    order = []
    for row in rows:
        group = row.get("toolchain", "-")
        if group != "-" and group not in order:
            order.append(group)
    return [(group, mode, summary[(group, mode)]) for group in order + ["all"]
            for mode in MODES if (group, mode) in summary]


SUMMARY = ("roms", "starts", "recall", "exec_in_data", "misaligned", "read", "false_read",
           "fill_as_code")


def print_summary(summary, markdown):
    if not summary:
        return
    print()
    if not markdown:
        for group, mode, figures in summary:
            print("\t".join([f"toolchain={group}", mode] +
                            [f"{k}={text(figures[k])}" for k in SUMMARY]))
        return
    print("| toolchain | mode | " + " | ".join(SUMMARY) + " |")
    print("|---|---|" + "---:|" * len(SUMMARY))
    for group, mode, figures in summary:
        print(f"| {group} | {mode} | " + " | ".join(text(figures[k]) for k in SUMMARY) + " |")


# The figures compared side by side, old and new, for each mode.
COMPARED = ("recall", "copy_recall", "exec_in_data", "misaligned", "false_code", "false_read",
            "fill_as_code", "code_as_data")


def pair(old, new, figure):
    """"old" when both agree, else "old → new", with ! when the new one is worse."""
    if figure not in old and figure not in new:
        return ""
    a = text(old[figure]) if figure in old else "–"
    b = text(new[figure]) if figure in new else "–"
    if a == b:
        return a
    mark = ""
    if figure in old and figure in new and worse(figure, new[figure], old[figure]):
        mark = " !"
    return f"{a} → {b}{mark}"


def print_comparison(rows, old_results, new_results):
    """Per ROM one line: each figure, plain and -d beside each other, old → new where they
    differ (! where the new is worse); then the summaries per toolchain, old and new."""
    old = {(name, mode): figures for name, mode, figures in old_results}
    new = {(name, mode): figures for name, mode, figures in new_results}
    names = [row["rom"] for row in rows]
    columns = [f for f in COMPARED
               if any(f in table[(n, m)] for table in (old, new) for n in names for m in MODES)]
    heads = [f"{f} {'-d' if m == 'detailed' else 'plain'}" for f in columns for m in MODES]
    print("| ROM | starts | " + " | ".join(heads) + " |")
    print("|---|---:|" + "---:|" * len(heads))
    changed = 0
    for n in names:
        cells = [pair(old[(n, m)], new[(n, m)], f) for f in columns for m in MODES]
        changed += any("→" in c for c in cells)
        print(f"| {n} | {new[(n, 'plain')]['starts']} | " + " | ".join(cells) + " |")
    print(f"\n{changed} of {len(names)} ROMs changed")
    old_summary = {(g, m): f for g, m, f in summarise(rows, old_results)}
    new_summary = summarise(rows, new_results)
    if new_summary:
        print()
        heads = [k for k in SUMMARY if k not in ("roms", "starts", "read")]
        print("| toolchain | mode | roms | starts | " + " | ".join(heads) + " |")
        print("|---|---|---:|---:|" + "---:|" * len(heads))
        for group, mode, figures in new_summary:
            before = old_summary[(group, mode)]
            print(f"| {group} | {mode} | {figures['roms']} | {figures['starts']} | " +
                  " | ".join(pair(before, figures, k) for k in heads) + " |")


def write_guard(results, rows):
    """Sets the guard column of the thresholds file to the figures measured now; a new line
    takes its target from the goals (those of the homebrew cartridges for a row with a
    toolchain)."""
    homebrew = {row["rom"] for row in rows if row.get("toolchain", "-") != "-"}
    header, rows = read_table(TARGETS)
    measured = {(name, mode): figures for name, mode, figures in results}
    kept = [row for row in rows if (row["rom"], row["mode"]) not in measured]
    comments = []
    with open(TARGETS) as old:
        comments = [line for line in old if line.startswith("#")]
    targets = {(row["rom"], row["mode"], row["figure"]): row["target"] for row in rows}
    new = []
    for name, mode, figures in results:
        for figure in CHECKED:
            if figure not in figures:
                continue
            value = figures[figure]
            # Rounded towards the worse side, so the figure just measured passes.
            step = math.floor if figure in HIGHER_IS_BETTER else math.ceil
            guard = step(round(value * 100, 6)) / 100 if isinstance(value, float) else value
            goals = HOMEBREW_TARGETS if name in homebrew else DEFAULT_TARGETS
            target = targets.get((name, mode, figure), goals.get(figure, "-"))
            new.append({"rom": name, "mode": mode, "figure": figure,
                        "guard": f"{guard:g}", "target": target})
    with open(TARGETS, "w") as out:
        out.writelines(comments)
        out.write("\t".join(header) + "\n")
        for row in kept + new:
            out.write("\t".join(row[column] for column in header) + "\n")


# The goals of the code/data separation, the same for both modes: nearly every executed
# instruction start shown as one, none inside another (overlapping code aside), at most 1% of
# the data shown as code, no fill shown as code.
DEFAULT_TARGETS = {"recall": "99.5", "misaligned": "0", "false_code": "1", "false_read": "1",
                   "fill_as_code": "0", "exec_in_data": "-", "code_as_data": "-",
                   "copy_recall": "-", "tile_share": "-"}
# The homebrew cartridges (../shared/roms-dev), traced only: at least 99% of the executed
# starts shown as starts, none misaligned, at most 1% of the bytes read as data shown as
# code, no fill shown as code.
HOMEBREW_TARGETS = dict(DEFAULT_TARGETS, recall="99")


def main():
    parser = argparse.ArgumentParser(
        description="Measures romsieve-rgbds against emulator traces and built ROMs' maps.")
    parser.add_argument("--exporter", required=True, help="the romsieve-rgbds program")
    parser.add_argument("--name", help="a ROM of roms.tsv")
    parser.add_argument("--rom", help="any image (instead of --name)")
    parser.add_argument("--trace", help="trace prefix: PREFIX.exec and PREFIX.data")
    parser.add_argument("--truth", help="truth file: byte kinds from the linker's map")
    parser.add_argument("-d", "--detailed", action="store_true", help="export with -d")
    parser.add_argument("--check", action="store_true",
                        help="compare with targets.tsv; exit 1 when a figure is worse")
    parser.add_argument("--goal", action="store_true",
                        help="with --check: the target column instead of the guard")
    parser.add_argument("--where", action="store_true",
                        help="list the file offsets of executed starts in data, misaligned "
                             "and overlapping, and of the bytes shown as code that are not")
    parser.add_argument("--all", action="store_true", help="every ROM of roms.tsv, both modes")
    parser.add_argument("--names", help="with --all: only these ROMs of roms.tsv (A,B,...)")
    parser.add_argument("--under", help="with --all: only the ROMs whose image lies under DIR "
                                        "(relative to the project root: ../shared/roms-dev)")
    parser.add_argument("--against", metavar="OLD",
                        help="with --all: measure the exporter OLD too and print both side "
                             "by side, OLD → EXPORTER where they differ")
    parser.add_argument("--table", action="store_true", help="with --all: a Markdown table")
    parser.add_argument("--write-guard", action="store_true",
                        help="with --all: set targets.tsv's guard column to the figures now")
    args = parser.parse_args()

    if args.all:
        rows = present(selected_rows(args.names, args.under))
        if not rows:
            print("measure.py: no ROM to measure", file=sys.stderr)
            return 0
        if args.against:
            print_comparison(rows, measure_all(args.against, rows),
                             measure_all(args.exporter, rows))
            return 0
        results = measure_all(args.exporter, rows)
        if args.write_guard:
            write_guard(results, rows)
        if args.table:
            columns = [k for k in ORDER if any(k in f for _, _, f in results)]
            print("| ROM | mode | " + " | ".join(columns) + " |")
            print("|---|---|" + "---|" * len(columns))
            for name, mode, figures in results:
                print(f"| {name} | {mode} | " +
                      " | ".join(text(figures[k]) if k in figures else "" for k in columns) +
                      " |")
        else:
            for name, mode, figures in results:
                print("\t".join([name, mode] + [f"{k}={text(figures[k])}"
                                                for k in ORDER if k in figures]))
        print_summary(summarise(rows, results), args.table)
        return 0

    if args.name:
        row = find_rom(args.name)
        rom, trace, truth = resolve(row)
        if not os.path.exists(rom):
            # The shared images live beside the project, not in it: a clone or a source
            # release away from them has no such file.
            print(f"accuracy of {args.name}: Skipped")
            print(f"the shared ROM image {rom} is absent: {args.name} not measured")
            return 77
        name = args.name
    elif args.rom:
        rom, trace, truth, name = args.rom, args.trace, args.truth, None
        name = os.path.splitext(os.path.basename(rom))[0]
    else:
        parser.error("give --name, --rom or --all")
    mode = "detailed" if args.detailed else "plain"
    places = {}
    figures = run_one(args.exporter, rom, trace, truth, args.detailed, places)
    for key in ORDER:
        if key in figures:
            print(f"{name} {mode} {key} {text(figures[key])}")
    if args.where:
        for key, offsets in places.items():
            if offsets:
                print(f"{name} {mode} {key} at " + " ".join(
                    ranges(offsets) if key in BYTE_PLACES else (f"{o:06X}" for o in offsets)))
    if args.check:
        failures = check(figures, TARGETS, name, mode, args.goal)
        for failure in failures:
            print(f"{name} ({mode}): {failure}", file=sys.stderr)
        return 1 if failures else 0
    return 0


HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ROMS = os.path.join(HERE, "roms.tsv")
TARGETS = os.path.join(HERE, "targets.tsv")

if __name__ == "__main__":
    sys.exit(main())
