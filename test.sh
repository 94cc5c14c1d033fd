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

export QT_QPA_PLATFORM=offscreen
status=0
# The tests labelled slow (the real pdal's four minutes of retries against a
# refused store) spend their time waiting, not computing: on a whole run they
# go beside the others and the lanes after them rather than holding one of
# the main run's slots, and are waited for at the end.
slow_pid=""
slow_log=$(mktemp)
if [ $# = 0 ]; then
  (cd "$BUILD_DIR" && ctest --output-on-failure -L slow) >"$slow_log" 2>&1 &
  slow_pid=$!
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" -LE slow) || status=1
else
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" "$@") || status=1
fi

# The Windows lane: the application and its tests cross-built with mingw-w64
# on the Windows SDK and run under Wine, the zip and the installer, and the
# installed application driven under Wine (scripts/windows_lane.sh). Without
# the SDK it says where it looked and is skipped. OMBRIVO_WINDOWS_LANE=0
# leaves it out.
if [ "${OMBRIVO_WINDOWS_LANE:-1}" != 0 ]; then
  rc=0
  scripts/windows_lane.sh || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 77 ] || status=1
fi

# The standing checks (scripts/check_lane.sh): the suite under AddressSanitizer
# + UBSan, the fuzz targets, and the core under ThreadSanitizer. Together
# about 15 minutes on two idle cores. OMBRIVO_CHECK_LANES names the lanes to
# run; OMBRIVO_CHECK_LANES=0 runs none.
lanes=${OMBRIVO_CHECK_LANES:-asan fuzz tsan}
if [ "$lanes" != 0 ]; then
  for lane in $lanes; do
    scripts/check_lane.sh "$lane" || status=1
  done
fi

if [ -n "$slow_pid" ]; then
  wait "$slow_pid" || status=1
  echo "Slow tests:"
  cat "$slow_log"
fi
rm -f "$slow_log"

# OMBRIVO_TEST_CLEAN_INSTALL=1 also installs the .deb on a clean Debian 12
# (debootstrap, as root; a few minutes with the base system cached).
if [ "${OMBRIVO_TEST_CLEAN_INSTALL:-0}" = 1 ]; then
  rc=0
  tests/scripts/test_deb_clean_install.sh "$BUILD_DIR" || rc=$?
  [ "$rc" = 0 ] || [ "$rc" = 77 ] || status=1
fi
exit $status
