#!/usr/bin/env bash
# Builds the ROMs of the accuracy harness from our own sources and writes, beside each image,
# its truth file (every byte's kind, from the linker's map), the map itself and a symbol
# file of the linker's names in the BB:AAAA form (for the exporter's --sym tests):
#   roms/RGBTRUTH.GB   src/asm/truth.asm with RGBDS (MBC1, 4 banks)
#   roms/SDCTRUTH.GB   src/sdcc/*.c and crt0.s with Debian's sdcc (-msm83; MBC1, 4 banks,
#                      __banked calls, switch statements); truth from the linker-updated
#                      listings (.rst), which give every line's final address and bytes
#   roms/FX*.GB        the fixtures, one construct of code reached only through it each:
#                      src/fx/*.asm with RGBDS, src/fxsdcc/ with sdcc (bench/ACCURACY.md)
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
noi_sym() {
  python3 - "$1" <<'PY'
import sys
for line in open(sys.argv[1]):
    words = line.split()
    if len(words) == 3 and words[0] == "DEF" and words[1].startswith("_"):
        value = int(words[2], 16)
        address = value & 0xFFFF
        bank = value >> 16 if 0x4000 <= address < 0x8000 else 0
        print("%02x:%04x %s" % (bank, address, words[1]))
PY
}
noi_sym "$scratch/SDCTRUTH.noi" > "$here/roms/SDCTRUTH.sym"
python3 "$here/maptruth.py" sdcc "$scratch" "$(stat -c %s "$here/roms/SDCTRUTH.GB")" \
  "$here/roms/SDCTRUTH.truth"
echo "built $here/roms/SDCTRUTH.GB"

# The RGBDS fixtures: each src/fx/NAME.asm (lower case) built as roms/NAME.GB, linked with
# FFH padding and a map, its header fixed for the cartridge type given (0 ROM only, 0x19
# MBC5), the truth file from the map.
rgbds_fixture() {
  local name="$1" type="$2" source
  source="$here/src/fx/$(echo "$name" | tr '[:upper:]' '[:lower:]').asm"
  "$rgbds/rgbasm" -I "$here/src/fx" -o "$scratch/$name.o" "$source"
  "$rgbds/rgblink" -p 0xFF -m "$here/roms/$name.map" -n "$here/roms/$name.sym" \
    -o "$scratch/$name.GB" "$scratch/$name.o"
  "$rgbds/rgbfix" -v -p 0xFF -m "$type" -t "$name" "$scratch/$name.GB"
  cp "$scratch/$name.GB" "$here/roms/$name.GB"
  python3 "$here/maptruth.py" rgblink "$here/roms/$name.map" \
    "$(stat -c %s "$here/roms/$name.GB")" "$here/roms/$name.truth"
  echo "built $here/roms/$name.GB"
}
rgbds_fixture FXBCALL 0x19
rgbds_fixture FXFAR 0x19
rgbds_fixture FXBANKS 0x19
rgbds_fixture FXTABLE 0
rgbds_fixture FXRAM 0
rgbds_fixture FXCOPY 0x19

# FXSDCC: like SDCTRUTH, sdcc's own __banked calls (through a helper that calls by
# `rst 0x20`) and function pointers, made into a 4-bank MBC5 image.
fx_src="$here/src/fxsdcc"
fx_out="$scratch/fxsdcc"
mkdir -p "$fx_out"
sdasgb -plosgff -o "$fx_out/crt0.rel" "$fx_src/crt0.s"
for module in main bank1 bank2; do
  (cd "$fx_out" && sdcc -msm83 -c -I"$fx_src" "$fx_src/$module.c" -o "$module.rel") 2>&1 |
    { grep -v -e "info 218" -e "^'b_" -e '^$' || true; }
done
(cd "$fx_out" && sdldgb -m -j -u -i FXSDCC.ihx -b _CODE=0x0200 -b _DATA=0xC000 \
   -b _CODE_1=0x14000 -b _CODE_2=0x24000 crt0.rel main.rel bank1.rel bank2.rel >/dev/null)
makebin -Z -yo 4 -yt 0x19 -yn FXSDCC "$fx_out/FXSDCC.ihx" "$here/roms/FXSDCC.GB"
cp "$fx_out/FXSDCC.map" "$here/roms/FXSDCC.map"
noi_sym "$fx_out/FXSDCC.noi" > "$here/roms/FXSDCC.sym"
python3 "$here/maptruth.py" sdcc "$fx_out" "$(stat -c %s "$here/roms/FXSDCC.GB")" \
  "$here/roms/FXSDCC.truth"
echo "built $here/roms/FXSDCC.GB"
