#!/usr/bin/env bash
# The bash completion of romsieve, in plain bash (no bash-completion package): each case is a
# command line with the cursor at its end and the words the completion offers. A word that
# begins with "/" is an option, offered until given (in either case), never a path.
#
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath -e -- "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cd "$scratch"
mkdir out "my dir"
touch GAME.GB game.gbc demo.bin rom.rom notes.txt GAME.lst "my dir/x.gb"

# shellcheck source=/dev/null
source "$completion"
# shellcheck source=../support/completion_check.sh
source "$here/../support/completion_check.sh"
[ "$(complete -p romsieve)" = "complete -o filenames -F _romsieve romsieve" ]

check() {
  completionCheck _romsieve romsieve "$@"
}

check "/d|/e|/o|/s|/w" /
check "/d" /d
check "/D" /D
check "/e" /e
check "" /x
check "" /e7ff
check "/e|/o|/s|/w" /d /
check "/d|/o|/w" /E3FFF /s150 /
check "/d|/e|/o|/s" GAME.GB /wOUT.TXT /
check "" /d /D
check "GAME.GB|demo.bin|game.gbc|my dir|out|rom.rom" ""
check "GAME.GB|demo.bin|game.gbc|my dir|out|rom.rom" /d ""
check "GAME.GB" G
check "my dir/x.gb" "my dir/"
exit $failed
