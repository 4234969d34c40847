#!/usr/bin/env bash
# Builds the tracer against Debian's libmgba-dev and traces every ROM of the accuracy
# harness for 60 emulated seconds: the images in ../shared/roms, the homebrew cartridges in
# ../shared/roms-dev (.GB and .GBC; a CGB-only one runs as a CGB) and the ones built from
# our own sources in bench/accuracy/roms (RGBTRUTH, SDCTRUTH and the FX* fixtures, each of
# which runs its constructs from its first frame on). The traces go to bench/accuracy/traces
# (NAME.exec, NAME.copy, NAME.data, NAME.tiles; NAME is the image's base name) and are committed, so the
# accuracy test needs no emulator.
#
#   bash bench/accuracy/trace.sh [ROM...]     (default: every ROM named above)
#
# ROMSIEVE_TRACE_SECONDS sets the emulated time (default 60).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
bash scripts/deps.sh libmgba-dev

build="$root/build-trace"
mkdir -p "$build"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$build/romsieve_tracer" "$here/tracer.cpp" -lmgba

roms=("$@")
if [ ${#roms[@]} -eq 0 ]; then
  for name in TIM00 CALLTIM M3BGP DMA400 G2048 TOBU SDCC32K; do
    if [ -f "../shared/roms/$name.GB" ]; then
      roms+=("../shared/roms/$name.GB")
    else
      echo "trace.sh: ../shared/roms/$name.GB absent, not traced" >&2
    fi
  done
  if [ -d ../shared/roms-dev ]; then
    for rom in ../shared/roms-dev/*.GB ../shared/roms-dev/*.GBC; do
      [ -f "$rom" ] && roms+=("$rom")
    done
  else
    echo "trace.sh: ../shared/roms-dev absent, its cartridges not traced" >&2
  fi
  for rom in "$here"/roms/*.GB; do
    [ -f "$rom" ] && roms+=("$rom")
  done
fi

for rom in "${roms[@]}"; do
  name="$(basename "$rom")"
  name="${name%.*}"
  "$build/romsieve_tracer" --seconds "${ROMSIEVE_TRACE_SECONDS:-60}" "$rom" "$here/traces/$name"
done
