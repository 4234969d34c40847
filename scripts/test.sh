#!/usr/bin/env bash
# Builds romsieve and runs every test: the test suite in a normal build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzzing run of the whole
# program. This is the project's test command (README.md); CI runs it on a clean clone.
# ROMSIEVE_FUZZ_SECONDS sets the fuzzing time (default 120; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh groff-base
bash scripts/deps.sh bison strace tmux  # romsieve-rgbds: RGBDS build, full-disk and terminal tests
jobs=$(nproc 2>/dev/null || echo 2)
# RGBDS for the round trips of romsieve-rgbds: on the PATH, or built from ../shared/toolchain.
# Without either (a source release unpacked away from that tree) those tests skip, saying so.
if command -v rgbasm >/dev/null 2>&1 || [ -d ../shared/toolchain ]; then
  ROMSIEVE_RGBDS_DIR="$(bash scripts/rgbds.sh build)"; export ROMSIEVE_RGBDS_DIR
fi

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== Debian package: build, unpack into a scratch root, run the installed program"
bash scripts/package.sh build

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DROMSIEVE_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

seconds=${ROMSIEVE_FUZZ_SECONDS:-120}
if [ "$seconds" != 0 ]; then
  echo "== fuzz for ${seconds}s"
  bash scripts/fuzz.sh "$seconds"
fi

echo "== source release: the tracked files, built and tested offline in an empty directory"
bash scripts/source-release.sh build
