#!/usr/bin/env bash
# Checks the manual page: it renders without a single groff warning, and its DIAGNOSTICS
# section lists every console text of the program.
#
#   check_manpage.sh PAGE MESSAGES_H
#
# The console texts are the entries TEXT(NAME, "text") of the list in MESSAGES_H, written as
# they read, and its string constants, read from their bytes: adjacent literals joined,
# escapes undone with printf, Shift_JIS converted to UTF-8 with iconv. A
# text counts as listed when, trimmed of the spaces and line breaks around it and with every
# printf directive turned into the page's placeholder (%04d and %4d into nnnn, %6d into
# nnnnnn, %1d into n, %4x into xxxx, %s into name), it stands on one line of the section
# once the font escapes, \- and \& are taken out of the section's source.
# Exit status 0: all well; 1: something is wrong (each fault printed); 77: groff is
# missing (bash scripts/deps.sh groff-base installs it).
set -uo pipefail
export LC_ALL=C.UTF-8

page=$1
messages=$2
faults=0

if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed; skipping (bash scripts/deps.sh groff-base)"
  exit 77
fi

warnings=$(groff -k -man -Tutf8 -ww -z "$page" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
  echo "FAULT: groff reports on $page (exit $status):"
  printf '%s\n' "$warnings"
  faults=$((faults + 1))
fi

# The DIAGNOSTICS section's source without font escapes, \- and \&.
section=$(awk '/^\.SH/ { inside = ($0 ~ /^\.SH +"?DIAGNOSTICS"?$/); next } inside' "$page" |
  sed -e 's/\\f[BIRP]//g' -e 's/\\f([A-Z][A-Z]//g' -e 's/\\f\[[A-Z]*\]//g' \
      -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g')
if [ -z "$section" ]; then
  echo "FAULT: $page has no DIAGNOSTICS section"
  faults=$((faults + 1))
fi

found=0
# Checks one console text, given as UTF-8 text, against the section.
check_text() {
  local name=$1 text=$2 shown rest width placeholder
  found=$((found + 1))
  # Trim the spaces, carriage returns and line feeds around the text.
  text=$(printf '%s' "$text" | tr '\r\n' '  ' | sed -e 's/^ *//' -e 's/ *$//')
  # printf directives become the page's placeholders.
  shown=""
  rest=$text
  while [[ "$rest" =~ ^([^%]*)%(0?)([0-9]*)([dxs])(.*)$ ]]; do
    width=${BASH_REMATCH[3]:-1}
    case ${BASH_REMATCH[4]} in
      d) placeholder=$(printf "%${width}s" "" | tr ' ' n) ;;
      x) placeholder=$(printf "%${width}s" "" | tr ' ' x) ;;
      s) placeholder=name ;;
    esac
    shown+=${BASH_REMATCH[1]}$placeholder
    rest=${BASH_REMATCH[5]}
  done
  shown+=$rest
  # A here-string, not a pipe: grep -q stops at the first match, and under pipefail the
  # writer's broken pipe would count as "not found".
  if ! grep -q -F -- "$shown" <<<"$section"; then
    echo "FAULT: $name is not listed under DIAGNOSTICS: \"$shown\""
    faults=$((faults + 1))
  fi
}

# The texts of the list, one per TEXT(NAME, "text") entry, written as they read (UTF-8,
# with C escapes such as \n and \u3000).
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  name=$(printf '%s\n' "$entry" | sed -n 's/^[[:space:]]*TEXT(\([A-Za-z0-9_]*\),.*/\1/p')
  literal=$(printf '%s\n' "$entry" |
    sed -e 's/^[^,]*,[[:space:]]*"//' -e 's/")[[:space:]]*\\\{0,1\}[[:space:]]*$//')
  check_text "$name" "$(printf '%b' "$literal")"
done < <(grep -E '^[[:space:]]*TEXT\([A-Za-z0-9_]+, *"' "$messages")

# Every constant, one per "inline constexpr char NAME[] = ...;" declaration (which may
# span lines), given as its bytes: escapes undone, Shift_JIS converted to UTF-8.
declarations=$(awk '
  /^[[:space:]]*inline[[:space:]]+constexpr[[:space:]]+char[[:space:]]/ { text = "" ; open = 1 }
  open { text = text $0 }
  open && /;[[:space:]]*$/ { print text; open = 0 }
' "$messages")

while IFS= read -r declaration; do
  [ -n "$declaration" ] || continue
  name=$(printf '%s\n' "$declaration" | sed -n 's/.*char[[:space:]]\{1,\}\([A-Za-z0-9_]*\)\[\].*/\1/p')
  literal=$(printf '%s\n' "$declaration" |
    sed -e 's/^[^=]*=[[:space:]]*"//' -e 's/"[[:space:]]*;[[:space:]]*$//' -e 's/"[[:space:]]*"//g')
  if ! text=$(printf '%b' "$literal" | iconv -f CP932 -t UTF-8 2>/dev/null); then
    echo "FAULT: $name is not valid Shift_JIS"
    faults=$((faults + 1))
    continue
  fi
  check_text "$name" "$text"
done <<<"$declarations"

if [ $found -eq 0 ]; then
  echo "FAULT: no console text found in $messages"
  faults=$((faults + 1))
fi

if [ $faults -ne 0 ]; then
  echo "$faults fault(s) in $page"
  exit 1
fi
echo "$page renders cleanly and lists all $found console texts"
