#!/usr/bin/env bash
# Sets everything up (packages, build) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
BUILD_DIR="${OMBRIVO_BUILD_DIR:-build}"

# The real PDAL for the real-tool lane: built once, then reused from the cache.
# OMBRIVO_NO_PDAL_BUILD=1 skips it; the lane's tests then say they were skipped.
if [ "${OMBRIVO_NO_PDAL_BUILD:-0}" != 1 ]; then
  scripts/real_pdal.sh
  export OMBRIVO_REQUIRE_REAL_PDAL=1
fi

# The Windows half of the process code cannot run here, but it must compile.
if [ -f src/system/process_win32.cpp ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "Compile check: src/system/process_win32.cpp (mingw-w64)"
  x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Isrc src/system/process_win32.cpp
fi

export QT_QPA_PLATFORM=offscreen
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" "$@"
