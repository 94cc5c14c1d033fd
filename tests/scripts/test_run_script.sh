#!/usr/bin/env bash
# What ./run.sh tells a newcomer: a few lines with the long steps and their
# times, the build's own messages in a log shown only when it fails, the PDAL
# build announced only when one is really made, and a way on when the PDAL
# source cannot be fetched. Runs the project's own run.sh, setup.sh,
# build_pdal.sh and real_pdal.sh in a copy of the tree whose cmake, dpkg-query
# and tool-folder filling are stand-ins, so nothing large is built.
set -uo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failures=0

TREE=$T/tree
mkdir -p "$TREE/scripts" "$T/bin"
cp "$SRC/run.sh" "$TREE/"
for s in setup.sh build_pdal.sh real_pdal.sh; do cp "$SRC/scripts/$s" "$TREE/scripts/"; done

# Every package counts as installed.
cat >"$T/bin/dpkg-query" <<'EOF'
#!/bin/sh
echo "install ok installed"
EOF
# cmake: chatter like a build; "--build" makes build/ombrivo, or fails when
# FAKE_BUILD_FAILS is set.
cat >"$T/bin/cmake" <<EOF
#!/bin/sh
echo "-- The CXX compiler identification is GNU 12.2.0"
if [ "\$1" = "--build" ]; then
  echo "[ 50%] Building CXX object CMakeFiles/ombrivo_core.dir/src/processing.cpp.o"
  if [ -n "\${FAKE_BUILD_FAILS:-}" ]; then
    echo "src/processing.cpp:12:1: error: something broke" >&2
    exit 2
  fi
  mkdir -p "\$2" && cp "$T/ombrivo" "\$2/ombrivo"
fi
EOF
# The application: --check succeeds when FAKE_PDAL_WORKS is set.
cat >"$T/ombrivo" <<'EOF'
#!/bin/sh
if [ "$1" = "--check" ]; then [ -n "${FAKE_PDAL_WORKS:-}" ]; exit; fi
echo "ombrivo started"
EOF
# Filling the tool folder only says what it was given.
cat >"$TREE/scripts/fill_tool_folder.sh" <<'EOF'
#!/bin/sh
echo "[tools] filled from $1" >&2
EOF
chmod +x "$T/bin/"* "$T/ombrivo" "$TREE/scripts/fill_tool_folder.sh"

CACHE=$T/cache
# run.sh in the copied tree; the PDAL source is at no address that works.
run() {
  env PATH="$T/bin:$PATH" OMBRIVO_CACHE_DIR="$CACHE" OMBRIVO_PDAL_ARCHIVE="$T/no-archive.tar.bz2" \
    OMBRIVO_PDAL_REPO="$T/no-such-repo" "$@" "$TREE/run.sh"
}

# check <name> <wanted exit status> <output> -- <text that must be there>... ! <text that must not>...
check() {
  local name=$1 want_rc=$2 rc=$3 out=$4 missing=()
  shift 5
  local negate=0
  for text in "$@"; do
    if [ "$text" = "!" ]; then negate=1; continue; fi
    if grep -qF -- "$text" <<<"$out"; then
      [ $negate = 1 ] && missing+=("not: $text")
    else
      [ $negate = 0 ] && missing+=("$text")
    fi
  done
  if [ "$rc" != "$want_rc" ] || [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: $name: exit status $rc (wanted $want_rc); wrong about: ${missing[*]:-nothing}"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

# A working pdal: a few lines, the build's chatter in the log only.
out=$(run FAKE_PDAL_WORKS=1 2>&1); rc=$?
check "working pdal" 0 "$rc" "$out" -- "Building Ombrivo in build/ (the first time about" "ombrivo started" \
  ! "No working pdal found" "[ 50%]" "compiler identification"
lines=$(grep -c . <<<"$out")
[ "$lines" -le 5 ] || { echo "FAIL: working pdal: $lines lines, wanted at most 5"; failures=$((failures + 1)); }
grep -qF "[ 50%] Building CXX" "$TREE/build/setup.log" ||
  { echo "FAIL: the build's own messages are not in build/setup.log"; failures=$((failures + 1)); }
out=$(run FAKE_PDAL_WORKS=1 2>&1); rc=$?
check "second start builds only what changed" 0 "$rc" "$out" -- "(only what changed)"

# The build fails: its own messages are shown, with the log's name.
out=$(run FAKE_BUILD_FAILS=1 2>&1); rc=$?
check "build fails" 1 "$rc" "$out" -- "Building Ombrivo failed" "error: something broke" "build/setup.log" \
  ! "ombrivo started"

# No pdal, no finished build, the source cannot be fetched: announced as a
# build, and the message says how to go on; Ombrivo is not started.
out=$(run 2>&1); rc=$?
check "source cannot be fetched" 1 "$rc" "$out" -- \
  "No working pdal found: building PDAL from source" "cannot fetch PDAL 2.8.4" \
  "OMBRIVO_PDAL_ARCHIVE=" "PDAL_BIN=/path/to/pdal ./run.sh" "OMBRIVO_NO_PDAL_BUILD=1 ./run.sh" \
  ! "ombrivo started"

# A finished build in the cache (its stamp as the build script writes it):
# reused without announcing a build.
mkdir -p "$CACHE/pdal-2.8.4/bin"
printf '#!/bin/sh\n' >"$CACHE/pdal-2.8.4/bin/pdal" && chmod +x "$CACHE/pdal-2.8.4/bin/pdal"
env OMBRIVO_PDAL_ARCHIVE="$T/no-archive.tar.bz2" OMBRIVO_PDAL_REPO="$T/no-such-repo" \
  "$TREE/scripts/build_pdal.sh" --stamp >"$CACHE/pdal-2.8.4/.ombrivo-build-stamp"
out=$(run 2>&1); rc=$?
check "finished build reused" 0 "$rc" "$out" -- "Taking PDAL from the build made before" \
  "[tools] filled from $CACHE/pdal-2.8.4" "ombrivo started" ! "No working pdal found" "building PDAL"

# Bringing one's own pdal: nothing is built.
rm -rf "$CACHE"
out=$(run OMBRIVO_NO_PDAL_BUILD=1 2>&1); rc=$?
check "own pdal" 0 "$rc" "$out" -- "ombrivo started" ! "pdal" "PDAL"

exit $((failures > 0))
