// The state and rules of the windows without the windows: the main window's
// paste, checks and stored location; the viewer's style choice and the files
// it predicts and lists; whether the viewer's run is kept.
#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/failures.h"
#include "base/text.h"
#include "base/unicode_text.h"
#include "lidar_core/hillshade_engine.h"
#include "models/elapsed_clock.h"
#include "models/export_choice.h"
#include "models/kept_runs.h"
#include "models/main_input.h"
#include "models/style_choice.h"
#include "test_support.h"

namespace ombrivo {
namespace {

namespace fs = std::filesystem;
namespace t = ombrivo::testing;

// Closes each "Invalid format" message expected below; the leading blank line separates it from
// the sentence before it. The paste test compares whole texts, so a change to the wording the user
// sees has to be made here too. The degree signs only match if narrow literals are compiled as
// UTF-8.
const std::string EXPECTED_FORMAT =
    "\n\nExpected format:\n37.1032, -90.4558\nor\n37.1032 -90.4558\nor Google Earth KML placemark"
    "\nor 37.1032\u00b0 N, 90.4558\u00b0 W (also with minutes and seconds: 37\u00b006'11.5\"N)"
    "\nor 37,1032; -90,4558 (decimal commas)"
    "\nor a map link (Google Maps, Apple Maps, OpenStreetMap)";

// ---- paste ----

struct PasteCase {
    const char* name;
    // Raw bytes, not checked text: one case holds a byte that is not valid UTF-8.
    std::string clipboard;
    std::string lat, lon;  // the field texts; empty when a message is shown
    // Also selects the branch of the loop: empty expects PastedCoordinates, anything else expects
    // an InputMessage.
    std::string title;     // the message's title; empty when the fields are filled
    std::string text;
};

// The paste hands back texts for the two entry fields, not numbers, so "+37.10320" keeps its sign
// and trailing zero. KML is the exception in two ways: its order is longitude first, and "-90,37"
// comes back as "37.0" and "-90.0". Ranges are not judged at this stage: "95 10" fills the fields,
// and check_run_input is what refuses a latitude of 95.
TEST(PasteCoordinates, FillsBothFieldsOrExplains) {
    // Three refusals that must stay distinct. A lone "37.1032" gets find2 because a value is
    // lacking, "north 37 west 90" gets parse because words stand among the numbers, and a plain
    // third number gets three. With decimal commas a third value gets parse instead.
    const std::string find2 = "Could not find two coordinate values." + EXPECTED_FORMAT;
    const std::string parse = "Could not parse coordinates." + EXPECTED_FORMAT;
    const std::string three = "Found 3 values where a location has two: latitude and longitude." + EXPECTED_FORMAT;
    const PasteCase cases[] = {
        {"comma space", "37.1032, -90.4558", "37.1032", "-90.4558", "", ""},
        {"comma", "37.1032,-90.4558", "37.1032", "-90.4558", "", ""},
        {"spaces", "  37.1032   -90.4558\n", "37.1032", "-90.4558", "", ""},
        {"no-break spaces", "\u00a037.1032,\u00a0-90.4558\u2003", "37.1032", "-90.4558", "", ""},
        {"third number refused", "44.05, -123.07, 5", "", "", "Invalid format", three},
        {"third number after spaces refused", "37.1032 -90.4558 250", "", "", "Invalid format", three},
        {"a name after the pair", "37.1032, -90.4558 Eugene", "37.1032", "-90.4558", "", ""},
        {"written as typed", "+37.10320 -9.04558e1", "+37.10320", "-9.04558e1", "", ""},
        {"out of range kept", "95 10", "95", "10", "", ""},
        {"kml with height", "<Placemark><Point><coordinates>-90.4558,37.1032,0</coordinates></Point></Placemark>",
         "37.1032", "-90.4558", "", ""},
        {"kml whole numbers", "<coordinates>\n  -90,37,0\n</coordinates>", "37.0", "-90.0", "", ""},
        {"kml with no-break spaces", "<coordinates>\u00a0-90,37\u00a0</coordinates>", "37.0", "-90.0", "", ""},
        {"kml second block", "<coordinates>x</coordinates><coordinates>-90,37</coordinates>", "37.0", "-90.0", "",
         ""},
        {"kml exponent", "<coordinates>-9.04558e1,37.1032,0</coordinates>", "", "", "Invalid format", parse},
        {"kml one value", "<coordinates>-90.4558</coordinates>", "", "", "Invalid format", find2},
        {"kml empty piece", "<coordinates>,37</coordinates>", "", "", "Invalid format", parse},
        {"kml two values as plain", "<coordinates>-90.4558</coordinates> 5", "", "", "Invalid format", parse},
        {"one number", "37.1032", "", "", "Invalid format", find2},
        {"letters", "north 37 west 90", "", "", "Invalid format", parse},
        {"commas only", " , , ", "", "", "Invalid format", find2},
        {"white space only", " \n\t\u00a0", "", "", "Empty clipboard", "Clipboard is empty."},
        {"nothing", "", "", "", "Empty clipboard", "Clipboard is empty."},
        {"broken UTF-8 between numbers", "37\xff-90", "", "", "Invalid format", find2},
        {"map link", "https://www.google.com/maps/@44.050727,-123.071215,17z", "44.050727", "-123.071215", "", ""},
        {"map link to a place", "https://www.google.com/maps/place/Eugene/@44.0507,-123.0712,15z/data=!3m1", "44.0507",
         "-123.0712", "", ""},
        {"map link without a pair", "https://www.google.com/maps/@44.05z", "", "", "Invalid format", find2},
        {"OpenStreetMap link", "https://www.openstreetmap.org/#map=17/44.0507/-123.0712", "44.0507", "-123.0712", "",
         ""},
        {"OpenStreetMap link with a marker", "https://www.openstreetmap.org/?mlat=1&mlon=2#map=15/44.05/-123.07&layers=C",
         "44.05", "-123.07", "", ""},
        {"Apple Maps link", "https://maps.apple.com/?ll=44.0507,-123.0712&q=Dropped%20Pin", "44.0507", "-123.0712",
         "", ""},
        {"Apple Maps link, name first", "https://maps.apple.com/?q=Eugene&ll=44.0507%2C-123.0712", "44.0507",
         "-123.0712", "", ""},
        {"Google query link", "https://www.google.com/maps?q=44.0507,-123.0712", "44.0507", "-123.0712", "", ""},
        {"Google query with a space", "https://maps.google.com/?q=44.0507,+-123.0712&z=15", "44.0507", "-123.0712",
         "", ""},
        {"Google search link", "https://www.google.com/maps/search/?api=1&query=44.0507%2C-123.0712", "44.0507",
         "-123.0712", "", ""},
        {"Google query of a name", "https://www.google.com/maps?q=Eugene", "", "", "Invalid format", find2},
        {"decimal commas, semicolon", "44,0507; -123,0712", "44.0507", "-123.0712", "", ""},
        {"decimal commas, semicolon, no space", "44,0507;-123,0712", "44.0507", "-123.0712", "", ""},
        {"decimal commas, spaces", "44,0507 -123,0712", "44.0507", "-123.0712", "", ""},
        {"points and a semicolon", "44.0507; -123.0712", "44.0507", "-123.0712", "", ""},
        {"decimal commas, three", "44,05; -123,07; 5", "", "", "Invalid format", parse},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, since the checks below share the same lines for
        // the whole table.
        SCOPED_TRACE(c.name);
        const auto pasted = read_pasted_coordinates(c.clipboard);
        if (c.title.empty()) {
            // ASSERT rather than EXPECT: std::get on the wrong alternative throws
            // std::bad_variant_access, so the test ends here with a clear failure instead. The
            // cases after it are then not run.
            ASSERT_TRUE(std::holds_alternative<PastedCoordinates>(pasted));
            EXPECT_EQ(std::get<PastedCoordinates>(pasted).lat, c.lat);
            EXPECT_EQ(std::get<PastedCoordinates>(pasted).lon, c.lon);
        } else {
            ASSERT_TRUE(std::holds_alternative<InputMessage>(pasted));
            const auto& m = std::get<InputMessage>(pasted);
            EXPECT_EQ(m.title, c.title);
            EXPECT_EQ(m.text, c.text);
            // An empty clipboard is told as information, not as an error; the refusals of unusable
            // text are errors.
            EXPECT_EQ(m.kind, c.title == "Empty clipboard" ? InputMessage::Kind::information : InputMessage::Kind::error);
        }
    }
}

// The note needs three things at once: the first value cannot be a latitude, it can be a
// longitude, and the second can be a latitude. With "-123.07" and "44.05" they hold. With "190"
// the second fails, with "-100.5" the third. Limits are inclusive and spaces around a value are
// ignored, as " 180 " with "-90" shows. Texts that are empty or no number give no note.
TEST(PasteCoordinates, TellsAPairThatLooksSwapped) {
    const std::string swapped = "The first value is no latitude: this looks like longitude, latitude.";
    const struct {
        const char* lat;
        const char* lon;
        // Empty when the pair should pass without a remark.
        std::string note;
    } cases[] = {
        {"-123.07", "44.05", swapped},
        {" 180 ", "-90", swapped},
        {"44.05", "-123.07", ""},     // the right way round
        {"-123.07", "-100.5", ""},    // neither can be a latitude: only out of range
        {"190", "44", ""},            // no longitude either
        {"95", "", ""},               // the second field empty
        {"nan", "44", ""},
        {"-123.07", "abc", ""},
    };
    for (const auto& c : cases) {
        // These cases have no name, so the two typed texts identify them.
        SCOPED_TRACE(std::string(c.lat) + " | " + c.lon);
        EXPECT_EQ(coordinate_order_note(c.lat, c.lon), c.note);
    }
}

// ---- Generate's checks ----

struct InputCase {
    const char* name;
    // Texts as they stand in the entry fields and the size choice; turning them into numbers is
    // part of what is tested.
    std::string lat, lon, size;
    std::string title;  // empty: accepted
    std::string text;
};

// The cases fix the order of the checks: blank fields first, then whether the texts are numbers,
// then the ranges. So "95" with "1,5" complains about the longitude text although the latitude is
// out of range, and "abc" with "x" names the latitude because it comes first. Only one message is
// given at a time.
TEST(RunInput, AcceptsOnlyALocationAndOneOfTheSizes) {
    const std::string missing =
        "Please enter or paste your latitude and longitude coordinates.\n\n"
        "You can use the 'Paste Coordinates' button to quickly fill both fields.";
    // Opens the "Invalid Input" messages; the one for missing coordinates stands without it.
    const std::string check = "Please check your input:\n\n";
    // The limits belong to the range: 90 and -180 pass, 90.0000001 does not. "nan", "-inf" and
    // "Infinity" read as numbers here and are stopped by the range check, which therefore has to
    // refuse a NaN as well, although comparisons with NaN are false. "0x10" is already refused as
    // a number. Size is compared by value, so "1" is as good as "1.0", while 2.0 is a number but
    // not an offered size.
    const InputCase cases[] = {
        {"ok", "37.1032", "-90.4558", "0.25", "", ""},
        {"corners", "90", "-180", "0.5", "", ""},
        {"other corners", " -90 ", "180.0", "1.0", "", ""},
        {"integer size", "10", "10", "1", "", ""},
        {"no-break spaces around", "\u00a010\u00a0", "10", "1", "", ""},
        {"lat empty", "", "-90", "0.25", "Missing Coordinates", missing},
        {"lon blank", "37", "   ", "0.25", "Missing Coordinates", missing},
        {"lat above", "90.0000001", "0", "0.25", "Invalid Input", check + "Latitude must be between -90 and 90"},
        {"lat nan", "nan", "0", "0.25", "Invalid Input", check + "Latitude must be between -90 and 90"},
        {"lat -inf", "-inf", "0", "0.25", "Invalid Input", check + "Latitude must be between -90 and 90"},
        {"lon inf", "0", "Infinity", "0.25", "Invalid Input", check + "Longitude must be between -180 and 180"},
        {"lon below", "0", "-180.5", "0.25", "Invalid Input", check + "Longitude must be between -180 and 180"},
        {"size 2.0", "0", "0", "2.0", "Invalid Input", check + "Invalid area size"},
        {"lat text", "abc", "x", "0.25", "Invalid Input", check + "Latitude: \"abc\" is not a number"},
        {"lon text, lat out of range", "95", "1,5", "0.25", "Invalid Input",
         check + "Longitude: \"1,5\" is not a number"},
        {"size text", "0", "0", "big", "Invalid Input", check + "Area size: \"big\" is not a number"},
        {"hex", "0x10", "0", "0.25", "Invalid Input", check + "Latitude: \"0x10\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_run_input(c.lat, c.lon, c.size);
        if (c.title.empty()) {
            ASSERT_TRUE(std::holds_alternative<RunValues>(checked));
            const RunValues v = std::get<RunValues>(checked);
            // Exact comparison of doubles is intended: the value must arrive unrounded. The trim
            // is needed for cases such as " -90 " and the one with no-break spaces; the optional
            // can be dereferenced because only accepted cases get here.
            EXPECT_EQ(v.lat, *parse_real(trim_unicode(c.lat)));
            EXPECT_EQ(v.lon, *parse_real(trim_unicode(c.lon)));
            EXPECT_EQ(v.size_sqmi, *parse_real(c.size));
        } else {
            ASSERT_TRUE(std::holds_alternative<InputMessage>(checked));
            EXPECT_EQ(std::get<InputMessage>(checked).title, c.title);
            EXPECT_EQ(std::get<InputMessage>(checked).text, c.text);
        }
    }
}

// Restoring returns the text of one of the three size choices, not the stored spelling: 1 becomes
// "1.0" and " 0.50" becomes "0.5". An absent or null size quietly gives "0.25"; a size that is
// present but unusable gives "0.25" with a warning on standard output.
TEST(StoredLocation, RestoresTheSizeAndStoresNumbers) {
    const struct {
        const char* config;
        const char* size;
        // Whether a warning is expected on standard output; a setting that is simply absent must
        // not cause one.
        bool warned;
    } restored[] = {
        {"{}", "0.25", false},
        {R"({"last_location": {}})", "0.25", false},
        {R"({"last_location": {"lat": 1}})", "0.25", false},
        {R"({"last_location": {"size_sqmi": 1}})", "1.0", false},
        {R"({"last_location": {"size_sqmi": 0.5}})", "0.5", false},
        {R"({"last_location": {"size_sqmi": 1.0}})", "1.0", false},
        {R"({"last_location": {"size_sqmi": "1.0"}})", "1.0", false},
        {R"({"last_location": {"size_sqmi": " 0.50"}})", "0.5", false},
        {R"({"last_location": {"size_sqmi": null}})", "0.25", false},
        // A size no button offers selects the default, never none.
        {R"({"last_location": {"size_sqmi": 2.0}})", "0.25", true},
        {R"({"last_location": {"size_sqmi": 0}})", "0.25", true},
        {R"({"last_location": {"size_sqmi": "big"}})", "0.25", true},
        {R"({"last_location": {"size_sqmi": [0.5]}})", "0.25", true},
    };
    for (const auto& c : restored) {
        SCOPED_TRACE(c.config);
        std::string size;
        // The lambda stores the result in size by reference, because stdout_of returns the printed
        // text instead.
        const std::string out = testing::stdout_of([&] { size = restored_size_text(ordered_json::parse(c.config)); });
        EXPECT_EQ(size, c.size);
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // test. The printed text is added to the failure message.
        EXPECT_EQ(out.rfind("Warning: setting last_location.size_sqmi is ", 0) == 0, c.warned) << out;
    }
    // The loop looks only at the start of the warning; here the complete output is fixed,
    // including the stored value shown as 2.0 and the single line end.
    EXPECT_EQ(testing::stdout_of([] { restored_size_text(ordered_json::parse(R"({"last_location": {"size_sqmi": 2.0}})")); }),
              "Warning: setting last_location.size_sqmi is 2.0, which is not 0.25, 0.5 or 1.0; using 0.25\n");

    // Starts with a setting that store_location has to leave in place, show_log, and without
    // last_location, which it has to create.
    ordered_json config = ordered_json::parse(R"({"preferences": {"show_log": true}, "other": 1})");
    store_location(config, "37.1032", " -90.4558", "1.0", false);
    // The texts are stored as JSON numbers, without quotes and without the leading space of "
    // -90.4558". ordered_json keeps insertion order, so comparing the dump also fixes the order of
    // the members.
    EXPECT_EQ(config["last_location"].dump(), R"({"lat":37.1032,"lon":-90.4558,"size_sqmi":1.0})");
    // The last argument ends up as smart_select beside show_log; replacing the whole preferences
    // object would lose the latter.
    EXPECT_EQ(config["preferences"].dump(), R"({"show_log":true,"smart_select":false})");

    // A text that is not a number, or preferences that are not an object,
    // change nothing.
    const std::pair<const char*, const char*> refused[] = {{R"({"preferences": {}})", "abc"},
                                                           {R"({"preferences": 3})", "1"}};
    // The first pair fails on the latitude text, the second has a good latitude but preferences
    // that cannot take a member.
    for (const auto& [stored, lat] : refused) {
        SCOPED_TRACE(stored);
        const ordered_json before = ordered_json::parse(stored);
        ordered_json after = before;
        EXPECT_THROW(store_location(after, lat, "2", "0.25", true), InvalidValueFailure);
        // All or nothing: a last_location written before the preferences proved unusable would
        // show up here as a difference.
        EXPECT_EQ(after, before);
    }
}

// ---- the viewer's style choice ----

TEST(StyleChoice, EachStyleStartsFromItsDefaults) {
    // One object goes through the whole test, so each choice of style has to clear what the steps
    // before it left behind.
    StyleChoice c;
    EXPECT_EQ(c.style(), HillshadeStyle::classic);
    c.choose_style(HillshadeStyle::archaeology);
    EXPECT_EQ(c.preset(), std::string(ARCH_PRESETS[0].name));
    EXPECT_EQ(c.preset_info(), "Z=1.0, Alt=25.0\u00b0\nMultidirectional");
    // Presets are picked by position, so reordering ARCH_PRESETS breaks these expectations. The
    // first preset is lit from several directions and its info says so; this one has a single
    // direction and shows its azimuth instead.
    c.choose_preset(std::string(ARCH_PRESETS[4].name));
    EXPECT_EQ(c.preset_info(), "Z=1.0, Alt=30.0\u00b0\nAz=315.0\u00b0");
    // An unknown name is not an error: the info text just becomes empty.
    c.choose_preset("no such preset");
    EXPECT_EQ(c.preset_info(), "");

    c.choose_style(HillshadeStyle::custom);
    c.z_text = "2.5";
    c.multi = true;
    // choose_style resets even when the style stays the same, so entries must be written after the
    // call, as the tests below do.
    c.choose_style(HillshadeStyle::custom);  // chosen again: defaults again
    EXPECT_EQ(c.z_text, "1.0");
    EXPECT_EQ(c.alt_text, "45");
    EXPECT_EQ(c.az_text, "315");
    EXPECT_FALSE(c.multi);
    // The reset covers the archaeology preset too, although custom is the style chosen: the
    // unknown name from above is gone.
    EXPECT_EQ(c.preset(), std::string(ARCH_PRESETS[0].name));

    c.choose_style(HillshadeStyle::terrain);
    EXPECT_EQ(c.terrain_view(), "Sky-view factor");
    EXPECT_EQ(c.radius_text, "10");
}

struct RequestCase {
    const char* name;
    HillshadeStyle style;
    // Filled for each style, including entries the style does not use. Those hold texts such as
    // "abc" to show that they are not looked at.
    std::string z, alt, az, radius;
    std::string error;  // empty: accepted
};

// Custom checks Z-factor, altitude and azimuth, terrain checks the radius, and classic checks
// nothing, so "abc" in all four entries is accepted there.
TEST(StyleChoice, ChecksTheEntriesOfTheChosenStyleOnly) {
    const std::string check = "Please check your input values:\n\n";
    const std::string z_range = "Z-factor must be greater than 0 and at most 1000";
    // The lower limit depends on the cell size: the loop sets 1.0 m, and two cells make 2.00.
    const std::string radius_range = "Radius must be between 2.00 and 200 m (at least two cells)";
    // Z-factor excludes 0 but includes 1000; altitude includes both 0 and 90. Azimuth has no range
    // of its own, so -400 passes, but 1e999 does not fit a double and is refused as out of range.
    // Unlike in check_run_input, "nan" counts as not a number here.
    const RequestCase cases[] = {
        {"custom defaults", HillshadeStyle::custom, "1.0", "45", "315", "10", ""},
        {"custom spaces and exponent", HillshadeStyle::custom, " 2.5 ", "1e1", "-400", "10", ""},
        {"z not a number", HillshadeStyle::custom, "abc", "45", "315", "10", check + "Z-factor: \"abc\" is not a number"},
        {"alt nan", HillshadeStyle::custom, "1", "nan", "315", "10", check + "Altitude: \"nan\" is not a number"},
        {"alt at the horizon", HillshadeStyle::custom, "1", "0", "315", "10", ""},
        {"alt at the zenith", HillshadeStyle::custom, "1", "90.0", "315", "10", ""},
        {"alt below the horizon", HillshadeStyle::custom, "1", "-5", "315", "10", check + "Altitude must be between 0 and 90"},
        {"alt past the zenith", HillshadeStyle::custom, "1", "90.5", "315", "10", check + "Altitude must be between 0 and 90"},
        {"az empty", HillshadeStyle::custom, "1", "45", "", "10", check + "Azimuth: \"\" is not a number"},
        {"az too large", HillshadeStyle::custom, "1", "45", "1e999", "10", check + "Azimuth: \"1e999\" is out of range"},
        {"classic ignores entries", HillshadeStyle::classic, "abc", "abc", "abc", "abc", ""},
        {"z zero", HillshadeStyle::custom, "0", "45", "315", "10", check + z_range},
        {"z negative", HillshadeStyle::custom, "-5", "45", "315", "10", check + z_range},
        {"z huge", HillshadeStyle::custom, "1e9", "45", "315", "10", check + z_range},
        {"z at its top", HillshadeStyle::custom, "1000", "45", "315", "10", ""},
        {"terrain radius", HillshadeStyle::terrain, "abc", "", "", "2.5", ""},
        {"terrain radius zero", HillshadeStyle::terrain, "", "", "", "0", check + radius_range},
        {"terrain radius negative", HillshadeStyle::terrain, "", "", "", "-3", check + radius_range},
        {"terrain radius under two cells", HillshadeStyle::terrain, "", "", "", "1.99", check + radius_range},
        {"terrain radius of two cells", HillshadeStyle::terrain, "", "", "", "2", ""},
        {"terrain radius too long", HillshadeStyle::terrain, "", "", "", "100000", check + radius_range},
        {"terrain radius at its top", HillshadeStyle::terrain, "", "", "", "200", ""},
        {"terrain radius text", HillshadeStyle::terrain, "", "", "", "ten", check + "Radius: \"ten\" is not a number"},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.name);
        StyleChoice c;
        c.set_cell_size_m(1.0);
        // Has to come before the four entries are set, because choosing a style puts the defaults
        // back.
        c.choose_style(rc.style);
        c.z_text = rc.z;
        c.alt_text = rc.alt;
        c.az_text = rc.az;
        c.radius_text = rc.radius;
        const auto r = c.request();
        if (rc.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<StyleRequest>(r));
            EXPECT_EQ(std::get<StyleRequest>(r).style, rc.style);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), rc.error);
        }
    }
    // The loop checks only the style of an accepted request; this part checks the numbers in it.
    // The altitude is left alone, so it shows that the default text "45" is read as 45.0.
    StyleChoice c;
    c.choose_style(HillshadeStyle::custom);
    c.z_text = " 2.5 ";
    c.az_text = "-400";
    c.multi = true;
    // A refused request would make std::get throw, which fails the test.
    const StyleRequest r = std::get<StyleRequest>(c.request());
    EXPECT_EQ(r.z, 2.5);
    EXPECT_EQ(r.alt, 45.0);
    // The azimuth is passed on as typed, not brought into 0 to 360, where it would be 320.
    EXPECT_EQ(r.az, -400.0);
    EXPECT_TRUE(r.multi);
}

