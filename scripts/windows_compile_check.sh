#!/usr/bin/env bash
# The Windows half of the core cannot run here, but it must compile. Every
# core source (the Windows files in place of the POSIX ones) that needs no
# GDAL, PROJ, curl, libzip, ICU or Qt header, directly or through our own headers,
# is compiled for Windows with mingw-w64, syntax only. The header-only JSON
# library is the one system header it is given.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

# Library headers the Windows cross compiler has no copy of.
FOREIGN='^#include <(gdal|cpl_|ogr|proj|curl/|zip\.h|unicode/|Q[A-Za-z]*>|qt)'

declare -A needs_foreign=()
# True when the file or one of our headers it includes needs a foreign header.
needs_libraries() {
  local file="$1" inc
  if [ -n "${needs_foreign[$file]+x}" ]; then return "${needs_foreign[$file]}"; fi
  needs_foreign[$file]=1  # an include cycle counts as clean while it is followed
  if grep -Eq "$FOREIGN" "$file"; then needs_foreign[$file]=0; return 0; fi
  for inc in $(sed -n 's/^#include "\(.*\)"/\1/p' "$file"); do
    for candidate in "src/$inc" "$(dirname "$file")/$inc"; do
      if [ -f "$candidate" ] && needs_libraries "$candidate"; then needs_foreign[$file]=0; return 0; fi
    done
  done
  return 1
}

# The core sources as CMakeLists.txt lists them, for Windows.
sources=$(sed -n '/^set(OMBRIVO_CORE_SOURCES/,/^endif()/p' CMakeLists.txt |
          grep -o 'src/[A-Za-z0-9_/]*\.cpp' | grep -v '_posix\.cpp$' | sort -u)

json=$(mktemp -d)
trap 'rm -rf "$json"' EXIT
ln -s /usr/include/nlohmann "$json/nlohmann"

checked=0 skipped=()
for src in $sources; do
  if needs_libraries "$src"; then skipped+=("$src"); continue; fi
  echo "Compile check (mingw-w64): $src"
  "$CXX" -std=c++20 -fsyntax-only -Wall -Wextra -Isrc -isystem "$json" "$src"
  checked=$((checked + 1))
done
echo "Compile check (mingw-w64): $checked sources, ${#skipped[@]} left out for their library headers: ${skipped[*]}"
