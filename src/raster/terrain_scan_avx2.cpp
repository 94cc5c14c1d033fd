// The AVX2 kernel of the scan (see terrain_scan.h): eight cells per vector,
// four vectors side by side (two when both horizons are wanted, whose state
// then fills the registers), so that the chains of one vector overlap those
// of the others. CMake builds this file alone with -mavx2; it runs only when
// the processor says it has AVX2, so the program still runs on any x86-64.
#include "raster/terrain_scan.h"

#include <limits>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace ombrivo::terrain_scan {

#if defined(__AVX2__)

namespace {

template <int V, bool Up, bool Down, bool OnCells>
void scan_avx2_as(const ScanBlock& s) {
    const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    const __m256 above_all = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    for (int r = 0; r < s.rows; ++r) {
        const float* zrow = s.z + static_cast<std::ptrdiff_t>(r) * s.stride;
        for (int c = 0; c < s.cols; c += 8 * V) {
            const float* p = zrow + c;
            __m256 zp[V], up[V], low[V];
            for (int v = 0; v < V; ++v) {
                zp[v] = _mm256_loadu_ps(p + 8 * v);
                up[v] = none;
                low[v] = above_all;
            }
            for (int k = 0; k < s.samples; ++k) {
                const float* q0 = p + s.off0[k];
                const float* q1 = p + s.off1[k];
                const __m256 f = _mm256_set1_ps(s.frac[k]);
                const __m256 w = _mm256_set1_ps(s.inv_dist[k]);
                for (int v = 0; v < V; ++v) {
                    const __m256 a = _mm256_loadu_ps(q0 + 8 * v);
                    __m256 dz;
                    if constexpr (OnCells) {
                        dz = _mm256_sub_ps(a, zp[v]);
                    } else {
                        const __m256 b = _mm256_loadu_ps(q1 + 8 * v);
                        dz = _mm256_add_ps(_mm256_sub_ps(a, zp[v]), _mm256_mul_ps(f, _mm256_sub_ps(b, a)));
                    }
                    const __m256 t = _mm256_mul_ps(dz, w);
                    // max(x, best) gives best when x is NaN, as the plain kernel's x > best ? x : best
                    // (and min likewise).
                    if constexpr (Up) up[v] = _mm256_max_ps(t, up[v]);
                    if constexpr (Down) low[v] = _mm256_min_ps(t, low[v]);
                }
            }
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(r) * s.out_stride + c;
            for (int v = 0; v < V; ++v) {
                if constexpr (Up) _mm256_storeu_ps(s.up_out + o + 8 * v, up[v]);
                if constexpr (Down)
                    _mm256_storeu_ps(s.down_out + o + 8 * v, _mm256_xor_ps(low[v], _mm256_set1_ps(-0.0f)));
            }
        }
    }
}

template <bool OnCells>
void scan_avx2_on(const ScanBlock& block) {
    if (block.up && block.down) scan_avx2_as<2, true, true, OnCells>(block);
    else if (block.up) scan_avx2_as<4, true, false, OnCells>(block);
    else if (block.down) scan_avx2_as<4, false, true, OnCells>(block);
}

}  // namespace

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

void scan_avx2(const ScanBlock& block) {
    if (block.on_cells) scan_avx2_on<true>(block);
    else scan_avx2_on<false>(block);
}

#else

bool avx2_available() { return false; }
void scan_avx2(const ScanBlock& block) { scan_plain(block); }

#endif

}  // namespace ombrivo::terrain_scan
