#!/usr/bin/env bash
# Before and after on the same machine in the same run: whole runs of two builds of
# romsieve on the inputs of bench/run.sh, interleaved (a batch of ROMSIEVE_BENCH_RUNS runs of
# the one build, then of the other, ROMSIEVE_BENCH_ROUNDS times), so that whatever else
# loads the machine falls on both alike; then the operation benchmarks of both, interleaved
# the same way. Each figure is the median of the batch medians, with their range.
#
#   bash bench/compare.sh BEFORE [AFTER]   # commits; without AFTER the working tree
# ROMSIEVE_BENCH_JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bash bench/compare.sh BEFORE [AFTER]" >&2; exit 2; }
ROUNDS=${ROMSIEVE_BENCH_ROUNDS:-5}

# tree_of REV: builds the snapshot of REV (the working tree for "") and prints its tree.
tree_of() (
  export ROMSIEVE_BENCH_COMMIT=$1
  source bench/common.sh
  build_bench_tree >&2
  echo "$TREE"
)
BEFORE=$(tree_of "$1")
AFTER=$(tree_of "${2:-}")
label_before=$(git rev-parse --short "$1")
label_after=$([ -n "${2:-}" ] && git rev-parse --short "$2" || echo "working tree at $(git rev-parse --short HEAD)")
source bench/common.sh
make_scratch

"$BEFORE/bench/romsieve_imagegen" dense "$SCRATCH/DENSE.GB" >/dev/null
"$BEFORE/bench/romsieve_imagegen" tables "$SCRATCH/TABLES.GB" >/dev/null
"$BEFORE/bench/romsieve_imagegen" structured 1M "$SCRATCH/BIG1M.GB" >/dev/null
"$BEFORE/bench/romsieve_imagegen" structured 16M "$SCRATCH/BIG16M.GB" >/dev/null
inputs=("DENSE.GB" "TABLES.GB" "BIG1M.GB /eFFFFF /d" "BIG16M.GB /eFFFFF /d")
if [ -f demo/DEMO.GB ]; then
  ln -sf "$ROOT/demo/DEMO.GB" "$SCRATCH/DEMO.GB"
  inputs=("DEMO.GB" "${inputs[@]}")
fi
for rom in "$ROOT"/../shared/roms/*; do
  case "$rom" in *.md) continue ;; esac
  [ -f "$rom" ] || continue
  ln -sf "$rom" "$SCRATCH/$(basename "$rom")"
  inputs+=("$(basename "$rom")")
done

# "median min max" of the numbers on standard input.
summary() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f (%.2f–%.2f)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "Whole runs: median of $ROUNDS interleaved batches of $RUNS runs, in ms (batch medians' range)."
echo "Before: $label_before. After: $label_after."
echo
echo "| Command line | before ms | after ms | after / before |"
echo "|---|---:|---:|---:|"
for input in "${inputs[@]}"; do
  read -r -a args <<<"$input"
  b=$(mktemp) a=$(mktemp)
  for _ in $(seq "$ROUNDS"); do
    "$BEFORE/bench/romsieve_runtime" -n "$RUNS" -C "$SCRATCH" -o console.txt -- "$BEFORE/src/cli/romsieve" "${args[@]}" | cut -d' ' -f1 >>"$b"
    "$AFTER/bench/romsieve_runtime" -n "$RUNS" -C "$SCRATCH" -o console.txt -- "$AFTER/src/cli/romsieve" "${args[@]}" | cut -d' ' -f1 >>"$a"
  done
  printf '| `%s` | %s | %s | %.2f |\n' "$input" "$(summary <"$b")" "$(summary <"$a")" \
    "$(awk -v x="$(median <"$a")" -v y="$(median <"$b")" 'BEGIN { print x / y }')"
  rm -f "$b" "$a"
done

echo
echo "Operation benchmarks: CPU time, median of $ROUNDS interleaved runs of 5 repetitions each."
echo
echo "| Benchmark | before | after | after / before |"
echo "|---|---:|---:|---:|"
ops=$(mktemp -d)
for round in $(seq "$ROUNDS"); do
  for side in before after; do
    tree=$BEFORE; [ $side = after ] && tree=$AFTER
    "$tree/bench/romsieve_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      --benchmark_format=csv 2>/dev/null | grep '_median"' >"$ops/$side.$round" || true
  done
done
# CSV rows: "name_median",iterations,real_time,cpu_time,time_unit,...
for name in $(cut -d, -f1 "$ops/before.1" | tr -d '"' | sed 's/_median$//'); do
  b=$(cat "$ops"/before.* | grep "^\"${name}_median\"" | cut -d, -f4 | median)
  a=$(cat "$ops"/after.* | grep "^\"${name}_median\"" | cut -d, -f4 | median)
  unit=$(grep "^\"${name}_median\"" "$ops/before.1" | cut -d, -f5 | tr -d '"')
  printf '| %s | %.4g %s | %.4g %s | %.2f |\n' "$name" "$b" "$unit" "$a" "$unit" \
    "$(awk -v x="$a" -v y="$b" 'BEGIN { print x / y }')"
done
rm -rf "$ops"
echo
machine_description | sed '/^- Sources/d'
