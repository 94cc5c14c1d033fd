// The horizon products over the directions: sky-view factor, positive and
// negative openness.
//
// Contract. For each cell with data, each product is the mean over its
// directions (evenly spaced, the first due north) that saw at least one
// sample, of a function of that direction's horizon slope s (the largest
// rise over distance to a sample, see terrain_sampling.h):
//   sky-view factor   1 - sin(max(0, atan s)), 16 directions by default;
//   positive openness 90 - atan s in degrees,  8 directions by default;
//   negative openness the same on the heights turned upside down.
// A cell without data, or whose directions all saw nothing, is NaN.
//
// Work. The DEM is cut into square tiles, which worker threads take from a
// shared counter. A tile copies its cells and the halo its samples reach,
// scans each distinct direction once for the products that use it and adds
// the terms straight into the outputs (each tile owns its cells there).
// What a tile needs while it works is a fixed size; the number of tiles
// worked on at once is capped so that together they stay within the work
// budget (HorizonOptions::work_budget_bytes, at least one tile), so the
// memory of a computation is the DEM, the outputs asked for and that
// budget, whatever the number of threads and the radius.
#include "raster/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "raster/terrain_sampling.h"
#include "raster/terrain_work.h"
#include "system/platform.h"

namespace ombrivo {

namespace {

namespace ts = terrain_sampling;
using terrain_work::RAD_TO_DEG;

constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
constexpr float NONE = -std::numeric_limits<float>::infinity();

// 90 - atan(s) in degrees, by fast_atan's polynomial in float and without
// branches, so that the loops over a row are vectorised: the openness is a
// mean of degrees shown to a tenth. A slope of -inf (nothing seen) gives a
// number that the caller does not add.
inline float zenith_degrees(float s) {
    const float as = std::fabs(s);
    const bool inside = as <= 1.0f;
    const float r = inside ? as : 1.0f / as;
    const float r2 = r * r;
    float a = r * (0.9998660f + r2 * (-0.3302995f + r2 * (0.1801410f + r2 * (-0.0851330f + r2 * 0.0208351f))));
    a = inside ? a : static_cast<float>(terrain_work::PI / 2) - a;
    a = s < 0.0f ? -a : a;
    return 90.0f - a * static_cast<float>(RAD_TO_DEG);
}

// 1 - sin(max(0, atan s)); float carries the 1e-7 this needs.
inline float sky_term(float s) {
    const float t = s > 0.0f ? s : 0.0f;
    return 1.0f - t / std::sqrt(1.0f + t * t);
}

// Adds term(slope) of each cell that saw something in a direction (its slope
// is not -inf) to the cell's sum, and counts it when `count` is given. The
// term is computed for every cell and added as 0 where nothing was seen, so
// the loop has no branch and is vectorised.
template <typename Term>
void add_terms(float* __restrict sum, std::uint8_t* __restrict count, const float* __restrict slope, int n,
               Term term) {
    if (count) {
        for (int x = 0; x < n; ++x) {
            const bool seen = slope[x] != NONE;
            sum[x] += seen ? term(slope[x]) : 0.0f;
            count[x] += seen;
        }
    } else {
        for (int x = 0; x < n; ++x) sum[x] += slope[x] != NONE ? term(slope[x]) : 0.0f;
    }
}

struct DirectionUse {
    ts::DirectionSamples samples;
    bool sky_view = false;
    bool openness = false;
};

// Bytes one tile of `size` cells a side holds while it is worked on: its
// raster with the halo, the horizons of one direction, the counts.
std::size_t tile_bytes(int size, int halo_x, int halo_y, bool two_horizons) {
    const std::size_t padded = static_cast<std::size_t>((size + 31) / 32 * 32);
    return ts::tile_raster_floats(size, size, halo_x, halo_y) * sizeof(float) +
           padded * size * sizeof(float) * (two_horizons ? 2 : 1) + 2 * static_cast<std::size_t>(size) * size;
}

}  // namespace

std::vector<double> direction_azimuths(int n) {
    std::vector<double> az;
    for (int i = 0; i < n; ++i) az.push_back(360.0 * i / n);
    return az;
}

HorizonPlan horizon_plan(const TerrainGrid& dem, const HorizonRequest& want, const HorizonOptions& options) {
    HorizonPlan plan;
    plan.halo_x = ts::sample_halo(options.radius_m, dem.res_x);
    plan.halo_y = ts::sample_halo(options.radius_m, dem.res_y);
    plan.tile = options.tile > 0 ? std::max(8, options.tile) : 256;
    const bool two = (want.sky_view || want.openness_positive) && want.openness_negative;
    plan.tile_bytes = tile_bytes(plan.tile, plan.halo_x, plan.halo_y, two);
    const int tiles = ((dem.width + plan.tile - 1) / plan.tile) * ((dem.height + plan.tile - 1) / plan.tile);
    const std::size_t fit = std::max<std::size_t>(1, options.work_budget_bytes / std::max<std::size_t>(1, plan.tile_bytes));
    plan.workers = static_cast<int>(std::min<std::size_t>(
        {fit, static_cast<std::size_t>(terrain_work::thread_count(options.threads)),
         static_cast<std::size_t>(std::max(1, tiles))}));
    return plan;
}

HorizonProducts compute_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                         const HorizonOptions& options, const TerrainRunHooks& hooks) {
    HorizonProducts out;
    const size_t cells = static_cast<size_t>(dem.width) * dem.height;
    if (want.sky_view) out.sky_view = large_filled(cells, NO_VALUE);
    if (want.openness_positive) out.openness_positive = large_filled(cells, NO_VALUE);
    if (want.openness_negative) out.openness_negative = large_filled(cells, NO_VALUE);
    const bool any_open = want.openness_positive || want.openness_negative;
    if (cells == 0 || (!want.sky_view && !any_open)) return out;

    // One scan per distinct azimuth, shared by the products that use it.
    std::map<double, DirectionUse> uses;
    if (want.sky_view)
        for (double az : direction_azimuths(options.svf_directions)) uses[az].sky_view = true;
    if (any_open)
        for (double az : direction_azimuths(options.openness_directions)) uses[az].openness = true;
    std::vector<DirectionUse> dirs;
    for (auto& [az, use] : uses) {
        use.samples = ts::direction_samples(az, dem.res_x, dem.res_y, options.radius_m);
        dirs.push_back(use);
    }

    const HorizonPlan plan = horizon_plan(dem, want, options);
    const int size = plan.tile;
    const int tiles_x = (dem.width + size - 1) / size, tiles_y = (dem.height + size - 1) / size;

    auto tile_work = [&](int unit) {
        const int c0 = (unit % tiles_x) * size, c1 = std::min(dem.width, c0 + size);
        const int r0 = (unit / tiles_x) * size, r1 = std::min(dem.height, r0 + size);
        const int w = c1 - c0, h = r1 - r0;
        ts::TileRaster tile;
        ts::copy_tile(dem, c0, r0, w, h, plan.halo_x, plan.halo_y, tile);
        const size_t slopes = static_cast<size_t>(tile.cols) * h;
        std::vector<float> up, down;
        if (want.sky_view || want.openness_positive) up.resize(slopes);
        if (want.openness_negative) down.resize(slopes);
        std::vector<std::uint8_t> svf_n, open_n;
        if (want.sky_view) svf_n.assign(static_cast<size_t>(w) * h, 0);
        if (any_open) open_n.assign(static_cast<size_t>(w) * h, 0);
        for (int r = r0; r < r1; ++r) {
            const size_t g = static_cast<size_t>(r) * dem.width + c0;
            if (want.sky_view) std::fill_n(&out.sky_view[g], w, 0.0f);
            if (want.openness_positive) std::fill_n(&out.openness_positive[g], w, 0.0f);
            if (want.openness_negative) std::fill_n(&out.openness_negative[g], w, 0.0f);
        }

        for (const DirectionUse& use : dirs) {
            const bool svf = use.sky_view && want.sky_view;
            const bool pos = use.openness && want.openness_positive;
            const bool neg = use.openness && want.openness_negative;
            ts::sample_direction(tile, use.samples, svf || pos, neg, options.method, up.data(), down.data());
            for (int r = 0; r < h; ++r) {
                const size_t g = static_cast<size_t>(r0 + r) * dem.width + c0;
                const size_t c = static_cast<size_t>(r) * w;
                const float* u = up.empty() ? nullptr : &up[static_cast<size_t>(r) * tile.cols];
                const float* d = down.empty() ? nullptr : &down[static_cast<size_t>(r) * tile.cols];
                if (svf) add_terms(&out.sky_view[g], &svf_n[c], u, w, sky_term);
                if (pos) add_terms(&out.openness_positive[g], &open_n[c], u, w, zenith_degrees);
                if (neg) add_terms(&out.openness_negative[g], pos ? nullptr : &open_n[c], d, w, zenith_degrees);
            }
        }

        for (int r = 0; r < h; ++r) {
            const size_t g = static_cast<size_t>(r0 + r) * dem.width + c0;
            const size_t c = static_cast<size_t>(r) * w;
            for (int x = 0; x < w; ++x) {
                if (want.sky_view) out.sky_view[g + x] = svf_n[c + x] ? out.sky_view[g + x] / svf_n[c + x] : NO_VALUE;
                if (!any_open) continue;
                const int n = open_n[c + x];
                if (want.openness_positive)
                    out.openness_positive[g + x] = n ? out.openness_positive[g + x] / n : NO_VALUE;
                if (want.openness_negative)
                    out.openness_negative[g + x] = n ? out.openness_negative[g + x] / n : NO_VALUE;
            }
        }
    };
    terrain_work::run_units(tiles_x * tiles_y, plan.workers, hooks, tile_work);
    return out;
}

}  // namespace ombrivo
