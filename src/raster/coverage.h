#pragma once
// How much ground a DEM holds data for: what tells a user that the points
// of a collection cover only part of the square asked for.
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

}  // namespace ombrivo
