#!/usr/bin/env bash
# Line and branch coverage of src/, measured with clang's source-based coverage (llvm-cov):
# once for the test suite (every CTest test, the failure sweep included), once for the
# committed fuzz corpus replayed through the fuzz target. For each it prints the table per
# file and writes an HTML report:
#   build-coverage/report/tests/index.html   build-coverage/report/fuzz/index.html
#   build-coverage/report/tests.txt          build-coverage/report/fuzz.txt   (the tables)
# Usage: scripts/coverage.sh [tests|fuzz]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-both}

bash scripts/deps.sh clang llvm strace groff-base
jobs=${ROMSIEVE_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=$PWD/build-coverage
report=$build/report

# llvm-cov and llvm-profdata of the same release as clang.
version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
tool() {
  if command -v "$1-$version" >/dev/null 2>&1; then echo "$1-$version"; else echo "$1"; fi
}
llvm_cov=$(tool llvm-cov)
llvm_profdata=$(tool llvm-profdata)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs"
mkdir -p "$report"

# Every program of the build that holds code of src/: the program, the test suites, the
# replay driver.
objects() {
  local first=1 exe
  for exe in $(find "$build" -type f -perm -u+x -not -path '*/CMakeFiles/*' -not -name '*.so' \
                 -not -name '*.sh' | sort); do
    [ "$(head -c 4 "$exe" | tail -c 3)" = ELF ] || continue
    if [ $first = 1 ]; then echo "$exe"; first=0; else echo "-object=$exe"; fi
  done
}

# Writes the table and the HTML report of one profile; only the files of src/ count.
report_for() {
  local name=$1 profile=$2
  # shellcheck disable=SC2046
  "$llvm_cov" report $(objects) -instr-profile="$profile" -show-branch-summary \
    -ignore-filename-regex='/(tests|fuzz|bench|demo|build[^/]*)/|^/usr/' >"$report/$name.txt"
  # shellcheck disable=SC2046
  "$llvm_cov" show $(objects) -instr-profile="$profile" -format=html -show-branches=count \
    -ignore-filename-regex='/(tests|fuzz|bench|demo|build[^/]*)/|^/usr/' \
    -output-dir="$report/$name" >/dev/null
  echo "== coverage of src/ by the $name (HTML: $report/$name/index.html)"
  cat "$report/$name.txt"
}

if [ "$which" != fuzz ]; then
  rm -rf "$build/profiles-tests"
  mkdir -p "$build/profiles-tests"
  # %4m: the processes of a binary merge into four pooled files as they end.
  LLVM_PROFILE_FILE="$build/profiles-tests/%4m.profraw" \
    ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$report/ctest.log" 2>&1 ||
    { tail -n 30 "$report/ctest.log"; echo "the test suite failed"; exit 1; }
  "$llvm_profdata" merge -sparse "$build"/profiles-tests/*.profraw -o "$build/tests.profdata"
  report_for tests "$build/tests.profdata"
fi

if [ "$which" != tests ]; then
  rm -rf "$build/profiles-fuzz"
  mkdir -p "$build/profiles-fuzz"
  LLVM_PROFILE_FILE="$build/profiles-fuzz/%4m.profraw" \
    "$build/fuzz/fuzz_replay" --expect-pass 6 --expect-messages "$PWD/fuzz/corpus" \
    "$PWD/fuzz/regressions" >"$report/replay.log" 2>&1 ||
    { tail -n 30 "$report/replay.log"; echo "the replay failed"; exit 1; }
  "$llvm_profdata" merge -sparse "$build"/profiles-fuzz/*.profraw -o "$build/fuzz.profdata"
  report_for fuzz "$build/fuzz.profdata"
fi
