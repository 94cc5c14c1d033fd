// The plain kernel of the direct scan, for processors without AVX2, and the
// check for the AVX2 one (see terrain_scan.h).
#include "raster/terrain_scan.h"

#include <limits>

namespace ombrivo::terrain_scan {

namespace {

template <bool Up, bool Down>
void scan_plain_as(const ScanBlock& s) {
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    for (int a = s.a0; a < s.a1; ++a) {
        const float* zrow = s.z + static_cast<std::ptrdiff_t>(a) * s.stride;
        for (int l = 0; l < s.lanes; ++l) {
            const int b = s.b0 + l;
            const double zp = zrow[b];
            const double tp = s.t_major[a] + s.t_minor[b];
            // The best so far as a slope dz / dt; -inf / 1 loses to any number.
            double up_dz = NONE, up_dt = 1.0, dn_dz = NONE, dn_dt = 1.0;
            for (int k = 1; k <= s.reach; ++k) {
                const int a2 = a + k * s.step;
                const int b2 = b + s.minor_of[a2] - s.minor_of[a];
                const double zq = s.z[static_cast<std::ptrdiff_t>(a2) * s.stride + b2];
                const double dt = (s.t_major[a2] + s.t_minor[b2]) - tp;
                if (!(dt <= s.radius)) continue;
                if constexpr (Up) {
                    const double dz = zq - zp;
                    if (dz * up_dt > up_dz * dt) up_dz = dz, up_dt = dt;
                }
                if constexpr (Down) {
                    const double dz = zp - zq;
                    if (dz * dn_dt > dn_dz * dt) dn_dz = dz, dn_dt = dt;
                }
            }
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(a - s.a0) * s.out_stride + l;
            if constexpr (Up) s.up_out[o] = up_dz / up_dt;
            if constexpr (Down) s.down_out[o] = dn_dz / dn_dt;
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
