#include "raster/resampler.h"

#include <algorithm>
#include <thread>
#include <atomic>
#include <utility>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define OMBRIVO_HAVE_AVX2_PATH 1
#else
#define OMBRIVO_HAVE_AVX2_PATH 0
#endif

// The row pass below is the hot loop of every redraw; it is written so that
// the compiler can vectorise it, which plain -O2 does not attempt: CMake
// builds this file with -O3. Without the AVX2 loops a redraw at fit-to-
// window scale of a large picture misses its 16 ms aim several times over.

namespace ombrivo {

namespace {

// Fixed-point weights: 32 bits less 8 for the pixel value and 2 for headroom.
constexpr int PRECISION_BITS = 32 - 8 - 2;
constexpr std::int32_t HALF = std::int32_t{1} << (PRECISION_BITS - 1);

inline std::uint8_t clip8(std::int32_t acc) {
    std::int32_t v = acc >> PRECISION_BITS;
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

double triangle(double x) {
    if (x < 0.0) x = -x;
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The weights of the output indices [begin, begin + n) of one axis that maps
// in_size source pixels onto out_size output pixels.
struct AxisTaps {
    int ksize = 0;
    int kstride = 0;                     // ksize rounded up to a multiple of 8; the rest are zeros
    std::vector<int> first;              // first source index per output index
    std::vector<int> count;              // number of source indices used
    std::vector<std::int32_t> weights;   // kstride per output index
    int lo = 0;                          // smallest source index used
    int hi = 0;                          // one past the largest

    const std::int32_t* k(int i) const { return weights.data() + static_cast<std::size_t>(i) * kstride; }
};

AxisTaps axis_taps(int in_size, int out_size, int begin, int n) {
    AxisTaps t;
    const double scale = static_cast<double>(in_size) / out_size;
    const double filterscale = std::max(scale, 1.0);
    const double support = 1.0 * filterscale;  // the triangle's radius is 1
    const double ss = 1.0 / filterscale;
    t.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.kstride = (t.ksize + 7) / 8 * 8;
    t.first.resize(n);
    t.count.resize(n);
    t.weights.assign(static_cast<std::size_t>(n) * t.kstride, 0);
    std::vector<double> w(t.ksize);
    t.lo = in_size;
    t.hi = 0;
    for (int i = 0; i < n; ++i) {
        const int xx = begin + i;
        const double center = (xx + 0.5) * scale;
        int xmin = static_cast<int>(center - support + 0.5);
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        xmax -= xmin;
        xmax = std::min(xmax, t.ksize);
        double ww = 0.0;
        for (int x = 0; x < xmax; ++x) {
            w[x] = triangle((x + xmin - center + 0.5) * ss);
            ww += w[x];
        }
        std::int32_t* k = t.weights.data() + static_cast<std::size_t>(i) * t.kstride;
        for (int x = 0; x < xmax; ++x) {
            const double v = (ww != 0.0 ? w[x] / ww : w[x]) * (1 << PRECISION_BITS);
            k[x] = static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        }
        t.first[i] = xmin;
        t.count[i] = xmax;
        t.lo = std::min(t.lo, xmin);
        t.hi = std::max(t.hi, xmin + xmax);
    }
    if (t.hi < t.lo) t.hi = t.lo;
    return t;
}

// One output row of the row pass: weighted sum of `taps` source rows over n
// columns, each rounded to 8 bits. Columns are independent, which the
// compiler vectorises in the portable version; where the processor has AVX2
// a hand-written version keeps 32 column sums in registers while the taps
// are added. Both give the same bytes.
void weigh_rows_portable(const std::uint8_t* const* rows, const std::int32_t* k, int taps, int n,
                         std::int32_t* __restrict acc, std::uint8_t* __restrict out) {
    for (int c = 0; c < n; ++c) acc[c] = HALF;
    for (int t = 0; t < taps; ++t) {
        const std::uint8_t* __restrict r = rows[t];
        const std::int32_t kt = k[t];
        for (int c = 0; c < n; ++c) acc[c] += static_cast<std::int32_t>(r[c]) * kt;
    }
    for (int c = 0; c < n; ++c) out[c] = clip8(acc[c]);
}

#if OMBRIVO_HAVE_AVX2_PATH
__attribute__((target("avx2"))) void weigh_rows_avx2(const std::uint8_t* const* rows, const std::int32_t* k,
                                                     int taps, int n, std::uint8_t* out) {
    const __m256i half = _mm256_set1_epi32(HALF);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int c = 0;
    for (; c + 32 <= n; c += 32) {
        __m256i a0 = half, a1 = half, a2 = half, a3 = half;
        for (int t = 0; t < taps; ++t) {
            const std::uint8_t* r = rows[t] + c;
            const __m256i kt = _mm256_set1_epi32(k[t]);
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 16));
            a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(lo), kt));
            a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(lo, 8)), kt));
            a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(hi), kt));
            a3 = _mm256_add_epi32(a3, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(hi, 8)), kt));
        }
        // Shift out the fraction and saturate to 0..255 (as clip8 does);
        // the packs work per 128-bit half, the permutation restores order.
        const __m256i p01 = _mm256_packs_epi32(_mm256_srai_epi32(a0, PRECISION_BITS),
                                               _mm256_srai_epi32(a1, PRECISION_BITS));
        const __m256i p23 = _mm256_packs_epi32(_mm256_srai_epi32(a2, PRECISION_BITS),
                                               _mm256_srai_epi32(a3, PRECISION_BITS));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p01, p23), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), bytes);
    }
    for (; c < n; ++c) {
        std::int32_t acc = HALF;
        for (int t = 0; t < taps; ++t) acc += static_cast<std::int32_t>(rows[t][c]) * k[t];
        out[c] = clip8(acc);
    }
}

