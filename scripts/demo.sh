#!/usr/bin/env bash
# The main job: builds romsieve and disassembles the shipped demo cartridge demo/DEMO.GB,
# once plainly and once in detailed mode (/d), in build/demo/. Shows each run's console
# (Shift_JIS, converted to UTF-8 when iconv is there), the listings' paths and the first
# lines of one of them, and the part where /d finds the routines behind the jump table.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build
cmake --build build -j

mkdir -p build/demo
cp demo/DEMO.GB build/demo/DEMO.GB
cd build/demo

# The console is Shift_JIS. Its progress counters end in CR and overwrite each other on a
# terminal; into a file or pipe only what a terminal would end up showing is kept.
show_console() {
  if command -v iconv >/dev/null 2>&1; then
    iconv -f CP932 -t UTF-8
  else
    cat
  fi | if [ -t 1 ]; then cat; else sed 's/.*\r//'; fi
}

echo "== romsieve DEMO.GB"
../src/cli/romsieve DEMO.GB | show_console
echo "== romsieve /d /wDEMOD.LST DEMO.GB"
../src/cli/romsieve /d /wDEMOD.LST DEMO.GB | show_console

echo
echo "listing:           $(pwd)/DEMO.lst"
echo "listing with /d:   $(pwd)/DEMOD.LST"
echo
echo "== the first lines of DEMO.lst"
head -n 24 DEMO.lst | tr -d '\r'
echo "..."
echo
echo "== the dispatcher and its jump table without /d (DEMO.lst) ..."
sed -n '/^L0195:/,/^M01CC:/p' DEMO.lst | tr -d '\r'
echo "..."
echo "== ... and with /d (DEMOD.LST)"
sed -n '/^L0195:/,/^M01CC:/p' DEMOD.LST | tr -d '\r'
echo "..."
