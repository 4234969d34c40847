#!/usr/bin/env bash
# Builds the ROMs of the accuracy harness from our own sources and writes, beside each image,
# its truth file (every byte's kind, from the linker's map) and the map itself:
#   roms/RGBTRUTH.GB   src/asm/truth.asm with RGBDS (MBC1, 4 banks)
# The images and truth files are committed, so the accuracy test needs neither tool; run
# this after changing a source, then bench/accuracy/trace.sh to trace the new image.
#
#   bash bench/accuracy/build.sh
#
# RGBDS: $ROMSIEVE_RGBDS_DIR, else /work/tools/rgbds-bin when present, else scripts/rgbds.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"

rgbds="${ROMSIEVE_RGBDS_DIR:-}"
if [ -z "$rgbds" ] && [ -x /work/tools/rgbds-bin/rgbasm ]; then
  rgbds=/work/tools/rgbds-bin
fi
if [ -z "$rgbds" ]; then
  rgbds="$(bash scripts/rgbds.sh build)"
fi

scratch="$(mktemp -d)"
trap 'rm -rf -- "$scratch"' EXIT
mkdir -p "$here/roms"

# RGBTRUTH: assembled, linked with FFH padding and a map, header fixed as an MBC1 cartridge.
"$rgbds/rgbasm" -o "$scratch/truth.o" "$here/src/asm/truth.asm"
"$rgbds/rgblink" -p 0xFF -m "$here/roms/RGBTRUTH.map" -o "$scratch/RGBTRUTH.GB" "$scratch/truth.o"
"$rgbds/rgbfix" -v -p 0xFF -m MBC1 -t RGBTRUTH "$scratch/RGBTRUTH.GB"
cp "$scratch/RGBTRUTH.GB" "$here/roms/RGBTRUTH.GB"
python3 "$here/maptruth.py" rgblink "$here/roms/RGBTRUTH.map" \
  "$(stat -c %s "$here/roms/RGBTRUTH.GB")" "$here/roms/RGBTRUTH.truth"
echo "built $here/roms/RGBTRUTH.GB"
