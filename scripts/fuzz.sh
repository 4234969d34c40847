#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and fuzzes the whole program, the readers of the files romsieve-rgbds takes from outside the
# image (--sym, --map, --cdl) and the whole export with one of them. Fails on any crash, hang,
# leak, sanitizer finding or changed ROM image.
#
#   scripts/fuzz.sh [SECONDS]                 bounded run (default 120 in all), seeded from
#                                             the committed corpora; CI runs this. Half the
#                                             time goes to the whole program, 30 % to the
#                                             export (its runs are the slowest), 20 % to the
#                                             readers (each target at least 1 s)
#   scripts/fuzz.sh --campaign SECONDS        long run whose corpus stays in
#                                             build-fuzz/campaign/corpus: a second campaign
#                                             goes on from where the last one stopped
#   scripts/fuzz.sh --cartridge [SECONDS]     bounded run (default 120) of the whole-cartridge
#                                             analysis's target, seeded from
#                                             fuzz/cartridge-corpus
#   scripts/fuzz.sh --outside [SECONDS]       the same for the readers of outside files
#                                             (fuzz/outside-corpus)
#   scripts/fuzz.sh --export [SECONDS]        the same for the export (fuzz/export-corpus)
#   scripts/fuzz.sh --minimise                merges the campaign corpus and the committed
#                                             corpus into a minimal set, written to fuzz/corpus
#                                             (without the inputs that hold bytes of the real
#                                             ROM images: scripts/corpus_filter.py)
#
# ROMSIEVE_FUZZ_WORKERS sets the number of fuzzing processes (default: one per core but one),
# ROMSIEVE_FUZZ_BUILD the build directory (default build-fuzz; a campaign in a directory of
# its own keeps running while build-fuzz is rebuilt).
# Inputs that broke something are left in build-fuzz/findings/ (campaign:
# build-fuzz/campaign/findings/; the other targets: build-fuzz/TARGET/findings/): copy them
# into fuzz/regressions/ (the other targets: their corpus directory, named regression-*) so
# that the replay tests keep them fixed. The seeds of the outside files and of the export
# come from scripts/fuzz_seeds.py. The runs of every campaign session are added up in
# build-fuzz/campaign/sessions.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=bounded
seconds=120
case "${1:-}" in
  --campaign) mode=campaign; seconds=${2:?usage: scripts/fuzz.sh --campaign SECONDS} ;;
  --minimise) mode=minimise ;;
  --cartridge|--outside|--export) mode=${1#--}; seconds=${2:-120} ;;
  "") ;;
  *) seconds=$1 ;;
esac

# libFuzzer comes with the compiler's runtime library, which Debian packages per clang
# version: install the one of the clang that is there.
bash scripts/deps.sh clang
bash scripts/deps.sh "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
jobs=$(nproc 2>/dev/null || echo 2)
workers=${ROMSIEVE_FUZZ_WORKERS:-$(( jobs > 1 ? jobs - 1 : 1 ))}
# Inputs stay within 4 KB (longer seeds are cut there while fuzzing; the replay runs them
# whole): a run costs about 0.5 ms per KB of image, and longer inputs slow the search down.
max_len=${ROMSIEVE_FUZZ_MAX_LEN:-4096}

