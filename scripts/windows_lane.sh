#!/usr/bin/env bash
# The Windows lane: the layers of the core that need no GDAL, PROJ, curl,
# libzip, ICU or Qt, their test programs and the programs those tests start,
# cross-built for Windows with mingw-w64 (cmake/mingw-w64-x86_64.cmake) and
# run under Wine, headless, through CTest.
#
#   scripts/windows_lane.sh [ctest arguments]
#
# The build and the Wine prefix live in build-windows/ (OMBRIVO_WINDOWS_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${OMBRIVO_WINDOWS_BUILD_DIR:-build-windows}"
WINE_DIR=/usr/lib/wine
if [ ! -x "$WINE_DIR/wine64" ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "Windows lane: wine64 or the mingw-w64 compiler is missing (scripts/setup.sh installs them)" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"

# Wine, headless and quiet, with a prefix of its own; no display, and no
# download prompts for the .NET and browser stand-ins nothing here needs.
export PATH="$WINE_DIR:$PATH"
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

start=$(date +%s)
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DOMBRIVO_PORTABLE_CORE=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE_DIR/wine64" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
built=$(date +%s)

# The prefix is made once (Wine's first start); later runs reuse it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine64 wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
ready=$(date +%s)

# One Wine server for the whole run, ended afterwards whatever happens.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" "$@") || status=1
echo "Windows lane: build $((built - start)) s, Wine prefix $((ready - built)) s, tests $(($(date +%s) - ready)) s"
exit $status
