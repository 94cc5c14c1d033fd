#!/usr/bin/env bash
# Builds both packages from the project's tool folder and checks them as a
# user meets them: the tarball unpacked into a folder whose path has spaces
# and non-ASCII letters, started with a clean HOME and no pdal on PATH, must
# find its own tools and run a whole workflow on the loopback store; the .deb
# must carry the bundle, the launcher, a valid menu entry, icons and metainfo,
# and depend on the Debian libraries it uses. Exit 77 (skipped) without the
# real PDAL in the tool folder.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build}
case "$(uname -m | tr '[:upper:]' '[:lower:]')" in
  arm64|aarch64) TOOLS=$ROOT/bundle_bins/linux-arm64 ;;
  *) TOOLS=$ROOT/bundle_bins/linux-x86_64 ;;
esac
if [ ! -x "$TOOLS/pdal" ]; then
  echo "no real pdal in $TOOLS: skipped (scripts/real_pdal.sh fills it)"
  exit 77
fi
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
failures=0
check() {  # check <name> <command...>: the command must succeed
  local name=$1
  shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}
holds() { grep -qF -- "$2" <<<"$1" || { echo "    missing: $2"; return 1; }; }

OMBRIVO_PACKAGE_NO_PREP=1 OMBRIVO_DIST_DIR="$T/dist" "$ROOT/scripts/package.sh" >"$T/package.log" 2>&1 \
  || { cat "$T/package.log"; echo "FAIL: scripts/package.sh"; exit 1; }
tarball=$(ls "$T"/dist/Ombrivo-*-linux-*.tar.gz)
deb=$(ls "$T"/dist/ombrivo_*.deb)

# ---- the tarball, unpacked where paths are awkward
PLACE="$T/Ünïcode folder with spaces"
mkdir -p "$PLACE" "$T/home"
tar -xzf "$tarball" -C "$PLACE"
B=$(ls -d "$PLACE"/Ombrivo-*)
clean_env=(env -i HOME="$T/home" PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$T")
check "no pdal on the clean PATH" bash -c '! PATH=/usr/bin:/bin command -v pdal'
out=$("${clean_env[@]}" "$B/ombrivo" --check 2>&1)
rc=$?
echo "$out" | sed 's/^/    /'
check "--check succeeds" test "$rc" = 0
check "--check finds the bundled tools" bash -c '
  grep -qF "Run: packaged (resource folder $1/ombrivo_resources)" <<<"$2" &&
  grep -qF "pdal: $1/ombrivo_resources/bin/pdal (pdal 2.8.4" <<<"$2" &&
  grep -qF "gdaldem: $1/ombrivo_resources/bin/gdaldem (GDAL " <<<"$2" &&
  grep -qF "Output folder: '"$T"'/ombrivo/output" <<<"$2"' _ "$B" "$out"
check "the version" bash -c '[ "$("$1" --version)" = "Ombrivo '"$(sed -n 's/^project(Ombrivo VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"'" ]' _ "$B/ombrivo"

# The licence and the notices of the libraries it carries, beside the program.
check "the tarball carries the MIT licence" grep -q '^MIT License$' "$B/LICENSE"
for lib in "PDAL 2.8.4" "GDAL 3.6.2" "PROJ 9.1.1"; do
  check "the tarball's notices name $lib" grep -q "^$lib" "$B/THIRD-PARTY-NOTICES.txt"
done

# A whole workflow of the unpacked bundle, through the core's test program.
check "workflow on the unpacked bundle" env OMBRIVO_TEST_BUNDLE="$B" "$BUILD_DIR/tests/test_packaged_bundle"

# A bundle whose pdal was deleted says so.
cp -a "$B" "$T/broken"
rm "$T/broken/ombrivo_resources/bin/pdal"
out=$("${clean_env[@]}" "$T/broken/ombrivo" --check 2>&1)
rc=$?
check "--check without the bundled pdal fails" test "$rc" = 1
check "--check says pdal is not found" holds "$out" "pdal: not found: PDAL not found."

# ---- the .deb
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
echo "    Depends: $depends"
for lib in libqt6widgets6 libgdal32 libproj25 libcurl4 libzip4 libc6; do
  check "Depends names $lib" holds "$depends" "$lib"
done
for path in ./opt/ombrivo/ombrivo ./opt/ombrivo/ombrivo_resources/bin/pdal ./opt/ombrivo/ombrivo_resources/bin/gdaldem \
  ./opt/ombrivo/ombrivo_resources/bin/libs/ ./opt/ombrivo/ombrivo_resources/proj_data/proj.db \
  ./opt/ombrivo/ombrivo_resources/gdal_data/ ./opt/ombrivo/ombrivo_resources/assets/icon.ico ./usr/bin/ombrivo \
  ./usr/share/applications/org.ombrivo.Ombrivo.desktop ./usr/share/metainfo/org.ombrivo.Ombrivo.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/ombrivo.png ./usr/share/icons/hicolor/256x256/apps/ombrivo.png \
  ./opt/ombrivo/LICENSE ./opt/ombrivo/THIRD-PARTY-NOTICES.txt ./usr/share/doc/ombrivo/copyright; do
  check "the .deb holds $path" holds "$contents" "$path"
done
dpkg-deb -x "$deb" "$T/deb"
check "the .deb's copyright file is the MIT licence" cmp "$T/deb/usr/share/doc/ombrivo/copyright" "$ROOT/LICENSE"
check "the .deb's notices are the project's" cmp "$T/deb/opt/ombrivo/THIRD-PARTY-NOTICES.txt" "$ROOT/THIRD-PARTY-NOTICES.txt"
check "desktop entry is valid" desktop-file-validate "$T/deb/usr/share/applications/org.ombrivo.Ombrivo.desktop"
check "metainfo is valid" appstreamcli validate --no-net "$T/deb/usr/share/metainfo/org.ombrivo.Ombrivo.metainfo.xml"
out=$("${clean_env[@]}" "$T/deb/opt/ombrivo/ombrivo" --check 2>&1)
check "the .deb's program finds its tools" holds "$out" "pdal: $T/deb/opt/ombrivo/ombrivo_resources/bin/pdal (pdal 2.8.4"

exit $((failures > 0))
