#!/usr/bin/env bash
# Builds PDAL 2.8.4 from its pinned source with Debian's libraries into a cache
# folder outside the work tree, and reuses that build when it is already there.
#
#   scripts/build_pdal.sh            build (or reuse) and print the install prefix last
#   scripts/build_pdal.sh --check    print the prefix and exit 0 when a finished build is
#                                    there to reuse, else exit 4 (nothing is built)
#   scripts/build_pdal.sh --stamp    print what a finished build's stamp holds
#
# Where the build goes:   ${OMBRIVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrivo}/pdal-2.8.4
# Where the source is:    $OMBRIVO_PDAL_ARCHIVE, else ../shared/deps/pdal-2.8.4-src.tar.bz2
#                         beside the project, else the public repository at tag 2.8.4.
# OMBRIVO_PDAL_DRY_RUN=1 stops (exit status 3) once the source has been checked,
# before anything is compiled. The build's own messages go to
# $CACHE_ROOT/pdal-2.8.4-build.log; the terminal gets its progress, and its end when
# it fails.
#
# A finished build holds a stamp naming the source it came from. The build runs in a
# scratch folder and only a completed install is moved into place, stamp last, so a
# build that stops half-way is never taken for a finished one: the next run starts over.
set -euo pipefail

PDAL_VERSION=2.8.4
PDAL_SHA256=2040335192431072c11682087b9e62daca2ad0099ac8885a9535b61b3117a59f
PDAL_COMMIT=2c90d6fb90214381ebfcf0998512c0d697a8daf6
PDAL_REPO=${OMBRIVO_PDAL_REPO:-https://github.com/PDAL/PDAL.git}
# Disk the build needs while it runs (source, objects, install), in MiB.
NEEDED_MIB=${OMBRIVO_PDAL_NEEDED_MIB:-3072}

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE_ROOT=${OMBRIVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ombrivo}
PREFIX=$CACHE_ROOT/pdal-$PDAL_VERSION
STAMP=$PREFIX/.ombrivo-build-stamp
ARCHIVE=${OMBRIVO_PDAL_ARCHIVE:-$ROOT/../shared/deps/pdal-$PDAL_VERSION-src.tar.bz2}
BUILD_LOG=$CACHE_ROOT/pdal-$PDAL_VERSION-build.log

say() { echo "[pdal] $*" >&2; }
fail() { echo "[pdal] error: $*" >&2; exit 1; }

# Options that shape the result; a build made with other options is rebuilt.
CONFIG_OPTIONS=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DWITH_TESTS=OFF
  -DWITH_COMPLETION=OFF
  -DWITH_BACKTRACE=OFF
  -DWITH_LZMA=OFF
  -DWITH_ZSTD=ON
  -DWITH_ZLIB=ON
  -DBUILD_PLUGIN_CPD=OFF -DBUILD_PLUGIN_DRACO=OFF -DBUILD_PLUGIN_ICEBRIDGE=OFF
  -DBUILD_PLUGIN_HDF=OFF -DBUILD_PLUGIN_MATLAB=OFF -DBUILD_PLUGIN_NITF=OFF
  -DBUILD_PLUGIN_OPENSCENEGRAPH=OFF -DBUILD_PLUGIN_PGPOINTCLOUD=OFF
  -DBUILD_PLUGIN_RIVLIB=OFF -DBUILD_PLUGIN_RDBLIB=OFF -DBUILD_PLUGIN_MBIO=OFF
  -DBUILD_PLUGIN_FBX=OFF -DBUILD_PLUGIN_TEASER=OFF -DBUILD_PLUGIN_TILEDB=OFF
  -DBUILD_PLUGIN_TRAJECTORY=OFF -DBUILD_PLUGIN_E57=OFF
)

# What the stamp says: the source's identity and the options.
source_identity() {
  if [ -f "$ARCHIVE" ]; then
    echo "archive sha256 $PDAL_SHA256"
  else
    echo "git $PDAL_REPO commit $PDAL_COMMIT"
  fi
}
stamp_text() {
  echo "pdal $PDAL_VERSION"
  source_identity
  echo "options ${CONFIG_OPTIONS[*]}"
}

is_finished() {
  [ -f "$STAMP" ] && [ -x "$PREFIX/bin/pdal" ] && [ "$(cat "$STAMP")" = "$(stamp_text)" ]
}

# What to do when the source cannot be had from the network.
fail_fetch() {
  fail "$1
[pdal] To go on, either:
[pdal]   - put the PDAL $PDAL_VERSION source archive (sha256 $PDAL_SHA256) at
[pdal]     $ARCHIVE, or name it with OMBRIVO_PDAL_ARCHIVE=/path/to/archive, and run again;
[pdal]   - or use a pdal you already have: PDAL_BIN=/path/to/pdal ./run.sh;
[pdal]   - or start without building PDAL: OMBRIVO_NO_PDAL_BUILD=1 ./run.sh, then choose
[pdal]     your pdal in Advanced Settings."
}

case "${1:-}" in
  --stamp) stamp_text; exit 0 ;;
  # The stamp is written last, so a finished build is seen without the lock.
  --check) if is_finished; then echo "$PREFIX"; exit 0; else exit 4; fi ;;
  "") ;;
  *) fail "unknown option $1 (see the head of $0)" ;;
