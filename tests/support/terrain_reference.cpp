/*
 * Computes horizon slopes, sky view, openness and local relief the direct way, one cell at a time
 * with no state carried between cells. For the horizon products, each cell averages a function of
 * the steepest slope over a set of directions, and each slope comes from walking the samples of
 * that direction. Keeping the loops this plain is the point: results can be checked by hand, at
 * the cost of repeating work for neighbouring cells.
 */
#include "terrain_reference.h"

#include <cmath>
#include <limits>

namespace ombrivo::testing {

namespace {
constexpr double DEG = 180.0 / 3.14159265358979323846;
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
}  // namespace

// `slope` is written only when a sample is found, so callers must look at the result before using
// it. The starting cell is assumed to hold data; mean_of checks that first.
bool brute_force_horizon(const TerrainGrid& dem, const HorizonDirection& dir, double radius, int col, int row,
                         bool inverted, double& slope) {
    const double zp = dem.at(col, row);
    const double tp = dir.along(col, row);
    bool found = false;
    // The loop has no bound of its own: leaving the grid or passing the radius ends it.
    for (int k = 1;; ++k) {
        int c = 0, r = 0;
        dir.ahead(col, row, k, c, r);
        if (c < 0 || c >= dem.width || r < 0 || r >= dem.height) break;
        // Distance is the difference of two positions along the direction. A sample exactly at the
        // radius still counts.
        const double d = dir.along(c, r) - tp;
        if (d > radius) break;
        const float zq = dem.at(c, r);
        // A gap in the data is stepped over, not treated as the end of the view: terrain behind it
        // can still form the horizon.
        if (std::isnan(zq)) continue;
        // With zp 10, zq 13 and d 6 the slope is 0.5, or -0.5 when inverted. Taking the maximum of
        // inverted slopes finds the steepest descent.
        const double s = inverted ? (zp - zq) / d : (zq - zp) / d;
        // The first sample is taken whatever its sign, so a cell on a peak gets a negative slope
        // rather than 0.
        if (!found || s > slope) slope = s;
        found = true;
    }
    return found;
}

HorizonProducts brute_force_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                             const HorizonOptions& options) {
    const size_t n = static_cast<size_t>(dem.width) * dem.height;
    HorizonProducts out;
    std::vector<HorizonDirection> svf_dirs, open_dirs;
    for (double az : direction_azimuths(options.svf_directions))
        svf_dirs.push_back(horizon_direction(az, dem.res_x, dem.res_y));
    for (double az : direction_azimuths(options.openness_directions))
        open_dirs.push_back(horizon_direction(az, dem.res_x, dem.res_y));

    // mean over directions of f(horizon slope), or NaN
    auto mean_of = [&](const std::vector<HorizonDirection>& dirs, bool inverted, double (*f)(double), int col,
                       int row) -> float {
        // Without this test a NaN height would make every slope NaN, and brute_force_horizon would
        // still report a sample.
        if (std::isnan(dem.at(col, row))) return NO_VALUE;
        double sum = 0.0;
        int count = 0;
        for (const auto& dir : dirs) {
            double s = 0.0;
            if (!brute_force_horizon(dem, dir, options.radius_m, col, row, inverted, s)) continue;
            sum += f(s);
            ++count;
        }
        return count > 0 ? static_cast<float>(sum / count) : NO_VALUE;
    };
    // Flat ground gives 1 and a slope of 1 (45 degrees) about 0.293. Horizons below the level are
    // clamped, so they also give 1.
    auto svf_term = [](double s) { return 1.0 - std::sin(std::max(0.0, std::atan(s))); };
    // Not clamped, unlike the sky view term: slope 0 gives 90 degrees, 1 gives 45 and -1 gives
    // 135.
    auto zenith = [](double s) { return 90.0 - std::atan(s) * DEG; };

    // Products that were not asked for stay empty vectors.
    if (want.sky_view) out.sky_view.resize(n);
    if (want.openness_positive) out.openness_positive.resize(n);
    if (want.openness_negative) out.openness_negative.resize(n);
    for (int row = 0; row < dem.height; ++row) {
        for (int col = 0; col < dem.width; ++col) {
            const size_t i = static_cast<size_t>(row) * dem.width + col;
            if (want.sky_view) out.sky_view[i] = mean_of(svf_dirs, false, svf_term, col, row);
            if (want.openness_positive) out.openness_positive[i] = mean_of(open_dirs, false, zenith, col, row);
            if (want.openness_negative) out.openness_negative[i] = mean_of(open_dirs, true, zenith, col, row);
        }
    }
    return out;
}

std::vector<float> brute_force_local_relief(const TerrainGrid& dem, double window_m) {
    const int hx = box_half_width(window_m, dem.res_x);
    const int hy = box_half_width(window_m, dem.res_y);
    std::vector<float> out(static_cast<size_t>(dem.width) * dem.height, NO_VALUE);
    for (int row = 0; row < dem.height; ++row) {
        for (int col = 0; col < dem.width; ++col) {
            const float z = dem.at(col, row);
            if (std::isnan(z)) continue;
            double sum = 0.0;
            int count = 0;
            // The box is cut off at the grid edges: with hy 2, row 0 uses rows 0 to 2. The mean is
            // then taken over the cells that remain.
            for (int r = std::max(0, row - hy); r <= std::min(dem.height - 1, row + hy); ++r) {
                for (int c = std::max(0, col - hx); c <= std::min(dem.width - 1, col + hx); ++c) {
                    if (std::isnan(dem.at(c, r))) continue;
                    sum += dem.at(c, r);
                    ++count;
                }
            }
            // The cell's own height is part of the mean. A cell at 12 whose box averages 10 gets
            // 2; hollows come out negative.
            out[static_cast<size_t>(row) * dem.width + col] = static_cast<float>(z - sum / count);
        }
    }
    return out;
}

}  // namespace ombrivo::testing
