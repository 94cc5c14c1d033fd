#!/usr/bin/env bash
# Makes the two Windows packages of Ombrivo in dist/ from a Windows build
# (scripts/windows_lane.sh makes one in build-windows/):
#   Ombrivo-<version>-windows-x86_64.zip   unpack anywhere, start ombrivo.exe
#   Ombrivo-<version>-setup.exe            installs under Program Files, with a
#                                          Start-menu entry and an uninstaller
#
#   scripts/package_windows.sh [build dir]        (default build-windows)
#
# Both hold the same packaged folder: ombrivo.exe with the DLLs it loads and
# Ombrivo's LICENSE.txt and THIRD-PARTY-NOTICES.txt beside it,
# the Qt plugins it needs beside it, and the resource folder
# ombrivo_resources/ with the SDK's pdal.exe and gdaldem.exe in bin/, their
# DLLs in bin/libs/, GDAL's and PROJ's data and the icon. Only the DLLs that
# the programs import (followed through every DLL they bring) are copied.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$(cd "${1:-build-windows}" && pwd)
DIST=${OMBRIVO_DIST_DIR:-$ROOT/dist}
OBJDUMP=x86_64-w64-mingw32-objdump

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
SDK=$(cache_value OMBRIVO_WINDOWS_SDK_PREFIX)
VERSION=$(cache_value CMAKE_PROJECT_VERSION)
[ -d "$SDK/bin" ] || { echo "package_windows: $BUILD is not a Windows build on the SDK (no OMBRIVO_WINDOWS_SDK_PREFIX)" >&2; exit 1; }
[ -n "$VERSION" ] || { echo "package_windows: no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }
command -v makensis >/dev/null || { echo "package_windows: makensis is missing (Debian's nsis; scripts/setup.sh installs it)" >&2; exit 1; }
command -v zip >/dev/null || { echo "package_windows: zip is missing (scripts/setup.sh installs it)" >&2; exit 1; }

cmake --build "$BUILD" --target ombrivo >/dev/null

STAGE_ROOT=$BUILD/windows-package
STAGE=$STAGE_ROOT/Ombrivo-$VERSION
RES=$STAGE/ombrivo_resources
rm -rf "$STAGE_ROOT"
mkdir -p "$RES/bin/libs" "$RES/assets" "$STAGE/platforms" "$STAGE/styles" "$STAGE/imageformats"

# The SDK's DLLs by lower-case name: a program names its imports in any case.
declare -A sdk_dll=()
for f in "$SDK"/bin/*.dll; do
  n=$(basename "$f")
  sdk_dll[${n,,}]=$f
done

# copy_with_imports <folder> <file...>: the SDK DLLs the files import, and
# theirs, copied into <folder>. Imports outside the SDK are the system's
# (KERNEL32, USER32, msvcrt, ...). Wine's own zlib1 stands in for the SDK's
# (the same zlib) under Wine; on Windows the program needs the SDK's, so it
# is copied like the others.
copy_with_imports() {
  local into=$1 name key; shift
  local -a todo=("$@")
  local -A seen=()
  while [ ${#todo[@]} -gt 0 ]; do
    local file=${todo[0]}
    todo=("${todo[@]:1}")
    while read -r name; do
      key=${name,,}
      [ -n "${sdk_dll[$key]:-}" ] || continue
      [ -z "${seen[$key]:-}" ] || continue
      seen[$key]=1
      cp "${sdk_dll[$key]}" "$into/"
      todo+=("${sdk_dll[$key]}")
    done < <("$OBJDUMP" -p "$file" | awk '/DLL Name:/ {print $3}')
  done
}

# The application and the plugins Qt loads from beside it: the Windows
# platform, its native style, and the ICO reader for the window icon.
cp "$BUILD/ombrivo.exe" "$STAGE/"
cp "$SDK/plugins/platforms/qwindows.dll" "$STAGE/platforms/"
cp "$SDK/plugins/styles/qwindowsvistastyle.dll" "$STAGE/styles/"
cp "$SDK/plugins/imageformats/qico.dll" "$STAGE/imageformats/"
copy_with_imports "$STAGE" "$STAGE/ombrivo.exe" "$STAGE"/platforms/*.dll "$STAGE"/styles/*.dll "$STAGE"/imageformats/*.dll

# The tools with their own DLLs, and the data they and the application read.
cp "$SDK/bin/pdal.exe" "$SDK/bin/gdaldem.exe" "$RES/bin/"
copy_with_imports "$RES/bin/libs" "$RES/bin/pdal.exe" "$RES/bin/gdaldem.exe"
cp -r "$SDK/share/gdal" "$RES/gdal_data"
cp -r "$SDK/share/proj" "$RES/proj_data"
cp "$ROOT/assets/icon.ico" "$ROOT/assets/icon.png" "$RES/assets/"
find "$STAGE" -type f -exec chmod 644 {} +
find "$STAGE" -name '*.exe' -exec chmod 755 {} +

# Ombrivo's licence and the notices of the libraries the packages carry, in
# the folder's top, with Windows line breaks.
for f in LICENSE THIRD-PARTY-NOTICES.txt; do
  sed 's/$/\r/' "$ROOT/$f" >"$STAGE/${f%.txt}.txt"
done
chmod 644 "$STAGE"/*.txt

mkdir -p "$DIST"
ZIP=$DIST/Ombrivo-$VERSION-windows-x86_64.zip
SETUP=$DIST/Ombrivo-$VERSION-setup.exe
rm -f "$ZIP" "$SETUP"
(cd "$STAGE_ROOT" && zip -q -r -X "$ZIP" "Ombrivo-$VERSION")

# The installer's file lists: where each file goes, and what the uninstaller
# removes again (files first, then the folders deepest first).
FILES=$STAGE_ROOT/files.nsh
REMOVE=$STAGE_ROOT/remove.nsh
winpath() { printf '%s' "${1//\//\\}"; }
: >"$FILES"
: >"$REMOVE"
while IFS= read -r dir; do
  rel=${dir#"$STAGE"}
  rel=${rel#/}
  echo "SetOutPath \"\$INSTDIR${rel:+\\$(winpath "$rel")}\"" >>"$FILES"
  while IFS= read -r file; do
    echo "File \"$file\"" >>"$FILES"
    frel=${file#"$STAGE"/}
    echo "Delete \"\$INSTDIR\\$(winpath "$frel")\"" >>"$REMOVE"
  done < <(find "$dir" -maxdepth 1 -type f | LC_ALL=C sort)
done < <(find "$STAGE" -type d | LC_ALL=C sort)
while IFS= read -r dir; do
  rel=${dir#"$STAGE"/}
  echo "RMDir \"\$INSTDIR\\$(winpath "$rel")\"" >>"$REMOVE"
done < <(find "$STAGE" -mindepth 1 -type d | LC_ALL=C sort -r)
size_kb=$(du -sk "$STAGE" | cut -f1)

# The uninstaller's front (uninstall.exe), which the installer carries.
FRONT=$STAGE_ROOT/uninstall.exe
makensis -V2 -DVERSION="$VERSION" -DICON="$RES/assets/icon.ico" -DOUTFILE="$FRONT" \
  "$ROOT/packaging/windows/uninstall_front.nsi"
makensis -V2 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DFILES="$FILES" -DREMOVE="$REMOVE" -DFRONT="$FRONT" \
  -DLICENCE="$STAGE/LICENSE.txt" -DOUTFILE="$SETUP" -DSIZE_KB="$size_kb" "$ROOT/packaging/windows/ombrivo.nsi"

echo "Windows packages in $DIST:"
ls -l "$ZIP" "$SETUP" | awk '{printf "  %s  %.1f MB\n", $NF, $5 / 1e6}'
