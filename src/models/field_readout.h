#pragma once
// What the viewer says about the ground under the pointer, and the scale bar
// it draws: the texts of the status line, the position as copied (the form
// the coordinate entry reads back), and the bar's length in 1-2-5 steps.
#include <optional>
#include <string>

#include "base/coordinate_text.h"
#include "raster/ground_probe.h"

namespace ombrivo {

enum class AngleForm { decimal, dms };

// "44.050712, -123.071234" (6 decimals), or in degrees, minutes and seconds
// "44°03'02.56\"N, 123°04'16.44\"W" (2 decimals of a second, about 0.3 m).
// Both read back as the same position.
std::string format_position(LatLon at, AngleForm form);

// The status line under the canvas for a point: its position, then the
// ground height ("Height: 123.4 m", "(interpolated)" after a filled cell,
// "Height: no data" in a cell without data) and the slope ("Slope: 12.3°",
// left out where it cannot be estimated). A point outside the DEM has its
// position and "outside the data"; without georeferencing, no position.
std::string pointer_readout_text(const std::optional<LatLon>& at, const GroundSample& ground, AngleForm form);

// A scale bar: its length on the ground, on the canvas and its label.
struct ScaleBar {
    double metres = 0.0;
    double pixels = 0.0;
    std::string label;  // "500 m", "2 km", "0.5 m"
};
// The longest bar of 1, 2 or 5 times a power of ten metres that takes at
// most `longest_pixels` canvas pixels at `metres_per_pixel` ground metres per
// canvas pixel (and, where one fits, at least a fifth of that); none for a
// scale that is not a positive number.
std::optional<ScaleBar> scale_bar_for(double metres_per_pixel, double longest_pixels);

// The label of a ground length: "500 m", "2 km", "1.5 km", "0.5 m".
std::string ground_length_text(double metres);

}  // namespace ombrivo
