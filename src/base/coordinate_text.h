#pragma once
// Coordinates written in degree forms, as map sites and GPS devices copy
// them: "44.0507° N, 123.0712° W", "44°03'02.5"N 123°04'16.3"W",
// "N 44.0507 W 123.0712"; map links and decimal-comma pairs. Plain number
// pairs ("44.05, -123.07") are left to the caller, which keeps their text as
// typed.
#include <optional>
#include <string>
#include <string_view>

namespace ombrivo {

struct LatLon {
    double lat;
    double lon;
};

// Reads two coordinates in degree form, separated by commas and/or white
// space. Each one is degrees (decimal, or whole degrees with minutes and
// optionally seconds), marked by a degree sign or a hemisphere letter
// N/S/E/W before or after it (S and W are negative; a letter excludes a
// sign). With letters the order is free: the N/S one is the latitude.
// Without them the first is the latitude. Minutes and seconds take the
// marks ' ′ ’ and " ″ ” ''. Nothing when the text is not such a pair, when
// minutes or seconds reach 60, when both letters name the same axis, or when
// a value lies beyond ±90 (latitude) or ±180 (longitude).
std::optional<LatLon> parse_degree_coordinates(std::string_view text);

// Two coordinates as text, latitude and longitude, each a plain decimal
// number (sign, digits, point) as the source wrote it.
struct LatLonText {
    std::string lat;
    std::string lon;
};

// The place a map link points at, as written in it: Google's "@lat,lon"
// (".../maps/@44.0507,-123.0712,17z"), a query "q=", "query=" or "ll=" of
// lat,lon (Google "?q=", Apple Maps "?ll="; the comma may be written "%2C"),
// or OpenStreetMap's "#map=zoom/lat/lon". Nothing when the text holds none.
std::optional<LatLonText> parse_map_link(std::string_view text);

// A pair written with decimal commas: "44,0507; -123,0712" (the two parted
// by a semicolon, each with a comma or a point) or "44,0507 -123,0712" (by
// white space, each with one comma). The numbers come back with points.
// Nothing for other text.
std::optional<LatLonText> parse_decimal_comma_pair(std::string_view text);

}  // namespace ombrivo
