#!/usr/bin/env bash
# Times romsieve-rgbds beside romsieve on the same generated images, and appends the
# figures to bench/RESULTS.md as a section of its own:
#   - the structured 1 MiB image (64 banks): romsieve-rgbds -d and plain, each writing a
#     fresh DIR (removed, untimed, before every run); romsieve /eFFFFF /d and plain on the
#     whole image, the plain disassembly of the same bytes in one run;
#   - the structured 8 MiB image (512 banks, the largest exported): time and peak memory;
#   - the export with -d and romsieve /eFFFFF /d of the 1 MiB image side by side, run in
#     turn round by round (and, with ROMSIEVE_BENCH_BEFORE=REV, the exporter of commit REV
#     in the same rounds, with its peak memory at 1 MiB and 8 MiB), so that the load of the
#     machine falls on all of them alike.
# Each time is the median of ROMSIEVE_BENCH_RUNS runs (default 5, at least 5) after a
# warm-up run; peak memory is GNU time's maximum resident set of one more run.
# Targets: 1 MiB with -d at most 1.5 times romsieve /eFFFFF /d; peak memory at most the
# image's size plus 8 MiB (9216 KB at 1 MiB, 16384 KB at 8 MiB).
#
#   bash bench/export.sh
#   ROMSIEVE_BENCH_BEFORE=7ca14fb bash bench/export.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

build_bench_tree
cmake --build "$TREE" -j "$(nproc 2>/dev/null || echo 2)" --target romsieve-rgbds
EXPORTER=$TREE/src/export/romsieve-rgbds
make_scratch
echo "scratch: $SCRATCH" >&2

TARGET_RATIO=1.5
# The peak allowed for an image of $1 bytes: its size plus 8 MiB, in KB.
target_peak_kb() { echo $(($1 / 1024 + 8192)); }

# The exporter of an earlier commit, built in a tree of its own, for the rounds.
BEFORE_EXPORTER=
if [ -n "${ROMSIEVE_BENCH_BEFORE:-}" ]; then
  before_rev=$(git rev-parse --short "$ROMSIEVE_BENCH_BEFORE")
  before_source=$BUILD/snapshot-$before_rev/source
  before_tree=$BUILD/snapshot-$before_rev/build
  if [ ! -f "$before_source/CMakeLists.txt" ]; then
    mkdir -p "$before_source"
    git archive "$ROMSIEVE_BENCH_BEFORE" | tar -x -C "$before_source"
  fi
  cmake -S "$before_source" -B "$before_tree" -DCMAKE_BUILD_TYPE=Release -DROMSIEVE_BENCH=ON \
    -DROMSIEVE_TESTS=OFF >/dev/null
  cmake --build "$before_tree" -j "${ROMSIEVE_BENCH_JOBS:-2}" --target romsieve-rgbds
  BEFORE_EXPORTER=$before_tree/src/export/romsieve-rgbds
fi

now_ns() { date +%s%N; }

# median_ms DIR CLEAN COMMAND...: CLEAN (a path in DIR, or "-") is removed before each run.
median_ms() {
  local dir=$1 clean=$2
  shift 2
  local times=()
  local i
  for ((i = 0; i <= RUNS; i++)); do
    [ "$clean" = - ] || rm -rf "${dir:?}/$clean"
    local start end
    start=$(now_ns)
    (cd "$dir" && "$@" </dev/null >/dev/null 2>&1) || {
      echo "export.sh: failed: $*" >&2
      exit 1
    }
    end=$(now_ns)
    # The first run warms the caches and is not counted.
    [ "$i" -eq 0 ] || times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '
    { t[NR] = $1 }
    END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.1f %.1f %.1f\n", m / 1000, t[1] / 1000, t[NR] / 1000 }'
}

"$IMAGEGEN" structured 1048576 "$SCRATCH/BIG1M.GB" >/dev/null
"$IMAGEGEN" structured 8388608 "$SCRATCH/BIG8M.GB" >/dev/null

rows=$(mktemp)
row() {
  local label=$1 image=$2 clean=$3
  shift 3
  read -r ms lo hi <<<"$(median_ms "$SCRATCH" "$clean" "$@")"
  [ "$clean" = - ] || rm -rf "${SCRATCH:?}/$clean"
  local peak
  peak=$(peak_kb "$SCRATCH" "$@")
  local verdict="" limit
  if [ "$1" = "$EXPORTER" ]; then
    limit=$(target_peak_kb "$(stat -c %s "$SCRATCH/$image")")
    if [ "$peak" -le "$limit" ]; then
      verdict="memory met (<= $limit KB)"
    else
      verdict="memory missed (<= $limit KB)"
    fi
  fi
  local shown
  shown="$(basename "$1") ${*:2}"
  echo "| $label | \`$shown\` | $ms ($lo–$hi) | $peak | ${verdict:-} |" >>"$rows"
  echo "$label: $ms ms ($lo-$hi), $peak KB" >&2
  LAST_MS=$ms
}

row "romsieve-rgbds -d, 1 MiB (64 banks)" BIG1M.GB out "$EXPORTER" -d -o out BIG1M.GB
export_ms=$LAST_MS
row "romsieve-rgbds, 1 MiB (64 banks)" BIG1M.GB out "$EXPORTER" -o out BIG1M.GB
row "romsieve /eFFFFF /d, 1 MiB, one run" BIG1M.GB - "$ROMSIEVE" BIG1M.GB /eFFFFF /d
plain_ms=$LAST_MS
row "romsieve /eFFFFF, 1 MiB, one run" BIG1M.GB - "$ROMSIEVE" BIG1M.GB /eFFFFF
row "romsieve-rgbds -d, 8 MiB (512 banks)" BIG8M.GB out "$EXPORTER" -d -o out BIG8M.GB

