// The blended view (VAT) and the layers it makes itself: slope and
// hillshade from each cell's 3 x 3 neighbourhood (Horn's weights).
//
// Contract: see the blend's section of terrain.h. Each output cell depends
// on its own neighbourhood and on the given layers at the same cell only, so
// strips of rows run on the worker threads in any order with the same
// result; cells without data are NaN in slope and hillshade, 0 in the blend.
#include "raster/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/failures.h"
#include "raster/terrain_work.h"
#include "system/platform.h"

namespace ombrivo {

namespace {
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
using terrain_work::fast_atan;
using terrain_work::PI;
using terrain_work::RAD_TO_DEG;
}  // namespace

// ---- the blended view -------------------------------------------------------

const VatRecipe& vat_recipe(TerrainStyle style) { return style == TerrainStyle::VatFlat ? VAT_FLAT : VAT_GENERAL; }

bool is_vat_style(TerrainStyle style) { return style == TerrainStyle::VatGeneral || style == TerrainStyle::VatFlat; }

double vat_stretch(double value, const VatLayer& layer) {
    if (std::isnan(value)) return value;
    const double v = std::clamp((value - layer.stretch_min) / (layer.stretch_max - layer.stretch_min), 0.0, 1.0);
    return layer.inverted ? 1.0 - v : v;
}

double blend_pixel(double base, double top, BlendMode mode, double opacity) {
    if (std::isnan(base)) return base;
    if (std::isnan(top)) return base;
    double mixed = top;
    switch (mode) {
        case BlendMode::Normal:
        case BlendMode::Luminosity: mixed = top; break;
        case BlendMode::Multiply: mixed = base * top; break;
        case BlendMode::Overlay:
            mixed = base < 0.5 ? 2.0 * base * top : 1.0 - 2.0 * (1.0 - base) * (1.0 - top);
            break;
    }
    return opacity * mixed + (1.0 - opacity) * base;
}

namespace {

// The height gradient of a cell by Horn's weights (east and north, metres
// per metre); false where the cell has no data. Neighbours outside the DEM
// or without data take the cell's own height.
inline bool horn_gradient(const TerrainGrid& g, int col, int row, double& dz_east, double& dz_north) {
    const float* cells = g.cells.data();
    const float e = cells[static_cast<size_t>(row) * g.width + col];
    if (std::isnan(e)) return false;
    if (col > 0 && row > 0 && col < g.width - 1 && row < g.height - 1) {
        // Inside the DEM, all neighbours read straight; a missing one makes
        // the result NaN, and the careful path below then takes over.
        const float* up = cells + static_cast<size_t>(row - 1) * g.width + col;
        const float* mid = up + g.width;
        const float* down = mid + g.width;
        const double ex = ((double(up[1]) + 2.0 * mid[1] + down[1]) - (double(up[-1]) + 2.0 * mid[-1] + down[-1])) /
                          (8.0 * g.res_x);
        const double ny = ((double(up[-1]) + 2.0 * up[0] + up[1]) - (double(down[-1]) + 2.0 * down[0] + down[1])) /
                          (8.0 * g.res_y);
        if (!std::isnan(ex) && !std::isnan(ny)) {
            dz_east = ex;
            dz_north = ny;
            return true;
        }
    }
    auto z = [&](int dc, int dr) -> double {
        const int c = col + dc, r = row + dr;
        if (c < 0 || c >= g.width || r < 0 || r >= g.height) return e;
        const float v = cells[static_cast<size_t>(r) * g.width + c];
        return std::isnan(v) ? e : v;
    };
    const double a = z(-1, -1), b = z(0, -1), c = z(1, -1);
    const double d = z(-1, 0), f = z(1, 0);
    const double gg = z(-1, 1), h = z(0, 1), i = z(1, 1);
    dz_east = ((c + 2 * f + i) - (a + 2 * d + gg)) / (8.0 * g.res_x);
    dz_north = ((a + 2 * b + c) - (gg + 2 * h + i)) / (8.0 * g.res_y);
    return true;
}

double hillshade_of(double dz_east, double dz_north, double sun_e, double sun_n, double sun_up) {
    // The unit normal (-dz_east, -dz_north, 1) / norm against the sun.
    const double dot = (-dz_east * sun_e - dz_north * sun_n + sun_up) /
                       std::sqrt(1.0 + dz_east * dz_east + dz_north * dz_north);
    return std::max(0.0, dot);
}

// Strips of rows on the worker threads.
void for_row_strips(int height, int threads, const std::function<void(int, int)>& rows) {
    const int strip = 64;
    const int strips = (height + strip - 1) / strip;
    if (strips == 0) return;
    terrain_work::run_units(strips, terrain_work::thread_count(threads), {}, [&](int unit) {
        rows(unit * strip, std::min(height, (unit + 1) * strip));
    });
}

// `of(east, north)` of each cell's Horn gradient; cells without one (no data
// around them) keep NO_VALUE.
template <typename Of>
std::vector<float> map_gradients(const TerrainGrid& dem, int threads, const Of& of) {
    std::vector<float> out = large_filled(static_cast<size_t>(dem.width) * dem.height, NO_VALUE);
    for_row_strips(dem.height, threads, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int c = 0; c < dem.width; ++c) {
                double ex, ny;
                if (horn_gradient(dem, c, r, ex, ny))
                    out[static_cast<size_t>(r) * dem.width + c] = static_cast<float>(of(ex, ny));
            }
    });
    return out;
}

}  // namespace

