#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds everything into ./build.
#
# OMBRIVO_SETUP_LOG=<file>: the package manager's and the build's own
# messages go to that file instead of the terminal, and each step says in one
# line what it does and how long it takes; when a step fails, the end of the
# file is shown with its name. ./run.sh sets it, so that a first start reads
# as a few lines a newcomer can follow.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev
  libgdal-dev gdal-bin libproj-dev proj-data
  nlohmann-json3-dev libcurl4-openssl-dev ca-certificates libssl-dev libicu-dev
  libzip-dev zipcmp zipmerge ziptool zip
  # reading the GPX export back in its tests, as a GPS tool does
  gpsbabel
  libcpp-httplib-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows lane (scripts/windows_lane.sh): cross compiler, Wine, GoogleTest's source
  g++-mingw-w64-x86-64-posix wine64 googletest libz-mingw-w64-dev nsis
  # the fonts of its GUI tests, the ones the Linux tests draw with
  fonts-dejavu-core
  # a German locale for the Wine prefixes of the Windows application test
  # (code page 1252, as most Windows users in Western Europe have)
  locales
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick
  # the command line's screenshot (tools/cli_screenshot.sh): a terminal and jq
  xterm jq
  # the fuzz targets (scripts/check_lane.sh fuzz): clang and its libFuzzer runtime
  clang-14 libclang-rt-14-dev
  # building PDAL from source (scripts/build_pdal.sh) and filling the tool folder
  ninja-build libgeotiff-dev libxml2-dev libzstd-dev zlib1g-dev patchelf bzip2
  # packaging (scripts/package.sh) and checking the packages
  dpkg-dev desktop-file-utils appstream
  # installing the .deb on a clean Debian 12 and driving the installed program
  # (tests/scripts/test_deb_clean_install.sh)
  debootstrap
)

LOG=${OMBRIVO_SETUP_LOG:-}
if [ -n "$LOG" ]; then
  mkdir -p "$(dirname "$LOG")"
  : >"$LOG"
fi

# step <what failed> -- command...: runs the command, its messages in the log
# when there is one; a failure shows the log's end and stops.
step() {
  local what=$1
  shift 2
  if [ -z "$LOG" ]; then
    "$@"
    return
  fi
  if ! "$@" >>"$LOG" 2>&1; then
    echo "$what. The last messages (all of them are in $LOG):" >&2
    tail -n 40 "$LOG" | sed 's/^/    /' >&2
    exit 1
  fi
}
say() { if [ -n "$LOG" ]; then echo "$*"; fi; }

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  say "  (Debian's package manager, a few minutes; it may ask for your password)"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  step "Installing the Debian packages failed" -- $SUDO apt-get update -qq
  step "Installing the Debian packages failed" -- \
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows application test makes its Wine prefixes in de_DE.UTF-8, which
# Wine takes for a German Windows (code page 1252): generated once.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  step "Generating the German locale failed" -- $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

BUILD_DIR="${OMBRIVO_BUILD_DIR:-build}"
if [ ! -x "$BUILD_DIR/ombrivo" ]; then
  say "Building Ombrivo in $BUILD_DIR/ (the first time about 10 to 20 minutes on two cores)"
else
  say "Building Ombrivo in $BUILD_DIR/ (only what changed)"
fi
if [ -n "$LOG" ]; then
  step "Configuring the build failed" -- cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
step "Building Ombrivo failed" -- cmake --build "$BUILD_DIR" -j "$(nproc)"
