#!/usr/bin/env bash
# romsieve-rgbds --sym on symbol files of ROMSIEVE_BENCH_SYM_MB megabytes (default 100) of
# every kind a user could hand it: garbage (random bytes), random lines (random banks,
# addresses and names), one line repeated, names outside the image, one name at every
# address, and region markers that overlap. Each run on the demo ROM (32 KB) under a limit of
# ROMSIEVE_BENCH_TIMEOUT seconds (default 60): wall time, peak memory (RSS) and status,
# against the targets (10 s, 64 MB).
#
#   bash bench/symfiles.sh [PROGRAM]   PROGRAM: the romsieve-rgbds to measure (default: a
#                                      Release build of the working tree in build-bench/)
set -euo pipefail
cd "$(dirname "$0")/.."

megabytes=${ROMSIEVE_BENCH_SYM_MB:-100}
timeout_s=${ROMSIEVE_BENCH_TIMEOUT:-60}
program=${1:-}
if [ -z "$program" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DROMSIEVE_TESTS=OFF >/dev/null
  cmake --build build-bench -j 6 --target romsieve-rgbds >/dev/null
  program=build-bench/src/export/romsieve-rgbds
fi
rom=demo/DEMO.GB

scratch=$(mktemp -d)
case "$scratch" in
  /tmp/*) ;;
  *)
    echo "unexpected scratch directory: $scratch" >&2
    exit 2
    ;;
esac
trap 'rm -rf -- "$scratch"' EXIT

bytes=$((megabytes * 1000 * 1000))
# Each kind: a Python expression that yields lines, repeated until the file has its size.
generate() {
  local kind=$1 out=$2
  python3 - "$kind" "$out" "$bytes" <<'EOF'
import random, sys
kind, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(32)
def lines():
    n = 0
    while True:
        if kind == "garbage":
            yield rng.randbytes(1 << 16)
        elif kind == "random":
            yield ("%02X:%04X %s\n" % (rng.randrange(256), rng.randrange(65536),
                   "".join(rng.choice("abcXYZ_09.$") for _ in range(rng.randrange(1, 12))))).encode()
        elif kind == "repeated":
            yield b"00:0150 Main\n"
        elif kind == "outside":
            yield ("%02X:%04X Far%d\n" % (2 + rng.randrange(254), 0x4000 + rng.randrange(0x4000), n)).encode()
        elif kind == "one-name":
            yield ("00:%04X Same\n" % (n % 0x10000)).encode()
        elif kind == "regions":
            yield ("00:%04X .%s:%X\n" % (rng.randrange(0x8000), rng.choice(["data", "text", "code"]),
                                         rng.randrange(1, 0x8000))).encode()
        n += 1
with open(out, "wb") as f:
    written = 0
    buf = []
    for piece in lines():
        buf.append(piece)
        written += len(piece)
        if len(buf) >= 4096 or written >= size:
            f.write(b"".join(buf))
            buf = []
        if written >= size:
            break
EOF
}

printf '| kind | MB | seconds | peak RSS (MB) | status | targets |\n|---|---|---|---|---|---|\n'
for kind in ${ROMSIEVE_BENCH_SYM_KINDS:-garbage random repeated outside one-name regions}; do
  sym="$scratch/$kind.sym"
  generate "$kind" "$sym"
  size_mb=$(($(stat -c %s "$sym") / 1000000))
  status=0
  /usr/bin/time -f '%e %M' -o "$scratch/time" timeout "$timeout_s" \
    "$program" -q -f --sym "$sym" -o "$scratch/out" "$rom" >/dev/null 2>"$scratch/err" ||
    status=$?
  read -r seconds kib < <(tail -n 1 "$scratch/time") || true
  if [ "$status" = 124 ]; then
    seconds=">$timeout_s"
  fi
  mb=$((${kib:-0} / 1024))
  verdict=met
  if [ "$status" = 124 ] || awk -v s="$seconds" 'BEGIN { exit !(s > 10) }' || [ "$mb" -ge 64 ]; then
    verdict=missed
  fi
  printf '| %s | %s | %s | %s | %s | %s |\n' "$kind" "$size_mb" "$seconds" "$mb" "$status" "$verdict"
  rm -f -- "$sym"
  rm -rf -- "$scratch/out"
done
