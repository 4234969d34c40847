#!/usr/bin/env bash
# The manual page passes check_manpage.sh, and the check itself catches what it is there
# for: each case below runs it on the real page and console texts or on a changed copy and
# compares the exit status and a word of its report.
#
#   manpage_test.sh PAGE MESSAGES_H
set -uo pipefail
export LC_ALL=C.UTF-8

here=$(cd "$(dirname "$0")" && pwd)
page=$1
messages=$2
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed; skipping (bash scripts/deps.sh groff-base)"
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

# Copies of the page: one DIAGNOSTICS entry removed; the same entry moved behind the last
# section; an unknown macro; an extra entry before EXAMPLES, with the right and with a
# wrong placeholder width; a split literal joined.
grep -v -x -F '.B ファイルシークエラー！' "$page" >"$scratch/no-seek.1"
{ cat "$scratch/no-seek.1"; printf '.PP\n.B ファイルシークエラー！\n'; } >"$scratch/seek-elsewhere.1"
{ cat "$page"; printf '.XX\n'; } >"$scratch/bad-macro.1"
withEntry() {
  sed "/^\.SH EXAMPLES/i .TP\n$1\nAn extra counter." "$page"
}
withEntry '.B "Q[\\fInnnnnn\\fB]"' >"$scratch/q6.1"
withEntry '.B "Q[\\fInnnn\\fB]"' >"$scratch/q4.1"
withEntry '.B "ＡB \\-\\fIname\\fB"' >"$scratch/split.1"

# Copies of the console texts: an extra counter of six digits; a declaration over two lines
# with a split literal; an extra entry of the list of texts; none at all.
{ cat "$messages"; printf 'inline constexpr char FMT_EXTRA[] = "Q[%%6d]\\r";\n'; } >"$scratch/extra.h"
{ cat "$messages"; printf 'inline constexpr char MSG_SPLIT[] =\n    "\\x82\\x60" "B -%%s";\n'; } >"$scratch/split.h"
{ cat "$messages"; printf '    TEXT(MSG_EXTRA, "ＡＢ\\u3000が有ります！")\n'; } >"$scratch/extra-text.h"
printf '// nothing here\n' >"$scratch/empty.h"

failures=0
# case NAME EXPECTED_STATUS WORD PAGE MESSAGES
case_() {
  local name=$1 want=$2 word=$3 out status
  out=$(bash "$here/check_manpage.sh" "$4" "$5" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ] || ! grep -q -F -- "$word" <<<"$out"; then
    echo "FAIL $name: exit $status (want $want), report should name '$word':"
    printf '%s\n' "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

case_ "the page itself"                 0 "renders cleanly"     "$page"                    "$messages"
case_ "an entry missing"                1 "MSG_SEEK_ERROR"      "$scratch/no-seek.1"        "$messages"
case_ "an entry outside DIAGNOSTICS"    1 "MSG_SEEK_ERROR"      "$scratch/seek-elsewhere.1" "$messages"
case_ "a groff warning"                 1 "groff reports"       "$scratch/bad-macro.1"      "$messages"
case_ "a new text, undocumented"        1 "FMT_EXTRA"           "$page"                     "$scratch/extra.h"
case_ "a new text, documented"          0 "renders cleanly"     "$scratch/q6.1"             "$scratch/extra.h"
case_ "a placeholder of the wrong width" 1 "\"Q[nnnnnn]\""      "$scratch/q4.1"             "$scratch/extra.h"
case_ "a split literal over two lines"  0 "renders cleanly"     "$scratch/split.1"          "$scratch/split.h"
case_ "a split literal, undocumented"   1 "\"ＡB -name\""       "$page"                     "$scratch/split.h"
case_ "a new list entry, undocumented"  1 "\"ＡＢ　が有ります！\""  "$page"                     "$scratch/extra-text.h"
case_ "no console text at all"          1 "no console text"     "$page"                     "$scratch/empty.h"

[ "$failures" -eq 0 ]
