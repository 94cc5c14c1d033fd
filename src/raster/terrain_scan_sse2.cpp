// The SSE2 kernel of the scan (see terrain_scan.h), for processors without
// AVX2: four cells per vector, four vectors side by side (two when both
// horizons are wanted), so that the chains of one vector overlap those of
// the others. SSE2 is part of every x86-64 processor, so this file needs no
// flags of its own and its kernel runs wherever the program runs.
#include "raster/terrain_scan.h"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrivo::terrain_scan {

#if defined(__SSE2__)

namespace {

template <int V, bool Up, bool Down, bool OnCells>
void scan_sse2_as(const ScanBlock& s) {
    const __m128 none = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    const __m128 above_all = _mm_set1_ps(std::numeric_limits<float>::infinity());
    for (int r = 0; r < s.rows; ++r) {
        const float* zrow = s.z + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int c = 0; c < s.cols; c += 4 * V) {
            const float* p = zrow + c;
            __m128 zp[V], up[V], low[V];
            for (int v = 0; v < V; ++v) {
                zp[v] = _mm_loadu_ps(p + 4 * v);
                up[v] = none;
                low[v] = above_all;
            }
            for (int k = 0; k < s.samples; ++k) {
                const float* q0 = p + s.off0[k];
                const float* q1 = p + s.off1[k];
                const __m128 f = _mm_set1_ps(s.frac[k]);
                const __m128 w = _mm_set1_ps(s.inv_dist[k]);
                for (int v = 0; v < V; ++v) {
                    const __m128 a = _mm_loadu_ps(q0 + 4 * v);
                    __m128 dz;
                    if constexpr (OnCells) {
                        dz = _mm_sub_ps(a, zp[v]);
                    } else {
                        const __m128 b = _mm_loadu_ps(q1 + 4 * v);
                        dz = _mm_add_ps(_mm_sub_ps(a, zp[v]), _mm_mul_ps(f, _mm_sub_ps(b, a)));
                    }
                    const __m128 t = _mm_mul_ps(dz, w);
                    // max(x, best) gives best when x is NaN, as the plain kernel's x > best ? x : best
                    // (and min likewise).
                    if constexpr (Up) up[v] = _mm_max_ps(t, up[v]);
                    if constexpr (Down) low[v] = _mm_min_ps(t, low[v]);
                }
            }
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * s.out_stride + c;
            for (int v = 0; v < V; ++v) {
                if constexpr (Up) _mm_storeu_ps(s.up_out + o + 4 * v, up[v]);
                if constexpr (Down) _mm_storeu_ps(s.down_out + o + 4 * v, _mm_xor_ps(low[v], _mm_set1_ps(-0.0f)));
            }
        }
    }
}

template <bool OnCells>
void scan_sse2_on(const ScanBlock& block) {
    if (block.up && block.down) scan_sse2_as<2, true, true, OnCells>(block);
    else if (block.up) scan_sse2_as<4, true, false, OnCells>(block);
    else if (block.down) scan_sse2_as<4, false, true, OnCells>(block);
}

}  // namespace

bool sse2_available() { return true; }

void scan_sse2(const ScanBlock& block) {
    if (block.on_cells) scan_sse2_on<true>(block);
    else scan_sse2_on<false>(block);
}

#else

bool sse2_available() { return false; }
void scan_sse2(const ScanBlock& block) { scan_plain(block); }

#endif

}  // namespace ombrivo::terrain_scan
