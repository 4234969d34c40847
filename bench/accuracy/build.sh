#!/usr/bin/env bash
# Builds the ROMs of the accuracy harness from our own sources and writes, beside each image,
# its truth file (every byte's kind, from the linker's map), the map itself and a symbol
# file of the linker's names in the BB:AAAA form (for the exporter's --sym tests):
#   roms/RGBTRUTH.GB   src/asm/truth.asm with RGBDS (MBC1, 4 banks)
#   roms/SDCTRUTH.GB   src/sdcc/*.c and crt0.s with Debian's sdcc (-msm83; MBC1, 4 banks,
#                      __banked calls, switch statements); truth from the linker-updated
#                      listings (.rst), which give every line's final address and bytes
# The images and truth files are committed, so the accuracy test needs neither tool; run
# this after changing a source, then bench/accuracy/trace.sh to trace the new image.
#
#   bash bench/accuracy/build.sh
#
# sdcc comes from Debian (scripts/deps.sh installs it when run as root).
# RGBDS: $ROMSIEVE_RGBDS_DIR, else /work/tools/rgbds-bin when present, else scripts/rgbds.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
bash scripts/deps.sh sdcc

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
"$rgbds/rgblink" -p 0xFF -m "$here/roms/RGBTRUTH.map" -n "$here/roms/RGBTRUTH.sym" -o "$scratch/RGBTRUTH.GB" "$scratch/truth.o"
"$rgbds/rgbfix" -v -p 0xFF -m MBC1 -t RGBTRUTH "$scratch/RGBTRUTH.GB"
cp "$scratch/RGBTRUTH.GB" "$here/roms/RGBTRUTH.GB"
python3 "$here/maptruth.py" rgblink "$here/roms/RGBTRUTH.map" \
  "$(stat -c %s "$here/roms/RGBTRUTH.GB")" "$here/roms/RGBTRUTH.truth"
echo "built $here/roms/RGBTRUTH.GB"

# SDCTRUTH: every module compiled or assembled, linked with bank 1 and 2 code at 14000H and
# 24000H (bank in the high bits), listings updated with final addresses (-u), made into a
# 4-bank MBC1 image by makebin, which writes the header.
sdcc_src="$here/src/sdcc"
sdasgb -plosgff -o "$scratch/crt0.rel" "$sdcc_src/crt0.s"
for module in main bank1 bank2; do
  # sdcc notes in passing "z80instructionSize() failed" and echoes the bank of each
  # __banked function; neither is a problem.
  (cd "$scratch" && sdcc -msm83 -c -I"$sdcc_src" "$sdcc_src/$module.c" -o "$module.rel") 2>&1 |
    { grep -v -e "info 218" -e "^'b_" -e '^$' || true; }
done
(cd "$scratch" && sdldgb -m -j -u -i SDCTRUTH.ihx -b _CODE=0x0200 -b _DATA=0xC000 \
   -b _CODE_1=0x14000 -b _CODE_2=0x24000 crt0.rel main.rel bank1.rel bank2.rel >/dev/null)
makebin -Z -yo 4 -yt 1 -yn SDCTRUTH "$scratch/SDCTRUTH.ihx" "$here/roms/SDCTRUTH.GB"
cp "$scratch/SDCTRUTH.map" "$here/roms/SDCTRUTH.map"
# The symbol file from the linker's NoICE file (DEF name value; a ROMX value carries its
# bank above 16 bits): the names of the C globals and the runtime's, those beginning with
# "_"; the linker's own (area starts and lengths, bank numbers) are no places.
python3 - "$scratch/SDCTRUTH.noi" > "$here/roms/SDCTRUTH.sym" <<'PY'
import sys
for line in open(sys.argv[1]):
    words = line.split()
    if len(words) == 3 and words[0] == "DEF" and words[1].startswith("_"):
        value = int(words[2], 16)
        address = value & 0xFFFF
        bank = value >> 16 if 0x4000 <= address < 0x8000 else 0
        print("%02x:%04x %s" % (bank, address, words[1]))
PY
python3 "$here/maptruth.py" sdcc "$scratch" "$(stat -c %s "$here/roms/SDCTRUTH.GB")" \
  "$here/roms/SDCTRUTH.truth"
echo "built $here/roms/SDCTRUTH.GB"
