/*
 * Turns numbers into text in two base forms, shortest round-trip digits and fixed point, and makes
 * the grouped forms by putting commas into that finished text. Rounding is therefore settled
 * before grouping starts, and grouping works on characters alone. No state is kept between calls.
 */
#include "base/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace ombrivo {

std::string format_number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits in scientific layout: "d.ddde[+-]XX".
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double:
    // 1234.5 becomes "1.2345e+03", which splits into the digits 12345 and the exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exponent = std::atoi(sci.c_str() + epos + 1);

    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out;
    // Exponents from -4 to 15 are written out in full: 0.0001 stays positional, while 0.00001
    // becomes "1e-05".
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += ebuf;
    } else if (exponent < 0) {
        // For 0.00025 the digits are 25 and the exponent is -4, so three zeros go between the
        // point and the digits.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto int_len = static_cast<size_t>(exponent + 1);
        // Digits that end before the point are padded: 1200 has digits 12 and exponent 3, so two
        // zeros follow, then ".0".
        if (digits.size() <= int_len) {
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return negative ? "-" + out : out;
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return std::to_string(value);
    return std::string(buf, res.ptr);
}

namespace {

// `text`, a number in one of the forms above, with commas in the digits of
// its whole part; the exponent form, nan and inf are left as they are.
std::string group_thousands(const std::string& text) {
    // The letter n is in both nan and inf, so one search finds them along with the exponent form.
    if (text.find_first_of("eEn") != std::string::npos) return text;
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t point = std::min(text.find('.'), text.size());
    std::string out = text.substr(0, sign);
    for (size_t i = sign; i < point; ++i) {
        out += text[i];
        const size_t left = point - 1 - i;
        // `left` counts the whole digits still to come: in 1234567 it is 6 after the 1 and 3 after
        // the 4, and a comma follows each.
        if (left > 0 && left % 3 == 0) out += ',';
    }
    return out + text.substr(point);
}

}  // namespace

std::string format_thousands(std::int64_t value) { return group_thousands(std::to_string(value)); }

std::string format_thousands_fixed(double value, int decimals) {
    return group_thousands(format_fixed(value, decimals));
}

std::string format_thousands_number(double value) { return group_thousands(format_number(value)); }

}  // namespace ombrivo
