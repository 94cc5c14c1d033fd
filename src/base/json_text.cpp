#include "base/json_text.h"

#include <cmath>
#include <cstdio>

#include "base/text_format.h"

namespace ombrivo {
namespace {

// Decodes one UTF-8 sequence starting at s[i]; advances i. Invalid bytes give U+FFFD.
unsigned decode_utf8(const std::string& s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    unsigned cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b >> 6) != 0x2) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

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
        } else if (escape == JsonEscape::Utf8AsIs) {
            const size_t start = i;
            const unsigned cp = decode_utf8(s, i);
            if (cp == 0xFFFD && i - start == 1) {  // invalid byte
                out += "\xEF\xBF\xBD";
            } else {
                out.append(s, start, i - start);
            }
        } else {
            const unsigned cp = decode_utf8(s, i);
            if (cp >= 0x10000) {
                const unsigned v = cp - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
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
