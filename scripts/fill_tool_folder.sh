#!/usr/bin/env bash
# Fills the development run's tool folder, bundle_bins/<platform folder>/, from
# a PDAL install prefix (made by scripts/build_pdal.sh):
#
#   pdal         PDAL's program, looking for its libraries in libs/ beside it
#   libs/        the libraries that PDAL build made (never the system's own)
#   gdaldem      Debian's gdaldem
#   gdal_data/   Debian's GDAL data
#   proj_data/   Debian's PROJ data
#
#   scripts/fill_tool_folder.sh <pdal prefix>
#
# The folder is put together beside the old one and swapped in only when its
# pdal starts, so the application never sees a half-filled folder.
set -euo pipefail

say() { echo "[tools] $*" >&2; }
fail() { echo "[tools] error: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: $0 <pdal install prefix>"
PREFIX=$1
ROOT=$(cd "$(dirname "$0")/.." && pwd)

case "$(uname -m | tr '[:upper:]' '[:lower:]')" in
  arm64|aarch64) PLATFORM=linux-arm64 ;;
  *) PLATFORM=linux-x86_64 ;;
esac
DEST=$ROOT/bundle_bins/$PLATFORM

[ -x "$PREFIX/bin/pdal" ] || fail "no pdal program in $PREFIX/bin"
GDALDEM=$(command -v gdaldem || true)
[ -n "$GDALDEM" ] || fail "gdaldem is not installed (Debian package gdal-bin)"
command -v patchelf >/dev/null || fail "patchelf is not installed (Debian package patchelf)"

NEW=$(mktemp -d "$ROOT/bundle_bins/.$PLATFORM.XXXXXX" 2>/dev/null) || {
  mkdir -p "$ROOT/bundle_bins"
  NEW=$(mktemp -d "$ROOT/bundle_bins/.$PLATFORM.XXXXXX")
}
trap 'rm -rf "$NEW"' EXIT
mkdir -p "$NEW/libs"

cp "$PREFIX/bin/pdal" "$NEW/pdal"
# PDAL's own shared libraries (and their version links) from the install's lib folder.
shopt -s nullglob
libs=("$PREFIX"/lib/libpdal*.so*)
[ ${#libs[@]} -gt 0 ] || fail "no PDAL libraries in $PREFIX/lib"
cp -P "${libs[@]}" "$NEW/libs/"
# Found beside the program wherever the folder is, whatever LD_LIBRARY_PATH says.
patchelf --set-rpath '$ORIGIN/libs' "$NEW/pdal"
for lib in "$NEW"/libs/*; do
  [ -L "$lib" ] || patchelf --set-rpath '$ORIGIN' "$lib"
done

ln -s "$GDALDEM" "$NEW/gdaldem"
GDAL_SHARE=$(gdal-config --datadir 2>/dev/null || echo /usr/share/gdal)
[ -d "$GDAL_SHARE" ] || GDAL_SHARE=/usr/share/gdal
ln -s "$GDAL_SHARE" "$NEW/gdal_data"
ln -s /usr/share/proj "$NEW/proj_data"

version=$(env -u LD_LIBRARY_PATH "$NEW/pdal" --version 2>&1 | tr -s ' \n' ' ' | sed 's/^ *//; s/ *$//') \
  || fail "the pdal put in the tool folder does not start: $version"

rm -rf "$DEST"
mv "$NEW" "$DEST"
trap - EXIT
say "tool folder $DEST ready ($version)"
