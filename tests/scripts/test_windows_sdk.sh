#!/usr/bin/env bash
# scripts/windows_sdk.sh on small SDK folders of its own making: a whole
# archive is unpacked once and reused; a missing, truncated or different
# archive is refused with a message naming the file and what was expected,
# and nothing of it is used; a copy cut short is never taken for a whole one;
# no SDK at all is a skip (77) that says where it looked.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
failures=0
check() {  # check <name> <command...>
  local name=$1; shift
  if "$@"; then echo "ok: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

# An SDK folder: ombrivo-windows-sdk/bin/pdal.exe in the archive, and a
# manifest line in the published layout.
make_sdk() {  # make_sdk <folder>
  mkdir -p "$1/src/ombrivo-windows-sdk/bin"
  echo "tool" >"$1/src/ombrivo-windows-sdk/bin/pdal.exe"
  head -c 200000 /dev/urandom >"$1/src/ombrivo-windows-sdk/bin/big.dll"
  tar -C "$1/src" -cJf "$1/ombrivo-windows-sdk.tar.xz" ombrivo-windows-sdk
  rm -rf "$1/src"
  local sum
  sum=$(sha256sum "$1/ombrivo-windows-sdk.tar.xz" | cut -d ' ' -f 1)
  printf '# Manifest\n\n- archive: `ombrivo-windows-sdk.tar.xz` -- **1 MiB** (1 bytes), xz, sha256 `%s`\n' "$sum" >"$1/MANIFEST.md"
}
run() {  # run <sdk folder> <cache>: output in $W/out, status in $rc
  rc=0
  OMBRIVO_WINDOWS_SDK=$1 "$ROOT/scripts/windows_sdk.sh" "$2" >"$W/out" 2>&1 || rc=$?
}
no_prefix_in() { ! ls -d "$1"/ombrivo-windows-sdk-* >/dev/null 2>&1; }

# A whole archive: unpacked, its prefix printed, then reused as it is.
make_sdk "$W/good"
run "$W/good" "$W/cache"
prefix=$(tail -n 1 "$W/out")
check "a whole archive is unpacked" test "$rc" = 0 -a -f "$prefix/bin/pdal.exe"
touch "$prefix/bin/marker"
run "$W/good" "$W/cache"
check "the unpacked copy is reused" test "$rc" = 0 -a -f "$prefix/bin/marker" -a "$(tail -n 1 "$W/out")" = "$prefix"
check "no scratch folder is left" bash -c "! ls -d '$W/cache'/.unpack.* >/dev/null 2>&1"

# A copy cut short (no stamp: the unpack was killed) is unpacked again.
rm -f "$prefix/.ombrivo-sdk-stamp" "$prefix/bin/pdal.exe"
run "$W/good" "$W/cache"
check "a copy without its stamp is unpacked again" test "$rc" = 0 -a -f "$prefix/bin/pdal.exe"

# A truncated archive: refused with both checksums named, nothing unpacked.
make_sdk "$W/short"
head -c 1000 "$W/short/ombrivo-windows-sdk.tar.xz" >"$W/short/cut" && mv "$W/short/cut" "$W/short/ombrivo-windows-sdk.tar.xz"
run "$W/short" "$W/cache-short"
expected=$(sed -n 's/.*sha256 `\([0-9a-f]*\)`.*/\1/p' "$W/short/MANIFEST.md")
check "a truncated archive fails" test "$rc" = 1
check "the message names the archive and the expected sha256" \
  grep -q "$W/short/ombrivo-windows-sdk.tar.xz has sha256 .* but .*MANIFEST.md expects $expected" "$W/out"
check "nothing of it is unpacked" no_prefix_in "$W/cache-short"

# Another archive than the manifest names: refused the same way.
make_sdk "$W/other"
make_sdk "$W/other2"
cp "$W/other2/ombrivo-windows-sdk.tar.xz" "$W/other/"
run "$W/other" "$W/cache-other"
check "an archive with another checksum fails" test "$rc" = 1 -a -n "$(grep 'expects' "$W/out")"
check "nothing of that one is unpacked" no_prefix_in "$W/cache-other"

# The archive missing beside its manifest.
make_sdk "$W/missing"
rm "$W/missing/ombrivo-windows-sdk.tar.xz"
run "$W/missing" "$W/cache-missing"
check "a missing archive fails naming it" \
  bash -c "[ $rc = 1 ] && grep -q '$W/missing/ombrivo-windows-sdk.tar.xz is missing' '$W/out'"

# No SDK folder at all: a skip that says where the SDK is expected.
run "$W/nowhere" "$W/cache-none"
check "no SDK is a skip naming OMBRIVO_WINDOWS_SDK and the folder" \
  bash -c "[ $rc = 77 ] && grep -q 'no SDK at $W/nowhere' '$W/out' && grep -q OMBRIVO_WINDOWS_SDK '$W/out'"

[ "$failures" = 0 ] && echo "all Windows SDK checks passed"
exit $((failures > 0))
