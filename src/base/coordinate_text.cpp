#include "base/coordinate_text.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "base/text.h"
#include "base/unicode_text.h"

namespace ombrivo {

namespace {

// The marks, as UTF-8 text; the ASCII ones first.
constexpr std::string_view DEGREE_MARKS[] = {"\xC2\xB0" /* ° */, "\xC2\xBA" /* º */, "\xCB\x9A" /* ˚ */};
constexpr std::string_view SECOND_MARKS[] = {"\"", "''", "\xE2\x80\xB3" /* ″ */, "\xE2\x80\x9D" /* ” */};
constexpr std::string_view MINUTE_MARKS[] = {"'", "\xE2\x80\xB2" /* ′ */, "\xE2\x80\x99" /* ’ */};
constexpr std::string_view NO_BREAK_SPACE = "\xC2\xA0";

// none means the coordinate carried no letter, so its place in the pair decides.
enum class Axis { none, latitude, longitude };

struct Coordinate {
    double value = 0;  // signed degrees
    Axis axis = Axis::none;
};

// A cursor over text it does not own. The take_ methods move it only when they succeed, so a
// caller can try one form after another.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }

    // Skips white space (ASCII and no-break) and, when asked, commas.
    void skip_separators(bool commas) {
        for (;;) {
            if (at_end()) return;
            if (is_ascii_space(text_[pos_]) || (commas && text_[pos_] == ',')) {
                ++pos_;
            } else if (text_.substr(pos_).substr(0, NO_BREAK_SPACE.size()) == NO_BREAK_SPACE) {
                pos_ += NO_BREAK_SPACE.size();
            } else {
                return;
            }
        }
    }

    // One of the marks at the reading position, taken when present. Longer
    // marks are tried before their prefixes ('' before ').
    template <std::size_t N>
    bool take_mark(const std::string_view (&marks)[N]) {
        for (std::string_view mark : marks) {
            // pos_ never passes the end, so substr cannot throw here; at the end it is empty and
            // no mark matches.
            if (text_.substr(pos_).substr(0, mark.size()) == mark) {
                pos_ += mark.size();
                return true;
            }
        }
        return false;
    }

    // A hemisphere letter that is not the start of a longer word.
    std::optional<char> take_hemisphere() {
        if (at_end()) return std::nullopt;
        const char c = static_cast<char>(text_[pos_] & ~0x20);  // upper case for letters
        if (c != 'N' && c != 'S' && c != 'E' && c != 'W') return std::nullopt;
        if (pos_ + 1 < text_.size()) {
            const char next = text_[pos_ + 1];
            if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) return std::nullopt;
        }
        ++pos_;
        return c;
    }

