#pragma once
// The height change between two flights of one place: the second DEM minus
// the first, cell by cell, on the grid the two share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace ombrivo {

inline constexpr float HEIGHT_CHANGE_NODATA = -9999.0f;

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

}  // namespace ombrivo
