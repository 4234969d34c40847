#!/usr/bin/env bash
# Builds the libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and fuzzes the whole program for a bounded time. Fails on any crash, hang, sanitizer
# finding or changed ROM image. Usage: scripts/fuzz.sh [seconds]   (default 120)
# Inputs that broke something are left in build-fuzz/findings/: copy them into
# fuzz/regressions/ so that the replay test keeps them fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}

# libFuzzer comes with the compiler's runtime library, which Debian packages per clang
# version: install the one of the clang that is there.
bash scripts/deps.sh clang
bash scripts/deps.sh "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DROMSIEVE_FUZZ=ON -DROMSIEVE_TESTS=OFF -DROMSIEVE_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target romsieve_fuzz

# The seed corpus: the committed seeds, the regression inputs, and the demo ROM and test
# images behind a few command lines (argument count, then selector bytes; see
# fuzz/fuzz_target.cpp).
work=$PWD/build-fuzz/corpus
findings=$PWD/build-fuzz/findings
rm -rf "$work" "$findings"
mkdir -p "$work" "$findings"
cp fuzz/corpus/* fuzz/regressions/* "$work"/ 2>/dev/null || true
n=0
for image in demo/DEMO.GB tests/e2e/golden/*/*.GB tests/e2e/golden/*/*.bin \
             tests/e2e/golden/*/*.BIN; do
  [ -f "$image" ] || continue
  n=$((n + 1))
  printf '\x01\x08\x00' | cat - "$image" > "$work/header-$n"          # ROM.GB
  printf '\x02\x00\x08\x00' | cat - "$image" > "$work/detailed-$n"    # /d ROM.GB
  printf '\x02\x02\x03\x01\x05\x00\x08\x00' | cat - "$image" > "$work/start-$n"  # /s150 ROM.GB
done

# Fork mode: one fuzzing process per core sharing the corpus, for the given time in all.
# Crashes, hangs (-timeout, seconds per input) and running out of memory all stop it.
workers=$(( jobs > 1 ? jobs - 1 : 1 ))
set +e
"$PWD/build-fuzz/fuzz/romsieve_fuzz" "$work" -fork="$workers" -max_total_time="$seconds" -timeout=10 \
  -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -max_len=70000 -rss_limit_mb=2048 -artifact_prefix="$findings/" >build-fuzz/fuzz.log 2>&1
status=$?
set -e
grep -E 'INFO: fuzzed|DONE|ERROR|crash|timeout|leak' build-fuzz/fuzz.log | tail -n 20 || true
if [ "$status" -ne 0 ] || ls "$findings"/* >/dev/null 2>&1; then
  echo "fuzzing found a problem (status $status):"
  ls -la "$findings"
  exit 1
fi
echo "fuzzing: no finding in ${seconds}s"
