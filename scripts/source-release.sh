#!/usr/bin/env bash
# Makes the source release of romsieve and checks that it builds and passes its tests alone.
#
#   scripts/source-release.sh [BUILD_DIR]      (default: build)
#
# `cpack --config CPackSourceConfig.cmake` in BUILD_DIR (configured when it is not yet) writes
# BUILD_DIR/romsieve-<version>.tar.gz: the files git tracks, as the working tree has them,
# under romsieve-<version>/. The check wants exactly those files in it (so no build tree,
# cache or file git ignores), unpacks it into an empty directory and runs the README's test
# and build commands there, `bash scripts/test.sh` and then `bash scripts/demo.sh`, offline:
# without a network (unshare -n, as root or in a user namespace; where neither works it says
# so and runs with the network) and without ../shared, so the tests that need the shared ROM
# images or RGBDS (built from ../shared/toolchain) skip. It lists the skipped tests with
# their messages and fails on a test skipped for any other reason. The fuzzing run is the
# outer test command's: the release's runs with
# ROMSIEVE_FUZZ_SECONDS=${ROMSIEVE_RELEASE_FUZZ_SECONDS:-0}. The release's output is kept in
# BUILD_DIR/source-release.log.
#
# Outside a git checkout (in an unpacked release, for instance) there is nothing to release
# from: it says so and exits 0. The tarball's path is the last line of the output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || true)
if [ -z "$top" ] || [ "$(realpath "$top")" != "$(realpath "$root")" ]; then
  echo "source-release.sh: $root is not a git checkout; a source release is made from one (skipped)"
  exit 0
fi

fail() {
  echo "source-release.sh: check failed: $*" >&2
  exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
version=$(sed -n 's/^project(romsieve VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=romsieve-$version
tarball=$build/$name.tar.gz
rm -f "$tarball"
(cd "$build" && cpack --config CPackSourceConfig.cmake >/dev/null)
[ -f "$tarball" ] || fail "cpack wrote no $tarball"

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

echo "== checking $tarball"
# Exactly the tracked files (a tracked file deleted in the working tree is not in it).
git ls-files -z | while IFS= read -r -d '' file; do
  [ -e "$file" ] || [ -L "$file" ] && printf '%s\n' "$file"
done | LC_ALL=C sort >"$scratch/tracked.txt"
tar -tzf "$tarball" | grep -v '/$' >"$scratch/listed.txt"
grep -v "^$name/" "$scratch/listed.txt" && fail "files outside $name/ in the tarball"
sed "s|^$name/||" "$scratch/listed.txt" | LC_ALL=C sort >"$scratch/packed.txt"
diff "$scratch/tracked.txt" "$scratch/packed.txt" >"$scratch/diff.txt" ||
  fail "the tarball is not the tracked files (< tracked only, > packed only): $(head -n 20 "$scratch/diff.txt")"
echo "ok   the tarball holds the $(wc -l <"$scratch/tracked.txt") tracked files and nothing else"

# Unpacked into an empty directory, away from ../shared and from this checkout.
mkdir "$scratch/empty"
tar -xzf "$tarball" -C "$scratch/empty"
tree=$scratch/empty/$name
[ ! -e "$tree/../shared" ] || fail "$tree/../shared exists"

offline=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  offline=(unshare -n)
elif unshare -r -n true 2>/dev/null; then
  offline=(unshare -r -n)
else
  echo "note: unshare -n works neither as root nor in a user namespace here; the release is built with the network"
fi
fuzz_seconds=${ROMSIEVE_RELEASE_FUZZ_SECONDS:-0}
echo "== in $tree, ${offline[*]:-with the network}: ROMSIEVE_FUZZ_SECONDS=$fuzz_seconds bash scripts/test.sh, then bash scripts/demo.sh"
start=$(date +%s)
set +e
(cd "$tree" && "${offline[@]}" env ROMSIEVE_FUZZ_SECONDS="$fuzz_seconds" bash -c \
  'bash scripts/test.sh && bash scripts/demo.sh >/dev/null') >"$build/source-release.log" 2>&1
status=$?
set -e
seconds=$(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  tail -n 60 "$build/source-release.log" >&2
  fail "the release's test or build command failed (status $status) after ${seconds}s"
fi
grep -E '^[0-9]+% tests passed|^ok   |^fuzzing' "$build/source-release.log" | sed 's/^/     /' || true
echo "ok   the release builds and passes its tests offline in ${seconds}s"

# The skipped tests, with their messages (GoogleTest prints the message after "Skipped").
skipped=0
for log in "$tree"/build*/Testing/Temporary/LastTest.log; do
  [ -f "$log" ] || continue
  while IFS=$'\t' read -r test message; do
    skipped=$((skipped + 1))
    echo "     skipped in $(basename "$(dirname "$(dirname "$(dirname "$log")")")"): $test: $message"
    [[ "$message" == *"shared ROM"* || "$message" == *"RGBDS"* ]] ||
      fail "$test skipped for another reason than the missing shared ROM images or RGBDS"
  done < <(awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3; message = ""; skip = 0 }
    skip == 1 { message = $0; skip = 2 }
    /: Skipped$/ { skip = 1 }
    /^<end of output>$/ { if (skip) printf "%s\t%s\n", test, message; skip = 0 }
  ' "$log")
done
[ "$skipped" -gt 0 ] || fail "no test skipped, yet ../shared is not there"
echo "ok   $skipped tests skipped, each for the shared ROM images or RGBDS"

echo "$tarball"