// A note speaks about range only. Empty or unreadable text gives none, although request() refuses
// it: "ten" is silent here and an error in the test above.
TEST(StyleChoice, TellsAValueOutOfRangeAtItsField) {
    const std::string alt = "allowed: 0 to 90";
    const std::string z = "allowed: over 0, up to 1000";
    const std::string radius = "allowed: 1.44 to 200 m";  // two cells of 0.72 m on the ground
    const struct {
        // Member pointers let one table cover three entries: this one says which text to fill, the
        // next which note to ask for.
        std::string StyleChoice::*text;
        std::string (StyleChoice::*note)() const;
        const char* typed;
        std::string told;
    } cases[] = {
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "45", ""},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "0", ""},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, " 90 ", ""},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "", ""},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "abc", ""},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "-0.1", alt},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "91", alt},
        {&StyleChoice::alt_text, &StyleChoice::altitude_note, "1e3", alt},
        {&StyleChoice::z_text, &StyleChoice::z_note, "1000", ""},
        {&StyleChoice::z_text, &StyleChoice::z_note, "0.001", ""},
        {&StyleChoice::z_text, &StyleChoice::z_note, "0", z},
        {&StyleChoice::z_text, &StyleChoice::z_note, "-5", z},
        {&StyleChoice::z_text, &StyleChoice::z_note, "1e9", z},
        {&StyleChoice::z_text, &StyleChoice::z_note, "1000.5", z},
        {&StyleChoice::radius_text, &StyleChoice::radius_note, "1.44", ""},
        {&StyleChoice::radius_text, &StyleChoice::radius_note, "200", ""},
        {&StyleChoice::radius_text, &StyleChoice::radius_note, "1.43", radius},
        {&StyleChoice::radius_text, &StyleChoice::radius_note, "0.1", radius},
        {&StyleChoice::radius_text, &StyleChoice::radius_note, "100000", radius},
        {&StyleChoice::radius_text, &StyleChoice::radius_note, "ten", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        StyleChoice choice;
        // Two cells are 2 x 0.718 = 1.436 m, which the note shows with two decimals as 1.44. So
        // 1.44 is accepted and 1.43 is told to be out of range.
        choice.set_cell_size_m(0.718);  // 1 Web Mercator unit at 44° N
        // The radius belongs to terrain, the other two entries to custom. The typed text is
        // written after this call, since the call resets the entries.
        choice.choose_style(c.text == &StyleChoice::radius_text ? HillshadeStyle::terrain : HillshadeStyle::custom);
        choice.*c.text = c.typed;
        // The inner parentheses are required: a call binds tighter than the .* operator.
        EXPECT_EQ((choice.*c.note)(), c.told);
    }
    // The view that does not use the radius (Slope) says nothing of it and
    // applies whatever its hidden entry holds, with the default radius.
    StyleChoice slope;
    slope.set_cell_size_m(0.718);
    slope.choose_style(HillshadeStyle::terrain);
    slope.choose_terrain_view("Slope");
    EXPECT_FALSE(slope.view_uses_radius());
    // Too small for a view that uses the radius, where the least is 1.44 m at this cell size.
    slope.radius_text = "0.1";
    EXPECT_EQ(slope.radius_note(), "");
    const auto applied = slope.request();
    ASSERT_TRUE(std::holds_alternative<StyleRequest>(applied));
    // The hidden 0.1 must not reach the request either; it carries the default radius instead.
    EXPECT_EQ(std::get<StyleRequest>(applied).radius_m, DEFAULT_TERRAIN_RADIUS_M);
}

