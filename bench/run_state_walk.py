#!/usr/bin/env python3
"""Where the run state travels: counts the functions of src/ that take the whole RunState,
and walks the calls from runPasses that hand the run state (the whole record or one of its
groups) on to another function.

    python3 bench/run_state_walk.py [REV]   # a commit (read through git show); without it,
                                            # the working tree

Method: a regex-based reading of the clang-formatted sources (function definitions with their
parameter lists, bodies by brace matching; comments and strings blanked first). A function
belongs to the walk when a parameter of it is RunState or a group of it; a call is followed
when its callee does. The passes that runPasses calls through its Passes record count as
calls of the program's passes. The walk is a depth-first walk that follows every distinct
call once and descends into a function's own calls the first time it meets it. A room is a
source file; a return to a room is an arrival (by a call or by coming back from one) in a file
visited before that is not the file the walk is in.
"""
import collections
import re
import subprocess
import sys

GROUP_TYPES = ["Settings", "InputState", "DriverState", "DecoderState", "AnalysisTables",
               "ListingState", "ConsoleState"]
PASSES = {"trace": "traceCode", "order": "orderTables", "checkBlocks": "checkBlocks",
          "listing": "writeListing"}
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "static_cast", "catch",
            "decltype", "alignof", "static_assert", "assert", "defined"}


def sources(rev):
    if rev:
        names = subprocess.run(["git", "ls-tree", "-r", "--name-only", rev, "src"], check=True,
                               capture_output=True, text=True).stdout.split()
        read = lambda n: subprocess.run(["git", "show", f"{rev}:{n}"], check=True,
                                        capture_output=True, text=True).stdout
    else:
        names = subprocess.run(["git", "ls-files", "src"], check=True, capture_output=True,
                               text=True).stdout.split()
        read = lambda n: open(n, encoding="utf-8").read()
    return {n: read(n) for n in names if n.endswith((".h", ".cpp"))}


def blank(text):
    """Comments, strings and character literals replaced by spaces (lengths kept)."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                         re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def close_of(text, i):
    depth = 0
    for j in range(i, len(text)):
        if text[j] in "([{":
            depth += 1
        elif text[j] in ")]}":
            depth -= 1
            if depth == 0:
                return j
    return -1


def state_types(params):
    found = set()
    if re.search(r"\bRunState\s*&", params):
        found.add("RunState")
    for t in GROUP_TYPES:
        if re.search(r"\b" + t + r"\s*&", params):
            found.add(t)
    return found


def functions(files):
    """(file, name) -> (types of its run-state parameters, body) for every definition."""
    found = {}
    head = re.compile(r"\b([A-Za-z_]\w*)\s*(?:<[^<>;{}()]*>)?\s*\(")
    for name, text in files.items():
        t = blank(text)
        for m in head.finditer(t):
            fn = m.group(1)
            if fn in KEYWORDS:
                continue
            op = m.end() - 1
            cl = close_of(t, op)
            if cl < 0:
                continue
            after = re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?::[^{;]*)?\{", t[cl + 1:])
            types = state_types(t[op + 1:cl])
            if not after or not types:
                continue
            b = cl + 1 + after.end() - 1
            e = close_of(t, b)
            key = (name, fn)
            prev = found.get(key)
            found[key] = (types | (prev[0] if prev else set()),
                          (prev[1] if prev else "") + t[b:e + 1])
    return found


def callees(body):
    calls = []
    for m in re.finditer(r"(?:\bpasses\.(\w+)|\b([A-Za-z_]\w*))\s*(?:<[^<>;{}()]*>)?\s*\(",
                         body):
        calls.append(PASSES.get(m.group(1), "") if m.group(1) else m.group(2))
    # A view or walk object built on the run state: BlTable bl(rs), LineWriter line(listing).
    for m in re.finditer(r"\b([A-Z]\w*)\s+\w+\s*\(", body):
        calls.append(m.group(1))
    return calls


def walk(files, follow):
    fns = functions(files)
    by_name = collections.defaultdict(list)
    for (f, n), (types, _) in fns.items():
        by_name[n].append(f)

    def resolve(caller_file, name):
        places = by_name.get(name, [])
        if caller_file in places:
            return caller_file
        cpp = [p for p in places if p.endswith(".cpp")]
        return (cpp or places or [None])[0]

    start = ("src/driver/pass_driver.cpp", "runPasses")
    expanded = set()
    edges_done = set()
    visited_files = []
    stats = collections.Counter()
    entries = collections.defaultdict(list)  # file -> depths it was entered at

    def arrive(f, current, depth, by_call):
        if f != current:
            if f in visited_files:
                stats["returns"] += 1
            if by_call:
                entries[f].append(depth)
            else:
                stats["climbs"] += 1
        if f not in visited_files:
            visited_files.append(f)

    def visit(key, depth):
        expanded.add(key)
        f = key[0]
        for c in callees(fns[key][1]):
            g = resolve(f, c)
            if g is None or (g, c) not in fns or not follow(fns[(g, c)][0]):
                continue
            edge = (key, (g, c))
            if edge in edges_done or (g, c) == key:
                continue
            edges_done.add(edge)
            arrive(g, f, depth + 1, True)
            if (g, c) not in expanded:
                visit((g, c), depth + 1)
            arrive(f, g, depth, False)

    visited_files.append(start[0])
    visit(start, 0)
    return visited_files, stats, entries, len(edges_done)


def whole_count(files):
    fns = functions(files)
    decl = 0
    for name, text in files.items():
        t = blank(text)
        decl += len(re.findall(r"\(\s*(?:const\s+)?RunState\s*&|,\s*(?:const\s+)?RunState\s*&", t))
    whole = sorted({n for (f, n), (types, _) in fns.items() if "RunState" in types})
    return decl, whole


def report(title, files, follow):
    rooms, stats, entries, edges = walk(files, follow)
    most = max(entries.items(), key=lambda kv: len(kv[1]), default=(None, []))
    print(f"{title}: {len(rooms)} rooms, {edges} calls, {stats['climbs']} climbs back up, "
          f"{stats['returns']} returns to a room it had left", end="")
    if most[0]:
        print(f"; most entered: {most[0]} {len(most[1])} times from "
              f"{len(set(most[1]))} depths", end="")
    console = entries.get("src/state/console.cpp", [])
    if console and most[0] != "src/state/console.cpp":
        print(f"; src/state/console.cpp {len(console)} times from {len(set(console))} depths",
              end="")
    print()


def main():
    rev = sys.argv[1] if len(sys.argv) > 1 else ""
    files = sources(rev)
    decl, whole = whole_count(files)
    print(f"RunState parameters in src/ (declarations and definitions): {decl}; "
          f"functions defined with one: {len(whole)}")
    print("  " + ", ".join(whole))
    report("walk of the run state (whole or any group)", files, lambda types: True)
    report("walk of the whole RunState", files, lambda types: "RunState" in types)
    for g in GROUP_TYPES:
        report(f"walk of {g}", files, lambda types, g=g: g in types or "RunState" in types)


if __name__ == "__main__":
    main()