build=${ROMSIEVE_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DROMSIEVE_FUZZ=ON -DROMSIEVE_TESTS=OFF -DROMSIEVE_WERROR=ON >/dev/null
build=$(cd "$build" && pwd)

# One bounded run of a target of its own (not the whole program), seeded from its committed
# corpus, in build-fuzz/NAME: 0 when it found nothing.
fuzz_target() {
  local name=$1 secs=$2 status
  shift 2
  local base=$build/$name
  [ -d "$build/fuzz" ] || { echo "fuzz.sh: $build is no fuzzing build" >&2; return 1; }
  rm -rf "$base"
  mkdir -p "$base/corpus" "$base/findings"
  cp "fuzz/$name-corpus"/* "$base/corpus"/
  set +e
  "$build/fuzz/romsieve_${name}_fuzz" "$base/corpus" -fork="$workers" \
    -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -print_funcs=0 -artifact_prefix="$base/findings/" "$@" >"$base/fuzz.log" 2>&1
  status=$?
  set -e
  grep -E 'INFO: fuzzed|DONE|ERROR|crash|timeout|leak' "$base/fuzz.log" | tail -n 5 || true
  if [ "$status" -ne 0 ] || ls "$base/findings"/* >/dev/null 2>&1; then
    echo "$name fuzzing found a problem (status $status):"
    ls -la "$base/findings"
    return 1
  fi
  echo "$name fuzzing: no finding in ${secs}s"
}

# Whole images of up to 64 KB for the analysis: one takes well under a millisecond. The
# outside files and the export take inputs of max_len, with the tokens of the files.
outside_args=(-max_len="$max_len" -dict="$PWD/fuzz/outside.dict")
case "$mode" in
  cartridge|outside|export)
    cmake --build "$build" -j "${ROMSIEVE_BUILD_JOBS:-$jobs}" --target "romsieve_${mode}_fuzz"
    if [ "$mode" = cartridge ]; then
      fuzz_target cartridge "$seconds" -max_len=70000
    else
      fuzz_target "$mode" "$seconds" "${outside_args[@]}"
    fi
    exit $?
    ;;
esac
targets=(romsieve_fuzz)
if [ "$mode" = bounded ]; then
  # Half the time for the whole program, 30 % for the export, 20 % for the readers.
  outside_seconds=$(( seconds / 5 > 0 ? seconds / 5 : 1 ))
  export_seconds=$(( seconds * 3 / 10 > 0 ? seconds * 3 / 10 : 1 ))
  seconds=$(( seconds - outside_seconds - export_seconds ))
  [ "$seconds" -gt 0 ] || seconds=1
  targets+=(romsieve_outside_fuzz romsieve_export_fuzz)
fi
cmake --build "$build" -j "${ROMSIEVE_BUILD_JOBS:-$jobs}" --target "${targets[@]}"
fuzzer=$build/fuzz/romsieve_fuzz
dict=$PWD/fuzz/romsieve.dict

# The seeds: the committed corpus, the regression inputs, and the demo ROM, the test images
# and the real ROM images behind three command lines (the input's first line is the
# command line; see fuzz/fuzz_target.cpp). The target works in a directory of its own, so
# every path handed to it is absolute.
seed_into() {
  local dir=$1 n=0 image
  cp fuzz/corpus/* "$dir"/ 2>/dev/null || true
  cp fuzz/regressions/* "$dir"/ 2>/dev/null || true
  for image in demo/DEMO.GB tests/e2e/golden/*/*.GB tests/e2e/golden/*/*.bin \
               tests/e2e/golden/*/*.BIN ../shared/roms/*.GB; do
    [ -f "$image" ] || continue
    n=$((n + 1))
    { printf 'ROM.GB\n'; cat "$image"; } > "$dir/header-$n"
    { printf '/d ROM.GB\n'; cat "$image"; } > "$dir/detailed-$n"
    { printf '/s150 /d ROM.GB\n'; cat "$image"; } > "$dir/start-$n"
  done
}

if [ "$mode" = minimise ]; then
  # The inputs that grew from the real ROM images carry their bytes, and those images are
  # never copied into the project: they are left out before the merge.
  bash scripts/deps.sh python3
  candidates=$build/candidates
  merged=$build/minimised
  rm -rf "$candidates" "$merged"
  mkdir -p "$candidates" "$merged"
  cp fuzz/corpus/* fuzz/regressions/* "$build/campaign/corpus"/* "$candidates"/ 2>/dev/null || true
  if ls ../shared/roms/*.GB >/dev/null 2>&1; then
    python3 scripts/corpus_filter.py "$candidates" ../shared/roms/*.GB |
      while read -r name; do rm -f "$candidates/$name"; done
  fi
  "$fuzzer" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len=70000 "$merged" "$candidates" \
    >"$build/minimise.log" 2>&1
  tail -n 3 "$build/minimise.log"
  rm -f fuzz/corpus/*
  cp "$merged"/* fuzz/corpus/
  echo "fuzz/corpus: $(ls fuzz/corpus | wc -l) inputs, $(du -sb fuzz/corpus | cut -f1) bytes"
  exit 0
fi

if [ "$mode" = campaign ]; then
  base=$build/campaign
  mkdir -p "$base/corpus" "$base/findings"
  # A new campaign starts from the seeds; a later one goes on with the corpus it left.
  if [ -z "$(ls -A "$base/corpus")" ]; then
    seed_into "$base/corpus"
  else
    cp fuzz/regressions/* "$base/corpus"/ 2>/dev/null || true
  fi
else
  base=$build
  rm -rf "$base/corpus" "$base/findings"
  mkdir -p "$base/corpus" "$base/findings"
  seed_into "$base/corpus"
fi
work=$base/corpus
findings=$base/findings
log=$base/fuzz.log

# Fork mode: one fuzzing process per worker sharing the corpus, for the given time in all.
# Crashes, hangs (-timeout, seconds per input), leaks and running out of memory all stop it.
started=$(date +%s)
set +e
"$fuzzer" "$work" -fork="$workers" -max_total_time="$seconds" -timeout=10 -dict="$dict" \
  -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
  -max_len="$max_len" -rss_limit_mb=2048 -artifact_prefix="$findings/" >"$log" 2>&1
status=$?
set -e
elapsed=$(( $(date +%s) - started ))
grep -E 'INFO: fuzzed|DONE|ERROR|crash|timeout|leak' "$log" | tail -n 20 || true
runs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
runs=${runs:-0}
echo "fuzzing: $runs runs in ${elapsed}s on $workers workers ($(( runs / (elapsed > 0 ? elapsed : 1) )) runs/s), corpus $(ls "$work" | wc -l) inputs"
if [ "$mode" = campaign ]; then
  echo "$(date -u +%FT%TZ) runs=$runs seconds=$elapsed workers=$workers status=$status corpus=$(ls "$work" | wc -l)" \
    >> "$base/sessions.txt"
  awk -F'[ =]' '{ for (i = 1; i < NF; i++) if ($i == "runs") total += $(i + 1) } END { print "campaign total: " total " runs" }' \
    "$base/sessions.txt"
fi
failed=0
if [ "$status" -ne 0 ] || ls "$findings"/* >/dev/null 2>&1; then
  echo "fuzzing found a problem (status $status):"
  ls -la "$findings"
  failed=1
else
  echo "fuzzing: no finding in ${elapsed}s"
fi
if [ "$mode" = bounded ]; then
  fuzz_target outside "$outside_seconds" "${outside_args[@]}" || failed=1
  fuzz_target export "$export_seconds" "${outside_args[@]}" || failed=1
fi
exit "$failed"