TEST(StyleChoice, PredictsTheFileEachChoiceRendersTo) {
    // The name has several dots, so only the last extension may be removed: cutting at the first
    // dot would leave "40".
    const fs::path dem = "/out/dem/40.0000_-105.0000_0.25sqmi.tif";
    const fs::path dir = "/out/hillshades";
    StyleChoice c;
    // Captures by reference, so each call builds a new request from the current state of c. If the
    // request were refused, std::get would throw.
    auto file = [&] { return StyleChoice::output_file(std::get<StyleRequest>(c.request()), dem, dir); };
    EXPECT_EQ(file(), dir / "40.0000_-105.0000_0.25sqmi_classic.tif");
    c.choose_style(HillshadeStyle::archaeology);
    c.choose_preset(std::string(ARCH_PRESETS[4].name));
    // The preset's name becomes part of the file name, so renaming a preset also changes which
    // file is looked for.
    EXPECT_EQ(file(), dir / "40.0000_-105.0000_0.25sqmi_arch_Directional_Check__NW_Low_Sun.tif");
    c.choose_style(HillshadeStyle::custom);
    EXPECT_EQ(file(), dir / "40.0000_-105.0000_0.25sqmi_custom.tif");
    c.choose_style(HillshadeStyle::terrain);
    c.choose_terrain_view("Local relief");
    EXPECT_EQ(file(), dir / "40.0000_-105.0000_0.25sqmi_local_relief.tif");
    c.radius_text = "not a number";  // the entries do not name the file
    // The overload without a request. With this radius text request() is refused and the helper
    // above would throw, yet the file can still be named from the style and view.
    EXPECT_EQ(c.output_file(dem, dir), dir / "40.0000_-105.0000_0.25sqmi_local_relief.tif");
}

