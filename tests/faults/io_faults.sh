#!/usr/bin/env bash
# Makes the k-th system call of one kind fail, for every k that a run makes, injected at the
# kernel boundary with strace (so the calls that stdio and the C++ runtime make inside the
# C library fail too), and checks every single failure:
#   - the run ends (no hang);
#   - the input image is byte for byte as it was;
#   - exit status 0 only with the listing that a run without the failure writes, byte for
#     byte;
#   - any other exit status is 2, with the console message that matches the failed call
#     (unless the failed call was the console's own write, or the dynamic loader's before
#     the program started, which reports it itself).
# Short writes are made with a file size limit: the write that crosses it writes part of
# its bytes, the next one fails with EFBIG.
#
# romsieve-rgbds is held to the same rules, with its output directory in place of the
# listing and, on exit 2, a failure line of its own on standard error ("romsieve-rgbds:
# file: reason") and no output directory left behind; whatever the outcome, neither its lock
# nor its temporary directory is left beside it.
#
# Usage: io_faults.sh ROMSIEVE ROMSIEVE_RGBDS MESSAGES_H CASE KIND
#   CASE: one of the names in the table below; KIND: read, write, lseek, fstat, close,
#   openat, or short-write. Exit 77 (skipped) when strace or the shared ROM images are missing.
set -uo pipefail

romsieve=$(realpath "$1")
rgbds=$(realpath "$2")
messages=$3
case_name=$4
kind=$5
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
demo=$source_dir/demo/DEMO.GB
roms=$source_dir/../shared/roms

# name | arguments | image the run reads (copied into the run's directory) | listing name
# (for romsieve-rgbds, the cases named rgbds-*, its output directory)
cases=(
  "demo|DEMO.GB|$demo|DEMO.lst"
  "demo-detailed|/d DEMO.GB|$demo|DEMO.lst"
  "demo-start|/s150 /e3fff DEMO.GB|$demo|DEMO.lst"
  "demo-offset|/o100 /s150 /d DEMO.GB|$demo|DEMO.lst"
  "demo-named|/wOUT.LST /d DEMO.GB|$demo|OUT.LST"
  "demo-over-input|/wDEMO.GB DEMO.GB|$demo|DEMO.GB"
  "g2048|G2048.GB|$roms/G2048.GB|G2048.lst"
  "g2048-detailed|/d G2048.GB|$roms/G2048.GB|G2048.lst"
  "tim00-detailed|/d TIM00.GB|$roms/TIM00.GB|TIM00.lst"
  "tim00-start|/s150 /wT.LST /d TIM00.GB|$roms/TIM00.GB|T.LST"
  "rgbds-demo|DEMO.GB|$demo|DEMO-rgbds"
  "rgbds-demo-detailed|-d -o OUT DEMO.GB|$demo|OUT"
)

if ! command -v strace >/dev/null 2>&1; then
  echo "strace is not installed (scripts/deps.sh strace)"
  exit 77
fi

args= image= listing=
for entry in "${cases[@]}"; do
  IFS='|' read -r name a i l <<<"$entry"
  if [ "$name" = "$case_name" ]; then
    args=$a image=$i listing=$l
  fi
done
if [ -z "$args" ]; then
  echo "unknown case $case_name"
  exit 1
