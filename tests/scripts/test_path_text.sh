#!/usr/bin/env bash
# Paths cross into text in one helper pair (path_text / path_from_text in
# src/base/files, UTF-8 on every system; path_qstring / path_from_qstring in
# src/gui/widgets, UTF-16 on Windows). On Windows a path's narrow form
# (string(), a path built from a std::string) is in the ANSI code page, so a
# round trip through it garbles every letter outside ASCII of a user's name
# or folder, while the Linux build, where it is UTF-8, shows nothing wrong.
# The C++ types cannot be fenced off at compile time (a std::filesystem::path
# converts from and to any narrow string), so this reads the sources and
# names each line that takes another way.
#
#   tests/scripts/test_path_text.sh [source root]
set -uo pipefail
ROOT=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$ROOT" || exit 1

# rule <pattern> <why> [allowed]: every line of the product's sources outside
# the two helpers that matches the extended regular expression (and not the
# allowed one).
failures=0
rule() {
  local hits
  hits=$(grep -rnE --include='*.cpp' --include='*.h' "$1" src app.cpp \
    | grep -vE '^(src/base/files\.cpp|src/gui/widgets\.cpp):' | grep -vE "${3:-^$}")
  if [ -n "$hits" ]; then
    echo "FAIL: $2:"
    sed 's/^/    /' <<<"$hits"
    failures=$((failures + 1))
  fi
}

rule '(\.|->)(string|generic_string|u8string|generic_u8string)\(\)' \
  "a path's own narrow or UTF-8 form: use path_text (GUI: path_qstring)"
rule '\bu8path\(' "a path from UTF-8 text: use path_from_text"
# (A wide string or a literal is no narrow round trip, nor is a function type.)
rule '(fs|filesystem)::path\(([^)"]|$)' \
  "a path built from a narrow string: use path_from_text (GUI: path_from_qstring)" \
  '(fs|filesystem)::path\((std::wstring\(|const )'
rule 'path_from_text\([^;]*toStdString|fromStdString\([^;]*path_text' \
  "a path through a QString's UTF-8: use path_qstring / path_from_qstring"

if [ "$failures" -gt 0 ]; then
  echo "$failures way(s) around the path helpers"
  exit 1
fi
echo "every path crosses into text through the helpers"
