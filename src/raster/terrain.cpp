// Styles and their names, and the local relief model, from a DEM in memory.
//
// Contract of the local relief: each cell with data less the mean of the
// cells with data in the box of box_half_width cells around it (the box
// clipped at the DEM's edges); NaN where the cell has no data. The box sums
// run down strips of rows on the worker threads.
#include "raster/terrain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/terrain_work.h"
#include "system/platform.h"

namespace ombrivo {

namespace {
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
}  // namespace

std::vector<float> compute_local_relief(const TerrainGrid& dem, const LocalReliefOptions& options,
                                        const TerrainRunHooks& hooks) {
    const int w = dem.width, h = dem.height;
    std::vector<float> out = large_filled(static_cast<size_t>(w) * h, NO_VALUE);
    if (w == 0 || h == 0) return out;
    // Half widths of the box in cells; the box is (2 hx + 1) x (2 hy + 1).
    const int hx = box_half_width(options.window_m, dem.res_x);
    const int hy = box_half_width(options.window_m, dem.res_y);
    // Strips of rows; each starts its column sums afresh, so a strip several
    // boxes tall keeps that start-up small.
    const int strip = std::max(64, 8 * (2 * hy + 1));
    const int strips = (h + strip - 1) / strip;

    auto strip_work = [&](int unit) {
        const int ra = unit * strip, rb = std::min(h, ra + strip);
        std::vector<double> col_sum(w, 0.0);
        std::vector<int> col_n(w, 0);
        auto add_row = [&](int r, int sign) {
            if (r < 0 || r >= h) return;
            const float* z = &dem.cells[static_cast<size_t>(r) * w];
            for (int c = 0; c < w; ++c) {
                if (std::isnan(z[c])) continue;
                col_sum[c] += sign * static_cast<double>(z[c]);
                col_n[c] += sign;
            }
        };
        for (int r = ra - hy; r <= ra + hy; ++r) add_row(r, +1);
        for (int r = ra; r < rb; ++r) {
            if (r > ra) {
                add_row(r + hy, +1);
                add_row(r - hy - 1, -1);
            }
            double s = 0.0;
            int n = 0;
            for (int c = 0; c <= std::min(w - 1, hx - 1); ++c) s += col_sum[c], n += col_n[c];
            const float* z = &dem.cells[static_cast<size_t>(r) * w];
            float* o = &out[static_cast<size_t>(r) * w];
            for (int c = 0; c < w; ++c) {
                if (c + hx < w) s += col_sum[c + hx], n += col_n[c + hx];
                if (c - hx - 1 >= 0) s -= col_sum[c - hx - 1], n -= col_n[c - hx - 1];
                if (!std::isnan(z[c]) && n > 0) o[c] = static_cast<float>(z[c] - s / n);
            }
        }
    };
    terrain_work::run_units(strips, terrain_work::thread_count(options.threads), hooks, strip_work);
    return out;
}

// ---- styles and files -----------------------------------------------------

int box_half_width(double window_m, double cell_m) {
    return std::max(0, static_cast<int>(std::lround((window_m / cell_m - 1.0) / 2.0)));
}

const TerrainStyleInfo& terrain_style_info(TerrainStyle style) {
    for (const auto& info : TERRAIN_STYLES)
        if (info.style == style) return info;
    return TERRAIN_STYLES[0];
}

const TerrainStyleInfo* find_terrain_style(std::string_view label) {
    for (const auto& info : TERRAIN_STYLES)
        if (info.label == label) return &info;
    return nullptr;
}

std::string terrain_progress_text(TerrainStyle style, int done, int total) {
    const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 0;
    return "Computing " + std::string(terrain_style_info(style).label) + "... " + std::to_string(percent) + "%";
}

}  // namespace ombrivo