std::vector<float> compute_slope_degrees(const TerrainGrid& dem, int threads) {
    return map_gradients(dem, threads,
                         [](double ex, double ny) { return std::atan(std::sqrt(ex * ex + ny * ny)) * RAD_TO_DEG; });
}

std::vector<float> compute_hillshade(const TerrainGrid& dem, double azimuth_deg, double altitude_deg, int threads) {
    const double az = azimuth_deg * PI / 180.0, alt = altitude_deg * PI / 180.0;
    const double sun_e = std::sin(az) * std::cos(alt), sun_n = std::cos(az) * std::cos(alt), sun_up = std::sin(alt);
    return map_gradients(dem, threads,
                         [&](double ex, double ny) { return hillshade_of(ex, ny, sun_e, sun_n, sun_up); });
}

std::vector<std::uint8_t> compute_vat(const TerrainGrid& dem, const VatRecipe& recipe,
                                      const std::vector<float>& sky_view,
                                      const std::vector<float>& openness_positive, const std::vector<float>& slope,
                                      int threads) {
    const size_t n = static_cast<size_t>(dem.width) * dem.height;
    if (sky_view.size() != n || openness_positive.size() != n || (!slope.empty() && slope.size() != n))
        throw InvalidValueFailure("The layers of the blend do not match the DEM");
    const double az = VAT_SUN_AZIMUTH * PI / 180.0, alt = VAT_SUN_ALTITUDE * PI / 180.0;
    const double sun_e = std::sin(az) * std::cos(alt), sun_n = std::cos(az) * std::cos(alt), sun_up = std::sin(alt);
    std::vector<std::uint8_t> out = large_filled<std::uint8_t>(n, 0);
    for_row_strips(dem.height, threads, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int c = 0; c < dem.width; ++c) {
                const size_t i = static_cast<size_t>(r) * dem.width + c;
                double ex, ny;
                if (!horn_gradient(dem, c, r, ex, ny)) continue;
                const double shade = hillshade_of(ex, ny, sun_e, sun_n, sun_up);
                // The display needs no more than fast_atan's 1e-5 rad.
                const double slope_deg =
                    slope.empty() ? fast_atan(std::sqrt(ex * ex + ny * ny)) * RAD_TO_DEG : double(slope[i]);
                double v = vat_stretch(shade, recipe.hillshade);
                v = blend_pixel(v, vat_stretch(slope_deg, recipe.slope), recipe.slope.mode, recipe.slope.opacity);
                v = blend_pixel(v, vat_stretch(openness_positive[i], recipe.openness_positive),
                                recipe.openness_positive.mode, recipe.openness_positive.opacity);
                v = blend_pixel(v, vat_stretch(sky_view[i], recipe.sky_view), recipe.sky_view.mode,
                                recipe.sky_view.opacity);
                out[i] = static_cast<std::uint8_t>(1 + std::lround(std::clamp(v, 0.0, 1.0) * 254.0));
            }
    });
    return out;
}

}  // namespace ombrivo
