#pragma once
// The height change between two flights of one place: the second DEM minus
// the first, cell by cell, on the grid the two share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "raster/resampler.h"

namespace ombrivo {

inline constexpr float HEIGHT_CHANGE_NODATA = -9999.0f;

// "{first DEM's stem}_height_change.tif": the change of a place is named
// after the run it is measured against.
std::string height_change_file_name(const std::filesystem::path& first_dem);
// Whether a file's stem ends in "_height_change".
bool is_height_change_file(const std::filesystem::path& path);
inline constexpr const char* HEIGHT_CHANGE_SUFFIX = "_height_change";

struct HeightChangeSummary {
    int width = 0;
    int height = 0;
    long long measured_cells = 0;  // cells with a change (a ground point in both flights)
    double low = 0.0;              // the least and greatest change, metres
    double high = 0.0;
    // The half-width of the display scale (metres): the 98th percentile of
    // the changes' sizes, rounded up to a 1-2-5 step, at least 0.1 m.
    double display_range = 0.1;
};

// Writes "second minus first" (metres) as a Float32 GeoTIFF at `out` with
// the first DEM's georeferencing (through a part file). A cell is no data
// (HEIGHT_CHANGE_NODATA) where either DEM has none, or where the filled-cell
// mask of either (one byte a cell, 1: no ground point; empty: none known)
// says its height was interpolated: a change there would be the gridding's,
// not the ground's. Throws RuntimeFailure when a DEM cannot be read or the
// two grids differ (size, origin or cell size).
HeightChangeSummary write_height_change(const std::filesystem::path& first_dem,
                                        const std::filesystem::path& second_dem,
                                        const std::vector<std::uint8_t>& first_filled,
                                        const std::vector<std::uint8_t>& second_filled,
                                        const std::filesystem::path& out);

// The display half-width of changes of these sizes (see HeightChangeSummary).
double change_display_range(std::vector<float> magnitudes);

// The display half-width of the height-change GeoTIFF at `path`, from its
// cells as write_height_change found it. RuntimeFailure when it cannot be read.
double change_display_range_of_file(const std::filesystem::path& path);

// The diverging colour of a change (metres) on a scale symmetric over
// [-display_range, display_range]: blue for lowering, white for no change,
// red for raising, linear in between and the end colours beyond. No data
// (HEIGHT_CHANGE_NODATA, NaN) is transparent; every other colour is opaque.
struct ChangeColour {
    std::uint8_t red, green, blue, alpha;
};
ChangeColour height_change_colour(double change, double display_range);

// The change file at `path` as a picture for the viewer: each cell one of
// HEIGHT_CHANGE_LEVELS steps over [-display_range, display_range] (0 the
// greatest lowering, the middle step no change, the last the greatest
// raising; changes beyond the range take the end steps), so that the
// viewer can resample it as a grey picture and paint each step in the
// colour of height_change_level_colour. `nodata`, when given, gets the
// cells without a change (255) or nothing when every cell has one; those
// cells are level 0 in the picture. RuntimeFailure when it cannot be read.
struct HeightChangePicture {
    GreyImage levels;
    std::optional<GreyImage> nodata;
    double display_range = 0.1;
};
inline constexpr int HEIGHT_CHANGE_LEVELS = 255;
HeightChangePicture read_height_change_picture(const std::filesystem::path& path);
// The colour of a step of that picture (height_change_colour of its middle).
ChangeColour height_change_level_colour(int level, double display_range);

// The scale in words, for a legend: "blue = 0.5 m lower, white = no change,
// red = 0.5 m higher", the range in the number text form.
std::string height_change_legend(double display_range);

}  // namespace ombrivo