esac

mkdir -p "$CACHE_ROOT" || fail "cannot create the cache folder $CACHE_ROOT"

# One build at a time: a second caller waits for the first and then reuses its result.
exec 9>"$CACHE_ROOT/.pdal-$PDAL_VERSION.lock"
if ! flock -n 9; then
  say "another PDAL build is running; waiting for it"
  flock 9
fi

if is_finished; then
  say "reusing the build in $PREFIX"
  echo "$PREFIX"
  exit 0
fi

free_mib=$(df -Pm "$CACHE_ROOT" | awk 'NR==2 {print $4}')
if [ -n "$free_mib" ] && [ "$free_mib" -lt "$NEEDED_MIB" ]; then
  fail "not enough disk space in $CACHE_ROOT: ${free_mib} MiB free, about ${NEEDED_MIB} MiB needed to build PDAL. Free some space and run again."
fi

WORK=$(mktemp -d "$CACHE_ROOT/.pdal-$PDAL_VERSION-build.XXXXXX")
cleanup_work() { rm -rf "$WORK"; }
trap cleanup_work EXIT

SRC=$WORK/src
if [ -f "$ARCHIVE" ]; then
  say "checking the source archive $ARCHIVE"
  actual=$(sha256sum "$ARCHIVE" | awk '{print $1}')
  if [ "$actual" != "$PDAL_SHA256" ]; then
    fail "the source archive $ARCHIVE has checksum $actual, expected $PDAL_SHA256 (truncated or not PDAL $PDAL_VERSION); replace it"
  fi
  mkdir -p "$SRC"
  tar -xjf "$ARCHIVE" -C "$SRC" --strip-components=1 || fail "cannot unpack $ARCHIVE"
else
  say "no source archive at $ARCHIVE; fetching tag $PDAL_VERSION from $PDAL_REPO"
  command -v git >/dev/null || fail_fetch "git is needed to fetch the PDAL source"
  git -c advice.detachedHead=false clone --quiet --depth 1 --branch "$PDAL_VERSION" "$PDAL_REPO" "$SRC" \
    || fail_fetch "cannot fetch PDAL $PDAL_VERSION from $PDAL_REPO (no network, or the address cannot be reached)"
  actual=$(git -C "$SRC" rev-parse HEAD)
  if [ "$actual" != "$PDAL_COMMIT" ]; then
    fail "tag $PDAL_VERSION of $PDAL_REPO is commit $actual, expected $PDAL_COMMIT; refusing to build it"
  fi
fi
[ -f "$SRC/CMakeLists.txt" ] || fail "the PDAL source has no CMakeLists.txt"
if [ "${OMBRIVO_PDAL_DRY_RUN:-0}" = 1 ]; then
  say "dry run: the source checks out; stopping before the build"
  exit 3
fi

STAGE=$WORK/install
say "building PDAL $PDAL_VERSION with Debian's libraries into $PREFIX"
say "this happens once and takes a while (30 to 60 minutes on two cores); later runs reuse it"
say "the build's own messages go to $BUILD_LOG"
: >"$BUILD_LOG"
cmake -S "$SRC" -B "$WORK/build" "${CONFIG_OPTIONS[@]}" \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" >>"$BUILD_LOG" 2>&1 \
  || { tail -n 40 "$BUILD_LOG" >&2; fail "configuring PDAL failed (the end of $BUILD_LOG above)"; }
jobs=${OMBRIVO_PDAL_JOBS:-$(nproc)}
# Progress in steps of ten per cent; the compiler's full output goes to the
# log, whose end is shown when the build fails.
if ! cmake --build "$WORK/build" -j "$jobs" 2>&1 | tee -a "$BUILD_LOG" | awk '
      /^\[[0-9]+\/[0-9]+\]/ { split(substr($1, 2), a, "/"); p = int(100 * a[1] / a[2]);
                              if (p >= next_p) { printf "[pdal] compiling: %d%%\n", p > "/dev/stderr"; fflush("/dev/stderr"); next_p = p + 10 } }'; then
  grep -v '^\[[0-9]*/[0-9]*\]' "$BUILD_LOG" | tail -n 60 >&2
  fail "building PDAL failed (the end of $BUILD_LOG above); the next run starts the build again"
fi
# The `pipefail` above covers the build; the install goes to a staging folder.
DESTDIR=$STAGE cmake --install "$WORK/build" >>"$BUILD_LOG" 2>&1 \
  || { tail -n 20 "$BUILD_LOG" >&2; fail "installing PDAL failed (the end of $BUILD_LOG above)"; }
[ -x "$STAGE$PREFIX/bin/pdal" ] || fail "the build produced no pdal program"
"$STAGE$PREFIX/bin/pdal" --version >/dev/null 2>&1 \
  || LD_LIBRARY_PATH="$STAGE$PREFIX/lib" "$STAGE$PREFIX/bin/pdal" --version >/dev/null \
  || fail "the pdal just built does not start"

# Move the finished install into place, then write the stamp.
rm -rf "$PREFIX"
mv "$STAGE$PREFIX" "$PREFIX"
stamp_text >"$STAMP.tmp" && mv "$STAMP.tmp" "$STAMP"
say "PDAL $PDAL_VERSION is ready in $PREFIX"
echo "$PREFIX"
