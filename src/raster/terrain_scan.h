#pragma once
// The direct scan of horizons (used by terrain.cpp for short radii): for a
// block of cells, every cell looks at each cell of its digital line ahead of
// it, one major index after the other, and keeps the steepest. Neighbouring
// lines are handled side by side: the cell k major indices ahead of a cell
// lies at the same minor offset for every line (the offset depends on the
// major index only), so a rectangle stored with the minor axis along memory
// gives contiguous loads across lines.
//
// The distance from a cell to the cell k major indices ahead is the same on
// every line: positions along the direction are exact (horizon_direction
// puts its steps on a binary grid), so the difference depends only on the
// offset, and the AVX2 kernel computes it once for all its lanes while the
// plain kernel computes it per cell, with the same result.
//
// Slopes are compared as cross products, as the sweep's hull compares them,
// and divided once at the end; no operation here may be contracted into a
// fused multiply-add (CMake builds these files with -ffp-contract=off), so
// the plain and the AVX2 kernels give the same bits.
#include <cstddef>

namespace ombrivo::terrain_scan {

struct ScanBlock {
    const float* z = nullptr;        // heights, z[a * stride + b]; NaN: no data or outside the DEM
    std::ptrdiff_t stride = 0;
    const double* t_major = nullptr;  // metres along the direction of each major index a
    const double* t_minor = nullptr;  // ... of each minor index b (the sum is along(col, row))
    const int* minor_of = nullptr;    // minor offset of each major index a
    int a0 = 0, a1 = 0;               // the cells scanned: major [a0, a1) ...
    int b0 = 0, lanes = 0;            // ... minor [b0, b0 + lanes), lanes a multiple of 8
    int step = 1;                     // +1 or -1: where ahead lies along a
    int reach = 0;                    // major indices looked at: 1 .. reach
    double radius = 0.0;              // only cells with 0 < distance <= radius
    bool up = false, down = false;    // horizon above (z) and below (-z) wanted
    double* up_out = nullptr;         // slopes, out[(a - a0) * out_stride + (b - b0)]; -inf: none ahead
    double* down_out = nullptr;
    std::ptrdiff_t out_stride = 0;
};

void scan_plain(const ScanBlock& block);
// False when this build or this processor has no AVX2 kernel.
bool avx2_available();
void scan_avx2(const ScanBlock& block);

}  // namespace ombrivo::terrain_scan
