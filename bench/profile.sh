#!/usr/bin/env bash
# Where the time of a whole run goes: builds an optimised tree with debug information and
# frame pointers (build-bench/profile), generates the images, and runs
#   - valgrind --tool=callgrind on the dense and the table-filling 32 KB images (exact
#     instruction counts per function and per source line),
#   - perf record on the 1 MiB image with /eFFFFF /d (too slow for callgrind),
# writing the reports to build-bench/profile/reports/ and the top of each to standard output.
#
#   bash bench/profile.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PROFILE=${ROMSIEVE_PROFILE_BUILD:-$ROOT/build-bench/profile}
REPORTS=$PROFILE/reports

bash scripts/deps.sh libbenchmark-dev valgrind linux-perf
cmake -S "$ROOT" -B "$PROFILE" -DCMAKE_BUILD_TYPE=Release -DROMSIEVE_BENCH=ON \
  -DROMSIEVE_TESTS=OFF "-DCMAKE_CXX_FLAGS=-g -fno-omit-frame-pointer" >/dev/null
cmake --build "$PROFILE" -j "$(nproc 2>/dev/null || echo 2)" --target romsieve romsieve_imagegen
ROMSIEVE=$PROFILE/src/cli/romsieve
mkdir -p "$REPORTS"
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/romsieve-profile.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT

"$PROFILE/bench/romsieve_imagegen" dense "$SCRATCH/DENSE.GB" 2>/dev/null
"$PROFILE/bench/romsieve_imagegen" tables "$SCRATCH/TABLES.GB" 2>/dev/null
"$PROFILE/bench/romsieve_imagegen" structured 1M "$SCRATCH/BIG1M.GB" 2>/dev/null

for name in DENSE TABLES; do
  out=$REPORTS/callgrind.$name.out
  (cd "$SCRATCH" && valgrind --tool=callgrind --dump-instr=no --callgrind-out-file="$out" \
    "$ROMSIEVE" "$name.GB" >/dev/null 2>&1)
  callgrind_annotate --inclusive=no "$out" 2>/dev/null >"$REPORTS/callgrind.$name.self.txt"
  callgrind_annotate --inclusive=yes "$out" 2>/dev/null >"$REPORTS/callgrind.$name.inclusive.txt"
  callgrind_annotate --auto=yes --show-percs=yes --context=2 "$out" 2>/dev/null \
    >"$REPORTS/callgrind.$name.lines.txt" || true
  echo "== callgrind, $name.GB, self cost per function"
  grep -E '^ *[0-9,]+ \(' "$REPORTS/callgrind.$name.self.txt" | sed -n 1,12p
done

(cd "$SCRATCH" && perf record -q -F 2000 -g -o "$REPORTS/perf.BIG1M.data" \
  "$ROMSIEVE" BIG1M.GB /eFFFFF /d >/dev/null 2>&1)
perf report -i "$REPORTS/perf.BIG1M.data" --no-children --stdio 2>/dev/null \
  >"$REPORTS/perf.BIG1M.txt"
perf annotate -i "$REPORTS/perf.BIG1M.data" --stdio 2>/dev/null >"$REPORTS/perf.BIG1M.annotate.txt" || true
echo "== perf, BIG1M.GB /eFFFFF /d, self time per function"
grep -E '^ +[0-9.]+%' "$REPORTS/perf.BIG1M.txt" | sed -n 1,12p
echo "reports: $REPORTS" >&2
