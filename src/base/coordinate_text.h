#pragma once
// Coordinates written in degree forms, as map sites and GPS devices copy
// them: "44.0507° N, 123.0712° W", "44°03'02.5"N 123°04'16.3"W",
// "N 44.0507 W 123.0712". Plain number pairs ("44.05, -123.07") are left to
// the caller, which keeps their text as typed.
#include <optional>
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

}  // namespace ombrivo
