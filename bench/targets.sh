#!/usr/bin/env bash
# The speed targets of whole runs, each cell measured side by side in one run: every program
# of a cell runs once per round, the rounds interleaved (ROMSIEVE_BENCH_ROUNDS, default 9),
# so that the load of the machine falls on all of them alike; each figure is the median of
# the rounds, in CPU time (user and system) of the process, which the load disturbs less than
# the wall time (ROMSIEVE_BENCH_CLOCK=wall for the wall time). Peak memory is the largest
# resident set of romsieve's runs in the cell.
#
#   - against the peer (z80-unknown-coff-objdump -D -b binary -m gbz80, the whole file):
#     every ROM of ../shared/roms and generated test cartridges of 32 KB, 64 KB and 1 MiB
#     filled with 00H or FFH (bench/images.h), romsieve listing the whole file (/e with the
#     file's last address), plain and with /d; target at most 1.0 x objdump; each row also
#     shows the floor of the bytes romsieve writes there (listing and console);
#   - against the floor (romsieve_floor writing a file as large as the listing): the
#     structured 1 MiB image with /eFFFFF /d; target at most 1.5 x the floor; the row also
#     shows the floor of every byte the run writes (listing and console);
#   - the trace's worst cases (fan-out, chain, jump table; bench/images.h) of 256 KB, 1 MiB
#     and 8 MiB against the structured image of the same size, with /e7FFF, with /eFFFFF /d
#     and romsieve-rgbds -d; target at most 10 x the structured image.
#
#   bash bench/targets.sh                          # the working tree
#   ROMSIEVE_BENCH_COMMIT=REV bash bench/targets.sh  # a committed snapshot (bench/common.sh)
# ROMSIEVE_BENCH_TIMEOUT (seconds, default 600) ends a run that takes longer; the cell then
# shows "> TIMEOUT s". ROMSIEVE_BENCH_WORST=0 leaves the worst cases out (a build from before
# the trace decoded each run once takes minutes for each of them), ROMSIEVE_BENCH_IMAGEGEN
# names the image generator to use (one that knows the images of bench/images.h, for a
# snapshot from before they were added). The table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

ROUNDS=${ROMSIEVE_BENCH_ROUNDS:-9}
CLOCK=${ROMSIEVE_BENCH_CLOCK:-cpu}
case "$CLOCK" in cpu) CLOCK_FLAG=(-c) ;; wall) CLOCK_FLAG=() ;; *) echo "ROMSIEVE_BENCH_CLOCK is cpu or wall" >&2; exit 2 ;; esac
TIMEOUT=${ROMSIEVE_BENCH_TIMEOUT:-600}
OBJDUMP=z80-unknown-coff-objdump
build_bench_tree >&2
cmake --build "$TREE" -j "${ROMSIEVE_BENCH_JOBS:-2}" --target romsieve-rgbds >&2
EXPORTER=$TREE/src/export/romsieve-rgbds
IMAGEGEN=${ROMSIEVE_BENCH_IMAGEGEN:-$IMAGEGEN}
make_scratch
echo "scratch: $SCRATCH" >&2

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

# once OUT PROGRAM ARGS...: one timed run (after the warm-up run of romsieve_runtime) in the
# scratch directory; appends "ms peak_kb" to OUT, or "timeout" when it took too long.
once() {
  local out=$1
  shift
  local line
  if line=$(timeout "$((2 * TIMEOUT))" "$RUNTIME" "${CLOCK_FLAG[@]}" -n 1 -C "$SCRATCH" -o console.txt -- "$@"); then
    read -r ms _ _ peak status <<<"$line"
    [ "$status" = 0 ] || { echo "bench/targets.sh: exit status $status: $*" >&2; exit 1; }
    echo "$ms $peak" >>"$out"
  else
    echo "timeout" >>"$out"
  fi
}

# shown OUT: the median of the times in OUT, or "> TIMEOUT s".
shown() {
  if grep -q timeout "$1"; then
    echo "> $TIMEOUT s"
  else
    cut -d' ' -f1 "$1" | median
  fi
}
peak_of() { grep -v timeout "$1" | cut -d' ' -f2 | sort -n | tail -1; }

