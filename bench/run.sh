#!/usr/bin/env bash
# Times whole runs of the real romsieve binary and sets each figure against two others
# measured in the same run on the same image:
#   - the floor: romsieve_floor, a process that only reads the image and writes a file as
#     large as romsieve's listing of it (what any tool doing this job must pay);
#   - the peer: GNU objdump for the Game Boy CPU (binutils-z80), which disassembles the whole
#     file linearly without any code/data analysis.
# Each time is the median of ROMSIEVE_BENCH_RUNS runs (default 5) after a warm-up run; peak
# memory is GNU time's "Maximum resident set size" of one more run.
#
# Inputs: the demo cartridge (demo/DEMO.GB), the generated images (dense 32 KB, 1 MiB with
# /eFFFFF /d, the table-filling image, 16 MiB with /eFFFFF /d), and every real ROM in
# ../shared/roms. Then the operation benchmarks of build-bench/bench/romsieve_bench. The
# tables go to standard output and to bench/whole-runs.md.
#
#   bash bench/run.sh
#   ROMSIEVE_BENCH_COMMIT=HEAD bash bench/run.sh   # a committed snapshot (bench/common.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

OBJDUMP=z80-unknown-coff-objdump
command -v "$OBJDUMP" >/dev/null 2>&1 || bash scripts/deps.sh binutils-z80
build_bench_tree
make_scratch
echo "scratch: $SCRATCH" >&2

# Targets the figures are held against.
TARGET_SMALL_MS=20         # demo ROM and every 32 KB image
TARGET_SMALL_FLOOR=5       # ... within 5 times the floor
TARGET_BIG_MS=1000         # 1 MiB with /eFFFFF /d
TARGET_PEAK_KB=4096        # every input
TARGET_PEER=1.0            # romsieve / objdump

