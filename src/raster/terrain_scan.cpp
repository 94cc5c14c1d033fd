// The plain kernel of the scan, for processors without AVX2, and the check
// for the AVX2 one (see terrain_scan.h).
#include "raster/terrain_scan.h"

#include <limits>

namespace ombrivo::terrain_scan {

namespace {

template <bool Up, bool Down>
void scan_plain_as(const ScanBlock& s) {
    constexpr float NONE = -std::numeric_limits<float>::infinity();
    for (int r = 0; r < s.rows; ++r) {
        const float* zrow = s.z + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int c = 0; c < s.cols; ++c) {
            const float* p = zrow + c;
            const float zp = *p;
            float up = NONE, dn = NONE;
            for (int k = 0; k < s.samples; ++k) {
                const float a = p[s.off0[k]], b = p[s.off1[k]];
                const float dz = (a - zp) + s.frac[k] * (b - a);
                const float t = dz * s.inv_dist[k];
                if constexpr (Up) up = t > up ? t : up;
                if constexpr (Down) dn = -t > dn ? -t : dn;
            }
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * s.out_stride + c;
            if constexpr (Up) s.up_out[o] = up;
            if constexpr (Down) s.down_out[o] = dn;
        }
    }
}

}  // namespace

void scan_plain(const ScanBlock& block) {
    if (block.up && block.down) scan_plain_as<true, true>(block);
    else if (block.up) scan_plain_as<true, false>(block);
    else if (block.down) scan_plain_as<false, true>(block);
}

}  // namespace ombrivo::terrain_scan
