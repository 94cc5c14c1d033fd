/*
 * Writes a JSON tree as indented text and reads yes/no settings from such trees. to_json_text
 * makes one Writer, whose write_value calls itself for each child and appends to a single string.
 * On the way down the Writer keeps the JSON pointer of the current place, which write_real needs
 * to find a number's original text. The settings functions stand apart from the Writer and end in
 * settings_flag, which warns on the console when a value is unclear.
 */
#include "base/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/console.h"
#include "base/failures.h"
#include "base/text.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
    char buf[16];  // "\\uXXXX" and room for the compiler's worst case
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

void write_string(std::string& out, const std::string& s, JsonEscape escape) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Each `continue` here goes on with the while loop, not the switch, so only bytes without
        // a short escape reach the range tests below.
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        if (c < 0x20) {
            append_u_escape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Invalid bytes become U+FFFD, one for each maximal invalid part.
            const Utf8Char ch = decode_utf8(s, i);
            if (escape == JsonEscape::Utf8AsIs) {
                if (ch.valid) out.append(s, i, ch.length);
                else out += "\xEF\xBF\xBD";
            } else if (ch.code_point >= 0x10000) {
                const unsigned v = ch.code_point - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, ch.code_point);
            }
            // The length is at least 1 even for invalid bytes, so the loop always moves on.
            i += ch.length;
        }
    }
    out += '"';
}

// "/" and "~" inside one part of a JSON pointer, as RFC 6901 escapes them.
void append_pointer_part(std::string& pointer, std::string_view part) {
    // Escaping keeps a name with a slash apart from two nested names: "a/b" adds "/a~1b".
    pointer += '/';
    for (char c : part) {
        if (c == '~') pointer += "~0";
        else if (c == '/') pointer += "~1";
        else pointer += c;
    }
}

struct Writer {
    std::string out;
    JsonEscape escape;
    const JsonLiterals* literals;  // null or empty: no place is tracked
    std::string pointer;           // place of the value being written

    bool tracking() const { return literals && !literals->empty(); }

    void write_real(double d) {
        if (tracking()) {
            // A literal 1e999 reads as infinity; if the tree still holds infinity at this place,
            // 1e999 is written again instead of Infinity. If the value there is now 5, the texts
            // no longer agree and 5.0 is written.
            if (auto it = literals->find(pointer); it != literals->end()) {
                // The text reads as exactly this value: the record did not change it.
                if (const auto kept = parse_real(it->second); kept && *kept == d) {
                    out += it->second;
                    return;
                }
            }
        }
        // JSON has no literal for these; write what Python's json module writes.
        if (std::isnan(d)) out += "NaN";
        else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
        else out += format_number(d);
    }

    // `depth` is the number of arrays and objects around `v`.
    void write_value(const ordered_json& v, int depth) {
        // The outermost value has depth 0, so 512 nested containers pass and the 513th throws.
        // Plain values inside the deepest one are still written.
        if ((v.is_array() || v.is_object()) && depth >= JSON_MAX_DEPTH) {
            throw InvalidValueFailure("JSON value nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
        }
        const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
        const std::string closing(static_cast<size_t>(depth) * 2, ' ');
        // Each child adds its part to the shared pointer, and resizing to this length takes it off
        // again. Without that, the next sibling would be looked up below the previous one.
        const size_t place = pointer.size();
        switch (v.type()) {
            case ordered_json::value_t::null: out += "null"; break;
            case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
            // Signed and unsigned integers are read as their own types, so that no 64-bit value
            // passes through a double and loses digits.
            case ordered_json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
            case ordered_json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
            case ordered_json::value_t::number_float: write_real(v.get<double>()); break;
            case ordered_json::value_t::string: write_string(out, v.get_ref<const std::string&>(), escape); break;
            case ordered_json::value_t::array: {
                if (v.empty()) { out += "[]"; break; }
                out += "[\n";
                size_t index = 0;
                for (const auto& item : v) {
                    if (index > 0) out += ",\n";
                    out += indent;
                    if (tracking()) append_pointer_part(pointer, std::to_string(index));
                    write_value(item, depth + 1);
                    pointer.resize(place);
                    ++index;
                }
                out += "\n" + closing + "]";
                break;
            }
            case ordered_json::value_t::object: {
                if (v.empty()) { out += "{}"; break; }
                out += "{\n";
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!first) out += ",\n";
                    first = false;
                    out += indent;
                    write_string(out, it.key(), escape);
                    out += ": ";
                    if (tracking()) append_pointer_part(pointer, it.key());
                    write_value(it.value(), depth + 1);
                    pointer.resize(place);
                }
                out += "\n" + closing + "}";
                break;
            }
            // JSON text has no form for these two kinds, and null keeps the document readable.
            case ordered_json::value_t::binary:
            case ordered_json::value_t::discarded: out += "null"; break;
        }
    }
};

}  // namespace

std::string to_json_text(const ordered_json& value, JsonEscape escape, const JsonLiterals* literals) {
    Writer writer{{}, escape, literals, {}};
    writer.write_value(value, 0);
    return std::move(writer.out);
}

bool settings_flag(const ordered_json* value, const std::string& key, bool fallback) {
    // An absent setting is false even when `fallback` is true; `fallback` serves only values that
    // are present but unclear.
    if (!value) return false;
    const ordered_json& v = *value;
    switch (v.type()) {
        case ordered_json::value_t::boolean: return v.get<bool>();
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
        case ordered_json::value_t::number_float: {
            // Integers and reals share one test, so 1 and 1.0 are both true, while 2 goes on to
            // the warning.
            const double d = v.get<double>();
            if (d == 1.0) return true;
            if (d == 0.0) return false;
            break;
        }
        case ordered_json::value_t::string: {
            const std::string text = ascii_lower(v.get<std::string>());
            if (text == "true" || text == "1" || text == "yes") return true;
            if (text == "false" || text == "0" || text == "no" || text.empty()) return false;
            break;
        }
        default: break;
    }
    console_line("Warning: setting " + key + " is " + setting_shown(v) + ", which is neither true nor false; using " +
                 (fallback ? "true" : "false"));
    return fallback;
}

std::string setting_shown(const ordered_json& value) {
    // Beyond a few characters a hand-edited value is not worth quoting whole.
    std::string shown = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    // Keeping 37 and adding three dots gives exactly 40.
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return shown;
}

bool settings_flag_member(const ordered_json& object, const std::string& member, const std::string& key,
                          bool fallback) {
    // Calling find is meaningful only on an object, so another kind of value counts as an absent
    // flag, without a warning.
    if (!object.is_object()) return false;
    const auto it = object.find(member);
    return settings_flag(it == object.end() ? nullptr : &*it, key, fallback);
}

}  // namespace ombrivo
