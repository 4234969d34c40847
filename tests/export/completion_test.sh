#!/usr/bin/env bash
# The bash completion of romsieve-rgbds, in plain bash (no bash-completion package): each
# case is a command line with the cursor at its end and the words the completion offers.
#
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath -e -- "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cd "$scratch"
mkdir out "my dir"
touch GAME.GB game.gbc demo.bin rom.rom notes.txt game.sym "my dir/x.gb" other.SYM game.map \
  game.cdl

# shellcheck source=/dev/null
source "$completion"
# shellcheck source=../support/completion_check.sh
source "$here/../support/completion_check.sh"
[ "$(complete -p romsieve-rgbds)" = "complete -o filenames -F _romsieve_rgbds romsieve-rgbds" ]

check() {
  completionCheck _romsieve_rgbds romsieve-rgbds "$@"
}

check "--detailed" --de
check "--force" --f
check "--sym" --s
check "--quiet" -d --q
check "--map" --m
check "--cdl|--charmap|--detailed|--entry|--force|--help|--listings|--map|--no-xref|--output|--quiet|--sym|--version" \
  -f --
check "GAME.GB|demo.bin|game.gbc|my dir|out|rom.rom" ""
check "GAME.GB" G
check "my dir|out" -o ""
check "my dir|out" --output = ""
check "out" --output = o
check "game.sym|my dir|other.SYM|out" --sym ""
check "game.sym" --sym = g
check "game.map|my dir|out" --map ""
check "game.cdl|my dir|out" --cdl ""
check "" --entry ""
check "my dir/x.gb" "my dir/"
exit $failed
