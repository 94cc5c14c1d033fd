#!/usr/bin/env bash
# Fetches the Debian source of an installed package (the same version, with
# Debian's patches applied) into a cache folder and prints the unpacked
# source tree on its last line. The cross build takes header-only pieces from
# there that Debian ships only as a compiled library for the host (the test
# server's cpp-httplib).
#
#   scripts/debian_source.sh <source package> <binary package> <cache folder>
#
# apt reads a private configuration with a deb-src entry for the machine's
# own Debian mirrors; the machine's apt sources are left as they are. A tree
# that is complete carries a stamp; a cut-short one is never used.
set -euo pipefail
SRC=${1:?usage: scripts/debian_source.sh <source package> <binary package> <cache folder>}
BIN=${2:?}
CACHE=${3:?}
version=$(dpkg-query -W -f='${Version}' "$BIN" 2>/dev/null) ||
  { echo "Debian source: $BIN is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
TREE=$CACHE/$SRC-$version
if [ -f "$TREE/.ombrivo-source-stamp" ]; then
  echo "$TREE"
  exit 0
fi

mkdir -p "$CACHE"
CACHE=$(cd "$CACHE" && pwd)
TREE=$CACHE/$SRC-$version
apt_dir=$(mktemp -d "$CACHE/.apt.XXXXXX")
trap 'rm -rf "$apt_dir"' EXIT
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/get"
# One deb-src entry per deb entry of the machine's own sources (URIs and
# suites as they are), in deb822 form.
{
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && cat "$f" && echo; done
} | awk -v RS= -v ORS='\n\n' '/(^|\n)Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
  >"$apt_dir/sources/src.sources"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources/src.list"
fi
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root -qq)
apt-get "${apt_opts[@]}" update >&2 ||
  { echo "Debian source: the package lists of the deb-src entries could not be fetched" >&2; exit 1; }
(cd "$apt_dir/get" && apt-get "${apt_opts[@]}" source --download-only "$SRC=$version" >&2) ||
  { echo "Debian source: $SRC $version could not be fetched" >&2; exit 1; }
dsc=$(ls "$apt_dir"/get/*.dsc | head -n 1)
rm -rf "$apt_dir/tree"
dpkg-source --no-check -x "$dsc" "$apt_dir/tree" >&2
rm -rf "$TREE"
mv "$apt_dir/tree" "$TREE"
touch "$TREE/.ombrivo-source-stamp"
echo "$TREE"
