#include "base/json_text.h"

#include <cmath>
#include <cstdio>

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
            i += ch.length;
        }
    }
    out += '"';
}

void write_value(std::string& out, const ordered_json& v, JsonEscape escape, int depth) {
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (v.type()) {
        case ordered_json::value_t::null: out += "null"; break;
        case ordered_json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case ordered_json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case ordered_json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case ordered_json::value_t::number_float: {
            const double d = v.get<double>();
            // JSON has no literal for these; write what Python's json module writes.
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += format_number(d);
            break;
        }
        case ordered_json::value_t::string: write_string(out, v.get_ref<const std::string&>(), escape); break;
        case ordered_json::value_t::array: {
            if (v.empty()) { out += "[]"; break; }
            out += "[\n";
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ",\n";
                first = false;
                out += indent;
                write_value(out, item, escape, depth + 1);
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
                write_value(out, it.value(), escape, depth + 1);
            }
            out += "\n" + closing + "}";
            break;
        }
        case ordered_json::value_t::binary:
        case ordered_json::value_t::discarded: out += "null"; break;
    }
}

}  // namespace

std::string to_json_text(const ordered_json& value, JsonEscape escape) {
    std::string out;
    write_value(out, value, escape, 0);
    return out;
}

}  // namespace ombrivo
