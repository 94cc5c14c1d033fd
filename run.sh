#!/usr/bin/env bash
# Sets everything up (packages, build) and starts Ombrivo.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
exec "${OMBRIVO_BUILD_DIR:-build}/ombrivo"
