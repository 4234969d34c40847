#!/usr/bin/env bash
# The console as a user sees it in a terminal: romsieve is typed into a shell in a tmux
# terminal with a UTF-8 locale, and the screen is read back (capture-pane). Without a
# setting the banner and the messages are readable Japanese and each progress counter has
# been overwritten in place by the summary that follows it; with ROMSIEVE_CONSOLE=sjis the
# same runs show Shift_JIS bytes, which the terminal cannot show as those texts.
#
#   terminal_test.sh ROMSIEVE_EXE IMAGE
#
# Exit status 0: all well; 1: a check failed; 77: tmux or the C.UTF-8 locale is missing
# (bash scripts/deps.sh tmux installs tmux).
set -uo pipefail

exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
image=$2
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed; skipping (bash scripts/deps.sh tmux)"
  exit 77
fi
locale=$(locale -a 2>/dev/null | grep -i -m1 -x 'c\.utf-\{0,1\}8')
if [ -z "$locale" ]; then
  echo "the C.UTF-8 locale is not installed; skipping"
  exit 77
fi
export LC_ALL=$locale
unset ROMSIEVE_CONSOLE TMUX

scratch=$(mktemp -d)
socket="romsieve-test-$$"
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1
  rm -rf -- "$scratch"
}
trap cleanup EXIT
cp "$image" "$scratch/GAME.GB"

# A terminal at all (tmux needs a pseudo-terminal). This first session keeps the server
# up until the end, so that the sessions below do not meet a server that is going away.
if ! tmux -L "$socket" -f /dev/null new-session -d -s keep "sleep 600" 2>"$scratch/tmux.err"; then
  echo "tmux cannot open a terminal here; skipping: $(cat "$scratch/tmux.err")"
  exit 77
fi

# screen NAME COMMAND: types COMMAND into a fresh shell in a terminal of 120 x 60 and prints
# the screen once the command has finished. The shell signals a tmux channel when it is
# done, so the screen is read after the command however slow the machine is; only a run
# that never ends meets the time limit.
screen() {
  local name=$1 command=$2 shown
  tmux -L "$socket" -f /dev/null new-session -d -s "$name" -x 120 -y 60 \
    "cd '$scratch' && PS1='$ ' exec bash --norc --noprofile -i"
  # The marker is typed with quotes, so only the echo's output matches it. The shell in
  # the session reaches its server through $TMUX.
  tmux -L "$socket" send-keys -t "$name" \
    "$command; echo @@'done'; tmux wait-for -S '$name-done'" Enter
  if ! timeout 300 tmux -L "$socket" wait-for "$name-done"; then
    tmux -L "$socket" capture-pane -p -t "$name"
    echo "(the command did not finish within 300 s)"
    return 1
  fi
  shown=$(tmux -L "$socket" capture-pane -p -t "$name")
  printf '%s\n' "$shown"
  grep -q -x '@@done' <<<"$shown"
}

failures=0
# expect DESCRIPTION SCREEN yes|no TEXT: whether TEXT stands on the screen.
expect() {
  local found=no
  grep -q -F -- "$4" <<<"$2" && found=yes
  if [ "$found" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: \"$4\" on the screen: $found (want $3)"
    failures=$((failures + 1))
  fi
}

missing=$(screen missing "'$exe' NOFILE")
listing=$(screen listing "'$exe' GAME.GB")
missingSjis=$(screen missing-sjis "ROMSIEVE_CONSOLE=sjis '$exe' NOFILE")
listingSjis=$(screen listing-sjis "ROMSIEVE_CONSOLE=sjis '$exe' GAME.GB")

expect "the missing-file message reads" "$missing" yes "入力ファイルがオープンできません！"
expect "the banner reads" "$listing" yes "Ｒｏｍｓｉｅｖｅ　  Ｖｒ１．００"
expect "a pass is announced" "$listing" yes "* pass1 *"
expect "the block summary shows" "$listing" yes " Program block -- ["
expect "the line summary shows" "$listing" yes " File out line -- ["
# Each counter line ends in CR: the next counter, and finally the summary, overwrite it.
if grep -q -E '^[CPAFM]\[' <<<"$listing"; then
  echo "FAIL a progress counter is left on the screen:"
  printf '%s\n' "$listing" | sed 's/^/    /'
  failures=$((failures + 1))
else
  echo "ok   the counters were overwritten in place"
fi
expect "sjis: no readable missing-file message" "$missingSjis" no "入力ファイルがオープンできません！"
expect "sjis: no readable banner" "$listingSjis" no "Ｒｏｍｓｉｅｖｅ"
expect "sjis: the run itself shows" "$listingSjis" yes " File out line -- ["

if [ "$failures" -ne 0 ]; then
  echo "--- screen of romsieve GAME.GB:"
  printf '%s\n' "$listing"
  echo "--- screen with ROMSIEVE_CONSOLE=sjis:"
  printf '%s\n' "$listingSjis"
fi
[ "$failures" -eq 0 ]
