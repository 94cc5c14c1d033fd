#include "models/main_input.h"

#include <algorithm>
#include <cmath>

#include "base/coordinate_text.h"

#include <optional>
#include <vector>

#include "base/console.h"
#include "base/failures.h"
#include "base/text.h"
#include "base/text_format.h"
#include "base/unicode_text.h"

namespace ombrivo {

namespace {

// Every form the paste reads, the first three as they have always been listed.
const char* const EXPECTED_FORMAT =
    "\n\nExpected format:\n37.1032, -90.4558\nor\n37.1032 -90.4558\nor Google Earth KML placemark"
    "\nor 37.1032\u00b0 N, 90.4558\u00b0 W (also with minutes and seconds: 37\u00b006'11.5\"N)"
    "\nor 37,1032; -90,4558 (decimal commas)"
    "\nor a map link (Google Maps, Apple Maps, OpenStreetMap)";

// Sets *length for every character, white space or not, so that callers can step over a whole
// multi-byte character. Invalid UTF-8 never counts as white space.
bool is_space_at(std::string_view text, std::size_t i, std::size_t* length) {
    const Utf8Char ch = decode_utf8(text, i);
    *length = ch.length;
    return ch.valid && is_unicode_white_space(ch.code_point);
}

// The text between the first "<coordinates>" and "</coordinates>" that holds
// only digits, '-', '.', ',' and white space (at least one of them).
std::optional<std::string_view> kml_coordinates(std::string_view text) {
    static constexpr std::string_view open = "<coordinates>";
    static constexpr std::string_view close = "</coordinates>";
    // A block with other content does not end the search: it goes on just past that opening tag,
    // so a later block can still match.
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        std::size_t i = start;
        while (i < text.size()) {
            const char c = text[i];
            std::size_t length = 1;
            if ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ',') {
                ++i;
            } else if (is_space_at(text, i, &length)) {
                i += length;
            } else {
                break;
            }
        }
        // The scan stops at the first character it does not allow, so the block counts only if the
        // closing tag stands exactly there and something came before it.
        if (i > start && text.substr(i, close.size()) == close) return text.substr(start, i - start);
    }
    return std::nullopt;
}

// Pieces between separators: every comma splits, keeping empty pieces (",,"
// and a trailing comma).
std::vector<std::string> split_at_commas(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', from)) {
        pieces.emplace_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    // The rest after the last comma is added even when empty: "1,2," gives "1", "2" and "", and
    // text without a comma gives one piece.
    pieces.emplace_back(text.substr(from));
    return pieces;
}

// Tokens between commas and white space; empty ones are dropped.
std::vector<std::string> tokens_of(std::string_view text) {
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (text[i] == ',' || is_space_at(text, i, &length)) {
            if (!token.empty()) tokens.push_back(std::move(token));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is gathered.
            token.clear();
        } else {
            // Appends the whole character, not one byte, so that multi-byte text stays intact
            // inside a token.
            token.append(text.substr(i, length));
        }
        i += length;
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    return tokens;
}

InputMessage invalid_format(const std::string& first_line) {
    return {InputMessage::Kind::error, "Invalid format", first_line + EXPECTED_FORMAT};
}

}  // namespace

double parse_number(const std::string& text, const char* field) {
    if (const auto value = parse_real(text)) return *value;
    throw InvalidValueFailure(std::string(field) + ": \"" + text + "\" is not a number");
}

namespace {

// Why a paste was refused, for a paste into one field: only a pair with a
// value too many is told there; other text is pasted as usual.
enum class Refusal { none, not_a_pair, too_many_values };

std::variant<PastedCoordinates, InputMessage> read_paste(std::string_view clipboard_text, Refusal& refusal) {
    refusal = Refusal::not_a_pair;
    const std::string text = trim_unicode(clipboard_text);
    if (text.empty()) return InputMessage{InputMessage::Kind::information, "Empty clipboard", "Clipboard is empty."};

    // Google Earth's KML placemark: longitude first.
    if (const auto coordinates = kml_coordinates(text)) {
        const std::vector<std::string> pieces = split_at_commas(trim_unicode(*coordinates));
        if (pieces.size() >= 2) {
            try {
                const double lon = parse_number(trim_unicode(pieces[0]));
                const double lat = parse_number(trim_unicode(pieces[1]));
                return PastedCoordinates{format_number(lat), format_number(lon)};
            } catch (const InvalidValueFailure&) {
                // Not numbers after all: try the plain form on the whole text.
            }
        }
    }

    // A map link: "…/@44.050727,-123.071215,17z", "?q=", "?ll=", "#map=".
    if (auto link = parse_map_link(text)) return PastedCoordinates{std::move(link->lat), std::move(link->lon)};

    // Degree forms ("44.0507° N, 123.0712° W", "44°03'02.5"N 123°04'16.3"W"),
    // to six decimals: a tenth of a metre.
    if (const std::optional<LatLon> degrees = parse_degree_coordinates(text)) {
        return PastedCoordinates{format_number(std::round(degrees->lat * 1e6) / 1e6),
                                 format_number(std::round(degrees->lon * 1e6) / 1e6)};
    }

    // Decimal commas: "44,0507; -123,0712".
    if (auto pair = parse_decimal_comma_pair(text)) return PastedCoordinates{std::move(pair->lat), std::move(pair->lon)};

    // A plain pair: latitude first. A third number is no part of a location
    // (a height? a second place?): refused rather than dropped unseen.
    const std::vector<std::string> tokens = tokens_of(text);
    if (tokens.size() < 2) return invalid_format("Could not find two coordinate values.");
    if (!parse_real(tokens[0]) || !parse_real(tokens[1])) return invalid_format("Could not parse coordinates.");
    // Words after the pair (a place's name) are no value and stay ignored.
    const auto numbers = std::count_if(tokens.begin(), tokens.end(), [](const std::string& t) {
        return parse_real(t).has_value();
    });
    if (numbers > 2) {
        refusal = Refusal::too_many_values;
        return invalid_format("Found " + std::to_string(numbers) +
                              " values where a location has two: latitude and longitude.");
    }
    return PastedCoordinates{tokens[0], tokens[1]};
}

}  // namespace

