#!/usr/bin/env bash
# Builds romsieve and runs every test. This is the project's test command (README.md); CI
# runs it on a clean clone:
#   - the test suite in a g++ build, then the format check (clang-format, .clang-format),
#     then the Debian package built and its program run;
#   - the benchmarks built (not run) in a Release tree without the tests;
#   - the test suite in a clang++ Release build;
#   - the test suite under AddressSanitizer and UndefinedBehaviorSanitizer (g++, Debug);
#   - a bounded fuzzing run of the whole program (ROMSIEVE_FUZZ_SECONDS, default 120; 0
#     skips it);
#   - the source release, unpacked and tested offline (scripts/source-release.sh).
# RGBDS, which the round trips of romsieve-rgbds need, comes from scripts/rgbds.sh.
# Warnings are errors in every one of these builds (ROMSIEVE_WERROR).
#
#   bash scripts/test.sh --quick   one build, the test suite and the format check, nothing
#                                  else: the short loop while developing
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *)
    echo "usage: bash scripts/test.sh [--quick]" >&2
    exit 2
    ;;
esac

# The last line says what passed, or which step failed: a long log ends with its verdict.
current="setting up"
passed=()
step() {
  if [ "$current" != "setting up" ]; then
    passed+=("$current")
  fi
  current=$1
  echo "== $1"
}
verdict() {
  local status=$?
  if [ "$status" -eq 0 ]; then
    [ "$current" = "setting up" ] || passed+=("$current")
    local list
    list=$(printf '%s; ' "${passed[@]}")
    echo "== test.sh: PASSED, every step: ${list%; }"
  else
    echo "== test.sh: FAILED in step \"$current\" (exit status $status)"
  fi
}
trap verdict EXIT

jobs=$(nproc 2>/dev/null || echo 2)
# BUILD_TESTING is named, not left to the cache: a tree configured without the tests
# (scripts/demo.sh's, say) gets them back.
checked=(-DROMSIEVE_WERROR=ON -DBUILD_TESTING=ON)

# build_and_test DIR CMAKE_ARGS...: configures, builds every target, runs the test suite.
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "${checked[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# RGBDS for the round trips of romsieve-rgbds: on the PATH, or built from ../shared/toolchain.
# Without either (a source release unpacked away from that tree) those tests skip, saying so.
rgbds() {
  if command -v rgbasm >/dev/null 2>&1 || [ -d ../shared/toolchain ]; then
    ROMSIEVE_RGBDS_DIR="$(bash scripts/rgbds.sh build)"
    export ROMSIEVE_RGBDS_DIR
  fi
}

# The C++ sources must be as clang-format writes them (.clang-format); tables that its
# layout would spread one element per line are fenced with "clang-format off". Without
# clang-format (a quick run on a machine that lacks it) the check is skipped, saying so.
format_check() {
  if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format not found: the format check is skipped"
    return 0
  fi
  local sources=()
  mapfile -t sources < <(find src tests bench fuzz demo -type f \( -name '*.cpp' -o -name '*.h' \) |
                         LC_ALL=C sort)
  clang-format --dry-run --Werror "${sources[@]}"
}

if [ "$quick" -eq 1 ]; then
  bash scripts/deps.sh groff-base tmux bison strace python3 libmgba-dev
  rgbds
  step "build and test"
  build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  step "format check"
  format_check
  exit 0
fi

# Chromium draws the map picture for its test (it skips, saying so, where there is none);
# libmgba-dev runs the edited exports of the edit survival test (tests/accuracy).
bash scripts/deps.sh groff-base tmux bison strace libbenchmark-dev clang clang-format python3 \
  chromium libmgba-dev
rgbds

step "build and test"
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo

step "format check"
format_check

step "Debian package: build, unpack into a scratch root, run the installed program"
bash scripts/package.sh build

step "build the benchmarks (Release, without the tests; bench/run.sh runs them)"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DROMSIEVE_BENCH=ON -DROMSIEVE_WERROR=ON \
      -DBUILD_TESTING=OFF
cmake --build build-bench -j "$jobs"

step "build and test with clang++ (Release)"
build_and_test build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release

step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize "${checked[@]}" -DCMAKE_BUILD_TYPE=Debug -DROMSIEVE_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

seconds=${ROMSIEVE_FUZZ_SECONDS:-120}
if [ "$seconds" != 0 ]; then
  step "fuzz for ${seconds}s"
  bash scripts/fuzz.sh "$seconds"
fi

step "source release: the tracked files, built and tested offline in an empty directory"
bash scripts/source-release.sh build
