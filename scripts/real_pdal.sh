#!/usr/bin/env bash
# Builds (or reuses) PDAL from its pinned source and fills the development
# run's tool folder with it, so that the application finds the real tools
# with no settings and no environment variables.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(scripts/build_pdal.sh | tail -n 1)
scripts/fill_tool_folder.sh "$prefix"
