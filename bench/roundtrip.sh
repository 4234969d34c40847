#!/usr/bin/env bash
# The carry-on loop on every ROM of ../shared/roms and ../shared/roms-dev, plain and with -d:
# export, export again with the first export's own NAME.sym, then make check in the second
# DIR (the rebuilt image must be identical, and the sources the first export's). Runs in parallel; prints one line per failing
# ROM and mode with the first error, and the count of passes.
#
#   bash bench/roundtrip.sh [PROGRAM]   PROGRAM: the romsieve-rgbds to use (default: the
#                                       build/ tree of the working tree)
# ROMSIEVE_ROUNDTRIP_JOBS: how many at once (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

program=${1:-$root/build/src/export/romsieve-rgbds}
case "$program" in
  /*) ;;
  *) program=$root/$program ;;
esac
if [ ! -x "$program" ]; then
  echo "no exporter at $program" >&2
  exit 2
fi
tools=$(bash scripts/rgbds.sh build 2>/dev/null | tail -n 1)
if [ ! -x "$tools/rgbasm" ]; then
  echo "RGBDS did not build (bash scripts/rgbds.sh build)" >&2
  exit 2
fi
jobs=${ROMSIEVE_ROUNDTRIP_JOBS:-6}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/romsieve-roundtrip.XXXXXX")
case "$scratch" in
  /tmp/* | "${TMPDIR:-/tmp}"/*) ;;
  *)
    echo "unexpected scratch directory: $scratch" >&2
    exit 2
    ;;
esac
trap 'rm -rf -- "$scratch"' EXIT

# One ROM in one mode: $1 the ROM, $2 "plain" or "d". Writes $scratch/results/KEY with
# "ok" or the first error.
one() {
  local rom=$1 mode=$2
  local key
  key=$(basename "$rom")-$mode
  local work=$scratch/$key
  mkdir -p "$work"
  local flags=()
  if [ "$mode" = d ]; then
    flags=(-d)
  fi
  local result=$scratch/results/$key
  if ! "$program" "${flags[@]}" -q -o "$work/first" "$rom" >"$work/first.log" 2>&1; then
    echo "first export failed: $(head -n 1 "$work/first.log")" >"$result"
    return
  fi
  local sym
  sym=$(find "$work/first" -maxdepth 1 -name '*.sym' | head -n 1)
  if [ -z "$sym" ]; then
    echo "no .sym in the first export" >"$result"
    return
  fi
  if ! "$program" "${flags[@]}" -q --sym "$sym" -o "$work/second" "$rom" >"$work/second.log" 2>&1; then
    echo "second export failed: $(head -n 1 "$work/second.log")" >"$result"
    return
  fi
  if ! (cd "$work/second" && PATH="$tools:$PATH" make check) >"$work/make.log" 2>&1; then
    echo "make check: $(grep -m 1 -i 'error\|differ' "$work/make.log" || tail -n 1 "$work/make.log")" >"$result"
    return
  fi
  if ! grep -q "is identical to the original image." "$work/make.log"; then
    echo "make check did not say identical" >"$result"
    return
  fi
  # The names come back where they were: the sources and include files are the first
  # export's again.
  local file
  for file in "$work/first"/*.asm "$work/first"/*.inc; do
    if ! cmp -s "$file" "$work/second/$(basename "$file")"; then
      echo "sources differ: $(diff "$file" "$work/second/$(basename "$file")" | head -n 2 | tr '\n' ' ')" >"$result"
      return
    fi
  done
  echo ok >"$result"
}
export -f one
export program tools scratch

mkdir -p "$scratch/results"
for rom in ../shared/roms/*.GB ../shared/roms/*.GBC ../shared/roms-dev/*.GB ../shared/roms-dev/*.GBC; do
  [ -f "$rom" ] || continue
  full=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")
  printf '%s\0%s\0' "$full" plain
  printf '%s\0%s\0' "$full" d
done | xargs -0 -n 2 -P "$jobs" bash -c 'one "$1" "$2"' _

passed=0
failed=0
for result in "$scratch"/results/*; do
  if [ "$(cat "$result")" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $(basename "$result"): $(cat "$result")"
  fi
done
echo "round trip: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
