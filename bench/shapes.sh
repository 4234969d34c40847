#!/usr/bin/env bash
# Times romsieve-rgbds on the crafted shapes of its whole-cartridge analysis (bench/images.h,
# `romsieve_imagegen shapes` lists them), plain and with -d, beside the structured image of
# the same size and the peer (z80-unknown-coff-objdump -D -b binary -m gbz80, the whole
# file), and prints a markdown table:
#   - every shape at every size of ROMSIEVE_BENCH_SIZES (default "256K 1M 4M 8M");
#   - each export into a fresh DIR (`romsieve-rgbds -f -q -o out IMAGE`, with and without -d)
#     under a limit of ROMSIEVE_BENCH_TIMEOUT CPU seconds (default 120; `ulimit -t`, and three
#     times that of wall time); a run that hits it shows "> LIMIT s", and the larger sizes of
#     that shape and mode are not run (they show "> LIMIT s†");
#   - CPU time (user and system) and peak resident set of that run (GNU time); a run under
#     2 s is timed again, the median of ROMSIEVE_BENCH_RUNS runs (default 5) after a warm-up
#     run (romsieve_runtime -c);
#   - targets: at most 10 times the structured image of the same size and at most the peer,
#     plain and -d alike; peak memory at most 32 bytes per image byte.
# The image generator is always the working tree's (a snapshot of an older commit may not
# know the shapes); the exporter is the one of the sources measured.
#
#   bash bench/shapes.sh                             # the working tree
#   ROMSIEVE_BENCH_COMMIT=REV bash bench/shapes.sh   # a committed snapshot (bench/common.sh)
#   ROMSIEVE_BENCH_SIZES="1M" ROMSIEVE_BENCH_SHAPES="ptrchain calls" bash bench/shapes.sh
# Not part of ctest: a run of every shape takes up to an hour where the analysis is slow.
set -euo pipefail
cd "$(dirname "$0")/.."
export ROMSIEVE_BENCH_JOBS=${ROMSIEVE_BENCH_JOBS:-2}
source bench/common.sh

SIZES=${ROMSIEVE_BENCH_SIZES:-256K 1M 4M 8M}
LIMIT=${ROMSIEVE_BENCH_TIMEOUT:-120}
OBJDUMP=z80-unknown-coff-objdump
TIME_TARGET=10
MEMORY_TARGET=32  # bytes of peak resident set per image byte

build_bench_tree >&2
cmake --build "$TREE" -j "$ROMSIEVE_BENCH_JOBS" --target romsieve-rgbds >&2
EXPORTER=$TREE/src/export/romsieve-rgbds
if [ "$TREE" != "$BUILD" ]; then
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DROMSIEVE_BENCH=ON \
    -DROMSIEVE_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j "$ROMSIEVE_BENCH_JOBS" --target romsieve_imagegen >&2
fi
IMAGEGEN=$BUILD/bench/romsieve_imagegen
SHAPES=${ROMSIEVE_BENCH_SHAPES:-$("$IMAGEGEN" shapes | tr '\n' ' ')}
make_scratch
echo "scratch: $SCRATCH" >&2

# measure PROGRAM ARGS...: one run in the scratch directory under the CPU limit; prints
# "cpu_ms peak_kb", or "timeout" when the run hit the limit. A failing run stops the script.
measure() {
  local times=$SCRATCH/time.txt status=0
  rm -rf "${SCRATCH:?}/out"
  (
    cd "$SCRATCH"
    ulimit -t "$LIMIT"
    exec timeout -s KILL "$((3 * LIMIT))" /usr/bin/time -o "$times" -f '%U %S %M %x' "$@" \
      </dev/null >/dev/null 2>&1
  ) || status=$?
  # The limit ends the run by SIGKILL or SIGXCPU (GNU time names the signal), or timeout
  # ends GNU time itself, which then writes nothing.
  if grep -Eq 'terminated by signal (9|24)$' "$times" 2>/dev/null ||
    { [ "$status" -eq 137 ] && ! grep -q . "$times" 2>/dev/null; }; then
    echo timeout
    return
  fi
  local user=0 system=0 peak=0 code=1
  read -r user system peak code < <(tail -n 1 "$times") || true
  if [ "$status" -ne 0 ] || [ "$code" != 0 ]; then
    echo "bench/shapes.sh: exit status $status: $*" >&2
    exit 1
  fi
  local cpu_ms
  cpu_ms=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.0f", (u + s) * 1000 }')
  if [ "$cpu_ms" -lt 2000 ]; then
    # Short runs again, the median of several: GNU time counts in 10 ms.
    local line
    line=$("$RUNTIME" -c -n "$RUNS" -C "$SCRATCH" -- "$@")
    read -r cpu_ms _ _ peak _ <<<"$line"
  fi
  echo "$cpu_ms $peak"
}