// Two conditions together: the style has no entries that could have changed, and the file exists.
TEST(StyleChoice, ShowsAgainOnlyWhatARenderWouldMakeTheSame) {
    t::TempDir tmp;
    const fs::path existing = tmp.path() / "a_classic.tif";
    // One byte is enough: the answer rests on the file being there, not on its being a readable
    // TIFF.
    t::write_file(existing, "x");
    StyleRequest r;
    for (auto style : {HillshadeStyle::classic, HillshadeStyle::archaeology}) {
        r.style = style;
        EXPECT_TRUE(StyleChoice::can_show_again(r, existing));
        EXPECT_FALSE(StyleChoice::can_show_again(r, tmp.path() / "missing.tif"));
    }
    r.style = HillshadeStyle::custom;  // its entries may have changed: always rendered
    EXPECT_FALSE(StyleChoice::can_show_again(r, existing));
    r.style = HillshadeStyle::terrain;  // a file without the radius it was made with
    EXPECT_FALSE(StyleChoice::can_show_again(r, existing));
}

TEST(RenderedFiles, NewestTifFilesFirstAndNothingElse) {
    t::TempDir tmp;
    const fs::path dir = tmp.path() / "hillshades";
    // Creates the folder under test and, inside it, a directory with a .tif name, which must not
    // be listed as a file.
    fs::create_directories(dir / "sub.tif");
    // Read once, so that the ages below are exact hours apart. Files written in a quick loop could
    // otherwise share a time, and their order would mean nothing.
    const auto now = fs::file_time_type::clock::now();
    // The number is the age in hours. The three that should be listed are not in the expected
    // order, and the three to be left out have age 0, so they would come first if they slipped in.
    // The ending is matched with case: "a.TIF" is left out.
    const std::pair<const char*, int> files[] = {
        {"old.tif", 3}, {"new.tif", 1}, {"middle.tif", 2}, {".hidden.tif", 0}, {"notes.txt", 0}, {"a.TIF", 0}};
    for (const auto& [name, age] : files) {
        t::write_file(dir / name, "x");
        // Set after writing, because writing the file sets its time to the present.
        fs::last_write_time(dir / name, now - std::chrono::hours(age));
    }
    // ElementsAre checks the order and the exact number of entries, so an extra file fails too.
    EXPECT_THAT(list_rendered_files(dir), ::testing::ElementsAre(dir / "new.tif", dir / "middle.tif", dir / "old.tif"));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(list_rendered_files(tmp.path() / "missing").empty());
}

