#!/usr/bin/env bash
# Builds the Debian package of romsieve from a build tree and checks it.
#
#   scripts/package.sh [BUILD_DIR]      (default: build)
#
# The build tree is configured when it is not yet and built, and `cpack -G DEB` writes
# BUILD_DIR/romsieve_<version>-<revision>_<arch>.deb. The check runs lintian over it and
# wants no error and no warning (tags the package accepts are overridden in it, each with
# its reason: packaging/debian/lintian-overrides), looks at its control fields, its
# copyright file (Debian's machine-readable format, with the licence text) and changelogs,
# wants a manual page for every program it installs and every page of docs/ in it, the bash
# completion of every program where bash-completion looks for it, unpacks
# it into a scratch root with dpkg -x, runs the unpacked romsieve on a copy of demo/DEMO.GB
# (or, without the demo, a small generated image) and wants exit status 0 and a listing that
# ends with END, asks every other program for its version, renders every unpacked manual
# page with man -l, and asks apt whether the package would install. The package's path is
# the last line of the output. Install it with: apt install ./BUILD_DIR/romsieve_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

bash scripts/deps.sh dpkg-dev man-db lintian python3-debian

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
jobs=$(nproc 2>/dev/null || echo 2)
# Everything is built: cpack installs whatever the project installs.
cmake --build "$build" -j "$jobs"

rm -f "$build"/romsieve_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/romsieve_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: expected one .deb in $build" >&2; exit 1; }
deb=${debs[0]}

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
fail() {
  echo "package.sh: check failed: $*" >&2
  exit 1
}

echo "== checking $deb"
# lintian: no error and no warning. Overridden tags are shown with their reasons (O: and
# N:), and so are the informational tags (I:), which do not fail the check. The verdict is
# read from the tags: with --show-overrides, --fail-on would count overridden tags too (the
# overridden tags of the static programs count), so the status says only whether lintian
# ran.
set +e
lintian --display-info --show-overrides --fail-on none "$deb" >"$scratch/lintian.txt" 2>&1
status=$?
set -e
grep -v 'running with root privileges' "$scratch/lintian.txt" | sed 's/^/     lintian: /' || true
[ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$scratch/lintian.txt" || fail "lintian reports errors or warnings (status $status)"
echo "ok   lintian: no error, no warning"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = romsieve ] || fail "package name is '$(field Package)'"
version=$(sed -n 's/^project(romsieve VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ "$(field Version)" == "$version"-* ]] || fail "version '$(field Version)' is not $version"
[ "$(field Section)" = devel ] && [ "$(field Priority)" = optional ] ||
  fail "section '$(field Section)' and priority '$(field Priority)' are not devel and optional"
[ -n "$(field Maintainer)" ] || fail "Maintainer missing"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 3 ] || fail "no long description: $description"

dpkg -x "$deb" "$scratch/root"
root_dir=$scratch/root
doc=$root_dir/usr/share/doc/romsieve
[ -x "$root_dir/usr/bin/romsieve" ] || fail "no usr/bin/romsieve in the package"

