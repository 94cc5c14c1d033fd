// Coordinates pasted in degree forms.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "base/coordinate_text.h"

namespace ombrivo {
namespace {

TEST(DegreeCoordinates, ReadsTheFormsMapSitesCopy) {
    constexpr double DMS_LAT = 44 + 3 / 60.0 + 2.5 / 3600;
    constexpr double DMS_LON = -(123 + 4 / 60.0 + 16.3 / 3600);
    const struct {
        const char* text;
        double lat, lon;
    } cases[] = {
        {"44.0507° N, 123.0712° W", 44.0507, -123.0712},
        {"44°03'02.5\"N 123°04'16.3\"W", DMS_LAT, DMS_LON},
        {"44° 03′ 02.5″ N, 123° 04′ 16.3″ W", DMS_LAT, DMS_LON},   // typographic primes
        {"44°03’02.5”N 123°04’16.3”W", DMS_LAT, DMS_LON},           // curly quotes of a word processor
        {"44°03'02.5''N 123°04'16.3''W", DMS_LAT, DMS_LON},         // two apostrophes for seconds
        {"44°3'N 123°4'W", 44.05, -(123 + 4 / 60.0)},                 // minutes without seconds
        {"N 44.0507 W 123.0712", 44.0507, -123.0712},                 // letters first, no degree sign
        {"44.0507N,123.0712W", 44.0507, -123.0712},
        {"123.0712° W, 44.0507° N", 44.0507, -123.0712},              // letters decide the order
        {"44.0507°S 123.0712°E", -44.0507, 123.0712},
        {"44.0507°, -123.0712°", 44.0507, -123.0712},                 // signs without letters: lat first
        {"44.0507º n 123.0712º w", 44.0507, -123.0712},               // ordinal sign, lower-case letters
        {"\xC2\xA0" "44.0507°\xC2\xA0N,\xC2\xA0" "123.0712°\xC2\xA0W ", 44.0507, -123.0712},  // no-break spaces
        {"44°N123°W", 44, -123},
        {"90° S, 180° E", -90, 180},
    };
    for (const auto& c : cases) {
        const std::optional<LatLon> got = parse_degree_coordinates(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_NEAR(got->lat, c.lat, 1e-12) << c.text;
        EXPECT_NEAR(got->lon, c.lon, 1e-12) << c.text;
    }
}

TEST(DegreeCoordinates, RefusesWhatIsNotOnePairInDegrees) {
    const char* const cases[] = {
        "",
        "44.0507, -123.0712",          // a plain pair: the caller keeps its text
        "44.0507 -123.0712",
        "44.0507° N",                  // one coordinate
        "44.0507° N, 123.0712° W, 5°",  // three
        "44.0507° N, 123.0712° N",     // two latitudes
        "44.0507° E, 123.0712° W",     // two longitudes
        "-44.0507° N, 123.0712° W",    // a sign and a letter
        "44°60'00\"N 123°04'16.3\"W",  // minutes reach 60
        "44°03'60\"N 123°04'16.3\"W",  // seconds reach 60
        "44.5°03'N 123°W",             // minutes after a fraction of a degree
        "91° N, 123° W",               // beyond the pole
        "44° N, 181° W",
        "44.0507° North, 123.0712° West",  // words, not letters
        "44.0507°N 123.0712°W trailing",
        "44.0507°° N, 123° W",
        "°N, °W",
        "1e2° N, 123° W",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_degree_coordinates(text)) << text;
}

// Links and decimal commas that hold no whole pair are not read: the paste
// then tries the other forms (and says what it expects).
TEST(PastedPairs, LinksAndDecimalCommasWithoutAWholePairAreNotRead) {
    const char* const links[] = {
        "https://www.openstreetmap.org/#map=17/44.0507",       // no longitude
        "https://www.openstreetmap.org/#map=/44.0507/-123.07",  // no zoom
        "https://maps.apple.com/?ll=44.0507",                  // one number
        "https://maps.apple.com/?sll=44.0507,-123.0712",       // another key
        "https://www.google.com/maps?q=Eugene,+OR",
        "44.0507,-123.0712",                                    // a plain pair is no link
    };
    for (const char* text : links) EXPECT_FALSE(parse_map_link(text)) << text;
    const char* const commas[] = {
        "44,0507",                // one number
        "44,0507; -123,0712; 5",  // three
        "44,05,07; -123,07",      // two commas in one number
        "44,0507 -123.0712",      // white space parts two numbers only when both have their comma
        "44, -123",               // a comma with nothing after it
        "44,0507; abc",
        "44.0507 -123.0712",
    };
    for (const char* text : commas) EXPECT_FALSE(parse_decimal_comma_pair(text)) << text;
}

}  // namespace
}  // namespace ombrivo
