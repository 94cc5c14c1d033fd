#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace ombrivo {

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_ascii_space(text[b])) ++b;
    while (e > b && is_ascii_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

namespace {

// Splits an optional leading sign off `digits`; true when it was a minus.
bool take_sign(std::string_view& digits) {
    if (digits.empty() || (digits.front() != '+' && digits.front() != '-')) return false;
    const bool negative = digits.front() == '-';
    digits.remove_prefix(1);
    return negative;
}

// For a well-formed decimal number that a double cannot hold: true when it is
// too large (it reads as infinity), false when too small (it reads as zero).
// The power of ten of its first significant digit tells, as such numbers lie
// hundreds of powers away from 1.
bool beyond_largest(std::string_view digits) {
    const size_t exponent_at = digits.find_first_of("eE");
    const std::string_view mantissa = digits.substr(0, exponent_at);
    long long power = 0;
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return false;
    if (first < point) {
        power = static_cast<long long>(point - first) - 1;
    } else {
        power = -static_cast<long long>(first - point);
    }
    if (exponent_at != std::string_view::npos) {
        // Clamped well inside long long, so that the sum cannot overflow.
        constexpr long long CLAMP = 1'000'000'000'000LL;
        const long long e = parse_whole(digits.substr(exponent_at + 1), WholeOverflow::saturate).value_or(0);
        power += std::clamp(e, -CLAMP, CLAMP);
    }
    return power >= 0;
}

}  // namespace

std::optional<double> parse_real(std::string_view text, bool* out_of_range) {
    if (out_of_range) *out_of_range = false;
    const std::string body = trim(text);
    std::string_view digits = body;
    const bool negative = take_sign(digits);
    // from_chars reads the plain decimal and exponent forms and inf/nan, the
    // same whatever the locale; a second sign or hexadecimal text is left unread.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    double value = 0.0;
    const char* const end = digits.data() + digits.size();
    const auto [stop, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
    if (stop != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Well-formed but beyond a double: infinity or zero, as a float parser gives.
        value = beyond_largest(digits) ? std::numeric_limits<double>::infinity() : 0.0;
        if (out_of_range) *out_of_range = true;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> parse_decimal_real(std::string_view text, bool* out_of_range) {
    const auto value = parse_real(text, out_of_range);
    // The grammar is parse_real's; what is left to refuse are the words,
    // and none of their letters but "e" belongs to a number in digits.
    const bool digits_only = trim(text).find_first_not_of("0123456789.eE+-") == std::string::npos;
    if (!digits_only) {
        if (out_of_range) *out_of_range = false;
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parse_whole(std::string_view text, WholeOverflow overflow) {
    const std::string body = trim(text);
    std::string_view digits = body;
    const bool negative = take_sign(digits);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    constexpr unsigned long long LIMIT = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    unsigned long long magnitude = 0;
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const bool too_large = ec == std::errc::result_out_of_range || magnitude > LIMIT + (negative ? 1 : 0);
    if (too_large) {
        if (overflow == WholeOverflow::reject) return std::nullopt;
        return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    }
    if (ec != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        return magnitude == LIMIT + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    }
    return static_cast<long long>(magnitude);
}

std::string xml_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace ombrivo