// The column pass of one output row: each output pixel is a dot product of
// its taps with consecutive bytes of `mid`, eight at a time. Weights past a
// pixel's tap count are zero, and `mid` has room for the overrun.
__attribute__((target("avx2"))) void weigh_columns_avx2(const std::uint8_t* mid, const AxisTaps& xt, int c0,
                                                        int n, std::uint8_t* out) {
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = mid + (xt.first[i] - c0);
        const std::int32_t* k = xt.k(i);
        const int blocks = (xt.count[i] + 7) / 8;
        __m256i sum = _mm256_setzero_si256();
        for (int b = 0; b < blocks; ++b) {
            const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * b)));
            const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + 8 * b));
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(v, w));
        }
        __m128i s4 = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, _MM_SHUFFLE(1, 0, 3, 2)));
        s4 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, _MM_SHUFFLE(2, 3, 0, 1)));
        out[i] = clip8(HALF + _mm_cvtsi128_si32(s4));
    }
}

std::atomic<bool> g_allow_simd{true};

bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && g_allow_simd.load(std::memory_order_relaxed);
}
#endif

void weigh_rows(const std::uint8_t* const* rows, const std::int32_t* k, int taps, int n, std::int32_t* acc,
                std::uint8_t* out) {
#if OMBRIVO_HAVE_AVX2_PATH
    if (cpu_has_avx2()) {
        weigh_rows_avx2(rows, k, taps, n, out);
        return;
    }
#endif
    weigh_rows_portable(rows, k, taps, n, acc, out);
}

void weigh_columns(const std::uint8_t* mid, const AxisTaps& xt, int c0, int n, std::uint8_t* out) {
#if OMBRIVO_HAVE_AVX2_PATH
    if (xt.ksize > 4 && cpu_has_avx2()) {
        weigh_columns_avx2(mid, xt, c0, n, out);
        return;
    }
#endif
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = mid + (xt.first[i] - c0);
        const std::int32_t* k = xt.k(i);
        const int taps = xt.count[i];
        std::int32_t s = HALF;
        for (int t = 0; t < taps; ++t) s += static_cast<std::int32_t>(p[t]) * k[t];
        out[i] = clip8(s);
    }
}

}  // namespace

void resampler_allow_simd(bool allow) {
#if OMBRIVO_HAVE_AVX2_PATH
    g_allow_simd = allow;
#else
    (void)allow;
#endif
}

