#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds everything into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev
  libgdal-dev gdal-bin libproj-dev proj-data
  nlohmann-json3-dev libcurl4-openssl-dev ca-certificates libssl-dev libicu-dev
  libzip-dev zipcmp zipmerge ziptool zip
  libcpp-httplib-dev openssl libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows lane (scripts/windows_lane.sh): cross compiler, Wine, GoogleTest's source
  g++-mingw-w64-x86-64-posix wine64 googletest libz-mingw-w64-dev nsis
  xvfb xauth openbox xdotool wmctrl x11-utils imagemagick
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

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR="${OMBRIVO_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
