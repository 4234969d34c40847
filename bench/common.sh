# Shared by bench/run.sh and bench/scaling.sh: the Release tree with the bench tools, the
# scratch directory, and the description of the machine the figures come from.
# Sourced with the repository root as the working directory.

ROOT=$PWD
BUILD=${ROMSIEVE_BENCH_BUILD:-$ROOT/build-bench}
RUNS=${ROMSIEVE_BENCH_RUNS:-5}
if [ "$RUNS" -lt 5 ]; then
  echo "ROMSIEVE_BENCH_RUNS must be at least 5 (the figures are medians of 5 or more runs)" >&2
  exit 2
fi

# The sources measured: the working tree, or with ROMSIEVE_BENCH_COMMIT=REV a snapshot of
# that commit (git archive), built in a tree of its own. A snapshot gives figures of a
# known state while the working tree is being edited, and before/after comparisons.
SOURCE=$ROOT
TREE=$BUILD
MEASURED="working tree at $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ -n "${ROMSIEVE_BENCH_COMMIT:-}" ]; then
  rev=$(git -C "$ROOT" rev-parse --short "$ROMSIEVE_BENCH_COMMIT")
  SOURCE=$BUILD/snapshot-$rev/source
  TREE=$BUILD/snapshot-$rev/build
  MEASURED="commit $rev"
fi

ROMSIEVE=$TREE/src/cli/romsieve
IMAGEGEN=$TREE/bench/romsieve_imagegen
RUNTIME=$TREE/bench/romsieve_runtime
FLOOR=$TREE/bench/romsieve_floor

# Release build of the program and the bench tools; the tests are not needed here.
build_bench_tree() {
  bash scripts/deps.sh libbenchmark-dev time binutils-z80
  if [ "$SOURCE" != "$ROOT" ] && [ ! -f "$SOURCE/CMakeLists.txt" ]; then
    mkdir -p "$SOURCE"
    git -C "$ROOT" archive "$ROMSIEVE_BENCH_COMMIT" | tar -x -C "$SOURCE"
  fi
  cmake -S "$SOURCE" -B "$TREE" -DCMAKE_BUILD_TYPE=Release -DROMSIEVE_BENCH=ON \
    -DROMSIEVE_TESTS=OFF >/dev/null
  cmake --build "$TREE" -j "${ROMSIEVE_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
    --target romsieve romsieve_imagegen romsieve_runtime romsieve_floor romsieve_bench
}

# A fresh scratch directory for images and listings (ROMSIEVE_BENCH_SCRATCH to choose it).
make_scratch() {
  if [ -n "${ROMSIEVE_BENCH_SCRATCH:-}" ]; then
    SCRATCH=$ROMSIEVE_BENCH_SCRATCH
    mkdir -p "$SCRATCH"
  else
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/romsieve-bench.XXXXXX")
    trap 'rm -rf "$SCRATCH"' EXIT
  fi
}

# Peak resident set in KB of one run of "$@" in directory $1, from GNU time.
peak_kb() {
  local dir=$1
  shift
  (cd "$dir" && /usr/bin/time -v "$@" </dev/null >/dev/null 2>"$dir/time.txt") || true
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$dir/time.txt"
}

# Markdown lines describing this machine and toolchain.
machine_description() {
  local cpu mem
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | sed -n 1p)
  mem=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  echo "- CPU: ${cpu:-unknown}, $(nproc) logical processors"
  echo "- Memory: $mem"
  local cxx
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$TREE/CMakeCache.txt" 2>/dev/null)
  echo "- Compiler: $("${cxx:-c++}" --version | sed -n 1p) (CMake Release build, -O3)"
  echo "- Kernel: $(uname -sr); load average when the figures were taken: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- Sources: $MEASURED"
}
