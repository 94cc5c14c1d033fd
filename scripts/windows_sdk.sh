#!/usr/bin/env bash
# Unpacks the prebuilt Windows SDK (Qt, GDAL, PROJ, PDAL, curl, ... for
# x86_64 mingw-w64) into a cache folder and prints the unpacked prefix on its
# last line of output.
#
#   scripts/windows_sdk.sh <cache folder>
#
# The SDK folder is OMBRIVO_WINDOWS_SDK (default ../shared/windows-sdk beside
# the project). Its archive is checked against the sha256 its MANIFEST.md gives
# before anything is unpacked. The archive goes into a scratch folder and only
# a complete copy is moved into place, its stamp last, so a copy that was cut
# short (a full disk, a killed build) is never taken for a whole one.
#
# Exit status: 0 with the prefix printed; 77 when there is no SDK (the caller
# skips what needs it); 1 when the SDK is there but unusable.
set -euo pipefail
cd "$(dirname "$0")/.."
CACHE=${1:?usage: scripts/windows_sdk.sh <cache folder>}
SDK=${OMBRIVO_WINDOWS_SDK:-$PWD/../shared/windows-sdk}
ARCHIVE=$SDK/ombrivo-windows-sdk.tar.xz
MANIFEST=$SDK/MANIFEST.md

fail() { echo "Windows SDK: $*" >&2; exit 1; }

if [ ! -e "$SDK" ]; then
  echo "Windows SDK: no SDK at $SDK (set OMBRIVO_WINDOWS_SDK to the folder that holds ombrivo-windows-sdk.tar.xz and MANIFEST.md)" >&2
  exit 77
fi
[ -f "$MANIFEST" ] || fail "$MANIFEST is missing: it gives the archive's sha256"
[ -f "$ARCHIVE" ] || fail "$ARCHIVE is missing (expected beside $MANIFEST)"

# The manifest's line for the archive: "- archive: `ombrivo-windows-sdk.tar.xz` ... sha256 `<hex>`".
expected=$(sed -n 's/^- archive: `ombrivo-windows-sdk\.tar\.xz`.*sha256 `\([0-9a-f]\{64\}\)`.*/\1/p' "$MANIFEST" | head -n 1)
[ -n "$expected" ] || fail "$MANIFEST names no sha256 for ombrivo-windows-sdk.tar.xz"

PREFIX=$CACHE/ombrivo-windows-sdk-${expected:0:16}
STAMP=$PREFIX/.ombrivo-sdk-stamp
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$expected" ]; then
  echo "$PREFIX"
  exit 0
fi

actual=$(sha256sum "$ARCHIVE" | cut -d ' ' -f 1)
if [ "$actual" != "$expected" ]; then
  fail "$ARCHIVE has sha256 $actual, but $MANIFEST expects $expected (a truncated or different archive); nothing was unpacked"
fi

mkdir -p "$CACHE" || fail "cannot create the cache folder $CACHE"
scratch=$(mktemp -d "$CACHE/.unpack.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
echo "Windows SDK: unpacking $ARCHIVE" >&2
tar -xJf "$ARCHIVE" -C "$scratch" || fail "$ARCHIVE could not be unpacked"
[ -d "$scratch/ombrivo-windows-sdk/bin" ] || fail "$ARCHIVE holds no ombrivo-windows-sdk/bin"
rm -rf "$PREFIX"
mv "$scratch/ombrivo-windows-sdk" "$PREFIX"
echo "$expected" >"$STAMP"
echo "$PREFIX"
