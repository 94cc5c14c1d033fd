/*
 * Turns a written pair of degree coordinates into signed latitude and longitude. One cursor moves
 * through the text: a coordinate is read, then separators, then the second coordinate, and nothing
 * may be left over. What belongs to a coordinate is settled by trying the next number or letter
 * and moving the cursor back when its mark is absent. Sign, minutes and seconds are folded into
 * each value as it is read; order and range are checked when both are known.
 */
#include "base/coordinate_text.h"

#include <cmath>
#include <string>

#include "base/text.h"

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

}  // namespace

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
