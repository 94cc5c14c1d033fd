// The AVX2 kernel of the direct scan (see terrain_scan.h): four lines per
// vector of doubles, two or four vectors side by side so that the chains of
// compare and blend of one vector overlap those of the others. CMake builds
// this file alone with -mavx2; it runs only when the processor says it has
// AVX2, so the program still runs on any x86-64.
#include "raster/terrain_scan.h"

#include <limits>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace ombrivo::terrain_scan {

#if defined(__AVX2__)

namespace {

template <int V, bool Up, bool Down>
void scan_avx2_as(const ScanBlock& s) {
    const __m256d none = _mm256_set1_pd(-std::numeric_limits<double>::infinity());
    const __m256d one = _mm256_set1_pd(1.0);
    // Blocks of lanes outside, major indices inside: the rows a block looks
    // at for one cell are nearly those of the next, so they stay in the
    // first-level cache.
    for (int l = 0; l < s.lanes; l += 4 * V) {
        const int b = s.b0 + l;
        for (int a = s.a0; a < s.a1; ++a) {
            const float* zrow = s.z + static_cast<std::ptrdiff_t>(a) * s.stride;
            const double tp = s.t_major[a] + s.t_minor[b];
            const int ma = s.minor_of[a];
            __m256d zp[V], up_dz[V], up_dt[V], dn_dz[V], dn_dt[V];
            for (int v = 0; v < V; ++v) {
                zp[v] = _mm256_cvtps_pd(_mm_loadu_ps(zrow + b + 4 * v));
                up_dz[v] = dn_dz[v] = none;
                up_dt[v] = dn_dt[v] = one;
            }
            for (int k = 1; k <= s.reach; ++k) {
                const int a2 = a + k * s.step;
                const int b2 = b + s.minor_of[a2] - ma;
                // The same distance for every lane (see terrain_scan.h).
                const double dt_k = (s.t_major[a2] + s.t_minor[b2]) - tp;
                if (!(dt_k <= s.radius)) continue;
                const __m256d dt = _mm256_set1_pd(dt_k);
                const float* zq_row = s.z + static_cast<std::ptrdiff_t>(a2) * s.stride + b2;
                for (int v = 0; v < V; ++v) {
                    const __m256d zq = _mm256_cvtps_pd(_mm_loadu_ps(zq_row + 4 * v));
                    if constexpr (Up) {
                        const __m256d dz = _mm256_sub_pd(zq, zp[v]);
                        const __m256d better =
                            _mm256_cmp_pd(_mm256_mul_pd(dz, up_dt[v]), _mm256_mul_pd(up_dz[v], dt), _CMP_GT_OQ);
                        up_dz[v] = _mm256_blendv_pd(up_dz[v], dz, better);
                        up_dt[v] = _mm256_blendv_pd(up_dt[v], dt, better);
                    }
                    if constexpr (Down) {
                        const __m256d dz = _mm256_sub_pd(zp[v], zq);
                        const __m256d better =
                            _mm256_cmp_pd(_mm256_mul_pd(dz, dn_dt[v]), _mm256_mul_pd(dn_dz[v], dt), _CMP_GT_OQ);
                        dn_dz[v] = _mm256_blendv_pd(dn_dz[v], dz, better);
                        dn_dt[v] = _mm256_blendv_pd(dn_dt[v], dt, better);
                    }
                }
            }
            const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(a - s.a0) * s.out_stride + l;
            for (int v = 0; v < V; ++v) {
                if constexpr (Up) _mm256_storeu_pd(s.up_out + o + 4 * v, _mm256_div_pd(up_dz[v], up_dt[v]));
                if constexpr (Down) _mm256_storeu_pd(s.down_out + o + 4 * v, _mm256_div_pd(dn_dz[v], dn_dt[v]));
            }
        }
    }
}

}  // namespace

bool avx2_available() { return __builtin_cpu_supports("avx2"); }

void scan_avx2(const ScanBlock& block) {
    // Lanes come in multiples of 8: two vectors when both horizons are
    // wanted (their state fills the registers), else four when they fit.
    if (block.up && block.down) scan_avx2_as<2, true, true>(block);
    else if (block.lanes % 16 == 0 && block.up) scan_avx2_as<4, true, false>(block);
    else if (block.lanes % 16 == 0) scan_avx2_as<4, false, true>(block);
    else if (block.up) scan_avx2_as<2, true, false>(block);
    else scan_avx2_as<2, false, true>(block);
}

#else

bool avx2_available() { return false; }
void scan_avx2(const ScanBlock& block) { scan_plain(block); }

#endif

}  // namespace ombrivo::terrain_scan