std::variant<PastedCoordinates, InputMessage> read_pasted_coordinates(std::string_view clipboard_text) {
    Refusal ignored;
    return read_paste(clipboard_text, ignored);
}

std::optional<std::variant<PastedCoordinates, InputMessage>> read_field_paste(std::string_view clipboard_text) {
    Refusal refusal;
    auto pasted = read_paste(clipboard_text, refusal);
    if (std::holds_alternative<PastedCoordinates>(pasted) || refusal == Refusal::too_many_values) return pasted;
    return std::nullopt;
}

std::string coordinate_order_note(const std::string& lat_text, const std::string& lon_text) {
    const auto lat = parse_real(trim_unicode(lat_text));
    const auto lon = parse_real(trim_unicode(lon_text));
    // Written so that NaN never looks swapped.
    const bool lat_is_longitude = lat && std::fabs(*lat) > 90 && std::fabs(*lat) <= 180;
    const bool lon_is_latitude = lon && std::fabs(*lon) <= 90;
    return lat_is_longitude && lon_is_latitude ? "The first value is no latitude: this looks like longitude, latitude."
                                               : "";
}

std::variant<RunValues, InputMessage> check_run_input(const std::string& lat_text, const std::string& lon_text,
                                                      const std::string& size_text) {
    const std::string lat_trimmed = trim_unicode(lat_text);
    const std::string lon_trimmed = trim_unicode(lon_text);
    if (lat_trimmed.empty() || lon_trimmed.empty()) {
        return InputMessage{InputMessage::Kind::error, "Missing Coordinates",
                            "Please enter or paste your latitude and longitude coordinates.\n\n"
                            "You can use the 'Paste Coordinates' button to quickly fill both fields."};
    }
    // The values are read in the order latitude, longitude, size, and the first failure ends the
    // checks, so the message names one problem at a time.
    try {
        RunValues values;
        values.lat = parse_number(lat_trimmed, "Latitude");
        values.lon = parse_number(lon_trimmed, "Longitude");
        values.size_sqmi = parse_number(size_text, "Area size");
        // Written so that NaN fails every test.
        if (!(values.lat >= -90 && values.lat <= 90)) throw InvalidValueFailure("Latitude must be between -90 and 90");
        if (!(values.lon >= -180 && values.lon <= 180)) {
            throw InvalidValueFailure("Longitude must be between -180 and 180");
        }
        // Exact comparison works here because 0.25, 0.5 and 1.0 have exact binary forms. NaN
        // differs from all three and is rejected too.
        if (values.size_sqmi != 0.25 && values.size_sqmi != 0.5 && values.size_sqmi != 1.0) {
            throw InvalidValueFailure("Invalid area size");
        }
        return values;
    } catch (const InvalidValueFailure& e) {
        return InputMessage{InputMessage::Kind::error, "Invalid Input", "Please check your input:\n\n" + e.message()};
    }
}

std::string size_text_from_setting(const ordered_json& size_sqmi) {
    std::optional<double> size;
    if (size_sqmi.is_number()) size = size_sqmi.get<double>();
    if (size_sqmi.is_string()) size = parse_real(trim_unicode(size_sqmi.get<std::string>()));
    for (const char* offered : {"0.25", "0.5", "1.0"}) {
        if (size && *size == *parse_real(offered)) return offered;
    }
    // A size no button offers would leave the form with no size chosen.
    if (!size_sqmi.is_null()) {
        console_line("Warning: setting last_location.size_sqmi is " + setting_shown(size_sqmi) +
                     ", which is not 0.25, 0.5 or 1.0; using 0.25");
    }
    return "0.25";
}

std::string restored_size_text(const ordered_json& config) {
    const auto it = config.find("last_location");
    // A missing, non-object or empty last_location counts as no stored location.
    if (it == config.end() || !it->is_object() || it->empty()) return "0.25";
    const auto size = it->find("size_sqmi");
    return size != it->end() ? size_text_from_setting(*size) : std::string("0.25");
}

void store_location(ordered_json& config, const std::string& lat_text, const std::string& lon_text,
                    const std::string& size_text, bool smart_select) {
    // The location is built aside, and everything that can be refused is checked before the first
    // write to config. Moving a write above these checks would leave config half changed when one
    // of them throws.
    ordered_json location = ordered_json::object();
    location["lat"] = parse_number(lat_text);
    location["lon"] = parse_number(lon_text);
    location["size_sqmi"] = parse_number(size_text);
    const auto prefs = config.find("preferences");
    if (prefs != config.end() && !prefs->is_object()) {
        throw InvalidValueFailure("the preferences setting is not an object");
    }
    config["last_location"] = std::move(location);
    // Looks the key up again instead of using prefs, since inserting last_location can invalidate
    // that iterator. A missing preferences object is created here, and other keys in an existing
    // one are kept.
    config["preferences"]["smart_select"] = smart_select;
}

}  // namespace ombrivo
