// The sampling of one search direction: the offsets and weights of its
// samples, the tile of cells they reach, and the kernel run over the tile
// (see terrain_sampling.h for the contract, terrain_scan.h for the kernel).
#include "raster/terrain_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/terrain_scan.h"
#include "raster/terrain_work.h"

namespace ombrivo::terrain_sampling {

namespace {
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
constexpr int LANES = 32;  // the kernel's widest block of cells
}  // namespace

DirectionSamples direction_samples(double azimuth_deg, double res_x, double res_y, double radius_m) {
    // Unit vector in metres, x east, y south (rows run south); values within
    // rounding of 0 or 1 are snapped so that the axis and diagonal
    // directions sample whole cells.
    auto snap = [](double v) {
        if (std::fabs(v) < 1e-12) return 0.0;
        if (std::fabs(std::fabs(v) - 1.0) < 1e-12) return v < 0 ? -1.0 : 1.0;
        return v;
    };
    const double rad = azimuth_deg * terrain_work::PI / 180.0;
    const double ux = snap(std::sin(rad)), uy = snap(-std::cos(rad));
    const double dc = ux / res_x, dr = uy / res_y;  // cells per metre along the ray
    const bool x_major = std::fabs(dc) >= std::fabs(dr);
    const double major = x_major ? dc : dr, minor = x_major ? dr : dc;

    DirectionSamples d;
    d.azimuth = azimuth_deg;
    d.step = 1.0 / std::fabs(major);
    const int major_step = major > 0 ? 1 : -1;
    const double mu = minor / std::fabs(major);  // minor cells per sample
    const int n = static_cast<int>(std::floor(radius_m / d.step * (1.0 + 1e-12)));
    for (int k = 1; k <= n; ++k) {
        double at = k * mu;
        double whole = std::floor(at);
        double frac = at - whole;
        if (frac < 1e-9) frac = 0.0;
        if (frac > 1.0 - 1e-9) whole += 1.0, frac = 0.0;
        const int m = static_cast<int>(whole), m1 = frac > 0.0 ? m + 1 : m;
        Sample s;
        s.dcol = x_major ? k * major_step : m;
        s.drow = x_major ? m : k * major_step;
        s.dcol1 = x_major ? k * major_step : m1;
        s.drow1 = x_major ? m1 : k * major_step;
        s.frac = static_cast<float>(frac);
        s.dist = k * d.step;
        d.samples.push_back(s);
    }
    return d;
}

int sample_halo(double radius_m, double cell_m) { return static_cast<int>(std::ceil(radius_m / cell_m)) + 2; }

std::size_t tile_raster_floats(int cols, int rows, int halo_x, int halo_y) {
    const std::size_t padded = static_cast<std::size_t>((cols + LANES - 1) / LANES * LANES);
    return (padded + 2 * static_cast<std::size_t>(halo_x)) * (static_cast<std::size_t>(rows) + 2 * halo_y);
}

void copy_tile(const TerrainGrid& dem, int c0, int r0, int cols, int rows, int halo_x, int halo_y, TileRaster& out) {
    out.halo_x = halo_x;
    out.halo_y = halo_y;
    out.core_cols = cols;
    out.core_rows = rows;
    out.cols = (cols + LANES - 1) / LANES * LANES;
    out.stride = out.cols + 2 * halo_x;
    const int height = rows + 2 * halo_y;
    out.z.assign(static_cast<std::size_t>(out.stride) * height, NO_VALUE);
    // The DEM's columns [x0, x1) of its rows [y0, y1) fall into the tile.
    const int gx0 = c0 - halo_x, gy0 = r0 - halo_y;
    const int x0 = std::max(0, gx0), x1 = std::min(dem.width, gx0 + static_cast<int>(out.stride));
    const int y0 = std::max(0, gy0), y1 = std::min(dem.height, gy0 + height);
    if (x1 <= x0) return;
    for (int y = y0; y < y1; ++y) {
        const float* src = &dem.cells[static_cast<std::size_t>(y) * dem.width];
        std::copy(src + x0, src + x1, &out.z[static_cast<std::size_t>(y - gy0) * out.stride + (x0 - gx0)]);
    }
}

void sample_direction(const TileRaster& tile, const DirectionSamples& dir, bool up, bool down, HorizonMethod kernel,
                      float* up_out, float* down_out) {
    const std::size_t n = dir.samples.size();
    std::vector<std::ptrdiff_t> off0(n), off1(n);
    std::vector<float> frac(n), inv_dist(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Sample& s = dir.samples[k];
        off0[k] = s.drow * tile.stride + s.dcol;
        off1[k] = s.drow1 * tile.stride + s.dcol1;
        frac[k] = s.frac;
        inv_dist[k] = static_cast<float>(1.0 / s.dist);
    }
    terrain_scan::ScanBlock block;
    block.z = tile.core();
    block.stride = tile.stride;
    block.rows = tile.core_rows;
    block.cols = tile.cols;
    block.off0 = off0.data();
    block.off1 = off1.data();
    block.frac = frac.data();
    block.inv_dist = inv_dist.data();
    block.samples = static_cast<int>(n);
    block.on_cells = std::all_of(frac.begin(), frac.end(), [](float f) { return f == 0.0f; });
    block.up = up;
    block.down = down;
    block.up_out = up_out;
    block.down_out = down_out;
    block.out_stride = tile.cols;
    namespace scan = terrain_scan;
    const bool automatic = kernel == HorizonMethod::Automatic;
    if ((automatic || kernel == HorizonMethod::Avx2) && scan::avx2_available()) scan::scan_avx2(block);
    else if ((automatic || kernel == HorizonMethod::Sse2) && scan::sse2_available()) scan::scan_sse2(block);
    else scan::scan_plain(block);
}

}  // namespace ombrivo::terrain_sampling