// ---- the export dialogs' choices ----

TEST(ExportChoice, TheShownFileStartsChosenAndOkNeedsOne) {
    // Deliberately not in alphabetical order, so that list order and sorted order can be told
    // apart below. The files are not created; the choices work on the paths alone.
    const std::vector<fs::path> files = {"/h/b_classic.tif", "/h/a_svf.tif", "/h/c_custom.tif"};
    KmzChoice kmz(files, "/h/a_svf.tif");
    EXPECT_FALSE(kmz.ticked(0));
    EXPECT_TRUE(kmz.ticked(1));
    EXPECT_EQ(geotiff_start_choice(files, "/h/a_svf.tif"), 1u);
    // A file not in the list (or spelled otherwise): nothing ticked, the first radio.
    EXPECT_FALSE(KmzChoice(files, "/h/./a_svf.tif").ticked(1));
    // The radio choice needs a selected entry, so it falls back to the first one, while the KMZ
    // boxes may start with none ticked.
    EXPECT_EQ(geotiff_start_choice(files, "/elsewhere.tif"), 0u);

    // Adds to the box ticked at the start, so the files at 1 and 2 are expected.
    kmz.tick(2, true);
    auto accepted = kmz.accept("my site");
    ASSERT_TRUE(std::holds_alternative<KmzSelection>(accepted));
    EXPECT_EQ(std::get<KmzSelection>(accepted).files, (std::vector<fs::path>{files[1], files[2]}));  // list order
    EXPECT_EQ(std::get<KmzSelection>(accepted).description, "my site");

    // With nothing ticked, accept returns a message in place of a selection.
    kmz.tick_all(false);
    accepted = kmz.accept("");
    ASSERT_TRUE(std::holds_alternative<InputMessage>(accepted));
    EXPECT_EQ(std::get<InputMessage>(accepted).title, "No Selection");
    EXPECT_EQ(std::get<InputMessage>(accepted).text, "Please select at least one file to export.");
    kmz.tick_all(true);
    // An empty description is no reason to refuse.
    EXPECT_EQ(std::get<KmzSelection>(kmz.accept("")).files, files);
}

