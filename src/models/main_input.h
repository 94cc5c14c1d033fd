#pragma once
// The main window's input without the window: what Paste Coordinates makes of
// the clipboard's text, the checks Generate makes, the values a run starts
// with, and the location the settings keep. The window shows the texts and
// messages; the rules are here.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_text.h"
#include "models/input_message.h"

namespace ombrivo {

// The texts Paste Coordinates puts into the two fields.
struct PastedCoordinates {
    std::string lat;
    std::string lon;
};

// Reads a number the way the form accepts one: decimal text with optional
// surrounding white space, sign and exponent, or "nan"/"inf"/"infinity" in
// any case. Anything else fails (InvalidValueFailure) with a sentence that
// names the field and the text: 'Latitude: "abc" is not a number'.
double parse_number(const std::string& text, const char* field = "Value");

// The clipboard's text read as a location: a Google Earth KML placemark
// (longitude first), a map link (Google, Apple Maps, OpenStreetMap; both
// numbers as written), a pair in degree forms (base/coordinate_text, filled
// in to six decimals), a pair with decimal commas ("44,0507; -123,0712"),
// or a plain pair, latitude first, separated by commas and/or white space
// (any Unicode space). Empty text, text without two numbers, or three
// numbers or more (none is dropped unseen) give the message to show
// instead; it lists every form that is read.
std::variant<PastedCoordinates, InputMessage> read_pasted_coordinates(std::string_view clipboard_text);

// A paste into the latitude or longitude field: the two field texts when the
// clipboard holds a location (as above), the message when it holds numbers
// enough for a location and more; nothing for any other text, which the
// field pastes as usual (a single number, a word).
std::optional<std::variant<PastedCoordinates, InputMessage>> read_field_paste(std::string_view clipboard_text);

// What the coordinate fields say of a pair entered the wrong way round: a
// first value that can only be a longitude (beyond ±90, within ±180) with a
// second that can be a latitude. Empty otherwise.
std::string coordinate_order_note(const std::string& lat_text, const std::string& lon_text);

// The values a run starts with.
struct RunValues {
    double lat = 0;
    double lon = 0;
    double size_sqmi = 0;
};

// Generate's checks of the two field texts and the chosen area size: both
// fields filled, numbers, latitude in -90..90, longitude in -180..180, one of
// the three sizes. The message to show when they fail.
std::variant<RunValues, InputMessage> check_run_input(const std::string& lat_text, const std::string& lon_text,
                                                      const std::string& size_text);

// The area-size choice a stored `size_sqmi` restores: "0.25", "0.5" or "1.0"
// for a number, or a number's text, of that value; for anything else "0.25"
// (with a warning on the console unless the value is null).
std::string size_text_from_setting(const ordered_json& size_sqmi);

// The area-size text the settings restore ("0.25" without a stored location).
std::string restored_size_text(const ordered_json& config);

// Stores the location in `config` ("last_location" with lat, lon and
// size_sqmi as numbers, and the smart-selection preference). Throws
// InvalidValueFailure when a text is not a number or the preferences setting
// is not an object; `config` is then unchanged.
void store_location(ordered_json& config, const std::string& lat_text, const std::string& lon_text,
                    const std::string& size_text, bool smart_select);

}  // namespace ombrivo
