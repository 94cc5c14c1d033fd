#pragma once
// Our own JSON text writer, for the exact documents the application writes:
// two spaces per level, ": " after names, reals in the number text form; and
// the one reader of the JSON documents that come from outside (the settings
// file, the coverage index), which no document can crash.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ombrivo {

using ordered_json = nlohmann::ordered_json;

enum class JsonEscape {
    Utf8AsIs,      // settings file: characters outside ASCII written as themselves
    AsciiEscapes,  // pipeline files: every character outside ASCII as \uXXXX
};

// The deepest nesting of arrays and objects that is read or written. Copying,
// comparing and walking a tree recurses once per level, so a deeper document
// is refused before any of that code sees it.
inline constexpr int JSON_MAX_DEPTH = 512;

// Number literals that a double does not hold as written (integers beyond 64
// bits, numbers beyond a double's range), keyed by the JSON pointer of their
// place in the document, so that a document written again can keep them.
using JsonLiterals = std::map<std::string, std::string>;

// Parses UTF-8 JSON text. A number beyond a double reads as an infinity of
// its sign, an integer beyond 64 bits as the nearest real; when `literals` is
// given, both are noted there with their text. Text that is not one JSON
// value, or that nests deeper than JSON_MAX_DEPTH, throws
// nlohmann::json::parse_error.
ordered_json parse_json_document(std::string_view text, JsonLiterals* literals = nullptr);

// No line break after the last closing bracket. A real at a place named in
// `literals` whose text reads as that very value is written as that text.
// A value nested deeper than JSON_MAX_DEPTH throws InvalidValueFailure.
std::string to_json_text(const ordered_json& value, JsonEscape escape, const JsonLiterals* literals = nullptr);

// A settings value as a warning line quotes it: its JSON text, cut to 40
// characters ("..." at the end) when longer.
std::string setting_shown(const ordered_json& value);

// A yes/no setting of the settings file, the one reading the whole
// application uses (the check boxes, the tool overrides, the DEM fill). True
// for JSON true, the number 1 and the texts "true", "1" and "yes" in any
// letter case; false for false, 0, "false", "0", "no" and "" and when absent
// (`value` null). Anything else gives `fallback`, with a "Warning: " line on
// the console that names `key` (such as "dem_fill.deterministic").
bool settings_flag(const ordered_json* value, const std::string& key, bool fallback = false);
// The same for the member `member` of `object`; a value that is no object,
// or lacks the member, is an absent flag.
bool settings_flag_member(const ordered_json& object, const std::string& member, const std::string& key,
                          bool fallback = false);

}  // namespace ombrivo