    // An optional sign, digits and an optional fraction; no exponent.
    std::optional<double> take_number(bool signed_ok, bool* whole) {
        const std::size_t start = pos_;
        if (signed_ok && !at_end() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
        std::size_t digits = 0;
        bool point = false;
        while (!at_end()) {
            const char c = text_[pos_];
            if (c >= '0' && c <= '9') {
                ++digits;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
            ++pos_;
        }
        // A lone sign or point is no number; the cursor goes back to before it.
        if (digits == 0) {
            pos_ = start;
            return std::nullopt;
        }
        if (whole) *whole = !point;
        return parse_real(text_.substr(start, pos_ - start));
    }

    std::size_t pos() const { return pos_; }
    void rewind(std::size_t pos) { pos_ = pos; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Relies on take_hemisphere's four letters: whatever is not N or S counts as longitude.
Axis axis_of(char hemisphere) { return hemisphere == 'N' || hemisphere == 'S' ? Axis::latitude : Axis::longitude; }

// One coordinate: [letter] [sign] degrees [°] [minutes ′ [seconds ″]] [letter].
std::optional<Coordinate> read_coordinate(Reader& in) {
    std::optional<char> hemisphere = in.take_hemisphere();
    if (hemisphere) in.skip_separators(false);
    bool whole_degrees = false;
    // After a leading letter no sign is accepted, so "S -44" ends here with nothing.
    const std::optional<double> degrees = in.take_number(!hemisphere, &whole_degrees);
    if (!degrees) return std::nullopt;
    in.skip_separators(false);
    const bool degree_mark = in.take_mark(DEGREE_MARKS);
    double value = std::fabs(*degrees);
    // signbit catches minus zero, which is not below 0: "-0°30'" must come out as -0.5.
    bool negative = *degrees < 0 || std::signbit(*degrees);
    if (degree_mark) {
        // Minutes, then seconds, each with its mark; a number without its
        // mark belongs to the next coordinate.
        const std::size_t before_minutes = in.pos();
        in.skip_separators(false);
        bool whole_minutes = false;
        const std::optional<double> minutes = in.take_number(false, &whole_minutes);
        if (minutes && (in.skip_separators(false), in.take_mark(MINUTE_MARKS))) {
            // Only the last part may have a fraction: "44.5°30'" is refused.
            if (!whole_degrees || *minutes >= 60) return std::nullopt;
            // 44°03'02.5" gives 44 + 3/60 + 2.5/3600, about 44.0507.
            value += *minutes / 60;
            const std::size_t before_seconds = in.pos();
            in.skip_separators(false);
            const std::optional<double> seconds = in.take_number(false, nullptr);
            if (seconds && (in.skip_separators(false), in.take_mark(SECOND_MARKS))) {
                if (!whole_minutes || *seconds >= 60) return std::nullopt;
                value += *seconds / 3600;
            } else {
                in.rewind(before_seconds);
            }
        } else {
            // In "44.05° 123.07°" the 123.07 was tried as minutes but has no minute mark, so it is
            // given back for the second coordinate.
            in.rewind(before_minutes);
        }
    }
    // A trailing letter is sought only when none led, so in "N 44 W 123" the W is left for the
    // second coordinate.
    if (!hemisphere) {
        const std::size_t before_letter = in.pos();
        in.skip_separators(false);
        hemisphere = in.take_hemisphere();
        if (!hemisphere) in.rewind(before_letter);
        // A letter after a signed number is a contradiction.
        if (hemisphere && negative) return std::nullopt;
    }
    // A bare number such as "44.05" is not a degree form.
    if (!hemisphere && !degree_mark) return std::nullopt;
    Coordinate c;
    if (hemisphere) {
        c.axis = axis_of(*hemisphere);
        negative = *hemisphere == 'S' || *hemisphere == 'W';
    }
    c.value = negative ? -value : value;
    return c;
}

// The end of a plain decimal number starting at `i` (sign, digits and
// points); `i` itself when there is none.
std::size_t number_end(std::string_view text, std::size_t i) {
    std::size_t end = i;
    if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    return end;
}

// The text from `i` starts with `word`, in any case.
bool starts_with_at(std::string_view text, std::size_t i, std::string_view word) {
    if (text.size() - std::min(i, text.size()) < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char a = text[i + k], b = word[k];
        if (a != b && !(a >= 'A' && a <= 'Z' && a + 32 == b)) return false;
    }
    return true;
}

// Two numbers at `i`, the first ended by one of `separators` (each tried in
// turn), optional spaces ("+", "%20", " ") before the second.
std::optional<LatLonText> pair_at(std::string_view text, std::size_t i,
                                  std::initializer_list<std::string_view> separators) {
    const std::size_t lat_end = number_end(text, i);
    if (lat_end == i) return std::nullopt;
    for (std::string_view separator : separators) {
        if (!starts_with_at(text, lat_end, separator)) continue;
        std::size_t lon_start = lat_end + separator.size();
        for (;;) {
            if (starts_with_at(text, lon_start, "%20")) lon_start += 3;
            else if (lon_start < text.size() && (text[lon_start] == '+' || text[lon_start] == ' ')) ++lon_start;
            else break;
        }
        // "+" before a number is a space in a query, never its sign.
        const std::size_t lon_end = number_end(text, lon_start);
        const std::string_view lat = text.substr(i, lat_end - i);
        const std::string_view lon = text.substr(lon_start, lon_end - lon_start);
        if (parse_real(lat) && parse_real(lon)) return LatLonText{std::string(lat), std::string(lon)};
    }
    return std::nullopt;
}

// A decimal number written with a comma or a point ("44,0507", "-123.07",
// "44"), the whole of `part`; with a point in place of the comma.
std::optional<std::string> decimal_with_comma(std::string_view part, bool comma_required) {
    std::string number;
    std::size_t i = 0;
    if (i < part.size() && (part[i] == '-' || part[i] == '+')) number += part[i++];
    bool mark = false, comma = false;
    std::size_t digits_before = 0, digits_after = 0;
    for (; i < part.size(); ++i) {
        const char c = part[i];
        if (c >= '0' && c <= '9') {
            number += c;
            ++(mark ? digits_after : digits_before);
        } else if ((c == ',' || (c == '.' && !comma_required)) && !mark) {
            mark = true;
            comma = c == ',';
            number += '.';
        } else {
            return std::nullopt;
        }
    }
    if (digits_before == 0 || (mark && digits_after == 0) || (comma_required && !comma)) return std::nullopt;
    return number;
}

}  // namespace

std::optional<LatLonText> parse_map_link(std::string_view text) {
    // Google's "@lat,lon" first: a place's link holds its view there.
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        if (auto pair = pair_at(text, at + 1, {","})) return pair;
    }
    // A query's place: "?q=lat,lon", "&query=lat,lon", "?ll=lat,lon".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '?' && text[i] != '&') continue;
        for (std::string_view key : {"q=", "query=", "ll="}) {
            if (!starts_with_at(text, i + 1, key)) continue;
            if (auto pair = pair_at(text, i + 1 + key.size(), {",", "%2c"})) return pair;
        }
    }
    // OpenStreetMap: "#map=zoom/lat/lon".
    for (std::size_t at = text.find("#map="); at != std::string_view::npos; at = text.find("#map=", at + 1)) {
        const std::size_t zoom_end = number_end(text, at + 5);
        if (zoom_end == at + 5 || zoom_end >= text.size() || text[zoom_end] != '/') continue;
        if (auto pair = pair_at(text, zoom_end + 1, {"/"})) return pair;
    }
    return std::nullopt;
}

std::optional<LatLonText> parse_decimal_comma_pair(std::string_view text) {
    const std::string whole = trim_unicode(text);
    const std::size_t semicolon = whole.find(';');
    std::optional<std::string> lat, lon;
    if (semicolon != std::string::npos) {
        if (whole.find(';', semicolon + 1) != std::string::npos) return std::nullopt;
        lat = decimal_with_comma(trim_unicode(std::string_view(whole).substr(0, semicolon)), false);
        lon = decimal_with_comma(trim_unicode(std::string_view(whole).substr(semicolon + 1)), false);
    } else {
        // Two words parted by white space, each with its decimal comma.
        std::size_t gap = 0;
        while (gap < whole.size() && !is_ascii_space(whole[gap])) ++gap;
        std::size_t second = gap;
        while (second < whole.size() && is_ascii_space(whole[second])) ++second;
        if (gap == whole.size()) return std::nullopt;
        lat = decimal_with_comma(std::string_view(whole).substr(0, gap), true);
        lon = decimal_with_comma(std::string_view(whole).substr(second), true);
    }
    if (!lat || !lon) return std::nullopt;
    return LatLonText{*lat, *lon};
}

std::optional<LatLon> parse_degree_coordinates(std::string_view text) {
    Reader in(text);
    in.skip_separators(true);
    const std::optional<Coordinate> first = read_coordinate(in);
    if (!first) return std::nullopt;
    const std::size_t after_first = in.pos();
    in.skip_separators(true);
    // Two numbers need something between them ("44°N123°W" has its letter).
    if (in.pos() == after_first && first->axis == Axis::none) return std::nullopt;
    const std::optional<Coordinate> second = read_coordinate(in);
    if (!second) return std::nullopt;
    in.skip_separators(true);
    if (!in.at_end()) return std::nullopt;

    LatLon result{};
    // One letter is enough to settle the order: in "W 123.07, 44.05°" the second value becomes the
    // latitude.
    const bool swapped = first->axis == Axis::longitude || second->axis == Axis::latitude;
    if (first->axis != Axis::none && first->axis == second->axis) return std::nullopt;
    result.lat = swapped ? second->value : first->value;
    result.lon = swapped ? first->value : second->value;
    // Written as a negated <= so that a NaN is refused too.
    if (!(std::fabs(result.lat) <= 90) || !(std::fabs(result.lon) <= 180)) return std::nullopt;
    return result;
}

}  // namespace ombrivo
