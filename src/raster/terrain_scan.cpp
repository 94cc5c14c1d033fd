// The plain kernel of the scan, one cell at a time: for builds other than
// x86-64, which have neither vector kernel (see terrain_scan.h).
#include "raster/terrain_scan.h"

#include <limits>

namespace ombrivo::terrain_scan {

namespace {

// The flags are template parameters, so the sample loop holds no test for the wanted horizon and,
// with OnCells, reads neither off1 nor frac.
template <bool Up, bool Down, bool OnCells>
void scan_plain_as(const ScanBlock& s) {
    constexpr float NONE = -std::numeric_limits<float>::infinity();
    for (int r = 0; r < s.rows; ++r) {
        const float* zrow = s.z + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int c = 0; c < s.cols; ++c) {
            const float* p = zrow + c;
            const float zp = *p;
            float up = NONE, low = -NONE;
            for (int k = 0; k < s.samples; ++k) {
                const float a = p[s.off0[k]];
                float dz;
                if constexpr (OnCells) {
                    dz = a - zp;
                } else {
                    const float b = p[s.off1[k]];
                    // With zp = 10, a = 12, b = 16 and frac 0.25, dz is 2 + 0.25 * 4 = 3.
                    // Regrouping the terms could change the last bits and part this kernel from
                    // the vector ones.
                    dz = (a - zp) + s.frac[k] * (b - a);
                }
                const float t = dz * s.inv_dist[k];
                // A NaN t fails the test and the best so far stays; written as up > t ? up : t it
                // would let the NaN in.
                if constexpr (Up) up = t > up ? t : up;
                if constexpr (Down) low = t < low ? t : low;
            }
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * s.out_stride + c;
            if constexpr (Up) s.up_out[o] = up;
            // low starts at +inf, so a cell that saw nothing gets -inf here too.
            if constexpr (Down) s.down_out[o] = -low;
        }
    }
}

template <bool OnCells>
void scan_plain_on(const ScanBlock& block) {
    if (block.up && block.down) scan_plain_as<true, true, OnCells>(block);
    else if (block.up) scan_plain_as<true, false, OnCells>(block);
    else if (block.down) scan_plain_as<false, true, OnCells>(block);
}

}  // namespace

void scan_plain(const ScanBlock& block) {
    if (block.on_cells) scan_plain_on<true>(block);
    else scan_plain_on<false>(block);
}

}  // namespace ombrivo::terrain_scan
