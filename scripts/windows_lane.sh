#!/usr/bin/env bash
# The Windows lane: the application, every test program and the programs the
# tests start, cross-built for 64-bit Windows with mingw-w64
# (cmake/mingw-w64-x86_64.cmake) on the prebuilt Windows SDK, then the test
# programs run under Wine, headless, through CTest; then the two Windows
# packages are made and the installed application is driven under Wine on a
# display of its own as a user drives it.
#
#   scripts/windows_lane.sh [ctest arguments]
#
# The SDK is OMBRIVO_WINDOWS_SDK (default ../shared/windows-sdk beside the
# project); without it the lane says where it looked and is skipped (exit 77).
# The build, the unpacked SDK and the Wine prefix live in build-windows/
# (OMBRIVO_WINDOWS_BUILD_DIR). OMBRIVO_WINDOWS_PACKAGES=0 leaves out the
# packages and the run of the installed application.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR="${OMBRIVO_WINDOWS_BUILD_DIR:-build-windows}"
WINE_DIR=/usr/lib/wine
if [ ! -x "$WINE_DIR/wine64" ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "Windows lane: wine64 or the mingw-w64 compiler is missing (scripts/setup.sh installs them)" >&2
  exit 1
fi
mkdir -p "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
CACHE="$BUILD_DIR/cache"

start=$(date +%s)
rc=0
SDK_PREFIX=$(scripts/windows_sdk.sh "$CACHE" | tail -n 1) || rc=$?
if [ "$rc" = 77 ]; then
  echo "Windows lane: skipped (no Windows SDK; OMBRIVO_WINDOWS_SDK names the folder with ombrivo-windows-sdk.tar.xz and MANIFEST.md, default ../shared/windows-sdk)"
  exit 77
fi
[ "$rc" = 0 ] || exit 1
HTTPLIB_DIR=$(scripts/debian_source.sh cpp-httplib libcpp-httplib-dev "$CACHE" | tail -n 1)
unpacked=$(date +%s)

# Wine, quiet, with a prefix of its own; no download prompts for the .NET and
# browser stand-ins nothing here needs. The SDK's DLLs are found through
# WINEPATH by the programs that do not carry them beside themselves.
export PATH="$WINE_DIR:$PATH"
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="Z:$SDK_PREFIX/bin"
export OMBRIVO_WINDOWS_SDK_PREFIX="$SDK_PREFIX"

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DOMBRIVO_WINDOWS_SDK_PREFIX="$SDK_PREFIX" \
  -DOMBRIVO_HTTPLIB_DIR="$HTTPLIB_DIR" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE_DIR/wine64" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
built=$(date +%s)

# The prefix is made once (Wine's first start), without a display; the Wine
# server of that start is ended, since a session started without a display
# cannot open windows later.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  (unset DISPLAY WAYLAND_DISPLAY; wine64 wineboot --init >/dev/null 2>&1) || true
  wineserver -w
fi
ready=$(date +%s)

status=0
# The test programs, headless: one Wine server for them, ended afterwards
# whatever happens.
(
  unset DISPLAY WAYLAND_DISPLAY
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  # The session's own programs (services, the desktop process) are started
  # here with no test's output streams: started by a test, they would hold
  # its streams open and CTest would wait for them long after the test.
  wineserver -p
  wine64 "$BUILD_DIR/tests/poster_at_exit.exe" >/dev/null 2>&1 </dev/null || true
  cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" "$@"
) || status=1
wineserver -k >/dev/null 2>&1 || true
tested=$(date +%s)

packaged=$tested
if [ "${OMBRIVO_WINDOWS_PACKAGES:-1}" != 0 ] && [ $# = 0 ]; then
  scripts/package_windows.sh "$BUILD_DIR" || status=1
  packaged=$(date +%s)
  app_rc=0
  tests/scripts/test_windows_app.sh "$BUILD_DIR" || app_rc=$?
  [ "$app_rc" = 0 ] || [ "$app_rc" = 77 ] || status=1
fi
end=$(date +%s)
echo "Windows lane: SDK $((unpacked - start)) s, build $((built - unpacked)) s, Wine prefix $((ready - built)) s, tests $((tested - ready)) s, packages $((packaged - tested)) s, installed application $((end - packaged)) s; $((end - start)) s in all"
exit $status