TEST(ElapsedClock, WaitsForTheStartThenCountsWholeSeconds) {
    double now = 5000.0;
    // The clock reads the time through this function, so the test moves time by changing now and
    // never has to wait. The capture is by reference, which requires now to outlive the clock.
    ElapsedClock clock([&] { return now; });
    now += 600;  // however long before the start, nothing is counted
    ElapsedClock::Tick tick = clock.tick();
    EXPECT_FALSE(tick.text.has_value());
    // Before the start it asks to be called again after 100 ms, so that the start is noticed soon;
    // once running, after 1000 ms.
    EXPECT_EQ(tick.next_ms, 100);

    clock.start();
    now += 30;  // the first tick after the start fixes the start moment
    tick = clock.tick();
    // The 30 seconds between start() and this tick are not counted. The text is an optional, and
    // an empty one would not equal the string.
    EXPECT_EQ(tick.text, "Elapsed: 0s");
    EXPECT_EQ(tick.next_ms, 1000);
    const double t0 = now;
    // Seconds after the first tick. Fractions are cut, not rounded: 59.99 shows 59s. Minutes are
    // not turned into hours: 7322.5 is 122 x 60 + 2.5 and shows "122m 2s".
    const std::pair<double, const char*> cases[] = {
        {0.9, "Elapsed: 0s"},    {59.99, "Elapsed: 59s"},    {60, "Elapsed: 1m 0s"},
        {65, "Elapsed: 1m 5s"},  {3600, "Elapsed: 60m 0s"},  {7322.5, "Elapsed: 122m 2s"},
        {-5, "Elapsed: 0s"},  // a clock set back never shows less than nothing
    };
    for (const auto& [after, text] : cases) {
        SCOPED_TRACE(after);
        // Set from t0 instead of added up, so each case stands alone, even the last one, which
        // goes back in time.
        now = t0 + after;
        tick = clock.tick();
        EXPECT_EQ(tick.text, text);
        EXPECT_EQ(tick.next_ms, 1000);
    }
}

