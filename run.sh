#!/usr/bin/env bash
# Sets everything up (packages, build, the real PDAL when none is found) and
# starts Ombrivo. OMBRIVO_NO_PDAL_BUILD=1 skips the PDAL build for users who
# bring their own pdal (Advanced Settings, the settings file or PDAL_BIN).
#
# It says in a few lines what it does; the long steps say how long they take,
# and the tools' own messages go to log files whose end is shown when a step
# fails.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR="${OMBRIVO_BUILD_DIR:-build}"
SETUP_LOG="$BUILD_DIR/setup.log"

echo "Ombrivo: getting ready (the first run takes a while; later runs start in seconds)."
OMBRIVO_SETUP_LOG="$SETUP_LOG" scripts/setup.sh

if [ "${OMBRIVO_NO_PDAL_BUILD:-0}" != 1 ] && ! "$BUILD_DIR/ombrivo" --check >/dev/null 2>&1; then
  if prefix=$(scripts/build_pdal.sh --check); then
    echo "Taking PDAL from the build made before ($prefix) into the tool folder."
  else
    echo "No working pdal found: building PDAL from source for the tool folder."
    echo "  (once, 30 to 60 minutes on two cores; PDAL_BIN=/path/to/pdal ./run.sh uses your own instead)"
  fi
  if ! scripts/real_pdal.sh; then
    echo "Ombrivo was not started: it needs pdal. See the lines above for how to go on." >&2
    exit 1
  fi
fi
echo "Starting Ombrivo."
exec "$BUILD_DIR/ombrivo" "$@"
