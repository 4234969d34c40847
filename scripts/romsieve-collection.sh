#!/usr/bin/env bash
# Disassembles every ROM image of a directory tree with romsieve, several at a time; or, with
# -x, exports each one to RGBDS sources with romsieve-rgbds.
#
#   romsieve-collection.sh SRC_DIR OUT_DIR [-d] [-x] [-j N]
#
# Images are the files whose names end in .gb, .gbc, .bin or .rom (any case), found in
# SRC_DIR and all its subdirectories (symbolic links to files count; linked directories are
# not entered). Each image is disassembled in a scratch directory of its own, on a copy: the
# program takes 8.3 file names only, so the copy keeps the image's own name when that is
# already an 8.3 name (base of 1 to 8 and extension of 1 to 3 letters, digits, "_" or "-")
# and is otherwise called R0001.GB, R0002.GBC, ... after the image's place in the sorted
# list, keeping its extension. The listing's title block names that copy.
#
# Results, in OUT_DIR, mirroring the tree of SRC_DIR:
#   PATH.lst     the listing of image PATH (for example "Sub Dir/Game One.gb.lst"); the
#                image's whole name is kept so that GAME.gb and GAME.gbc do not collide
#   PATH.log     the console of that run, in UTF-8, without the progress counters
#   PATH.d.lst   with -d: the listing of a second run in detailed mode (/d), and PATH.d.log
#   summary.tsv  one row per run, sorted by image path (plain run before detailed run):
#                image, mode, blocks, addresses, lines, exit, status
# blocks is the count of the last " Program block" line, addresses that of the last
# " Address data" line (0 when there is none: the program prints none for an empty address
# table), lines that of the " File out line" line; "-" stands for a line the run did not
# print. exit is the program's exit status and status says what it means:
#   ok          0: the listing was written whole
#   rejected    1: the command line was refused
#   failed      2: no listing was written (the log tells why)
#   incomplete  2: a listing was begun but not finished; what was written is kept
#   crashed     the program was ended by a signal (exit 128 + signal number)
#   no-copy     the image could not be read; the program did not run (exit "-")
# A run that writes no listing removes a listing of that name left in OUT_DIR by an earlier
# run, so that no stale listing stands beside a failed row.
#
# With -x (--export) each image is exported instead: romsieve-rgbds -f -o OUT_DIR/PATH-rgbds
# PATH (with -d, also -d), reading the image where it lies, so that the Makefile's make check
# compares with it. Results, in OUT_DIR, mirroring the tree of SRC_DIR:
#   PATH-rgbds/     the export of image PATH (sources, Makefile, README, ...), replacing an
#                   earlier export there as romsieve-rgbds -f does; a failed export leaves
#                   what was there as it was, and its log says so
#   PATH-rgbds.log  what romsieve-rgbds wrote to standard output and standard error
#   exports.tsv     one row per image, sorted by image path: image, mode, dir, instructions,
#                   header, exit, status
# dir is the export's directory relative to OUT_DIR ("-" when none was written),
# instructions the README's "In all: X of Y instructions written as instructions" as X/Y,
# header the header check's verdict ("right", "N wrong", "none" for an image that ends
# before 0150H); "-" where the run did not say. exit is romsieve-rgbds's exit status and
# status says what it means: ok (0), rejected (1: the command line was refused), failed (2:
# the log tells why), crashed (ended by a signal). A summary.tsv of listing runs is left
# alone.
#
# Nothing is ever written into SRC_DIR: OUT_DIR may neither lie inside SRC_DIR nor contain
# it, and the scratch directories are made under TMPDIR (default /tmp), which may not lie
# inside SRC_DIR either.
#
# The program is $ROMSIEVE when set, else romsieve from PATH, else the one in this
# repository's build tree; with -x, $ROMSIEVE_RGBDS, else romsieve-rgbds from PATH, else the
# build tree's. -j N runs N images at a time (default: the number of processors).
#
# Exit status: 0 when every run wrote its listing (or export) whole, 1 when at least one did
# not (the summary is written all the same), 2 when the command line or the directories are
# wrong or the program is missing.
set -uo pipefail
export LC_ALL=C

