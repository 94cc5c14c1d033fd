#!/usr/bin/env bash
# Sets everything up (packages, build, the real PDAL when none is found) and
# starts Ombrivo. OMBRIVO_NO_PDAL_BUILD=1 skips the PDAL build for users who
# bring their own pdal (Advanced Settings, the settings file or PDAL_BIN).
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
BUILD_DIR="${OMBRIVO_BUILD_DIR:-build}"
if [ "${OMBRIVO_NO_PDAL_BUILD:-0}" != 1 ] && ! "$BUILD_DIR/ombrivo" --check >/dev/null 2>&1; then
  echo "No working pdal found: building PDAL from source for the tool folder."
  scripts/real_pdal.sh
fi
exec "$BUILD_DIR/ombrivo" "$@"