// Two facts decide the texts: whether a kept copy exists, and whether the spots have changed since
// it was made. Changed spots matter only with a kept copy; a new run has the same button and
// question with or without them.
TEST(RunKeeping, TheButtonAndTheCloseQuestionFollowTheKeptCopy) {
    const std::string ask = "Return to coordinate input?\n\nNote: ";
    const std::string deleted = "will be deleted unless exported to KMZ or GeoTIFF.";
    struct Case {
        const char* what;
        ordered_json record;
        // Whether kept_in is called, as when the run is kept from the viewer.
        bool keep_in_viewer;
        bool spots_changed;
        const char* button;
        std::string question;
    };
    // A kept member that is not empty marks a run opened from the library; an empty one counts as
    // not kept.
    const ordered_json opened{{"dem", "/w/dem/a.tif"}, {"kept", "/lib/Runs/a"}};
    const std::string kept_question = ask + "The kept copy of this run stays in the run library. Other hillshades made here " + deleted;
    const std::vector<Case> cases = {
        {"a new run", {{"dem", "/w/dem/a.tif"}}, false, false, "Keep this run", ask + "Generated hillshades " + deleted},
        {"a new run, spots marked", {{"dem", "/w/dem/a.tif"}}, false, true, "Keep this run", ask + "Generated hillshades " + deleted},
        {"a record with an empty kept member", {{"kept", ""}}, false, false, "Keep this run", ask + "Generated hillshades " + deleted},
        {"kept in the viewer", {{"dem", "/w/dem/a.tif"}}, true, false, "Kept", kept_question},
        {"opened from the library", opened, false, false, "Kept", kept_question},
        {"opened, then spots changed", opened, false, true, "Keep this run",
         ask + "The kept copy of this run stays in the run library, without the marked spots changed since it was "
               "kept (Keep this run keeps them). Other hillshades made here " + deleted},
        {"opened, spots changed, kept again", opened, true, true, "Kept", kept_question},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunKeeping keeping(c.record);
        // Spots changed, then (where the case says) kept from the viewer.
        if (c.spots_changed) keeping.spots_changed();
        // Comes after the change on purpose: keeping again takes in the changed spots, so the
        // button goes back to "Kept".
        if (c.keep_in_viewer) keeping.kept_in("/lib/Runs/a");
        EXPECT_EQ(keeping.button_text(), c.button);
        // The button can be pressed exactly when there is something left to keep.
        EXPECT_EQ(keeping.button_enabled(), std::string(c.button) != "Kept");
        EXPECT_EQ(keeping.close_question(), c.question);
        // kept() tells that a copy exists, not that it is current: it stays true after the spots
        // change, while the button offers to keep again. && binds tighter than ||, so the record
        // is looked at as one condition, and contains must come first because reading a missing
        // key of a const JSON object is undefined.
        EXPECT_EQ(keeping.kept(), c.keep_in_viewer || c.record.contains("kept") && c.record["kept"] != "");
    }
}

}  // namespace
}  // namespace ombrivo
