#!/usr/bin/env bash
# The main job: builds romsieve and disassembles the shipped demo cartridge demo/DEMO.GB,
# once plainly and once in detailed mode (/d), in build/demo/. Shows each run's console
# (in UTF-8), the listings' paths and the first lines of one of them, and the part where /d
# finds the routines behind the jump table. Builds only the program and the demo's
# generator, no test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target romsieve make_demo

mkdir -p build/demo
cp demo/DEMO.GB build/demo/DEMO.GB
cd build/demo

# The console in UTF-8 whatever the locale. Its progress counters end in CR: on a terminal
# they overwrite each other as the passes run; into a file or pipe only what a terminal
# would end up showing is kept.
run_romsieve() {
  if [ -t 1 ]; then
    ROMSIEVE_CONSOLE=utf-8 ../src/cli/romsieve "$@"
  else
    ROMSIEVE_CONSOLE=utf-8 ../src/cli/romsieve "$@" | sed 's/.*\r//'
  fi
}

echo "== romsieve DEMO.GB"
run_romsieve DEMO.GB
echo "== romsieve /d /wDEMOD.LST DEMO.GB"
run_romsieve /d /wDEMOD.LST DEMO.GB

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
