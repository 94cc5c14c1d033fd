#pragma once
// The vectorised scan of one direction's samples over a block of cells.
//
// Every cell of the block looks at the same samples: sample k lies at the
// same offset from every cell, `off0[k]` cells ahead in memory, and its
// height is interpolated between that cell and the one `off1[k]` ahead with
// the same weight `frac[k]` for every cell (off1 = off0 where the sample
// falls on a cell). So neighbouring cells along memory are handled side by
// side with contiguous loads, eight floats to a vector. The horizon of a
// cell is the largest slope to a sample: dz * inv_dist[k], where
//   dz = (z[off0] - zp) + frac * (z[off1] - z[off0]).
// Where every sample falls on a cell (frac 0: the axes, and the diagonals of
// square cells) the kernels load each sample once and take dz = z[off0] - zp,
// the same number. A sample touching no data (NaN) is skipped, as is every
// sample of a cell without data; a cell with nothing to look at gets -inf.
// The horizon below is kept as the lowest slope and negated at the end.
//
// No operation here may be contracted into a fused multiply-add (CMake builds
// these files with -ffp-contract=off), and the comparisons keep the earlier
// best on NaN in every kernel, so the plain, the SSE2 and the AVX2 kernel
// give the same bits.
#include <cstddef>

namespace ombrivo::terrain_scan {

struct ScanBlock {
    const float* z = nullptr;       // the block's first cell; rows `stride` floats apart, NaN: no data
    std::ptrdiff_t stride = 0;
    int rows = 0, cols = 0;         // cols: a multiple of 32, read ahead beyond the block's own cells
    const std::ptrdiff_t* off0 = nullptr;  // per sample: offsets from a cell, in floats
    const std::ptrdiff_t* off1 = nullptr;
    const float* frac = nullptr;      // weight of off1
    const float* inv_dist = nullptr;  // 1 / distance along the direction, metres
    int samples = 0;
    bool on_cells = false;          // every frac is 0: off1 is not read
    bool up = false, down = false;  // horizon above (slopes of z) and below (of -z) wanted
    float* up_out = nullptr;        // slopes, out[row * out_stride + col]; -inf: none
    float* down_out = nullptr;
    std::ptrdiff_t out_stride = 0;
};

void scan_plain(const ScanBlock& block);
// False when this build has no SSE2 kernel (not an x86-64 build).
bool sse2_available();
void scan_sse2(const ScanBlock& block);
// False when this build or this processor has no AVX2 kernel.
bool avx2_available();
void scan_avx2(const ScanBlock& block);

}  // namespace ombrivo::terrain_scan