# The installed copy carries the package's version here.
version=unreleased

synopsis="usage: $(basename "$0") SRC_DIR OUT_DIR [-d] [-x] [-j N]"

usage() {
  echo "$synopsis" >&2
  exit 2
}

help() {
  cat <<EOF
$synopsis
Disassembles every ROM image (.gb, .gbc, .bin, .rom) under SRC_DIR with romsieve and
writes each listing and console log into OUT_DIR, in the same tree, with summary.tsv.

  -d            also a run in detailed mode (romsieve /d) for each image; with -x,
                the export in detailed mode (romsieve-rgbds -d)
  -x, --export  export each image to RGBDS sources instead, with romsieve-rgbds, into
                OUT_DIR/PATH-rgbds (its log beside it), with exports.tsv
  -j N          run N images at a time (default: the number of processors)
  -h, --help    show this help and exit
  --version     show the version and exit

The programs are \$ROMSIEVE and \$ROMSIEVE_RGBDS when set, else romsieve and
romsieve-rgbds from PATH. Exit status: 0 when every listing (or export) was written
whole, 1 when one was not, 2 for a wrong command line or directory.
EOF
  exit 0
}

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 2
}

detailed=0
export_mode=0
jobs=""
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    -d) detailed=1 ;;
    -x | --export) export_mode=1 ;;
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift ;;
    -j*) jobs=${1#-j} ;;
    -h | --help) help ;;
    --version) echo "romsieve-collection $version"; exit 0 ;;
    --) shift; positional+=("$@"); break ;;
    -?*) echo "$(basename "$0"): unknown option $1" >&2; usage ;;
    *) positional+=("$1") ;;
  esac
  shift