# cell LABEL TARGET TARGET_LIMIT -- ROMSIEVE_ARGS -- OTHER_PROGRAM ARGS...: romsieve against
# another program, one row.
cell() {
  local label=$1 target=$2 limit=$3
  shift 4
  local rs_args=()
  while [ "$1" != -- ]; do rs_args+=("$1"); shift; done
  shift
  local a b
  a=$(mktemp) b=$(mktemp)
  for _ in $(seq "$ROUNDS"); do
    once "$a" "$ROMSIEVE" "${rs_args[@]}"
    once "$b" "$@"
  done
  local ms other verdict
  ms=$(shown "$a") other=$(shown "$b")
  verdict="missed"
  case "$ms$other" in *'>'*) ;; *) le "$(ratio "$ms" "$other")" "$limit" && verdict="met" ;; esac
  printf '| %s | `romsieve %s` | %s | %s | %s | %s | %s | %s |\n' "$label" "${rs_args[*]}" \
    "$ms" "$target" "$other" "$(case "$ms$other" in *'>'*) echo -;; *) ratio "$ms" "$other";; esac)" \
    "$(peak_of "$a")" "$verdict (≤ $limit)"
  rm -f "$a" "$b"
}

# peer_cell LABEL NAME ROMSIEVE_ARGS...: romsieve against objdump on the whole file, one row,
# with the floor of the bytes romsieve writes (its listing and its console in one file, by
# romsieve_floor) measured in the same rounds: where the floor alone takes as long as
# objdump, no listing of those bytes can meet the target.
peer_cell() {
  local label=$1 name=$2
  shift 2
  local listing bytes
  listing="$SCRATCH/${name%.*}.lst"
  (cd "$SCRATCH" && "$ROMSIEVE" "$name" "$@" >console.txt)
  bytes=$(($(stat -c %s "$listing") + $(stat -c %s "$SCRATCH/console.txt")))
  local a b c
  a=$(mktemp) b=$(mktemp) c=$(mktemp)
  for _ in $(seq "$ROUNDS"); do
    once "$a" "$ROMSIEVE" "$name" "$@"
    once "$b" "$(command -v "$OBJDUMP")" -D -b binary -m gbz80 "$name"
    once "$c" "$FLOOR" "$name" "$bytes" floor.out
  done
  local ms other floor verdict=missed
  ms=$(shown "$a") other=$(shown "$b") floor=$(shown "$c")
  case "$ms$other" in *'>'*) ;; *) le "$(ratio "$ms" "$other")" 1.0 && verdict="met" ;; esac
  printf '| %s | `romsieve %s %s` | %s | %s | %s | %s | %s | %s | %s | %s (≤ 1.0) |\n' "$label" \
    "$name" "$*" "$ms" "$other" "$(ratio "$ms" "$other")" "$bytes" "$floor" \
    "$(ratio "$floor" "$other")" "$(peak_of "$a")" "$verdict"
  rm -f "$a" "$b" "$c"
}

echo "$CLOCK ms: median of $ROUNDS interleaved rounds (bench/targets.sh). Sources: $MEASURED."
echo
echo "| Input | Command | romsieve ms | objdump ms | ratio | bytes written | floor ms | floor / objdump | romsieve peak KB | Target |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"

