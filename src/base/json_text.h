#pragma once
// Our own JSON text writer, for the exact documents the application writes:
// two spaces per level, ": " after names, reals in the number text form.
#include <string>

#include <nlohmann/json.hpp>

namespace ombrivo {

using ordered_json = nlohmann::ordered_json;

enum class JsonEscape {
    Utf8AsIs,      // settings file: characters outside ASCII written as themselves
    AsciiEscapes,  // pipeline files: every character outside ASCII as \uXXXX
};

// No line break after the last closing bracket.
std::string to_json_text(const ordered_json& value, JsonEscape escape);

}  // namespace ombrivo