seconds() {
  awk -v ms="$1" 'BEGIN { s = ms / 1000; if (s < 1) printf "%.3f", s; else if (s < 100) printf "%.1f", s; else printf "%.0f", s }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
bytes_per() { awk -v kb="$1" -v n="$2" 'BEGIN { printf "%.1f", kb * 1024 / n }'; }

# The structured image's CPU ms of the size being run, by mode; the shapes and modes that took
# longer than the limit at a smaller size.
declare -A STRUCTURED DONE_OVER

echo "CPU seconds of one run (short runs: the median of $RUNS), peak resident set in MB; × the"
echo "structured image of the same size in the same mode; the peer: $OBJDUMP on the same"
echo "image. Limit $LIMIT CPU s per run. Sources: $MEASURED."
echo
echo "| Shape | Size | plain s | × str. | -d s | × str. | peer s | plain MB | -d MB | B/byte | Targets |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"

for size in $SIZES; do
  "$IMAGEGEN" structured "$size" "$SCRATCH/structured.gb" 2>/dev/null
  bytes=$(stat -c %s "$SCRATCH/structured.gb")
  for shape in structured $SHAPES; do
    image=$SCRATCH/$shape.gb
    [ "$shape" = structured ] || "$IMAGEGEN" "$shape" "$size" "$image" 2>/dev/null
    echo "$shape $size" >&2
    peer=$(measure "$(command -v "$OBJDUMP")" -D -b binary -m gbz80 "$image")
    cells=() peaks=() verdict_time=met worst_peak=0
    for mode in plain -d; do
      args=(-f -q -o out)
      [ "$mode" = plain ] || args=(-d "${args[@]}")
      key=$shape/$mode
      if [ -n "${DONE_OVER[$key]:-}" ]; then
        cells+=("> $LIMIT s†" "-") peaks+=("-")
        verdict_time=missed
        continue
      fi
      result=$(measure "$EXPORTER" "${args[@]}" "$shape.gb")
      echo "  $mode: $result" >&2
      if [ "$result" = timeout ]; then
        DONE_OVER[$key]=1
        cells+=("> $LIMIT s" "-") peaks+=("-")
        verdict_time=missed
        continue
      fi
      read -r ms peak <<<"$result"
      [ "$shape" = structured ] && STRUCTURED[$mode]=$ms
      base=${STRUCTURED[$mode]}
      r=$(ratio "$ms" "$base")
      cells+=("$(seconds "$ms")" "$r")
      peaks+=("$(awk -v kb="$peak" 'BEGIN { printf "%.1f", kb / 1024 }')")
      [ "$peak" -gt "$worst_peak" ] && worst_peak=$peak
      awk -v r="$r" -v t="$TIME_TARGET" 'BEGIN { exit !(r <= t) }' || verdict_time=missed
      if [ "$peer" != timeout ]; then
        awk -v a="$ms" -v b="${peer%% *}" 'BEGIN { exit !(a <= b) }' || verdict_time=missed
      fi
    done
    peer_cell="> $LIMIT s"
    [ "$peer" = timeout ] || peer_cell=$(seconds "${peer%% *}")
    per=- verdict_memory=-
    if [ "$worst_peak" -gt 0 ]; then
      per=$(bytes_per "$worst_peak" "$bytes")
      verdict_memory=met
      awk -v p="$per" -v t="$MEMORY_TARGET" 'BEGIN { exit !(p <= t) }' || verdict_memory=missed
    fi
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | time %s, memory %s |\n' \
      "$shape" "$size" "${cells[0]}" "${cells[1]}" "${cells[2]}" "${cells[3]}" "$peer_cell" \
      "${peaks[0]}" "${peaks[1]}" "$per" "$verdict_time" "$verdict_memory"
  done
done
rm -rf "${SCRATCH:?}/out"
echo
echo "†: not run, the shape took longer than the limit at a smaller size in this mode."
echo "Targets: time at most $TIME_TARGET × the structured image and at most the peer, plain and -d;"
echo "memory at most $MEMORY_TARGET bytes of peak resident set per image byte (B/byte: the larger"
echo "peak of the two modes)."
echo
machine_description