results=$ROOT/bench/whole-runs.md
rows=$(mktemp)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# measure LABEL NAME ARGS... : NAME is the image's 8.3 name in the scratch directory.
measure() {
  local label=$1 name=$2
  shift 2
  local base=${name%%.*}
  local size
  size=$(stat -L -c %s "$SCRATCH/$name")
  rm -f "$SCRATCH/$base.lst"

  local rs_line
  rs_line=$("$RUNTIME" -n "$RUNS" -C "$SCRATCH" -o console.txt -- "$ROMSIEVE" "$name" "$@")
  read -r rs_ms rs_min rs_max _ rs_status <<<"$rs_line"
  local listing=0
  [ -f "$SCRATCH/$base.lst" ] && listing=$(stat -c %s "$SCRATCH/$base.lst")
  local rs_peak
  rs_peak=$(peak_kb "$SCRATCH" "$ROMSIEVE" "$name" "$@")

  local floor_ms
  floor_ms=$("$RUNTIME" -n "$RUNS" -C "$SCRATCH" -- "$FLOOR" "$name" "$listing" floor.out |
    cut -d' ' -f1)

  local od_line od_ms od_peak
  od_line=$("$RUNTIME" -n "$RUNS" -C "$SCRATCH" -o objdump.out -- "$(command -v "$OBJDUMP")" \
    -D -b binary -m gbz80 "$name")
  od_ms=${od_line%% *}
  od_peak=$(peak_kb "$SCRATCH" "$(command -v "$OBJDUMP")" -D -b binary -m gbz80 "$name")

  local missed=()
  [ "$rs_status" = 0 ] || missed+=("exit status $rs_status")
  le "$(ratio "$rs_ms" "$od_ms")" "$TARGET_PEER" || missed+=("objdump")
  if [ "$size" -eq 32768 ] || [ "$label" = "demo ROM" ]; then
    lt "$rs_ms" "$TARGET_SMALL_MS" || missed+=("${TARGET_SMALL_MS} ms")
    le "$(ratio "$rs_ms" "$floor_ms")" "$TARGET_SMALL_FLOOR" || missed+=("${TARGET_SMALL_FLOOR}x floor")
  fi
  if [ "$label" = "generated 1 MiB" ]; then
    lt "$rs_ms" "$TARGET_BIG_MS" || missed+=("${TARGET_BIG_MS} ms")
  fi
  lt "$rs_peak" "$TARGET_PEAK_KB" || missed+=("${TARGET_PEAK_KB} KB")
  local verdict="met"
  [ ${#missed[@]} -eq 0 ] || verdict="missed: $(IFS=,; echo "${missed[*]}" | sed 's/,/, /g')"

  printf '| %s | `%s` | %d | %d | %.2f (%.2f–%.2f) | %.2f | %s | %.2f | %s | %s | %s | %s |\n' \
    "$label" "$(echo "$name $*" | sed 's/ *$//')" "$((size / 1024))" "$((listing / 1024))" \
    "$rs_ms" "$rs_min" "$rs_max" "$floor_ms" "$(ratio "$rs_ms" "$floor_ms")" "$od_ms" \
    "$(ratio "$rs_ms" "$od_ms")" "$rs_peak" "$od_peak" "$verdict" | tee -a "$rows"
}

echo "| Input | Command line | Image KB | Listing KB | romsieve ms (min–max) | floor ms | × floor | objdump ms | × objdump | romsieve peak KB | objdump peak KB | Targets |" | tee "$rows"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|" | tee -a "$rows"

if [ -f demo/DEMO.GB ]; then
  ln -sf "$ROOT/demo/DEMO.GB" "$SCRATCH/DEMO.GB"
  measure "demo ROM" DEMO.GB
else
  echo "note: demo/DEMO.GB is absent; the demo ROM is skipped" >&2
fi

"$IMAGEGEN" dense "$SCRATCH/DENSE.GB"
measure "generated dense 32 KB" DENSE.GB
"$IMAGEGEN" tables "$SCRATCH/TABLES.GB"
measure "generated table-filling 32 KB" TABLES.GB
"$IMAGEGEN" structured 1M "$SCRATCH/BIG1M.GB"
measure "generated 1 MiB" BIG1M.GB /eFFFFF /d

roms=$ROOT/../shared/roms
if [ -d "$roms" ]; then
  for rom in "$roms"/*; do
    case "$rom" in *.md) continue ;; esac
    [ -f "$rom" ] || continue
    name=$(basename "$rom")
    ln -sf "$rom" "$SCRATCH/$name"
    measure "real ROM" "$name"
  done
else
  echo "note: $roms is absent; the real ROMs are skipped" >&2
fi

"$IMAGEGEN" structured 16M "$SCRATCH/BIG16M.GB"
measure "generated 16 MiB" BIG16M.GB /eFFFFF /d

# The operation benchmarks (Google Benchmark), for the same build.
micro=$(mktemp)
"$TREE/bench/romsieve_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -E '^(Benchmark|BM_|-)' | grep -v -- '_stddev\|_cv' >"$micro" || true
cat "$micro"

{
  echo "## Whole runs"
  echo
  echo "Median of $RUNS runs after a warm-up run (bench/run.sh); peak memory from GNU time."
  echo "The floor is romsieve_floor, reading the image and writing as many bytes as the"
  echo "listing has; the peer is \`$OBJDUMP -D -b binary -m gbz80\`, which disassembles the"
  echo "whole file (all 16 MiB of the largest image, where romsieve stops at FFFFFH)."
  echo "Targets: × objdump ≤ $TARGET_PEER everywhere; the demo ROM and every 32 KB image under"
  echo "$TARGET_SMALL_MS ms and within ${TARGET_SMALL_FLOOR}× the floor; 1 MiB with /eFFFFF /d under"
  echo "$TARGET_BIG_MS ms; peak memory under $TARGET_PEAK_KB KB."
  echo
  machine_description
  echo
  cat "$rows"
  echo
  echo "Note: objdump prints one \"...\" line for a run of zero bytes instead of disassembling it,"
  echo "so it is quickest on images with large zero-filled areas."
  echo
  echo "## Operations"
  echo
  echo "build-bench/bench/romsieve_bench, 5 repetitions (mean and median shown):"
  echo
  echo '```'
  cat "$micro"
  echo '```'
} >"$results"
rm -f "$rows" "$micro"
echo "written: $results" >&2