# Side by side: each round runs the export with -d, romsieve /eFFFFF /d and the earlier
# exporter (when given) once each, in turn.
run_ms() {
  local start end
  rm -rf "${SCRATCH:?}/side"
  start=$(now_ns)
  (cd "$SCRATCH" && "$@" </dev/null >/dev/null 2>&1) || {
    echo "export.sh: failed: $*" >&2
    exit 1
  }
  end=$(now_ns)
  echo $(((end - start) / 1000))
}
median_of() { sort -n | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.1f\n", m / 1000 }'; }
after_times=() romsieve_times=() before_times=()
for ((i = 0; i <= RUNS; i++)); do
  a=$(run_ms "$EXPORTER" -d -o side BIG1M.GB)
  r=$(run_ms "$ROMSIEVE" BIG1M.GB /eFFFFF /d)
  b=
  [ -z "$BEFORE_EXPORTER" ] || b=$(run_ms "$BEFORE_EXPORTER" -d -o side BIG1M.GB)
  [ "$i" -eq 0 ] && continue  # warm-up round
  after_times+=("$a") romsieve_times+=("$r")
  [ -z "$b" ] || before_times+=("$b")
done
rm -rf "${SCRATCH:?}/side"
side_after=$(printf '%s\n' "${after_times[@]}" | median_of)
side_romsieve=$(printf '%s\n' "${romsieve_times[@]}" | median_of)
side_ratio=$(awk -v a="$side_after" -v b="$side_romsieve" 'BEGIN { printf "%.2f", a / b }')
side_verdict=$(awk -v r="$side_ratio" -v t="$TARGET_RATIO" 'BEGIN { print (r <= t) ? "met" : "missed" }')
if [ -n "$BEFORE_EXPORTER" ]; then
  side_before=$(printf '%s\n' "${before_times[@]}" | median_of)
  before_ratio=$(awk -v a="$side_before" -v b="$side_romsieve" 'BEGIN { printf "%.2f", a / b }')
  before_peak1=$(rm -rf "${SCRATCH:?}/side"; peak_kb "$SCRATCH" "$BEFORE_EXPORTER" -d -o side BIG1M.GB)
  before_peak8=$(rm -rf "${SCRATCH:?}/side"; peak_kb "$SCRATCH" "$BEFORE_EXPORTER" -d -o side BIG8M.GB)
  rm -rf "${SCRATCH:?}/side"
fi

# What the exported sources hold.
rm -rf "$SCRATCH/out"
(cd "$SCRATCH" && "$EXPORTER" -d -o out BIG1M.GB 2>/dev/null)
share=$(grep -m 1 '^ *In all: ' "$SCRATCH/out/README" | sed 's/^ *//')
asm_kb=$(cat "$SCRATCH"/out/bank_*.asm | wc -c | awk '{ printf "%d", $1 / 1024 }')

{
  echo
  echo "## romsieve-rgbds: export to RGBDS sources"
  echo
  echo "Measured with bench/export.sh on:"
  echo
  machine_description
  echo
  echo "Median of $RUNS runs after a warm-up run, wall time from before to after the process,"
  echo "each export into a fresh directory (the old one removed before the run, untimed);"
  echo "peak memory from GNU time. The romsieve rows disassemble the same image in one run"
  echo "(\`/eFFFFF\`: the whole 1 MiB), for comparison: the export analyses the whole image"
  echo "once and writes every source from the records of that analysis, which it holds in"
  echo "memory with the image."
  echo "Targets: romsieve-rgbds -d on 1 MiB at most $TARGET_RATIO times romsieve /eFFFFF /d;"
  echo "peak memory at most the image's size plus 8 MiB."
  echo
  echo "| Run | Command | ms (min–max) | peak KB | Targets |"
  echo "|---|---|---:|---:|---|"
  cat "$rows"
  echo
  echo "Side by side, $RUNS rounds after a warm-up round, each running in turn the export with"
  echo "-d and romsieve /eFFFFF /d of the 1 MiB image${BEFORE_EXPORTER:+ and the exporter of commit $before_rev}"
  echo "(medians, ms):"
  echo
  echo "| Run | ms | × romsieve /d |"
  echo "|---|---:|---:|"
  echo "| \`romsieve-rgbds -d -o out BIG1M.GB\` | $side_after | $side_ratio ($side_verdict: at most $TARGET_RATIO) |"
  if [ -n "$BEFORE_EXPORTER" ]; then
    echo "| the same, exporter of $before_rev | $side_before | $before_ratio |"
  fi
  echo "| \`romsieve BIG1M.GB /eFFFFF /d\` | $side_romsieve | 1.00 |"
  if [ -n "$BEFORE_EXPORTER" ]; then
    echo
    echo "Peak memory of the exporter of $before_rev with -d: $before_peak1 KB at 1 MiB, $before_peak8 KB at 8 MiB."
  fi
  echo
  echo "The rows before: the 1 MiB export with -d takes $(awk -v a="$export_ms" -v b="$plain_ms" 'BEGIN { printf "%.2f", a / b }')"
  echo "times romsieve /eFFFFF /d, and writes ${asm_kb} KB of sources. Its README: \"$share\""
} | tee -a bench/RESULTS.md
rm -f "$rows"
