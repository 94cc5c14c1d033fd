#pragma once
// Plain-text helpers that never depend on the process locale (the GUI toolkit
// sets one): ASCII white space and letter case, UTF-8 sequences, and reading
// numbers that were typed or stored as text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ombrivo {

// Space, tab, line feed, carriage return, form feed, vertical tab.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text without ASCII white space at either end.
std::string trim(std::string_view text);

// The text with A-Z turned into a-z; every other byte stays as it is.
std::string ascii_lower(std::string text);

// Text as the content of an XML element: &, < and > written as entities,
// everything else (UTF-8 included) as it is.
std::string xml_text(const std::string& text);

// One UTF-8 sequence read at a byte offset.
struct Utf8Char {
    char32_t code_point;  // U+FFFD when not valid
    std::size_t length;   // bytes read: the sequence, or the invalid part one U+FFFD stands for
    bool valid;
};

// Decodes the sequence starting at text[i] (i < text.size()). Overlong forms,
// surrogates and code points beyond U+10FFFF are invalid; an invalid sequence
// is replaced by one U+FFFD per maximal invalid part, as Unicode recommends.
inline Utf8Char decode_utf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= text.size()) break;
        const unsigned char t = byte(i + k);
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
        cp = (cp << 6) | (t & 0x3F);
    }
    if (k == need + 1) return {cp, need + 1, true};
    return {0xFFFD, k, false};
}

// A real number as Python's float() reads it, in the "C" locale whatever the
// process locale: white space around, an optional sign, decimal or exponent
// digits, or inf, infinity, nan. Text that is not one number gives nothing.
// A value beyond a double reads as infinity or zero and, when asked, sets
// *out_of_range.
std::optional<double> parse_real(std::string_view text, bool* out_of_range = nullptr);

// A real number as a form field takes it: as parse_real, but written in
// decimal or exponent digits only ("12", "-0.5", ".5", "1e3"); inf, infinity
// and nan give nothing.
std::optional<double> parse_decimal_real(std::string_view text, bool* out_of_range = nullptr);

// What a whole number beyond long long becomes.
enum class WholeOverflow { reject, saturate };

// A whole number: white space around, an optional sign, then decimal digits
// only. Nothing for any other text, and for a number beyond long long unless
// it is asked to saturate.
std::optional<long long> parse_whole(std::string_view text, WholeOverflow overflow = WholeOverflow::reject);

}  // namespace ombrivo
