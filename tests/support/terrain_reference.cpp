/*
 * Computes slow, direct reference values for sky view, openness and local relief on a terrain
 * grid, one cell at a time. reference_horizon walks a single ray and asks bilinear for the height
 * at each point; reference_horizon_products turns those slopes into means over evenly spaced
 * directions. Cells without data are NaN in the grid and come out as NaN in the results. The
 * functions share no changing state, so the order of calls does not matter.
 */
#include "terrain_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrivo::testing {

namespace {
constexpr double PI = 3.14159265358979323846;
constexpr double DEG = 180.0 / PI;
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();

// Whole part and fraction of a position in cells; a fraction within 1e-9
// of a whole number is that number.
void split(double v, int& whole, double& frac) {
    // Rounding noise would otherwise give a neighbour a tiny weight and make its missing data
    // count: 2.9999999999 becomes whole 3, fraction 0.
    double w = std::floor(v);
    frac = v - w;
    if (frac < 1e-9) frac = 0.0;
    if (frac > 1.0 - 1e-9) w += 1.0, frac = 0.0;
    whole = static_cast<int>(w);
}

// Bilinear height at (x, y) in cells (x along columns, y along rows), or
// false when a cell it needs is outside or has no data.
bool bilinear(const TerrainGrid& dem, double x, double y, double& z) {
    int x0, y0;
    double fx, fy;
    split(x, x0, fx);
    split(y, y0, fy);
    z = 0.0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const double w = (i ? fx : 1.0 - fx) * (j ? fy : 1.0 - fy);
            // A neighbour of weight 0 is passed over before the bounds check, so a point exactly
            // on the last column needs no column beyond it.
            if (w == 0.0) continue;
            const int c = x0 + i, r = y0 + j;
            if (c < 0 || c >= dem.width || r < 0 || r >= dem.height) return false;
            const float v = dem.at(c, r);
            if (std::isnan(v)) return false;
            z += w * v;
        }
    return true;
}
}  // namespace

bool reference_horizon(const TerrainGrid& dem, double azimuth_deg, double radius, int substeps, int col, int row,
                       bool inverted, double& slope) {
    const double zp = dem.at(col, row);
    if (std::isnan(zp)) return false;
    double east = std::sin(azimuth_deg / DEG), north = std::cos(azimuth_deg / DEG);
    // The sine of 180 degrees comes out near 1.2e-16; setting it to 0 keeps a ray due south
    // exactly in its column.
    if (std::fabs(east) < 1e-12) east = 0.0;
    if (std::fabs(north) < 1e-12) north = 0.0;
    const double per_m_x = east / dem.res_x, per_m_y = -north / dem.res_y;  // cells per metre; rows run south
    // Metres until the ray has moved one cell on its faster axis: at 45 degrees with 1 m cells, 1
    // / 0.7071 = 1.414 m.
    const double step = 1.0 / std::max(std::fabs(per_m_x), std::fabs(per_m_y));
    bool found = false;
    // Starting at substeps puts the first point one full step away: with substeps 2 and a step of
    // 1 m the distances are 1, 1.5, 2. The tiny factor on radius keeps an end point that rounding
    // puts just past it.
    for (int j = substeps; j * step / substeps <= radius * (1.0 + 1e-12); ++j) {
        const double d = j * step / substeps;
        double z = 0.0;
        if (!bilinear(dem, col + d * per_m_x, row + d * per_m_y, z)) continue;
        // Inverted looks at the surface upside down, so the steepest drop wins: 10 m down over 20
        // m gives 0.5.
        const double s = inverted ? (zp - z) / d : (z - zp) / d;
        if (!found || s > slope) slope = s;
        found = true;
    }
    return found;
}

HorizonProducts reference_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                           const HorizonOptions& options, int substeps) {
    const size_t n = static_cast<size_t>(dem.width) * dem.height;
    HorizonProducts out;
    auto azimuths = [](int count) {
        std::vector<double> az;
        for (int i = 0; i < count; ++i) az.push_back(360.0 * i / count);
        return az;
    };
    const std::vector<double> svf_dirs = azimuths(options.svf_directions);
    const std::vector<double> open_dirs = azimuths(options.openness_directions);

    auto mean_of = [&](const std::vector<double>& dirs, bool inverted, double (*f)(double), int col,
                       int row) -> float {
        double sum = 0.0;
        int count = 0;
        for (double az : dirs) {
            double s = 0.0;
            if (!reference_horizon(dem, az, options.radius_m, substeps, col, row, inverted, s)) continue;
            sum += f(s);
            ++count;
        }
        return count > 0 ? static_cast<float>(sum / count) : NO_VALUE;
    };
    // A horizon below the horizontal counts as level and gives 1; a slope of 1 (45 degrees) gives
    // 1 - 0.7071 = 0.293.
    auto svf_term = [](double s) { return 1.0 - std::sin(std::max(0.0, std::atan(s))); };
    // Angle from straight up to the horizon: slope 0 gives 90 degrees, slope 1 gives 45, and a
    // falling slope more than 90.
    auto zenith = [](double s) { return 90.0 - std::atan(s) * DEG; };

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
            // The box is cut off at the grid's edge, so the mean there is taken over fewer cells.
            for (int r = std::max(0, row - hy); r <= std::min(dem.height - 1, row + hy); ++r) {
                for (int c = std::max(0, col - hx); c <= std::min(dem.width - 1, col + hx); ++c) {
                    if (std::isnan(dem.at(c, r))) continue;
                    sum += dem.at(c, r);
                    ++count;
                }
            }
            out[static_cast<size_t>(row) * dem.width + col] = static_cast<float>(z - sum / count);
        }
    }
    return out;
}

}  // namespace ombrivo::testing
