#!/usr/bin/env bash
# Times romsieve-rgbds beside romsieve on the same generated images, and appends the
# figures to bench/RESULTS.md as a section of its own:
#   - the structured 1 MiB image (64 banks): romsieve-rgbds -d and plain, each writing a
#     fresh DIR (removed, untimed, before every run); romsieve /eFFFFF /d and plain on the
#     whole image, the plain disassembly of the same bytes in one run;
#   - the structured 8 MiB image (512 banks, the largest exported): time and peak memory,
#     to show that memory does not grow with the image.
# Each time is the median of ROMSIEVE_BENCH_RUNS runs (default 5, at least 5) after a
# warm-up run; peak memory is GNU time's maximum resident set of one more run.
# Targets: 1 MiB with -d under 500 ms, peak memory under 8 MiB (8192 KB) everywhere.
#
#   bash bench/export.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

build_bench_tree
cmake --build "$TREE" -j "$(nproc 2>/dev/null || echo 2)" --target romsieve-rgbds
EXPORTER=$TREE/src/export/romsieve-rgbds
make_scratch
echo "scratch: $SCRATCH" >&2

TARGET_MS=500
TARGET_PEAK_KB=8192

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
  local verdict=""
  case "$label" in
    *"romsieve-rgbds -d"*1\ MiB*) awk -v a="$ms" -v b="$TARGET_MS" 'BEGIN { exit !(a < b) }' &&
        verdict="met (< $TARGET_MS ms)" || verdict="missed (< $TARGET_MS ms)" ;;
  esac
  if [ "$peak" -ge "$TARGET_PEAK_KB" ]; then
    verdict="${verdict:+$verdict; }memory missed"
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

# What the exported sources hold.
rm -rf "$SCRATCH/out"
(cd "$SCRATCH" && "$EXPORTER" -d -o out BIG1M.GB 2>/dev/null)
share=$(tail -n 1 "$SCRATCH/out/README")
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
  echo "(\`/eFFFFF\`: the whole 1 MiB), for comparison: the export runs the same analysis"
  echo "once per 16 KB bank (without its listing pass) and writes every source from the"
  echo "records of the whole image, which it holds in memory with the image."
  echo "Targets: romsieve-rgbds -d on 1 MiB under $TARGET_MS ms; peak memory under $TARGET_PEAK_KB KB."
  echo
  echo "| Run | Command | ms (min–max) | peak KB | Targets |"
  echo "|---|---|---:|---:|---|"
  cat "$rows"
  echo
  echo "The 1 MiB export with -d takes $(awk -v a="$export_ms" -v b="$plain_ms" 'BEGIN { printf "%.2f", a / b }')"
  echo "times the plain disassembly of the same image with /d (target: at most 1.5), and"
  echo "writes ${asm_kb} KB of sources. Its README: \"$share\""
} | tee -a bench/RESULTS.md
rm -f "$rows"
