#!/usr/bin/env bash
# The PDAL build script refuses bad sources, checks the disk before building,
# and reuses only a build whose stamp says it finished from this source. Runs
# in dry-run mode: the script stops before compiling anything.
set -uo pipefail
SCRIPT=$(cd "$(dirname "$0")/../.." && pwd)/scripts/build_pdal.sh
ARCHIVE=$(cd "$(dirname "$0")/../.." && pwd)/../shared/deps/pdal-2.8.4-src.tar.bz2
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failures=0

# expect <name> <wanted exit status> <text the messages must hold> -- command...
expect() {
  local name=$1 want_rc=$2 want_text=$3
  shift 4
  local out rc
  out=$("$@" 2>&1)
  rc=$?
  if [ "$rc" != "$want_rc" ] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL: $name: exit status $rc (wanted $want_rc), wanted text '$want_text' in:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

run() { env OMBRIVO_CACHE_DIR="$T/cache" OMBRIVO_PDAL_DRY_RUN=1 "$@" "$SCRIPT"; }

head -c 100000 "$ARCHIVE" >"$T/truncated.tar.bz2" 2>/dev/null || echo "not an archive" >"$T/truncated.tar.bz2"
echo "something else" >"$T/other.tar.bz2"
expect "truncated archive" 1 "checksum" -- run OMBRIVO_PDAL_ARCHIVE="$T/truncated.tar.bz2"
expect "wrong archive" 1 "checksum" -- run OMBRIVO_PDAL_ARCHIVE="$T/other.tar.bz2"

# No archive: the repository is asked for the tag, and its commit must match.
expect "unreachable repository" 1 "cannot fetch" -- \
  run OMBRIVO_PDAL_ARCHIVE="$T/none.tar.bz2" OMBRIVO_PDAL_REPO="$T/no-such-repo"
expect "unreachable repository says how to go on" 1 "OMBRIVO_NO_PDAL_BUILD=1 ./run.sh" -- \
  run OMBRIVO_PDAL_ARCHIVE="$T/none.tar.bz2" OMBRIVO_PDAL_REPO="$T/no-such-repo"
# --check finds no finished build in an empty cache, and builds nothing.
expect "no finished build to reuse" 4 "" -- env OMBRIVO_CACHE_DIR="$T/cache" "$SCRIPT" --check
git init -q "$T/repo" && touch "$T/repo/CMakeLists.txt" && git -C "$T/repo" add . &&
  git -C "$T/repo" -c user.name=t -c user.email=t@t commit -qm x && git -C "$T/repo" tag 2.8.4
expect "tag at another commit" 1 "refusing to build it" -- \
  run OMBRIVO_PDAL_ARCHIVE="$T/none.tar.bz2" OMBRIVO_PDAL_REPO="$T/repo"

expect "no disk space" 1 "not enough disk space" -- run OMBRIVO_PDAL_NEEDED_MIB=999999999

if [ -f "$ARCHIVE" ]; then
  expect "good archive" 3 "stopping before the build" -- run
  # A prefix with a program but no stamp is a build that stopped half-way.
  mkdir -p "$T/cache/pdal-2.8.4/bin" && printf '#!/bin/sh\n' >"$T/cache/pdal-2.8.4/bin/pdal" &&
    chmod +x "$T/cache/pdal-2.8.4/bin/pdal"
  expect "half-finished build is not reused" 3 "stopping before the build" -- run
  # A stamp from another source is not this build.
  echo "pdal 2.8.4" >"$T/cache/pdal-2.8.4/.ombrivo-build-stamp"
  expect "foreign stamp is not reused" 3 "stopping before the build" -- run
fi

exit $((failures > 0))
