#!/usr/bin/env bash
# The bash completion of romsieve-collection, in plain bash (no bash-completion package):
# each case is a command line with the cursor at its end and the words the completion offers.
#
#   completion_test.sh COMPLETION_FILE
set -euo pipefail
completion=$(realpath -e -- "$1")
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
cd "$scratch"
mkdir roms out "my dir"
touch GAME.GB notes.txt "my dir/x.gb"

# shellcheck source=/dev/null
source "$completion"
# shellcheck source=../support/completion_check.sh
source "$here/../support/completion_check.sh"
[ "$(complete -p romsieve-collection)" = \
  "complete -o filenames -F _romsieve_collection romsieve-collection" ]

check() {
  completionCheck _romsieve_collection romsieve-collection "$@"
}

check "--export|--help|--version" --
check "--export" --e
check "--export|--help|--version|-d|-h|-j|-x" -
check "my dir|out|roms" ""
check "roms" r
check "my dir|out|roms" roms ""
check "" roms out -j ""
check "my dir|out|roms" -j 4 ""
check "" "my dir/"
exit $failed
