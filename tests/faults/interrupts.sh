#!/usr/bin/env bash
# What a run leaves when it is interrupted, given a file that is no file, or stopped by a
# limit of the system, for romsieve and romsieve-rgbds:
#   signals      SIGINT, SIGTERM and SIGHUP at random moments: romsieve leaves its complete
#                listing or none; romsieve-rgbds leaves DIR as it was or the complete new
#                export (also with -f over an earlier one), and never a temporary directory
#                or its lock beside it
#   killed       a temporary directory that SIGKILL left is removed by the next export into
#                the same DIR, never one whose export still runs (its lock held)
#   fifo         a named pipe as input or listing ends the run at once with its message
#   size-limit   a file size limit (prlimit --fsize) is a failed write with its message
#   full-disk    a small tmpfs (unshare -m): a full disk in the middle of -f leaves DIR
#                holding exactly the earlier export
# Every check accepts each outcome that a correct program can have wherever the signal
# lands, so the verdict never depends on timing.
#
# Usage: interrupts.sh ROMSIEVE ROMSIEVE_RGBDS MESSAGES_H CASE
# Exit 77 (skipped) when a tool the case needs is missing.
set -euo pipefail

romsieve=$(realpath "$1")
rgbds=$(realpath "$2")
messages=$(realpath "$3")
case_name=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
demo=$source_dir/demo/DEMO.GB

base=$(mktemp -d "${TMPDIR:-/tmp}/romsieve-interrupts.XXXXXX")
trap 'rm -rf "$base"' EXIT
cd "$base"
failures=0

fail() {
  failures=$((failures + 1))
  echo "FAIL [$case_name]: $*"
}

# The console text of a message, as a pipe receives it (Shift_JIS).
message() {
  sed -n "s/^ *TEXT($1, \"\(.*\)\").*\$/\1/p" "$messages" | iconv -f UTF-8 -t CP932
}

# Entries of the current directory other than the given ones.
extra_entries() {
  local entry known found
  for entry in $(ls -A); do
    found=0
    for known in "$@"; do
      [ "$entry" = "$known" ] && found=1
    done
    [ "$found" -eq 1 ] || printf '%s ' "$entry"
  done
}

# An image of 8 MiB whose export takes long enough to be interrupted anywhere: the demo in
# bank 0, every other bank a return and data. $2 changes one byte of bank 9.
make_image() {
  python3 - "$1" "$2" "$demo" <<'EOF'
import sys
image = bytearray(b'\xff' * (8 * 1024 * 1024))
demo = open(sys.argv[3], 'rb').read()[:0x4000]
image[:len(demo)] = demo
for bank in range(1, 512):
    image[bank * 0x4000] = 0xC9
image[9 * 0x4000 + 5] = int(sys.argv[2])
open(sys.argv[1], 'wb').write(image)
EOF
}

# A random delay in seconds below $1 (in milliseconds).
delay() { printf '0.%03d' $((RANDOM % $1)); }

# Runs "$@" with the default action for the signals (a background job of a shell would
# ignore SIGINT), killed by $signal after $wait seconds; the status is the command's own,
# 128 + the signal when it was killed.
run_signalled() {
  local signal=$1 wait=$2
  shift 2
  status=0
  timeout --preserve-status -s "$signal" "$wait" env --default-signal=INT,TERM,HUP "$@" \
    >/dev/null 2>&1 </dev/null || status=$?
}

signal_number() { kill -l "$1"; }

