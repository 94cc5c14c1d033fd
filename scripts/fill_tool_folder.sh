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

mkdir -p "$ROOT/bundle_bins"
NEW=$(mktemp -d "$ROOT/bundle_bins/.$PLATFORM.XXXXXX")
trap 'rm -rf "$NEW"' EXIT
chmod 755 "$NEW"
mkdir -p "$NEW/libs"

cp "$PREFIX/bin/pdal" "$NEW/pdal"
# The libraries of PDAL's own build that the program loads (the closure as the
# dynamic loader resolves it, kept to the install's lib folder), with their
# version links.
shopt -s nullglob
needed=$(LD_LIBRARY_PATH="$PREFIX/lib" ldd "$PREFIX/bin/pdal" | awk -v lib="$PREFIX/lib/" 'index($3, lib) == 1 {print $1}')
[ -n "$needed" ] || fail "pdal in $PREFIX loads no library of its own build; is it PDAL?"
for name in $needed; do
  real=$(readlink -f "$PREFIX/lib/$name")
  cp "$real" "$NEW/libs/"
  [ "$(basename "$real")" = "$name" ] || ln -s "$(basename "$real")" "$NEW/libs/$name"
done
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

version=$(env -u LD_LIBRARY_PATH "$NEW/pdal" --version 2>&1) \
  || fail "the pdal put in the tool folder does not start: $version"
version=$(grep -m1 '^pdal ' <<<"$version" || true)

rm -rf "$DEST"
mv "$NEW" "$DEST"
trap - EXIT
say "tool folder $DEST ready ($version)"
