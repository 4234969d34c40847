#!/usr/bin/env bash
# Each manual page gives the version VERSION in the footer of its .TH line
# (.TH NAME 1 DATE "romsieve VERSION" "User Commands").
#
#   manpage_versions.sh VERSION PAGE...
set -euo pipefail
version=$1
shift
status=0
for page in "$@"; do
  title=$(grep -m 1 '^\.TH ' "$page" || true)
  if [[ "$title" != *" \"romsieve $version\" "* ]]; then
    echo "FAIL $page: its .TH line should say \"romsieve $version\": ${title:-(none)}"
    status=1
  else
    echo "ok   $page: romsieve $version"
  fi
done
exit $status
