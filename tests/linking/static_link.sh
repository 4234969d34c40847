#!/usr/bin/env bash
# How the programs are linked, as CMake decides it: statically (-static-pie) in a plain
# build, dynamically when a sanitizer is asked for, by ROMSIEVE_SANITIZE or the usual way
# through the flags (a sanitizer's runtime needs the dynamic loader: linked -static-pie, the
# programs crash at start, status 139 even for --version). Each case configures the project
# in a scratch directory (Unix Makefiles, without the tests) and reads the link command of
# both programs.
#
# Usage: static_link.sh CMAKE SOURCE_DIR CXX_COMPILER
set -euo pipefail

cmake=$1
source_dir=$2
compiler=$3

base=$(mktemp -d "${TMPDIR:-/tmp}/romsieve-linking.XXXXXX")
trap 'rm -rf "$base"' EXIT
failures=0
n=0

# check EXPECTED ENVIRONMENT CMAKE_ARGUMENTS...: EXPECTED is static or dynamic; ENVIRONMENT
# is "NAME=value" for the configure's environment, or "-".
check() {
  local expected=$1 environment=$2
  shift 2
  n=$((n + 1))
  local dir=$base/$n env=(env -u CXXFLAGS -u LDFLAGS)
  [ "$environment" = - ] || env+=("$environment")
  if ! "${env[@]}" "$cmake" -S "$source_dir" -B "$dir" -G "Unix Makefiles" \
       -DCMAKE_CXX_COMPILER="$compiler" -DBUILD_TESTING=OFF "$@" >"$dir.log" 2>&1; then
    echo "FAIL [$environment $*]: cmake failed: $(tail -n 5 "$dir.log")"
    failures=$((failures + 1))
    return
  fi
  local program link got
  for program in src/cli/CMakeFiles/romsieve.dir src/export/CMakeFiles/romsieve-rgbds.dir; do
    link=$dir/$program/link.txt
    got=dynamic
    grep -q -- '-static-pie' "$link" && got=static
    if [ "$got" != "$expected" ]; then
      echo "FAIL [$environment $*]: $(basename "$program" .dir) linked $got, not $expected"
      failures=$((failures + 1))
    fi
  done
  rm -rf "$dir" "$dir.log"
}

check static -
check static - -DCMAKE_CXX_FLAGS=-fno-sanitize=all
check dynamic - -DROMSIEVE_SANITIZE=ON
check dynamic - "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined"
check dynamic - "-DCMAKE_CXX_FLAGS=-O1 -fsanitize=undefined -g"
check dynamic - -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
check dynamic - -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -fsanitize=address"
check dynamic "CXXFLAGS=-fsanitize=address,undefined"
check dynamic "LDFLAGS=-fsanitize=address"

echo "$n configurations, $failures failures"
[ "$failures" -eq 0 ]
