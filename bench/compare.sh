#!/usr/bin/env bash
# Before and after on the same machine in the same run: whole runs of two builds of
# romsieve on the inputs of bench/run.sh and on test cartridges filled with 00H or FFH,
# interleaved (a batch of ROMSIEVE_BENCH_RUNS runs of the one build, then of the other,
# ROMSIEVE_BENCH_ROUNDS times), so that whatever else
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
# The filled test cartridges come from the later build's generator (an earlier one may not
# know them).
"$AFTER/bench/romsieve_imagegen" zeros 32K "$SCRATCH/ZERO32K.GB" 2>/dev/null
"$AFTER/bench/romsieve_imagegen" zeros 64K "$SCRATCH/ZERO64K.GB" 2>/dev/null
"$AFTER/bench/romsieve_imagegen" zeros 1M "$SCRATCH/ZERO1M.GB" 2>/dev/null
"$AFTER/bench/romsieve_imagegen" ffs 1M "$SCRATCH/FF1M.GB" 2>/dev/null
inputs=("DENSE.GB" "TABLES.GB" "BIG1M.GB /eFFFFF /d" "BIG16M.GB /eFFFFF /d" "ZERO32K.GB /d"
  "ZERO64K.GB /eFFFF" "ZERO64K.GB /eFFFF /d" "ZERO1M.GB /eFFFFF" "ZERO1M.GB /eFFFFF /d"
  "FF1M.GB /eFFFFF /d")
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

echo "Whole runs: median of $ROUNDS interleaved batches of $RUNS runs, in ms (the batch medians'"
echo "range); wall time, and the process's CPU time (user and system), which the load of the"
echo "machine disturbs less."
echo "Before: $label_before. After: $label_after."
echo
echo "| Command line | before ms | after ms | after / before | before CPU ms | after CPU ms | after / before |"
echo "|---|---:|---:|---:|---:|---:|---:|"
# One timing tool for both builds.
RUNTIME=$AFTER/bench/romsieve_runtime
ratio_of() { awk -v x="$(median <"$1")" -v y="$(median <"$2")" 'BEGIN { printf "%.2f", x / y }'; }
for input in "${inputs[@]}"; do
  read -r -a args <<<"$input"
  b=$(mktemp) a=$(mktemp) bc=$(mktemp) ac=$(mktemp)
  for _ in $(seq "$ROUNDS"); do
    for side in before after; do
      tree=$BEFORE out=$b cpu=$bc
      [ $side = after ] && tree=$AFTER out=$a cpu=$ac
      "$RUNTIME" -n "$RUNS" -C "$SCRATCH" -o console.txt -- "$tree/src/cli/romsieve" "${args[@]}" | cut -d' ' -f1 >>"$out"
      "$RUNTIME" -c -n "$RUNS" -C "$SCRATCH" -o console.txt -- "$tree/src/cli/romsieve" "${args[@]}" | cut -d' ' -f1 >>"$cpu"
    done
  done
  printf '| `%s` | %s | %s | %s | %s | %s | %s |\n' "$input" "$(summary <"$b")" "$(summary <"$a")" \
    "$(ratio_of "$a" "$b")" "$(summary <"$bc")" "$(summary <"$ac")" "$(ratio_of "$ac" "$bc")"
  rm -f "$b" "$a" "$bc" "$ac"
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
    # Lines "BM_name_median  real unit  cpu unit  iterations ..."
    "$tree/bench/romsieve_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
      2>/dev/null | awk '$1 ~ /_median$/ { sub(/_median$/, "", $1); print $1, $4, $5 }' \
      >"$ops/$side.$round" || true
  done
done
for name in $(cut -d' ' -f1 "$ops/before.1"); do
  b=$(cat "$ops"/before.* | awk -v n="$name" '$1 == n { print $2 }' | median)
  a=$(cat "$ops"/after.* | awk -v n="$name" '$1 == n { print $2 }' | median)
  unit=$(awk -v n="$name" '$1 == n { print $3 }' "$ops/before.1")
  printf '| %s | %.4g %s | %.4g %s | %.2f |\n' "$name" "$b" "$unit" "$a" "$unit" \
    "$(awk -v x="$a" -v y="$b" 'BEGIN { print x / y }')"
done
rm -rf "$ops"
echo
machine_description | sed '/^- Sources/d'
