#!/usr/bin/env bash
# Times romsieve-rgbds on real cartridges: every ROM of ../shared/roms-dev (or the directory
# ROMSIEVE_BENCH_ROMS) up to 2 MiB, exported plain and with -d into a fresh DIR
# (`romsieve-rgbds -f -q -o out ROM`), and prints a markdown table: CPU time (user and
# system), the median of ROMSIEVE_BENCH_RUNS runs (default 5) after a warm-up run
# (romsieve_runtime -c), and the peak resident set of those runs.
# Targets: at most 100 ms of CPU up to 1 MiB, 1 s at 8 MiB (in between, in proportion);
# peak memory at most the image's size plus 16 MiB.
#
#   bash bench/carts.sh
#   ROMSIEVE_BENCH_COMMIT=REV bash bench/carts.sh   # a committed snapshot (bench/common.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
export ROMSIEVE_BENCH_JOBS=${ROMSIEVE_BENCH_JOBS:-2}
source bench/common.sh

ROMS=${ROMSIEVE_BENCH_ROMS:-$ROOT/../shared/roms-dev}
MAX_SIZE=$((2 << 20))
build_bench_tree >&2
cmake --build "$TREE" -j "$ROMSIEVE_BENCH_JOBS" --target romsieve-rgbds >&2
EXPORTER=$TREE/src/export/romsieve-rgbds
make_scratch
echo "scratch: $SCRATCH" >&2

# The CPU ms allowed for an image of $1 bytes.
time_limit_ms() {
  awk -v n="$1" 'BEGIN { m = n / 1048576; printf "%.0f", m <= 1 ? 100 : 100 + (m - 1) * 900 / 7 }'
}

echo "CPU ms: median of $RUNS runs after a warm-up run; peak resident set in KB. Sources: $MEASURED."
echo
echo "| ROM | KB | plain ms | -d ms | plain peak KB | -d peak KB | time target ms | memory target KB | Targets |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
shopt -s nullglob
for rom in "$ROMS"/*.GB "$ROMS"/*.GBC "$ROMS"/*.gb "$ROMS"/*.gbc; do
  bytes=$(stat -L -c %s "$rom")
  [ "$bytes" -le "$MAX_SIZE" ] || continue
  name=$(basename "$rom")
  ln -sf "$rom" "$SCRATCH/$name"
  limit_ms=$(time_limit_ms "$bytes")
  limit_kb=$((bytes / 1024 + 16384))
  ms=() kb=()
  verdict_time=met verdict_memory=met
  for mode in plain -d; do
    args=(-f -q -o out)
    [ "$mode" = plain ] || args=(-d "${args[@]}")
    read -r median _ _ peak status <<<"$("$RUNTIME" -c -n "$RUNS" -C "$SCRATCH" -- "$EXPORTER" "${args[@]}" "$name")"
    [ "$status" = 0 ] || { echo "bench/carts.sh: exit status $status: $name $mode" >&2; exit 1; }
    ms+=("$(awk -v m="$median" 'BEGIN { printf "%.1f", m }')") kb+=("$peak")
    awk -v a="$median" -v b="$limit_ms" 'BEGIN { exit !(a <= b) }' || verdict_time=missed
    [ "$peak" -le "$limit_kb" ] || verdict_memory=missed
  done
  echo "$name: ${ms[*]} ms, ${kb[*]} KB" >&2
  printf '| %s | %d | %s | %s | %s | %s | %s | %s | time %s, memory %s |\n' "$name" \
    "$((bytes / 1024))" "${ms[0]}" "${ms[1]}" "${kb[0]}" "${kb[1]}" "$limit_ms" "$limit_kb" \
    "$verdict_time" "$verdict_memory"
done
rm -rf "${SCRATCH:?}/out"
echo
machine_description
