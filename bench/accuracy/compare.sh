#!/usr/bin/env bash
# Measures two builds of romsieve-rgbds on the ROMs of the accuracy harness and prints their
# figures side by side: one line per ROM, plain and -d beside each other, "old → new" where
# they differ ("!" where the new one is worse), then the summary per toolchain of the
# homebrew cartridges, old → new.
#
#   bash bench/accuracy/compare.sh OLD_EXE NEW_EXE [--under DIR | --names A,B]
#
# e.g. an exporter built at the commit before a change against the working tree's:
#   git worktree add /tmp/romsieve-old HEAD~1
#   cmake -S /tmp/romsieve-old -B /tmp/romsieve-old/build -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build /tmp/romsieve-old/build -j6 --target romsieve-rgbds
#   bash bench/accuracy/compare.sh /tmp/romsieve-old/build/src/export/romsieve-rgbds \
#     build/src/export/romsieve-rgbds --under ../shared/roms-dev
#
# Paths after --under are relative to the project root, as in roms.tsv.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: bash bench/accuracy/compare.sh OLD_EXE NEW_EXE [--under DIR | --names A,B]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
old="$(realpath "$1")"
new="$(realpath "$2")"
shift 2
for exe in "$old" "$new"; do
  if [ ! -x "$exe" ]; then
    echo "compare.sh: $exe: not an executable" >&2
    exit 2
  fi
done
exec python3 "$here/measure.py" --exporter "$new" --against "$old" --all "$@"