# Against the peer.
last_address() { printf '%X' "$(($(stat -L -c %s "$SCRATCH/$1") - 1))"; }
peer_cells() {
  local label=$1 name=$2
  local e
  e=$(last_address "$name")
  peer_cell "$label" "$name" "/e$e"
  peer_cell "$label" "$name" "/e$e" /d
}
roms=$ROOT/../shared/roms
if [ -d "$roms" ]; then
  for rom in "$roms"/*.GB; do
    [ -f "$rom" ] || continue
    ln -sf "$rom" "$SCRATCH/$(basename "$rom")"
    peer_cells "real ROM" "$(basename "$rom")"
  done
else
  echo "note: $roms is absent; the real ROMs are skipped" >&2
fi
for size in 32K 64K 1M; do
  "$IMAGEGEN" zeros "$size" "$SCRATCH/ZERO$size.GB" 2>/dev/null
  peer_cells "$size, 00H fill" "ZERO$size.GB"
  "$IMAGEGEN" ffs "$size" "$SCRATCH/FF$size.GB" 2>/dev/null
  peer_cells "$size, FFH fill" "FF$size.GB"
done

# Against the floor: a file as large as the listing. The same rounds also time the floor of
# every byte the run writes (its listing and its console): where that alone takes longer
# than the target allows, no run writing those bytes can meet it.
echo
echo "| Input | Command | romsieve ms | floor ms | ratio | bytes written | their floor ms | their floor / floor | romsieve peak KB | Target |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"
"$IMAGEGEN" structured 1M "$SCRATCH/BIG1M.GB" 2>/dev/null
(cd "$SCRATCH" && "$ROMSIEVE" BIG1M.GB /eFFFFF /d >console.txt)
size=$(stat -c %s "$SCRATCH/BIG1M.lst")
bytes=$((size + $(stat -c %s "$SCRATCH/console.txt")))
a=$(mktemp) b=$(mktemp) c=$(mktemp)
for _ in $(seq "$ROUNDS"); do
  once "$a" "$ROMSIEVE" BIG1M.GB /eFFFFF /d
  once "$b" "$FLOOR" BIG1M.GB "$size" floor.out
  once "$c" "$FLOOR" BIG1M.GB "$bytes" floor.out
done
ms=$(shown "$a") floor=$(shown "$b") all=$(shown "$c")
verdict=missed
case "$ms" in *'>'*) ;; *) le "$(ratio "$ms" "$floor")" 1.5 && verdict=met ;; esac
printf '| structured 1 MiB | `romsieve BIG1M.GB /eFFFFF /d` | %s | %s | %s | %s | %s | %s | %s | %s (≤ 1.5) |\n' \
  "$ms" "$floor" "$(ratio "$ms" "$floor")" "$bytes" "$all" "$(ratio "$all" "$floor")" \
  "$(peak_of "$a")" "$verdict"
rm -f "$a" "$b" "$c"

if [ "${ROMSIEVE_BENCH_WORST:-1}" = 0 ]; then
  echo
  machine_description
  exit 0
fi

# The trace's worst cases against the structured image of the same size.
for size in 256K 1M 8M; do
  "$IMAGEGEN" structured "$size" "$SCRATCH/S$size.GB" 2>/dev/null
  for kind in fanout chain jumptable; do
    name=$(echo "$kind" | cut -c1-4 | tr a-z A-Z)$size.GB
    "$IMAGEGEN" "$kind" "$size" "$SCRATCH/$name" 2>/dev/null
    for args in "/e7FFF" "/eFFFFF /d"; do
      read -r -a extra <<<"$args"
      cell "$kind $size" "structured $size" 10 -- "$name" "${extra[@]}" -- \
        "$ROMSIEVE" "S$size.GB" "${extra[@]}"
    done
  done
done

# romsieve-rgbds -d on the worst cases, against the structured image of the same size.
echo
echo "| Input | Command | ms | structured ms | ratio | Target |"
echo "|---|---|---:|---:|---:|---|"
for size in 256K 1M 8M; do
  for kind in fanout chain jumptable; do
    name=$(echo "$kind" | cut -c1-4 | tr a-z A-Z)$size.GB
    a=$(mktemp) b=$(mktemp)
    for _ in $(seq "$ROUNDS"); do
      once "$a" "$EXPORTER" -f -d -o out "$name"
      once "$b" "$EXPORTER" -f -d -o out "S$size.GB"
    done
    ms=$(shown "$a") other=$(shown "$b")
    r=$(case "$ms$other" in *'>'*) echo -;; *) ratio "$ms" "$other";; esac)
    verdict=missed
    [ "$r" != - ] && le "$r" 10 && verdict=met
    printf '| %s %s | `romsieve-rgbds -f -d -o out %s` | %s | %s | %s | %s (≤ 10) |\n' \
      "$kind" "$size" "$name" "$ms" "$other" "$r" "$verdict"
    rm -f "$a" "$b"
    rm -rf "${SCRATCH:?}/out"
  done
done
echo
machine_description
