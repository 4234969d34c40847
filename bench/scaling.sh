#!/usr/bin/env bash
# Scaling figures of whole runs of the real romsieve binary:
#   1. time and peak memory against the image size, 32 KB to 1 MiB, with /eFFFFF, with and
#      without /d (the generated structured images);
#   2. time and peak memory against the number of used BL entries, 100 to 3000 (the
#      generated blcount images, 32 KB each, header mode, code filling the same room).
# Each time is the median of ROMSIEVE_BENCH_RUNS runs (default 5) after a warm-up run; peak
# memory is GNU time's "Maximum resident set size" of one more run. The BL count of every
# run is read back from the first trace's summary line, so the figure shows what the program
# saw, not what the generator meant.
#
# Writes bench/scaling.dat (two gnuplot data blocks), bench/scaling.png (bench/scaling.gp)
# and bench/RESULTS.md (with the table of bench/run.sh when bench/whole-runs.md exists).
#
#   bash bench/scaling.sh
#   ROMSIEVE_BENCH_COMMIT=HEAD bash bench/scaling.sh   # a committed snapshot
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

command -v gnuplot >/dev/null 2>&1 || bash scripts/deps.sh gnuplot-nox
build_bench_tree
make_scratch
echo "scratch: $SCRATCH" >&2

data=$ROOT/bench/scaling.dat
results=$ROOT/bench/RESULTS.md

# run_case NAME ARGS... : prints "median_ms peak_kb bl_used listing_kb"
run_case() {
  local name=$1
  shift
  local base=${name%%.*}
  local line ms status
  line=$("$RUNTIME" -n "$RUNS" -C "$SCRATCH" -o console.txt -- "$ROMSIEVE" "$name" "$@")
  read -r ms _ _ _ status <<<"$line"
  if [ "$status" != 0 ]; then
    echo "romsieve $name $* ended with status $status" >&2
    exit 1
  fi
  local bl
  bl=$(tr '\r' '\n' <"$SCRATCH/console.txt" | grep -a '^ Check block' | sed -n 1p |
    sed 's/.*\[ *\([0-9]*\)\/.*/\1/')
  local listing
  listing=$(stat -c %s "$SCRATCH/$base.lst")
  echo "$ms $(peak_kb "$SCRATCH" "$ROMSIEVE" "$name" "$@") $bl $((listing / 1024))"
}

size_rows=()
for size in 32K 64K 128K 256K 512K 1M; do
  name=S$size.GB
  "$IMAGEGEN" structured "$size" "$SCRATCH/$name" 2>/dev/null
  kb=$(($(stat -c %s "$SCRATCH/$name") / 1024))
  read -r plain_ms plain_kb plain_bl plain_lst <<<"$(run_case "$name" /eFFFFF)"
  read -r det_ms det_kb det_bl det_lst <<<"$(run_case "$name" /eFFFFF /d)"
  size_rows+=("$kb $plain_ms $plain_kb $det_ms $det_kb $plain_bl $plain_lst $det_lst")
  echo "size $kb KB: $plain_ms ms, $det_ms ms with /d" >&2
done

bl_rows=()
for n in 100 250 500 750 1000 1500 2000 2500 3000; do
  name=BL$n.GB
  "$IMAGEGEN" blcount "$n" "$SCRATCH/$name" 2>/dev/null
  read -r ms kb bl lst <<<"$(run_case "$name")"
  if [ "$bl" != "$n" ]; then
    echo "the image for $n BL entries traced to $bl entries" >&2
    exit 1
  fi
  bl_rows+=("$bl $ms $kb $lst")
  echo "BL $bl: $ms ms" >&2
done

{
  echo "# romsieve scaling figures (bench/scaling.sh); medians of $RUNS runs"
  echo "# block 0: image_kb ms_eFFFFF peak_kb_eFFFFF ms_eFFFFF_d peak_kb_eFFFFF_d bl_used_pass1 listing_kb listing_kb_d"
  printf '%s\n' "${size_rows[@]}"
  echo
  echo
  echo "# block 1: bl_used ms peak_kb listing_kb"
  printf '%s\n' "${bl_rows[@]}"
} >"$data"

gnuplot -e "datafile='$data'; outfile='$ROOT/bench/scaling.png'" "$ROOT/bench/scaling.gp"

{
  echo "# Performance figures"
  echo
  echo "Measured with bench/run.sh and bench/scaling.sh on:"
  echo
  machine_description
  echo
  if [ -f "$ROOT/bench/whole-runs.md" ]; then
    sed -n '/^## Whole runs/,$p' "$ROOT/bench/whole-runs.md" | grep -v '^- ' | cat -s
    echo
  fi
  echo "## Scaling with the image size"
  echo
  echo "Generated structured images, header mode with /eFFFFF; median of $RUNS runs."
  echo
  echo "| Image KB | ms /eFFFFF | peak KB | ms /eFFFFF /d | peak KB /d | BL entries after pass 1 | listing KB | listing KB /d |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
  for row in "${size_rows[@]}"; do
    read -r a b c d e f g h <<<"$row"
    echo "| $a | $b | $c | $d | $e | $f | $g | $h |"
  done
  echo
  echo "## Scaling with the number of used BL entries"
  echo
  echo "Generated 32 KB images whose first trace leaves exactly N used BL entries (read back"
  echo "from the program's pass-1 summary); header mode, no options; median of $RUNS runs."
  echo
  echo "| BL entries | ms | peak KB | listing KB |"
  echo "|---:|---:|---:|---:|"
  for row in "${bl_rows[@]}"; do
    read -r a b c d <<<"$row"
    echo "| $a | $b | $c | $d |"
  done
  echo
  echo "![scaling](scaling.png)"
} >"$results"
echo "written: $data, $ROOT/bench/scaling.png, $results" >&2