fi
if [ ! -f "$image" ]; then
  # The real ROM images are not part of the project (a source release has none).
  if [[ "$image" == "$roms"/* ]]; then
    echo "no shared ROM images ($roms)"
    exit 77
  fi
  echo "missing image $image"
  exit 1
fi
image_name=${args##* }
program=$romsieve
tool=romsieve
if [[ "$case_name" == rgbds-* ]]; then
  program=$rgbds
  tool=rgbds
fi

# The console texts, taken from the header that lists them (as UTF-8); a pipe receives
# them as Shift_JIS (code page 932), a UTF-8 terminal as UTF-8: both forms are looked for.
message() {
  local text
  text=$(sed -n "s/^ *TEXT($1, \"\(.*\)\").*\$/\1/p" "$messages")
  if [ -z "$text" ]; then
    echo "no message $1 in $messages" >&2
    return 1
  fi
  printf '%s' "$text" | iconv -f UTF-8 -t CP932
  printf '\n%s' "$text"
}
for name in READ_ERROR SEEK_ERROR WRITE_ERROR INPUT_OPEN_ERROR OUTPUT_OPEN_ERROR; do
  texts=$(message "MSG_$name") || exit 1
  printf -v "$name" '%s' "$texts"
done

case $kind in
  read) syscall=read; errors="EIO EINTR"; expected=("$READ_ERROR") ;;
  write) syscall=write; errors="ENOSPC EIO EINTR"; expected=("$WRITE_ERROR") ;;
  lseek) syscall=lseek; errors="EIO EINTR"; expected=("$SEEK_ERROR") ;;
  # fstat and stat are both newfstatat on this C library: the stream's buffer sizing, and
  # the check that the listing is not the input.
  fstat) syscall=newfstatat; errors="EIO"
         expected=("$INPUT_OPEN_ERROR" "$OUTPUT_OPEN_ERROR" "$READ_ERROR" "$WRITE_ERROR") ;;
  close) syscall=close; errors="EIO EINTR"; expected=("$WRITE_ERROR") ;;
  openat) syscall=openat; errors="EACCES EMFILE EINTR"
          expected=("$INPUT_OPEN_ERROR" "$OUTPUT_OPEN_ERROR") ;;
  short-write) syscall=write; errors=""; expected=("$WRITE_ERROR") ;;
  *) echo "unknown kind $kind"; exit 1 ;;
esac

base=$(mktemp -d "${TMPDIR:-/tmp}/romsieve-faults.XXXXXX")
trap 'rm -rf "$base"' EXIT
failures=0
checked=0

# A fresh run directory holding a copy of the image.
fresh() {
  rm -rf "$base/run"
  mkdir "$base/run"
  cp "$image" "$base/run/$image_name"
}

# Runs the program in the run directory: console in run.out, exit status in $status.
# The program's arguments come after "--", any command put before them (strace, prlimit).
run_in_dir() {
  local wrapper=()
  while [ "$1" != "--" ]; do wrapper+=("$1"); shift; done
  shift
  # Standard output and error go through pipes, as to a terminal: a file size limit holds
  # for the program's own files only. Both readers are members of the pipelines, so the
  # shell waits for them, and run.out and run.err are whole when they are looked at (a
  # process substitution's reader may still be writing when the program has ended).
  # shellcheck disable=SC2086
  { (cd "$base/run" && exec timeout 60 "${wrapper[@]}" "$program" $args) 2>&1 >&3 3>&- \
      </dev/null | cat >"$base/run.err"
    echo "${PIPESTATUS[0]}" >"$base/run.status"; } 3>&1 | cat >"$base/run.out"
  status=$(<"$base/run.status")
}

fail() {
  failures=$((failures + 1))
  echo "FAIL [$case_name $kind $1]: $2"
  if [ "$failures" -ge 20 ]; then
    echo "too many failures, stopping"
    exit 1
  fi
}

# The run without a failure.
fresh
run_in_dir env --
ref_status=$status
ref_listing=$base/reference.lst
rm -f "$ref_listing"
if [ "$listing" != "$image_name" ] && [ -e "$base/run/$listing" ]; then
  cp -r "$base/run/$listing" "$ref_listing"
fi
if [ "$ref_status" -ne 0 ]; then
  if [ "$case_name" != demo-over-input ]; then
    echo "the run without a failure exits with $ref_status"
    exit 1
  fi
  # The listing is refused whatever fails: its message is the run's own.
  expected+=("$OUTPUT_OPEN_ERROR")
fi

# Checks the outcome of one run with a failure; $1 names it, $2 is the injected call
# as strace logged it (empty for the size limit).
check_run() {
  local what=$1 call=$2
  checked=$((checked + 1))
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    fail "$what" "the run did not end"
    return
  fi
  if ! cmp -s "$image" "$base/run/$image_name"; then
    fail "$what" "the input image was changed"
    return
  fi
  if [ "$tool" = rgbds ] && compgen -G "$base/run/.$listing.*" >/dev/null; then
    fail "$what" "exit $status with $(cd "$base/run" && echo ".$listing".*) left beside DIR"
    return
  fi
  if [ "$status" -eq 0 ]; then
    if [ "$ref_status" -ne 0 ]; then
      fail "$what" "exit 0 where the run without the failure exits with $ref_status"
    elif ! diff -r -q "$ref_listing" "$base/run/$listing" >/dev/null 2>&1; then
      fail "$what" "exit 0 with a listing that differs from the run without the failure"
    fi
    return
  fi
  if [ "$tool" = rgbds ]; then
    if [ "$status" -ne 2 ] && ! grep -aq 'error while loading shared libraries' "$base/run.err"; then
      fail "$what" "exit status $status"
    elif [ -e "$base/run/$listing" ]; then
      fail "$what" "exit $status with the output directory left behind"
    elif [[ "$call" != "write(2,"* ]] && ! grep -aq '^romsieve-rgbds: .*: ' "$base/run.err" &&
         ! grep -aq 'error while loading shared libraries' "$base/run.err"; then
      fail "$what" "exit $status without a failure line (failed call: ${call:0:60})"
    fi
    return
  fi
  if [ "$status" -ne 2 ]; then
    # The loader, which has not started the program, reports a failure of its own.
    if grep -aq 'error while loading shared libraries' "$base/run.err"; then
      return
    fi
    fail "$what" "exit status $status"
    return
  fi
  # The console's own write failed: it cannot show the message.
  if [[ "$call" == "write(1,"* ]]; then
    return
  fi
  local texts text
  for texts in "${expected[@]}"; do
    while IFS= read -r text; do
      if LC_ALL=C grep -aqF -- "$text" "$base/run.out"; then
        return
      fi
    done <<<"$texts"
  done
  fail "$what" "exit 2 without the matching message (failed call: ${call:0:60})"
}

if [ "$kind" = short-write ]; then
  # Limits on every side of the 32 KB writes of the listing and of its end.
  size=$(cat "$ref_listing"/* 2>/dev/null | wc -c)
  [ -f "$ref_listing" ] && size=$(stat -c %s "$ref_listing")
  for limit in 1 100 32767 32768 32769 65537 $((size / 2)) $((size - 1)) "$size"; do
    [ "$limit" -ge 1 ] || continue
    fresh
    run_in_dir bash -c "trap '' XFSZ; exec prlimit --fsize=$limit \"\$@\"" limit --
    check_run "size limit $limit" ""
  done
else
  # Count the calls of a run under strace, then fail each one in turn.
  fresh
  run_in_dir strace -f -qq -o "$base/count.log" -e trace="$syscall" --
  count=$(grep -c " $syscall(" "$base/count.log")
  if [ "$count" -eq 0 ]; then
    echo "no $syscall call counted"
    exit 1
  fi
  # The console is flushed at least every 100 ms while a pass runs, so the number of its
  # writes varies from run to run (more of them under strace on a loaded machine): the
  # indexes run a few past the count, and an index behind the calls of its run fails none.
  for error in $errors; do
    for ((k = 1; k <= count + 3; k++)); do
      fresh
      run_in_dir strace -f -qq -o "$base/inject.log" -e trace="$syscall" \
        -e inject="$syscall:error=$error:when=$k" --
      call=$(grep -m1 'INJECTED' "$base/inject.log" | sed 's/^[0-9]* *//')
      if [ -z "$call" ]; then
        made=$(grep -c " $syscall(" "$base/inject.log")
        if [ "$made" -ge "$k" ]; then
          fail "$error at call $k" "no call was failed"
        fi
        check_run "$error behind the last call ($k)" ""
        continue
      fi
      check_run "$error at call $k" "$call"
    done
  done
fi

echo "$case_name $kind: $checked runs with a failure checked, $failures failed"
[ "$failures" -eq 0 ]
