#!/usr/bin/env bash
# Builds the Debian package of romsieve from a build tree and checks it.
#
#   scripts/package.sh [BUILD_DIR]      (default: build)
#
# The build tree is configured when it is not yet, the program and the manual page are
# built, and `cpack -G DEB` writes BUILD_DIR/romsieve_<version>-1_<arch>.deb. The check
# unpacks that file into a scratch root with dpkg -x, looks at its control fields, runs the
# unpacked program on a copy of demo/DEMO.GB (or, without the demo, a small generated image)
# and wants exit status 0 and a listing that ends with END, renders the unpacked manual page
# with man -l, and asks apt whether the package would install. The package's path is the
# last line of the output. Install it with: apt install ./BUILD_DIR/romsieve_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

bash scripts/deps.sh dpkg-dev man-db

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" -j "$jobs" --target romsieve romsieve_manpage romsieve-rgbds romsieve_rgbds_manpage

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
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = romsieve ] || fail "package name is '$(field Package)'"
version=$(sed -n 's/^project(romsieve VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ "$(field Version)" == "$version"-* ]] || fail "version '$(field Version)' is not $version"
depends=" $(field Depends | tr -d ' ' | tr ',|' '  ') "
# Every shared library the packaged program loads must come from a package it depends on
# (the C++ runtime is linked in statically, so that is usually libc6 alone).
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/romsieve >"$scratch/romsieve" 2>/dev/null ||
  fail "no usr/bin/romsieve in the package"
needed=$(readelf -d "$scratch/romsieve" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
packages="libc6"
for library in $needed; do
  case $library in
    libstdc++.so.*) packages+=" libstdc++6" ;;
    libgcc_s.so.*) packages+=" libgcc-s1" ;;
    libc.so.*|libm.so.*|ld-linux*) ;;
    *) fail "the program needs $library, which no dependency is known to provide" ;;
  esac
done
for lib in $packages; do
  [[ "$depends" == *" $lib("* || "$depends" == *" $lib "* ]] || fail "Depends lacks $lib: $(field Depends)"
done
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "Maintainer or Description missing"

dpkg -x "$deb" "$scratch/root"
exe="$scratch/root/usr/bin/romsieve"
page="$scratch/root/usr/share/man/man1/romsieve.1.gz"
[ -x "$exe" ] || fail "no usr/bin/romsieve in the package"
[ -f "$page" ] || fail "no usr/share/man/man1/romsieve.1.gz in the package"

# The unpacked program on the demo image, or on a jump to itself at 0000H.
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

# The unpacked page through man, warnings on: nothing on stderr.
MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err" || fail "man -l failed: $(cat "$scratch/page.err")"
[ ! -s "$scratch/page.err" ] || fail "man -l warns: $(cat "$scratch/page.err")"
grep -q '^NAME' "$scratch/page.txt" && grep -q 'romsieve' "$scratch/page.txt" || fail "man -l shows no romsieve page"
echo "ok   man -l renders the unpacked page"

# Whether apt would install it with its dependencies (no change to the system).
if command -v apt-get >/dev/null 2>&1; then
  apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.txt" 2>&1 ||
    fail "apt-get would not install it: $(tail -n 5 "$scratch/apt.txt")"
  echo "ok   apt-get install --simulate accepts it"
fi

echo "$deb"