done
[ ${#positional[@]} -eq 2 ] || usage
if [ -z "$jobs" ]; then
  jobs=$(nproc 2>/dev/null || echo 2)
fi
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail "-j needs a positive number, not '$jobs'"

src_arg=${positional[0]}
out_arg=${positional[1]}
[ -d "$src_arg" ] || fail "no such directory: $src_arg"
SRC=$(realpath -e -- "$src_arg") || fail "cannot resolve $src_arg"
OUT=$(realpath -m -- "$out_arg") || fail "cannot resolve $out_arg"
tmp_base=$(realpath -m -- "${TMPDIR:-/tmp}")

# True when path $1 is $2 or lies inside it.
inside() {
  [ "$1" = "$2" ] || [[ "$1" == "$2"/* ]] || [ "$2" = / ]
}
if inside "$OUT" "$SRC" || inside "$SRC" "$OUT"; then
  fail "OUT_DIR and SRC_DIR may not contain one another: $OUT, $SRC"
fi
if inside "$tmp_base" "$SRC"; then
  fail "the temporary directory $tmp_base lies inside SRC_DIR"
fi

# findProgram VARIABLE NAME BUILD_PATH: the program $VARIABLE, else NAME from PATH, else
# BUILD_PATH in this repository's build tree; exits with status 2 when there is none.
findProgram() {
  local variable=$1 name=$2 path
  path=${!variable:-}
  if [ -z "$path" ]; then
    path=$(command -v "$name" 2>/dev/null || true)
  fi
  if [ -z "$path" ]; then
    path="$(cd "$(dirname "$0")/.." && pwd)/$3"
  fi
  { [ -x "$path" ] && [ ! -d "$path" ]; } || fail "$name program not found (set $variable): $path"
  realpath -e -- "$path"
}
if [ "$export_mode" = 1 ]; then
  ROMSIEVE_RGBDS=$(findProgram ROMSIEVE_RGBDS romsieve-rgbds build/src/export/romsieve-rgbds) ||
    exit 2
  ROMSIEVE=""
else
  ROMSIEVE=$(findProgram ROMSIEVE romsieve build/src/cli/romsieve) || exit 2
  ROMSIEVE_RGBDS=""
fi

mkdir -p -- "$OUT" || fail "cannot create $OUT"
WORK=$(mktemp -d "$tmp_base/romsieve-collection.XXXXXX") || fail "cannot make a scratch directory"
trap 'rm -rf -- "$WORK"' EXIT
mkdir "$WORK/rec"

if [ "$detailed" = 1 ] && [ "$export_mode" = 0 ]; then
  MODES="plain detailed"
elif [ "$detailed" = 1 ]; then
  MODES="detailed"
else
  MODES="plain"
fi
export SRC OUT WORK ROMSIEVE ROMSIEVE_RGBDS MODES

# The name the copy of image number $1 with file name $2 gets in its scratch directory.
scratchName() {
  local index=$1 file=$2
  if [[ "$file" =~ ^[A-Za-z0-9_-]{1,8}\.[A-Za-z0-9_-]{1,3}$ ]]; then
    printf '%s' "$file"
  else
    printf 'R%04d.%s' "$index" "${file##*.}"
  fi
}

# The number in square brackets of the last console line that begins with $2, in file $1.
summaryNumber() {
  tr '\r' '\n' <"$1" | grep -a -- "^$2" | tail -n 1 | sed -n 's/^[^[]*\[ *\([0-9][0-9]*\).*/\1/p'
}

# Runs image number $1 (path $2 relative to SRC) in every mode and leaves one summary row
# per mode in WORK/rec.
processImage() {
  local index=$1 rel=$2
  local file=${rel##*/} dir="" name base shown mode order flag suffix scratch status word
  local blocks addresses lines listing
  [[ "$rel" == */* ]] && dir=${rel%/*}
  name=$(scratchName "$index" "$file")
  base=${name%%.*}
  # Tabs and line breaks in a path would break the summary's rows.
  shown=$(printf '%s' "$rel" | tr '\t\r\n' '???')
  mkdir -p -- "$OUT/$dir"
  order=0
  for mode in $MODES; do
    order=$((order + 1))
    if [ "$mode" = detailed ]; then flag=(/d); suffix=.d; else flag=(); suffix=""; fi
    scratch=$(mktemp -d "$WORK/run.XXXXXX")
    if ! cp -- "$SRC/$rel" "$scratch/$name" 2>"$scratch/copy.err"; then
      rm -f -- "$OUT/$rel$suffix.lst"
      {
        echo "romsieve-collection: cannot copy the image:"
        cat "$scratch/copy.err"
      } >"$OUT/$rel$suffix.log"
      printf '%s\t%s\t-\t0\t-\t-\tno-copy\n' "$shown" "$mode" >"$WORK/rec/$(printf '%08d.%d' "$index" "$order")"
      rm -rf -- "$scratch"
      continue
    fi
    # Shift_JIS whatever ROMSIEVE_CONSOLE the caller has set: the log below converts it.
    (cd "$scratch" && ROMSIEVE_CONSOLE=sjis exec "$ROMSIEVE" "${flag[@]}" "$name" \
      </dev/null >console.out 2>console.err)
    status=$?

    blocks=$(summaryNumber "$scratch/console.out" ' Program block -- \[')
    addresses=$(summaryNumber "$scratch/console.out" ' Address data --- \[')
    lines=$(summaryNumber "$scratch/console.out" ' File out line -- \[')
    listing="$scratch/$base.lst"
    case "$status" in
      0) word=ok ;;
      1) word=rejected ;;
      2) if [ -f "$listing" ]; then word=incomplete; else word=failed; fi ;;
      *) if [ "$status" -gt 128 ]; then word=crashed; else word=error; fi ;;
    esac
    if [ -f "$listing" ]; then
      cp -- "$listing" "$OUT/$rel$suffix.lst"
    else
      rm -f -- "$OUT/$rel$suffix.lst"
    fi
    # The console is Shift_JIS; the log is UTF-8, one line per message, counters left out.
    {
      if ! iconv -f CP932 -t UTF-8 "$scratch/console.out" 2>/dev/null; then
        cat "$scratch/console.out"
      fi
      cat "$scratch/console.err"
    } | tr '\r' '\n' | grep -a -v -E '^[CPAFM]\[[ 0-9a-f]*\]$' >"$OUT/$rel$suffix.log"

    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$shown" "$mode" "${blocks:--}" "${addresses:-0}" \
      "${lines:--}" "$status" "$word" >"$WORK/rec/$(printf '%08d.%d' "$index" "$order")"
    rm -rf -- "$scratch"
  done
}
# Exports image number $1 (path $2 relative to SRC) with romsieve-rgbds and leaves its
# summary row in WORK/rec.
exportImage() {
  local index=$1 rel=$2
  local dir="" shown shownDir mode=$MODES flag=() target status word instructions header
  [[ "$rel" == */* ]] && dir=${rel%/*}
  # Tabs and line breaks in a path would break the summary's rows.
  shown=$(printf '%s' "$rel" | tr '\t\r\n' '???')
  [ "$mode" = detailed ] && flag=(-d)
  target="$OUT/$rel-rgbds"
  mkdir -p -- "$OUT/$dir"
  # Not a terminal: the progress is one line per bank, then the header's verdict and the
  # closing line.
  "$ROMSIEVE_RGBDS" "${flag[@]}" -f -o "$target" -- "$SRC/$rel" </dev/null >"$target.log" 2>&1
  status=$?
  case "$status" in
    0) word=ok ;;
    1) word=rejected ;;
    2) word=failed ;;
    *) if [ "$status" -gt 128 ]; then word=crashed; else word=error; fi ;;
  esac
  header=$(sed -n 's/^romsieve-rgbds: header: //p' "$target.log" | tail -n 1)
  case "$header" in
    all*) header=right ;;
    none*) header=none ;;
    [0-9]*) header="${header%% of *} wrong" ;;
    *) header=- ;;
  esac
  instructions=-
  shownDir=-
  if [ "$status" = 0 ]; then
    instructions=$(sed -n 's/^In all: \([0-9]*\) of \([0-9]*\) instructions written as instructions\.$/\1\/\2/p' \
      "$target/README" 2>/dev/null | tail -n 1)
    shownDir=$(printf '%s' "$rel-rgbds" | tr '\t\r\n' '???')
  elif [ -e "$target" ]; then
    echo "romsieve-collection: no new export; $target holds what was there before" >>"$target.log"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$shown" "$mode" "$shownDir" "${instructions:--}" \
    "$header" "$status" "$word" >"$WORK/rec/$(printf '%08d.1' "$index")"
}
export -f scratchName summaryNumber processImage exportImage

# Number the images in byte order of their paths, so that the R names and the summary's
# order do not depend on the order of the directory entries or on the locale.
(cd "$SRC" && find . \( -type d ! -readable -prune \) -o -xtype f \
  \( -iname '*.gb' -o -iname '*.gbc' -o -iname '*.bin' -o -iname '*.rom' \) -print0) |
  sort -z | {
  index=0
  while IFS= read -r -d '' path; do
    index=$((index + 1))
    printf '%d\0%s\0' "$index" "${path#./}"
  done
} >"$WORK/list"

if [ "$export_mode" = 1 ]; then
  worker=exportImage
  summary="$OUT/exports.tsv"
  columns=(image mode dir instructions header exit status)
  what=exports
else
  worker=processImage
  summary="$OUT/summary.tsv"
  columns=(image mode blocks addresses lines exit status)
  what=runs
fi
if [ -s "$WORK/list" ]; then
  xargs -0 -n 2 -P "$jobs" bash -c "$worker"' "$1" "$2"' _ <"$WORK/list" ||
    fail "a worker failed; the summary would be incomplete"
fi

{
  (IFS=$'\t'; printf '%s\n' "${columns[*]}")
  for record in "$WORK"/rec/*; do
    [ -e "$record" ] && cat -- "$record"
  done
} >"$summary"

runs=$(($(wc -l <"$summary") - 1))
bad=$(tail -n +2 "$summary" | awk -F'\t' '$7 != "ok"' | wc -l)
cat "$summary"
echo "romsieve-collection: $runs $what, $((runs - bad)) ok, $bad not ok; summary in $summary"
[ "$bad" -eq 0 ]