case $case_name in
  signals)
    command -v python3 >/dev/null || { echo "python3 is missing"; exit 77; }
    make_image BIG.GB 1
    make_image BIG2.GB 2
    # The references, written under the command lines of the runs (the README names them).
    "$rgbds" -o out BIG.GB >/dev/null 2>&1 && mv out old
    mkdir out && "$rgbds" -f -o out BIG2.GB >/dev/null 2>&1 && mv out new
    "$romsieve" /s150 /eFFFFF /d BIG.GB >/dev/null && mv BIG.lst reference.lst
    runs=0 complete=0
    for signal in INT TERM HUP; do
      number=$(signal_number "$signal")
      for _ in $(seq 1 6); do
        # romsieve: the complete listing, or none.
        run_signalled "$signal" "$(delay 120)" "$romsieve" /s150 /eFFFFF /d BIG.GB
        runs=$((runs + 1))
        if [ "$status" -eq 0 ]; then
          cmp -s BIG.lst reference.lst || fail "romsieve exit 0 with another listing"
          complete=$((complete + 1))
        elif [ "$status" -ne $((128 + number)) ]; then
          fail "romsieve SIG$signal: exit status $status"
        elif [ -e BIG.lst ]; then
          fail "romsieve SIG$signal: a listing was left ($(tail -c 8 BIG.lst | tr '\r\n\t' '   '))"
        fi
        rm -f BIG.lst

        # romsieve-rgbds into a new DIR: the complete export, or nothing.
        run_signalled "$signal" "$(delay 900)" "$rgbds" -o out BIG.GB
        runs=$((runs + 1))
        if [ "$status" -eq 0 ]; then
          diff -r -q old out >/dev/null || fail "romsieve-rgbds exit 0 with another export"
          complete=$((complete + 1))
        elif [ "$status" -ne $((128 + number)) ]; then
          fail "romsieve-rgbds SIG$signal: exit status $status"
        elif [ -e out ] && ! diff -r -q old out >/dev/null; then
          # A signal after DIR took its place (the very end) leaves it complete.
          fail "romsieve-rgbds SIG$signal: DIR was left, and not complete"
        fi
        rm -rf out
        left=$(extra_entries BIG.GB BIG2.GB old new reference.lst)
        [ -z "$left" ] || fail "romsieve-rgbds SIG$signal left $left"

        # -f over the earlier export, with a file of the user's in it: DIR holds the one
        # export or the other, the user's file in either.
        cp -r old out
        echo mine >out/notes.txt
        run_signalled "$signal" "$(delay 900)" "$rgbds" -f -o out BIG2.GB
        runs=$((runs + 1))
        if [ "$status" -ne 0 ] && [ "$status" -ne $((128 + number)) ]; then
          fail "romsieve-rgbds -f SIG$signal: exit status $status"
        fi
        if [ "$(cat out/notes.txt 2>/dev/null)" != mine ]; then
          fail "romsieve-rgbds -f SIG$signal: the user's file was lost"
        fi
        rm -f out/notes.txt
        if diff -r -q new out >/dev/null; then
          complete=$((complete + 1))
        elif [ "$status" -eq 0 ] || ! diff -r -q old out >/dev/null; then
          fail "romsieve-rgbds -f SIG$signal (exit $status): DIR is neither export"
        fi
        rm -rf out
        left=$(extra_entries BIG.GB BIG2.GB old new reference.lst)
        [ -z "$left" ] || fail "romsieve-rgbds -f SIG$signal left $left"
      done
    done
    # Signals in the first milliseconds, where the lock and the temporary directory are
    # made: nothing may be left beside DIR however early the signal lands.
    cp "$demo" DEMO.GB
    for _ in $(seq 1 150); do
      run_signalled INT "0.00$((RANDOM % 9 + 1))" "$rgbds" -o out DEMO.GB
      runs=$((runs + 1))
      [ "$status" -eq 0 ] && complete=$((complete + 1))
      rm -rf out
      left=$(extra_entries BIG.GB BIG2.GB DEMO.GB old new reference.lst)
      if [ -n "$left" ]; then
        fail "romsieve-rgbds SIGINT early (exit $status) left $left"
        rm -rf -- .out.*
      fi
    done
    echo "$runs interrupted runs, $complete of them complete"
    ;;

  killed)
    command -v flock >/dev/null || { echo "flock is missing (util-linux)"; exit 77; }
    cp "$demo" DEMO.GB
    # Left by killed exports: removed. Not of this DIR's pattern: kept.
    mkdir .out.tmp-AbC123 .out.tmp-x9Z0q1 .out.tmp-long123 .other.tmp-AbC123
    touch .out.tmp-AbC123/bank_000.asm
    # While another export holds the lock, nothing of it is touched and the run is refused.
    # shellcheck disable=SC2093
    (exec 9>.out.lock && flock 9 && exec sleep 600) &
    holder=$!
    # Until the holder has the lock, however long the machine takes to start it (the test's
    # own time limit ends a holder that never gets it).
    while flock -n .out.lock true 2>/dev/null; do
      sleep 0.05
    done
    status=0
    err=$("$rgbds" -o out DEMO.GB 2>&1) || status=$?
    [ "$status" -eq 2 ] || fail "export beside a held lock: exit $status"
    [[ "$err" == *"out: another export is writing into it"* ]] || fail "no message: $err"
    [ -d .out.tmp-AbC123 ] || fail "the temporary directory of a running export was removed"
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    "$rgbds" -o out DEMO.GB >/dev/null 2>&1 || fail "export after the lock was given up"
    left=$(extra_entries DEMO.GB out .out.tmp-long123 .other.tmp-AbC123)
    [ -z "$left" ] || fail "left after the export: $left"
    [ -d .out.tmp-long123 ] && [ -d .other.tmp-AbC123 ] || fail "a directory of another name was removed"

    # SIGKILL at random moments: whatever it leaves, the next export removes.
    command -v python3 >/dev/null || { echo "python3 is missing"; exit 77; }
    make_image BIG.GB 1
    for _ in $(seq 1 6); do
      rm -rf big
      # Killed and reaped here (timeout would kill itself with its process group and return
      # before the export is gone).
      "$rgbds" -o big BIG.GB >/dev/null 2>&1 &
      pid=$!
      sleep "$(delay 600)"
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      rm -rf big
      err=$("$rgbds" -o big DEMO.GB 2>&1 >/dev/null) || fail "export after a killed one: $err"
      left=$(extra_entries DEMO.GB BIG.GB out big .out.tmp-long123 .other.tmp-AbC123)
      [ -z "$left" ] || fail "left after a killed export and the next one: $left"
    done
    ;;

  fifo)
    cp "$demo" DEMO.GB
    mkfifo PIPE.GB OUT.LST
    # Nothing writes into the pipe, nothing reads the listing: the run must not wait.
    status=0
    timeout 60 "$romsieve" PIPE.GB >console.txt 2>&1 </dev/null || status=$?
    [ "$status" -eq 2 ] || fail "romsieve PIPE.GB: exit $status"
    cmp -s console.txt <(message MSG_SEEK_ERROR) || fail "romsieve PIPE.GB: console $(od -c console.txt | head -3)"
    status=0
    timeout 60 "$romsieve" /wOUT.LST DEMO.GB >console.txt 2>&1 </dev/null || status=$?
    [ "$status" -eq 2 ] || fail "romsieve /wOUT.LST: exit $status"
    grep -aqF "$(message MSG_OUTPUT_OPEN_ERROR)" console.txt || fail "romsieve /wOUT.LST: no message"
    status=0
    err=$(timeout 60 "$rgbds" PIPE.GB 2>&1 </dev/null) || status=$?
    [ "$status" -eq 2 ] || fail "romsieve-rgbds PIPE.GB: exit $status"
    [ "$err" = "romsieve-rgbds: PIPE.GB: is not a regular file" ] || fail "romsieve-rgbds: $err"
    left=$(extra_entries DEMO.GB PIPE.GB OUT.LST console.txt)
    [ -z "$left" ] || fail "left: $left"
    ;;

  size-limit)
    cp "$demo" DEMO.GB
    for limit in 1 4096 20000; do
      status=0
      # The console goes through a pipe: the limit holds for the program's own files only.
      prlimit --fsize=$limit "$romsieve" DEMO.GB 2>&1 | cat >console.txt || status=$?
      [ "$status" -eq 2 ] || fail "romsieve under a limit of $limit: exit $status"
      grep -aqF "$(message MSG_WRITE_ERROR)" console.txt || fail "romsieve under $limit: no message"
      rm -f DEMO.lst
      status=0
      # With the listing (-l), whose 290 KB pass every limit here; the sources alone are
      # smaller than the largest.
      err=$(prlimit --fsize=$limit "$rgbds" -l -o out DEMO.GB 2>&1) || status=$?
      [ "$status" -eq 2 ] || fail "romsieve-rgbds under a limit of $limit: exit $status"
      [[ "$err" == *": File too large"* ]] || fail "romsieve-rgbds under $limit: $err"
      left=$(extra_entries DEMO.GB console.txt)
      [ -z "$left" ] || fail "romsieve-rgbds under $limit left $left"
    done
    ;;

  full-disk)
    if ! unshare -m true 2>/dev/null; then
      echo "unshare -m is not allowed here"
      exit 77
    fi
    command -v python3 >/dev/null || { echo "python3 is missing"; exit 77; }
    make_image BIG.GB 1
    cp "$demo" DEMO.GB
    "$rgbds" -o small DEMO.GB >/dev/null 2>&1
    # A tmpfs that holds the demo's export twice over, not an export of 8 MiB beside it.
    size=$(( $(du -sk small | cut -f1) * 3 + 64 ))
    status=0
    unshare -m bash -euo pipefail -c '
      mkdir disk
      mount -t tmpfs -o size='"$size"'k tmpfs disk
      cp -r small disk/out
      echo mine >disk/out/notes.txt
      set +e
      "$1" -f -o disk/out BIG.GB >err.txt 2>&1
      echo $? >status.txt
      set -e
      rm disk/out/notes.txt
      diff -r -q small disk/out >diff.txt 2>&1 || true
      ls -A disk >left.txt
      umount disk
    ' unshare "$rgbds" || fail "the mount namespace could not be set up"
    [ "$(cat status.txt)" = 2 ] || fail "-f onto a full disk: exit $(cat status.txt)"
    grep -q 'No space left on device' err.txt || fail "-f onto a full disk: $(cat err.txt)"
    [ ! -s diff.txt ] || fail "-f onto a full disk changed DIR: $(cat diff.txt)"
    [ "$(cat left.txt)" = out ] || fail "-f onto a full disk left $(cat left.txt)"
    ;;

  *)
    echo "unknown case $case_name"
    exit 1
    ;;
esac

echo "$case_name: $failures failures"
[ "$failures" -eq 0 ]
