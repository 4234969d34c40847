# Sourced by the tests of the bash completions, in plain bash (no bash-completion package):
#
#   completionCheck FUNCTION PROGRAM EXPECTED WORD...
#
# calls the completion function FUNCTION for the command line PROGRAM WORD... with the cursor
# at the end of the last word, and compares the words it offers, sorted and joined by "|",
# with EXPECTED. Prints "ok" or "FAIL" with the command line; a failure sets failed=1.
failed=0
completionCheck() {
  local function=$1 program=$2 expected=$3
  shift 3
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $program $*: got '$got', want '$expected'"
    failed=1
  else
    echo "ok   $program $*"
  fi
}