PixelRect PixelRect::intersected(const PixelRect& o) const {
    const int x0 = std::max(x, o.x);
    const int y0 = std::max(y, o.y);
    const int x1 = std::min(right(), o.right());
    const int y1 = std::min(bottom(), o.bottom());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool PixelRect::contains(const PixelRect& o) const {
    if (o.empty()) return true;
    return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
}

int scaled_extent(int size, double scale) {
    const double v = std::trunc(static_cast<double>(size) * scale);
    if (!(v >= 1.0)) return 1;
    return static_cast<int>(v);
}

void resample_bilinear_window(const GreyImage& src, int out_w, int out_h, const PixelRect& window,
                              std::uint8_t* dst, std::size_t dst_stride) {
    if (window.empty()) return;
    if (src.empty() || out_w <= 0 || out_h <= 0 || window.x < 0 || window.y < 0 ||
        window.right() > out_w || window.bottom() > out_h) {
        throw std::invalid_argument("resample window outside the output picture");
    }
    const bool cols_same = out_w == src.width;
    const bool rows_same = out_h == src.height;

    AxisTaps xt;
    int c0 = window.x;
    int c1 = window.right();
    if (!cols_same) {
        xt = axis_taps(src.width, out_w, window.x, window.w);
        c0 = xt.lo;
        c1 = xt.hi;
    }
    const int ncols = c1 - c0;

    AxisTaps yt;
    if (!rows_same) yt = axis_taps(src.height, out_h, window.y, window.h);

    std::vector<std::int32_t> acc(rows_same ? 0 : ncols);
    // One row after the row pass, with room for the column pass to read
    // whole blocks of eight past its last tap.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(ncols) + (cols_same ? 0 : xt.kstride + 8), 0);
    std::vector<const std::uint8_t*> rows(rows_same ? 0 : yt.ksize);

    for (int j = 0; j < window.h; ++j) {
        // Columns c0..c1 of output row window.y + j after the row pass.
        const std::uint8_t* mid;
        if (rows_same && cols_same) {
            mid = src.row(window.y + j) + c0;
        } else if (rows_same) {
            std::memcpy(line.data(), src.row(window.y + j) + c0, ncols);
            mid = line.data();
        } else {
            const int taps = yt.count[j];
            for (int t = 0; t < taps; ++t) rows[t] = src.row(yt.first[j] + t) + c0;
            weigh_rows(rows.data(), yt.k(j), taps, ncols, acc.data(), line.data());
            mid = line.data();
        }
        std::uint8_t* out = dst + static_cast<std::size_t>(j) * dst_stride;
        if (cols_same) {
            std::memcpy(out, mid, window.w);
            continue;
        }
        weigh_columns(mid, xt, c0, window.w, out);
    }
}

GreyImage resample_bilinear(const GreyImage& src, int out_w, int out_h) {
    GreyImage out(out_w, out_h);
    resample_bilinear_window(src, out_w, out_h, {0, 0, out_w, out_h}, out.pixels.data(),
                             static_cast<std::size_t>(out_w));
    return out;
}

PixelRect visible_window(int out_w, int out_h, int origin_x, int origin_y, int canvas_w, int canvas_h) {
    // The canvas, expressed in scaled-picture pixels, clipped to the picture.
    // 64-bit arithmetic: an image dragged far away must not overflow.
    const long long x0 = std::max<long long>(0, -static_cast<long long>(origin_x));
    const long long y0 = std::max<long long>(0, -static_cast<long long>(origin_y));
    const long long x1 = std::min<long long>(out_w, static_cast<long long>(canvas_w) - origin_x);
    const long long y1 = std::min<long long>(out_h, static_cast<long long>(canvas_h) - origin_y);
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

namespace {

// The canvas size a fit works with.
std::pair<double, double> fitting_canvas(int canvas_w, int canvas_h) {
    double cw = canvas_w, ch = canvas_h;
    if (canvas_w <= 1 || canvas_h <= 1) {
        cw = 800;
        ch = 600;
    }
    return {std::max(cw, 400.0), std::max(ch, 300.0)};
}

}  // namespace

double least_view_scale(int image_w, int image_h, int canvas_w, int canvas_h, double min_scale, double max_scale) {
    const auto [cw, ch] = fitting_canvas(canvas_w, canvas_h);
    const double quarter = std::min(cw / image_w, ch / image_h) * 0.5;
    return std::max(min_scale, std::min(max_scale, quarter));
}

ViewFit fit_view(int image_w, int image_h, int canvas_w, int canvas_h, double min_scale, double max_scale) {
    const auto [cw, ch] = fitting_canvas(canvas_w, canvas_h);
    ViewFit f;
    f.scale = std::min(cw / image_w, ch / image_h) * 0.95;
    f.scale = std::max(min_scale, std::min(max_scale, f.scale));
    f.offset_x = (cw - image_w * f.scale) / 2;
    f.offset_y = (ch - image_h * f.scale) / 2;
    return f;
}

void ViewTile::clear() {
    out_w_ = out_h_ = 0;
    rect_ = {};
    pixels_ = GreyImage();
    last_rendered_ = 0;
}

void ViewTile::render_part(const GreyImage& src, const PixelRect& part) {
    if (part.empty()) return;
    std::uint8_t* dst = pixels_.row(part.y - rect_.y) + (part.x - rect_.x);
    resample_bilinear_window(src, out_w_, out_h_, part, dst, static_cast<std::size_t>(pixels_.width));
    last_rendered_ += static_cast<std::size_t>(part.w) * part.h;
}

void ViewTile::render(const GreyImage& src, int out_w, int out_h, const PixelRect& visible) {
    out_w_ = out_w;
    out_h_ = out_h;
    rect_ = visible;
    last_rendered_ = 0;
    pixels_ = GreyImage();  // release before allocating the new one
    if (visible.empty()) return;
    pixels_ = GreyImage(visible.w, visible.h);
    render_part(src, visible);
}

void ViewTile::extend(const GreyImage& src, const PixelRect& visible) {
    last_rendered_ = 0;
    if (rect_ == visible) return;
    const PixelRect keep = rect_.intersected(visible);
    if (keep.empty() || visible.empty()) {
        render(src, out_w_, out_h_, visible);
        return;
    }
    GreyImage next(visible.w, visible.h);
    for (int y = keep.y; y < keep.bottom(); ++y) {
        std::memcpy(next.row(y - visible.y) + (keep.x - visible.x),
                    pixels_.row(y - rect_.y) + (keep.x - rect_.x), keep.w);
    }
    pixels_ = std::move(next);
    rect_ = visible;
    // What is new: full-width bands above and below the kept part, and the
    // pieces left and right of it.
    render_part(src, {visible.x, visible.y, visible.w, keep.y - visible.y});
    render_part(src, {visible.x, keep.bottom(), visible.w, visible.bottom() - keep.bottom()});
    render_part(src, {visible.x, keep.y, keep.x - visible.x, keep.h});
    render_part(src, {keep.right(), keep.y, visible.right() - keep.right(), keep.h});
}

GreyImage resample_window(const GreyImage& src, int out_w, int out_h, const PixelRect& window, int threads) {
    GreyImage out(std::max(0, window.w), std::max(0, window.h));
    if (window.empty()) return out;
    // Checked here, where a failure can still be thrown to the caller.
    if (src.empty() || out_w <= 0 || out_h <= 0 || window.x < 0 || window.y < 0 || window.right() > out_w ||
        window.bottom() > out_h)
        throw std::invalid_argument("resample window outside the output picture");
    const int parts = std::clamp(threads, 1, std::max(1, window.h));
    // Each thread renders a band of whole rows; a row of the output depends
    // only on its own position, so the bands give the bytes one pass gives.
    std::vector<std::thread> workers;
    for (int k = 1; k < parts; ++k) {
        const int top = window.h * k / parts, bottom = window.h * (k + 1) / parts;
        workers.emplace_back([&, top, bottom] {
            resample_bilinear_window(src, out_w, out_h, {window.x, window.y + top, window.w, bottom - top},
                                     out.row(top), static_cast<std::size_t>(out.width));
        });
    }
    resample_bilinear_window(src, out_w, out_h, {window.x, window.y, window.w, window.h / parts}, out.row(0),
                             static_cast<std::size_t>(out.width));
    for (std::thread& t : workers) t.join();
    return out;
}

}  // namespace ombrivo
