#!/usr/bin/env bash
# Makes RGBDS (rgbasm, rgblink, rgbfix, rgbgfx) of version 1.0 or later available to the
# round-trip tests of romsieve-rgbds, and prints the directory that holds the four programs.
#
#   bash scripts/rgbds.sh [BUILD_DIR]      (default BUILD_DIR: build)
#
# When rgbasm and rgblink of 1.0 or later are on the PATH, their directory is printed.
# Otherwise the release source in ../shared/toolchain/rgbds-1.0.3 is copied into
# BUILD_DIR/rgbds/src (the shared tree is read-only in CI) and built there; the programs go
# to BUILD_DIR/rgbds/bin, which is printed (rgbgfx, which turns the tiles of an export into
# PNG images and back, needs libpng). A second call finds them there and builds
# nothing. RGBDS_JOBS sets the parallel jobs of the build (default: the processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-build}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$root/$build_dir" ;;
esac
source_dir="$root/../shared/toolchain/rgbds-1.0.3"
target="$build_dir/rgbds"

# 0 when the rgbasm given reports version 1.0 or later ("rgbasm v1.0.3").
recent_enough() {
  local version
  version="$("$1" --version 2>/dev/null | sed -n 's/^rgbasm v\([0-9][0-9]*\)\..*/\1/p' | head -n 1)"
  [ -n "$version" ] && [ "$version" -ge 1 ]
}

if [ -x "$target/bin/rgbasm" ] && [ -x "$target/bin/rgblink" ] && [ -x "$target/bin/rgbgfx" ] &&
   recent_enough "$target/bin/rgbasm"; then
  echo "$target/bin"
  exit 0
fi
if command -v rgbasm >/dev/null 2>&1 && command -v rgblink >/dev/null 2>&1 &&
   command -v rgbgfx >/dev/null 2>&1 && recent_enough "$(command -v rgbasm)"; then
  dirname "$(command -v rgbasm)"
  exit 0
fi
if [ ! -d "$source_dir" ]; then
  echo "rgbds.sh: no rgbasm 1.0 or later on the PATH and no RGBDS source in $source_dir" >&2
  echo "rgbds.sh: install RGBDS (your distribution's package, or its release source from" >&2
  echo "rgbds.sh: https://rgbds.gbdev.io) and put rgbasm and rgblink on the PATH" >&2
  exit 1
fi

# The build needs a C++ compiler, make and bison; rgbgfx needs libpng and pkg-config.
bash "$root/scripts/deps.sh" bison libpng-dev pkg-config >&2

echo "rgbds.sh: building rgbasm, rgblink, rgbfix and rgbgfx from $source_dir" >&2
rm -rf "$target/src"
mkdir -p "$target/bin"
cp -r "$source_dir" "$target/src"
chmod -R u+w "$target/src"
make -C "$target/src" -j"${RGBDS_JOBS:-$(nproc 2>/dev/null || echo 2)}" rgbasm rgblink rgbfix rgbgfx Q= >"$target/build.log" 2>&1 || {
  tail -n 30 "$target/build.log" >&2
  echo "rgbds.sh: the build failed; the whole log is in $target/build.log" >&2
  exit 1
}
cp "$target/src/rgbasm" "$target/src/rgblink" "$target/src/rgbfix" "$target/src/rgbgfx" "$target/bin/"
recent_enough "$target/bin/rgbasm"
echo "$target/bin"
