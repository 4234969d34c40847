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
#   memory-limit an address space limit (prlimit --as) at every level from the lowest at
#                which the program starts to the one at which the export completes: status
#                2 and a message naming the step that ran out of memory (reading the image,
#                the analysis, writing the sources), an earlier DIR exactly as it was, and
#                no lock or temporary directory beside it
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

  memory-limit)
    command -v prlimit >/dev/null || { echo "prlimit is missing (util-linux)"; exit 77; }
    command -v python3 >/dev/null || { echo "python3 is missing"; exit 77; }
    # The 8 MiB image of returns and fill needs its most memory reading and analysing it;
    # CALLS.GB, 64 KB whose banks 1 to 3 each hold a routine that calls 4,000 routines of one
    # return, needs its most writing the sources (a label for every routine).
    make_image BIG.GB 1
    python3 - CALLS.GB "$demo" <<'EOF'
import sys
image = bytearray(b'\xff' * 0x10000)
image[:0x150] = open(sys.argv[2], 'rb').read()[:0x150]
image[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])  # nop; jp 0150H
image[0x147:0x149] = bytes([0x19, 0x01])  # MBC5, 64 KB
code = bytearray()
for bank in range(1, 4):
    code += bytes([0x3E, bank, 0xEA, 0x00, 0x20, 0xCD, 0x00, 0x40])  # ld a, bank; ld (2000H), a; call 4000H
code += bytes([0x18, 0xFE])  # jr @
image[0x150:0x150 + len(code)] = code
count = 4000
for bank in range(1, 4):
    base = bank * 0x4000
    for i in range(count):
        target = 0x4000 + 3 * count + 1 + i
        image[base + 3 * i:base + 3 * i + 3] = bytes([0xCD, target & 0xFF, target >> 8])
        image[base + 3 * count + 1 + i] = 0xC9
    image[base + 3 * count] = 0xC9
open(sys.argv[1], 'wb').write(image)
EOF
    cp "$demo" DEMO.GB
    "$rgbds" -o old DEMO.GB >/dev/null 2>&1
    echo mine >old/notes.txt
    "$rgbds" -o calls CALLS.GB >/dev/null 2>&1
    mv calls/CALLS.sym names.sym
    rm -rf calls
    # The command lines (after -q -f -o out), and the export each makes when memory suffices,
    # made under the same command line (the README names it).
    lines=("BIG.GB" "CALLS.GB" "-l -d --sym names.sym CALLS.GB")
    for ((n = 0; n < ${#lines[@]}; n++)); do
      cp -r old out
      # shellcheck disable=SC2086
      "$rgbds" -q -f -o out ${lines[n]} 2>/dev/null || fail "${lines[n]} without a limit failed"
      mv out "new-$n"
    done
    # The lowest limit at which the program starts (below it the kernel refuses to load it,
    # the C library cannot set up its first thread, or the stack cannot be mapped: nothing
    # of the export has begun).
    floor=1024
    until (prlimit --as=$((floor * 1024)) "$rgbds" --version) >/dev/null 2>&1; do
      floor=$((floor + 64))
      [ "$floor" -lt 65536 ] || { fail "the program does not start under 64 MiB"; break; }
    done
    # Right at that limit whether the process gets to main at all depends on where the
    # kernel lays its mappings out (they move from run to run): the runs begin 256 KB above.
    floor=$((floor + 256))
    steps=() runs=0
    for ((n = 0; n < ${#lines[@]}; n++)); do
      # Up in steps of 256 KB, fewer than the memory each step needs, to the first limit
      # under which the export completes.
      for ((limit = floor; limit < 1048576; limit += 256)); do
        cp -r old out
        status=0
        # shellcheck disable=SC2086
        prlimit --as=$((limit * 1024)) "$rgbds" -q -f -o out ${lines[n]} >/dev/null 2>err.txt ||
          status=$?
        runs=$((runs + 1))
        line=$(head -n 1 err.txt)
        what="${lines[n]} under $limit KB (exit $status: $line)"
        if [ "$status" -eq 0 ]; then
          diff -r -q "new-$n" out >/dev/null || fail "$what: exit 0 with another export"
        elif [ "$status" -ne 2 ]; then
          fail "$what: exit status"
        elif [ "$(wc -l <err.txt)" -ne 1 ]; then
          fail "$what: not one message: $(tr '\n' '|' <err.txt)"
        elif [[ "$line" == "romsieve-rgbds: out of memory while "* ]]; then
          step=${line#romsieve-rgbds: out of memory while }
          [[ "$(printf '|%s' "${steps[@]}")|" == *"|$step|"* ]] || steps+=("$step")
        elif [[ "$line" != "romsieve-rgbds: "*": Cannot allocate memory" ]]; then
          # A file that could not be opened for want of memory (the C library's own
          # allocation) is named with the reason.
          fail "$what: no message of running out of memory"
        fi
        if [ "$status" -ne 0 ] && ! diff -r -q old out >/dev/null; then
          fail "$what: DIR was changed"
        fi
        rm -rf out
        left=$(extra_entries BIG.GB CALLS.GB DEMO.GB names.sym old new-0 new-1 new-2 err.txt)
        if [ -n "$left" ]; then
          fail "$what: left $left"
          rm -rf -- .out.*
        fi
        [ "$status" -ne 0 ] || break
      done
    done
    seen=$(printf '|%s' "${steps[@]}")
    echo "$runs runs from $floor KB up; out of memory while: ${seen#|}"
    for step in "reading BIG.GB" "analysing BIG.GB" "writing "; do
      [[ "$seen" == *"|$step"* ]] || fail "no limit ran out of memory $step"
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
