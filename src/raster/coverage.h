#pragma once
// How much ground a DEM holds data for: what tells a user that the points
// of a collection cover only part of the square asked for.
#include <array>
#include <filesystem>
#include <optional>

namespace ombrivo {

// The area of the DEM's cells that hold data (band 1: neither its no-data
// value nor NaN), in square metres: the cells times the area of one cell,
// whose size is converted by the linear unit of the coordinate system
// (metres when the file names none) and, for Web Mercator, measured on the
// ground (ground_metres_per_unit of raster/terrain_files.h). Nothing when GDAL cannot read the file
// or its coordinate system is geographic (cells in degrees).
std::optional<double> data_area_square_metres(const std::filesystem::path& dem);

// Where the requested square and its centre lie on a raster's grid, in
// pixel coordinates (x to the right, y down, 0 at the top-left corner of the
// top-left cell): the corners of the box (lon_min, lat_min, lon_max,
// lat_max in EPSG:4326 degrees) in the order south-west, south-east,
// north-east, north-west, and the centre point. Nothing when the raster has
// no georeferencing or the degrees cannot be brought into its system.
struct SquareOnGrid {
    std::array<std::array<double, 2>, 4> corners;
    std::array<double, 2> centre;
};
std::optional<SquareOnGrid> square_on_grid(const std::filesystem::path& raster, const std::array<double, 4>& bbox4326,
                                           double centre_lat, double centre_lon);

}  // namespace ombrivo
