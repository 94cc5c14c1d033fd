#!/usr/bin/env bash
# Makes the two packages of Ombrivo in dist/:
#   Ombrivo-<version>-linux-x86_64.tar.gz   relocatable: unpack anywhere, run ./ombrivo
#   ombrivo_<version>_<arch>.deb            installs under /opt/ombrivo, with a launcher,
#                                           a menu entry, icons and AppStream metainfo
# Both carry the real PDAL (built from its pinned source when needed) and
# Debian's gdaldem with their data; the .deb depends on the Debian libraries
# that the program and the tools use, as dpkg-shlibdeps finds them.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${OMBRIVO_PACKAGE_BUILD_DIR:-$ROOT/build-package}
DIST=${OMBRIVO_DIST_DIR:-$ROOT/dist}

# OMBRIVO_PACKAGE_NO_PREP=1 (the tests) packs the tool folder as it is, without
# the package check and the PDAL build.
if [ "${OMBRIVO_PACKAGE_NO_PREP:-0}" != 1 ]; then
  scripts/setup.sh >/dev/null
  scripts/real_pdal.sh
fi
case "$(uname -m | tr '[:upper:]' '[:lower:]')" in
  arm64|aarch64) TOOLS=$ROOT/bundle_bins/linux-arm64 ;;
  *) TOOLS=$ROOT/bundle_bins/linux-x86_64 ;;
esac

configure() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOMBRIVO_BUILD_TESTS=OFF \
    -DOMBRIVO_BUILD_BENCH=OFF -DOMBRIVO_BUNDLE_TOOLS_DIR="$TOOLS" -DOMBRIVO_PACKAGE_LAYOUT="$1" >/dev/null
}

mkdir -p "$DIST"
configure tarball
cmake --build "$BUILD" -j "$(nproc)" --target ombrivo
python3 tools/make_icons.py --hicolor "$BUILD/hicolor"
(cd "$BUILD" && cpack -B "$DIST" >/dev/null)
configure deb
(cd "$BUILD" && cpack -B "$DIST" >/dev/null)
rm -rf "$DIST/_CPack_Packages"
echo "Packages in $DIST:"
ls -1 "$DIST"/*.tar.gz "$DIST"/*.deb