# Every shared library a packaged program loads must come from a package it depends on
# (the programs are linked statically, so usually there is none: a program with no dynamic
# loader named needs nothing); every program has its manual page, and every page of docs/ is
# in the package.
depends=" $(field Depends | tr -d ' ' | tr ',|' '  ') "
programs=()
for exe in "$root_dir"/usr/bin/*; do
  name=$(basename "$exe")
  programs+=("$name")
  [ -f "$root_dir/usr/share/man/man1/$name.1.gz" ] || fail "no manual page usr/share/man/man1/$name.1.gz for $name"
  # A script (romsieve-collection) loads no library; its interpreter is bash, which is
  # essential.
  if [ "$(head -c 4 "$exe")" != $'\x7fELF' ]; then
    [[ "$(head -n 1 "$exe")" == "#!/bin/bash" ]] || fail "$name is neither a program nor a bash script"
    continue
  fi
  packages=""
  if readelf -l "$exe" | grep 'Requesting program interpreter' >/dev/null; then
    packages="libc6"
  fi
  for library in $(readelf -d "$exe" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    case $library in
      libstdc++.so.*) packages+=" libstdc++6" ;;
      libgcc_s.so.*) packages+=" libgcc-s1" ;;
      libc.so.*|libm.so.*|ld-linux*) ;;
      *) fail "$name needs $library, which no dependency is known to provide" ;;
    esac
  done
  for lib in $packages; do
    [[ "$depends" == *" $lib("* || "$depends" == *" $lib "* ]] || fail "Depends lacks $lib ($name): $(field Depends)"
  done
done
for source_page in docs/*.[1-9]; do
  [ -f "$source_page" ] || continue
  name=$(basename "$source_page")
  [ -f "$root_dir/usr/share/man/man${name##*.}/$name.gz" ] || fail "$source_page is not in the package"
done
echo "ok   programs, each with its manual page: ${programs[*]}"

# The bash completion of every program lies where bash-completion loads it from (a file
# named after the program) and defines the completion when sourced.
for program in "${programs[@]}"; do
  completion=$root_dir/usr/share/bash-completion/completions/$program
  [ -f "$completion" ] || fail "no usr/share/bash-completion/completions/$program"
  bash -c 'source "$1" && complete -p "$2"' _ "$completion" "$program" >/dev/null ||
    fail "the bash completion of $program does not load"
done
echo "ok   bash completion of ${programs[*]} in usr/share/bash-completion/completions"

# The copyright file in Debian's machine-readable format, whose Expat licence is the text of
# LICENSE; the Debian changelog's newest entry is this package's version, and the upstream
# changelog has a heading for the upstream version.
[ -f "$doc/copyright" ] || fail "no usr/share/doc/romsieve/copyright"
/usr/bin/python3 - "$doc/copyright" LICENSE <<'PYTHON' || fail "the copyright file is not what it should be"
import re, sys
from debian.copyright import Copyright

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
with open(sys.argv[1], encoding="utf-8") as f:
    copyright = Copyright(f, strict=True)
problems = []
if copyright.header.format != FORMAT:
    problems.append("Format is %r" % copyright.header.format)
if copyright.header.upstream_name != "romsieve":
    problems.append("Upstream-Name is %r" % copyright.header.upstream_name)
files = list(copyright.all_files_paragraphs())
if not any(p.files == ("*",) for p in files):
    problems.append("no Files: * paragraph")
texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
for p in files:
    if not p.copyright or p.license is None:
        problems.append("Files: %s lacks Copyright or License" % " ".join(p.files))
    elif not p.license.text and not texts.get(p.license.synopsis):
        problems.append("no text for licence %s" % p.license.synopsis)
with open(sys.argv[2], encoding="utf-8") as f:
    notice = f.read().split("Permission is hereby granted", 1)[1]
words = lambda text: re.sub(r"[\s.]+", " ", text).strip()
expat = (files[0].license.text if files and files[0].license.text else texts.get("Expat", ""))
if words("Permission is hereby granted" + notice) != words(expat):
    problems.append("the Expat text is not the notice of LICENSE")
for problem in problems:
    print("copyright: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PYTHON
[ "$(zcat "$doc/changelog.Debian.gz" | head -n 1)" = "romsieve ($(field Version)) unstable; urgency=medium" ] ||
  fail "changelog.Debian.gz begins with '$(zcat "$doc/changelog.Debian.gz" | head -n 1)', not version $(field Version)"
zcat "$doc/changelog.gz" | grep -q "^## $version " || fail "changelog.gz has no heading for $version"
echo "ok   copyright (machine-readable, the MIT licence), changelog.Debian.gz, changelog.gz"

# The unpacked program on the demo image, or on a jump to itself at 0000H.
exe=$root_dir/usr/bin/romsieve
mkdir "$scratch/run"
if [ -f demo/DEMO.GB ]; then
  cp demo/DEMO.GB "$scratch/run/DEMO.GB"
  image=DEMO.GB listing=DEMO.lst
else
  printf '\x18\xfe' >"$scratch/run/TINY.GB"
  image=TINY.GB listing=TINY.lst
fi
set +e
(cd "$scratch/run" && "$exe" "$image" </dev/null >console.out 2>&1)
status=$?
set -e
[ "$status" -eq 0 ] || fail "the unpacked program exited $status on $image: $(iconv -f CP932 -t UTF-8 "$scratch/run/console.out" 2>/dev/null | tr '\r' '\n' | tail -n 5)"
[ -s "$scratch/run/$listing" ] || fail "no listing $listing written"
[ "$(tail -n 1 "$scratch/run/$listing")" = $'\tEND\r' ] || fail "$listing does not end with END and CR LF"
echo "ok   the unpacked program lists $image: $(wc -l <"$scratch/run/$listing") lines"

# The unpacked romsieve-collection on a tree holding that image, with the unpacked romsieve.
mkdir -p "$scratch/tree/sub" "$scratch/tree-out"
cp "$scratch/run/$image" "$scratch/tree/sub/$image"
ROMSIEVE=$exe "$root_dir/usr/bin/romsieve-collection" "$scratch/tree" "$scratch/tree-out" -j 1 \
  >"$scratch/collection.out" 2>&1 || fail "romsieve-collection failed: $(tail -n 3 "$scratch/collection.out")"
[ "$(cut -f 7 "$scratch/tree-out/summary.tsv" | tail -n +2)" = ok ] && [ -s "$scratch/tree-out/sub/$image.lst" ] ||
  fail "romsieve-collection wrote no listing of sub/$image: $(cat "$scratch/tree-out/summary.tsv")"
echo "ok   the unpacked romsieve-collection lists sub/$image"

# Every other program tells its version, the package's upstream version.
for name in "${programs[@]}"; do
  [ "$name" != romsieve ] || continue
  shown=$("$root_dir/usr/bin/$name" --version </dev/null 2>&1) || fail "$name --version failed: $shown"
  [[ " $shown " =~ [^0-9.]$version[^0-9.] ]] || fail "$name --version shows '$shown', not $version"
  echo "ok   $name --version: $shown"
done

# Every unpacked page through man, warnings on: nothing on stderr; its footer names the
# package's version.
for page in "$root_dir"/usr/share/man/man*/*.gz; do
  name=$(basename "$page" .gz)
  MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err" || fail "man -l $name failed: $(cat "$scratch/page.err")"
  [ ! -s "$scratch/page.err" ] || fail "man -l $name warns: $(cat "$scratch/page.err")"
  grep -q '^NAME' "$scratch/page.txt" && grep -q "${name%.*}" "$scratch/page.txt" || fail "man -l shows no ${name%.*} page"
  zcat "$page" | grep -q "^\.TH .* \"romsieve $version\"" || fail "the footer of $name does not name romsieve $version"
  echo "ok   man -l renders the unpacked page $name, whose footer names romsieve $version"
done

# Whether apt would install it with its dependencies (no change to the system).
if command -v apt-get >/dev/null 2>&1; then
  apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.txt" 2>&1 ||
    fail "apt-get would not install it: $(tail -n 5 "$scratch/apt.txt")"
  echo "ok   apt-get install --simulate accepts it"
fi

echo "$deb"
