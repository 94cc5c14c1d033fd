// Sky-view factor, openness and local relief from a DEM in memory.
//
// Horizons. For one direction the raster is cut into digital lines (see
// HorizonDirection in the header): a line holds one cell per index of the
// major axis, so every cell lies on exactly one line, and the cells ahead of
// a cell are the cells before it when the line is walked against the
// direction of view. Along a line each cell is a point (t, z), t being the
// distance along the direction; the horizon of a cell is the largest slope
// (z_q - z_p) / (t_q - t_p) to a point q ahead with t_q - t_p <= radius.
//
// The largest slope seen from a point lies on the upper convex hull of the
// points it looks at. The walk cuts a line into blocks: a block starts at a
// point and takes the following points while they stay within the radius of
// its first one, so a point looks at every earlier point of its own block
// and at a tail of the previous block, and at nothing older. The two parts
// are answered separately:
// - its own block: a hull grown point by point in walking order; a new point
//   pops the vertices it hides, and the vertex left on top is its tangent
//   (each point pushed and popped once);
// - the previous block: walking the block backwards, the tail it looks at
//   only grows, so its hull is grown from the near end, each point pushed and
//   popped once, and the tangent is found by bisection on that hull (the
//   slopes to its vertices rise, then fall).
// Nothing depends on how many cells the radius spans except the short
// bisection on a hull, which has a few vertices on real terrain.
//
// The work is split into square tiles with a halo of the radius, which
// threads take from a shared counter; the calling thread only waits, reports
// progress and polls the cancel check between tiles.
#include "raster/terrain.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/failures.h"
#include "raster/terrain_scan.h"
#include "system/platform.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RAD_TO_DEG = 180.0 / PI;
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();

// ---- threads --------------------------------------------------------------

int thread_count(int wanted) {
    if (wanted > 0) return wanted;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Runs work(unit) for unit = 0 .. units-1 on `threads` worker threads. The
// calling thread reports progress and polls the cancel check between units;
// a cancel stops the hand-out of units, waits for the running ones and
// throws. A failure inside a unit is passed on once every worker has ended.
void run_units(int units, int threads, const TerrainRunHooks& hooks, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    std::exception_ptr failure;

    auto worker = [&] {
        for (;;) {
            if (stop.load()) return;
            const int unit = next.fetch_add(1);
            if (unit >= units) return;
            try {
                work(unit);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            changed.notify_all();
        }
    };

    const int n = std::max(1, std::min(threads, units));
    std::vector<std::thread> pool;
    pool.reserve(n);
    for (int i = 0; i < n; ++i) pool.emplace_back(worker);

    bool cancelled = false;
    int reported = -1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const int now = done;
            const bool finished = now >= units || (stop.load() && failure);
            lock.unlock();
            if (hooks.progress && now != reported) {
                hooks.progress(now, units);
                reported = now;
            }
            if (!cancelled && hooks.cancel_check && hooks.cancel_check()) {
                cancelled = true;
                stop = true;
            }
            lock.lock();
            if (finished || cancelled) break;
            changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (cancelled) throw RuntimeFailure(CANCELLED_BY_USER);
}

// ---- one line ---------------------------------------------------------------

// A vertex of a hull: distance along the direction and height.
struct HullPoint {
    double t, z;
};

// Scratch space of one thread for the walk of one line.
struct LineWork {
    std::vector<double> t, z, slope, neg_slope;
    std::vector<int> major;  // index along the rectangle's major axis of each point
    std::vector<HullPoint> hull;
    std::vector<float> local;  // the rectangle of one direction, major axis fastest
    std::vector<int> minor;
    std::vector<double> major_along;  // metres along the direction of each major index
    std::vector<ptrdiff_t> local_off;  // of the cell at a major index in `local`, less that of its line
    std::vector<int> core_off;         // of the cell at a major index in the core, less that of its line
    void reserve(size_t n) {
        for (auto* v : {&z, &slope, &neg_slope}) v->resize(n);
        t.resize(n + 1);
        major.resize(n);
        hull.resize(n + 2);
    }
};

// Is the slope from (ti, zi) to a at least the slope to b? Both lie ahead,
// so the distances are positive and the comparison needs no division.
inline bool slope_ge(double ti, double zi, const HullPoint& a, const HullPoint& b) {
    return (a.z - zi) * (b.t - ti) >= (b.z - zi) * (a.t - ti);
}

// Points 0..n-1 in walking order (t strictly falling). out[i] = the largest
// slope from point i to a point j < i with t[j] - t[i] <= radius, or -inf
// when there is none; with Inverted, of the profile turned upside down
// (heights -z), which gives the horizon below the cell. t[n] is -inf, `h`
// holds at least n + 2 entries.
template <bool Inverted>
void line_horizons(const double* t, const double* zs, int n, double radius, double* out, HullPoint* h) {
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    auto z = [zs](int i) { return Inverted ? -zs[i] : zs[i]; };
    int prev_start = -1;
    int start = 0;
    while (start < n) {
        // Own block, walking forward: hull from the far end (bottom) to the
        // nearest point (top). Below the bottom lies a point so far and so
        // deep that the vertex above it never goes, which spares the loop a
        // size check. The top two vertices are kept in registers as well, so
        // that the test of the next point does not wait for them to come
        // back from memory.
        HullPoint below{1e30, -1e60}, top{t[start], z(start)};
        h[0] = below;
        h[1] = top;
        out[start] = NONE;
        int size = 2;
        int end = start + 1;  // the block is [start, end); t[n] = -inf ends it there
        for (; t[start] - t[end] <= radius; ++end) {
            const int i = end;
            const double ti = t[i], zi = z(i);
            while (slope_ge(ti, zi, below, top)) {
                top = below;
                --size;
                below = h[size - 2];
            }
            out[i] = (top.z - zi) / (top.t - ti);
            below = top;
            top = {ti, zi};
            h[size++] = top;
        }

        // Tail of the previous block, walking backward: hull from the
        // nearest point (bottom) to the farthest taken so far (top). Its
        // highest point at its nearest distance (farthest, when below the
        // cell) bounds every slope into it; when that bound cannot beat the
        // own block's answer the search is skipped. Points join the hull as
        // they come within reach: nearly all of them are needed by some
        // search anyway, and one loop mispredicts less than two.
        if (prev_start >= 0) {
            // Below the bottom: a point nearer than all and far below them,
            // which no new point takes the vertex above off.
            // The nearest point is in every search, so it goes in at once.
            HullPoint low{t[start - 1] - 1.0, -1e12}, high{t[start - 1], z(start - 1)};  // the top two
            h[0] = low;
            h[1] = high;
            size = 2;
            int j = start - 2;  // next point to enter the tail
            double top_z = high.z;
            bool any = false;
            for (int i = end - 1; i >= start; --i) {
                const double ti = t[i], zi = z(i);
                // The first point of the previous block lies beyond the
                // radius of every point of this one (it would have been in
                // the previous block otherwise), so j stays above it.
                if (!any) {
                    if (t[start - 1] - ti > radius) continue;  // nothing of the tail within reach yet
                    any = true;
                }
                for (; t[j] - ti <= radius; --j) {
                    // The top goes when it is not above the chord from the
                    // vertex below it to the new, farther point.
                    const HullPoint p{t[j], z(j)};
                    top_z = std::max(top_z, p.z);
                    while (slope_ge(low.t, low.z, p, high)) {
                        high = low;
                        --size;
                        low = h[size - 2];
                    }
                    low = high;
                    high = p;
                    h[size++] = p;
                }
                if (out[i] != NONE) {
                    const double rise = top_z - zi;
                    const double d = rise >= 0 ? t[start - 1] - ti : t[j + 1] - ti;
                    if (rise <= out[i] * d) continue;
                }
                // Branch-free bisection: the first vertex whose slope is at
                // least that of the next one, among 1 .. size - 1.
                int lo = 1;
                for (int len = size - 1; len > 1;) {
                    const int half = len / 2;
                    const int mid = lo + half - 1;
                    lo = slope_ge(ti, zi, h[mid], h[mid + 1]) ? lo : mid + 1;
                    len -= half;
                }
                out[i] = std::max(out[i], (h[lo].z - zi) / (h[lo].t - ti));
            }
        }
        prev_start = start;
        start = end;
    }
}

// atan to about 1e-5 rad (Abramowitz and Stegun 4.4.49 on [-1, 1], the
// complement outside): the openness is a mean of degrees shown to a tenth.
inline double fast_atan(double x) {
    const double ax = std::fabs(x);
    const double r = ax <= 1.0 ? ax : 1.0 / ax;
    const double r2 = r * r;
    double a = r * (0.9998660 + r2 * (-0.3302995 + r2 * (0.1801410 + r2 * (-0.0851330 + r2 * 0.0208351))));
    if (ax > 1.0) a = PI / 2 - a;
    return x < 0 ? -a : a;
}

// ---- tiles --------------------------------------------------------------

struct DirectionUse {
    HorizonDirection dir;
    bool sky_view = false;
    bool openness = false;
};

struct TileLayout {
    int size = 512;
    int halo_x = 0, halo_y = 0;
    int cols = 0, rows = 0;  // tiles across and down
};

struct TileSums {
    std::vector<float> svf, pos, neg;
    std::vector<std::uint8_t> svf_n, open_n;
};

// The points of one line and where its core cells go in the tile's sums.
struct LineCells {
    const int* major;  // major index of each point
    int n;
    int kc0, kc1;      // the major indices of the line's cells in the core
    int line_base;     // index in the sums of major index 0, less core_off
    const int* core_off;
};

// Adds the horizons of a line's core cells to the sums. The products are
// template arguments, so that the loop tests none of them.
template <bool Svf, bool Pos, bool Neg>
void add_line_as(const LineCells& line, const double* up, const double* down, TileSums& sums) {
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    const double* any = Svf || Pos ? up : down;  // none ahead: none in both
    // The points in the core are a run, as the major indices of the points
    // rise (or fall) along the line.
    const int* major = line.major;
    int i0, i1;
    if (line.n > 1 && major[0] > major[1]) {
        i0 = static_cast<int>(std::lower_bound(major, major + line.n, line.kc1 - 1, std::greater<int>()) - major);
        i1 = static_cast<int>(std::lower_bound(major, major + line.n, line.kc0 - 1, std::greater<int>()) - major);
    } else {
        i0 = static_cast<int>(std::lower_bound(major, major + line.n, line.kc0) - major);
        i1 = static_cast<int>(std::lower_bound(major, major + line.n, line.kc1) - major);
    }
    // Plain pointers: a store through the counters (bytes) could otherwise
    // change the vectors, so their data would be loaded again every time.
    float* svf = sums.svf.data();
    float* pos = sums.pos.data();
    float* neg = sums.neg.data();
    std::uint8_t* svf_n = sums.svf_n.data();
    std::uint8_t* open_n = sums.open_n.data();
    const int* core_off = line.core_off;
    const int base = line.line_base;
    for (int i = i0; i < i1; ++i) {
        if (any[i] == NONE) continue;  // nothing ahead inside the DEM
        const int c = base + core_off[major[i]];
        if constexpr (Svf) {
            // 1 - sin(max(0, atan(s))); float carries the 1e-7 this needs
            // and its square root and division are cheaper.
            const float s = std::max(0.0f, static_cast<float>(up[i]));
            svf[c] += 1.0f - s / std::sqrt(1.0f + s * s);
            ++svf_n[c];
        }
        if constexpr (Pos || Neg) {
            if constexpr (Pos) pos[c] += static_cast<float>(90.0 - fast_atan(up[i]) * RAD_TO_DEG);
            if constexpr (Neg) neg[c] += static_cast<float>(90.0 - fast_atan(down[i]) * RAD_TO_DEG);
            ++open_n[c];
        }
    }
}

// Walks every line of one direction that crosses the tile core [cc0, cc1) x
// [rc0, rc1) and adds the horizons of the core's cells to the sums. The
// rectangle walked is the core widened by the halo on the sides the
// direction looks towards only, copied so that the major axis runs along
// memory.
void sweep_direction(const TerrainGrid& dem, const DirectionUse& use, const HorizonRequest& want, double radius,
                     int halo_x, int halo_y, int cc0, int cc1, int rc0, int rc1, TileSums& sums, LineWork& work) {
    const HorizonDirection& d = use.dir;
    const int minor_sign = d.mu > 0 ? d.step : d.mu < 0 ? -d.step : 0;
    const int col_sign = d.x_major ? d.step : minor_sign, row_sign = d.x_major ? minor_sign : d.step;
    const int c0 = col_sign < 0 ? std::max(0, cc0 - halo_x) : cc0;
    const int c1 = col_sign > 0 ? std::min(dem.width, cc1 + halo_x) : cc1;
    const int r0 = row_sign < 0 ? std::max(0, rc0 - halo_y) : rc0;
    const int r1 = row_sign > 0 ? std::min(dem.height, rc1 + halo_y) : rc1;

    const int a0 = d.x_major ? c0 : r0, a1 = d.x_major ? c1 : r1;
    const int b0 = d.x_major ? r0 : c0, b1 = d.x_major ? r1 : c1;
    const int A = a1 - a0, B = b1 - b0;
    work.local.resize(static_cast<size_t>(A) * B);
    if (d.x_major) {
        for (int b = 0; b < B; ++b) {
            const float* src = &dem.cells[static_cast<size_t>(b0 + b) * dem.width + a0];
            std::copy(src, src + A, &work.local[static_cast<size_t>(b) * A]);
        }
    } else {
        // Transposed: read the DEM along its rows (the copy is small and
        // stays in cache; the DEM does not).
        for (int a = 0; a < A; ++a) {
            const float* src = &dem.cells[static_cast<size_t>(a0 + a) * dem.width + b0];
            for (int b = 0; b < B; ++b) work.local[static_cast<size_t>(b) * A + a] = src[b];
        }
    }
    const int core_w = cc1 - cc0;
    // The core along the major axis, as rectangle indices.
    const int core_a0 = (d.x_major ? cc0 : rc0) - a0, core_a1 = (d.x_major ? cc1 : rc1) - a0;
    const int core_b0 = d.x_major ? rc0 : cc0, core_b1 = d.x_major ? rc1 : cc1;
    work.minor.resize(A);
    work.major_along.resize(A);
    work.local_off.resize(A);
    work.core_off.resize(A);
    for (int a = 0; a < A; ++a) {
        const int m = d.minor_of(a0 + a);
        work.minor[a] = m;
        work.major_along[a] = (a0 + a) * (d.x_major ? d.along_col : d.along_row);
        work.local_off[a] = static_cast<ptrdiff_t>(m) * A + a;
        work.core_off[a] = d.x_major ? m * core_w + (a - core_a0) : (a - core_a0) * core_w + m;
    }
    const int* minor = work.minor.data();
    const double* major_along = work.major_along.data();
    const ptrdiff_t* local_off = work.local_off.data();
    const int* core_off = work.core_off.data();
    const double minor_step = d.x_major ? d.along_row : d.along_col;
    const int line_lo = b0 - std::max(minor[0], minor[A - 1]);
    const int line_hi = b1 - 1 - std::min(minor[0], minor[A - 1]);
    const bool rising = d.mu >= 0;  // minor[] rises (or stays) with a
    const bool forward = d.step < 0;  // walk with rising major index when the view looks back

    const bool want_pos = use.openness && want.openness_positive;
    const bool want_neg = use.openness && want.openness_negative;
    const bool want_svf = use.sky_view && want.sky_view;
    using AddLine = void (*)(const LineCells&, const double*, const double*, TileSums&);
    static constexpr AddLine ADD_LINE[8] = {
        add_line_as<false, false, false>, add_line_as<false, false, true>, add_line_as<false, true, false>,
        add_line_as<false, true, true>,   add_line_as<true, false, false>, add_line_as<true, false, true>,
        add_line_as<true, true, false>,   add_line_as<true, true, true>};
    const AddLine add_line = ADD_LINE[4 * want_svf + 2 * want_pos + want_neg];
    work.reserve(A);
    double* t = work.t.data();
    double* z = work.z.data();
    int* major = work.major.data();
    const float* local = work.local.data();

    // The major indices [k0, k1) where a line lies within minor [lo, hi),
    // a run since minor[] is monotone.
    auto run_within = [&](int line, int lo, int hi, int& k0, int& k1) {
        if (rising) {
            k0 = static_cast<int>(std::lower_bound(minor, minor + A, lo - line) - minor);
            k1 = static_cast<int>(std::lower_bound(minor, minor + A, hi - line) - minor);
        } else {
            k0 = static_cast<int>(std::lower_bound(minor, minor + A, hi - 1 - line, std::greater<int>()) - minor);
            k1 = static_cast<int>(std::lower_bound(minor, minor + A, lo - 1 - line, std::greater<int>()) - minor);
        }
    };

    for (int line = line_lo; line <= line_hi; ++line) {
        int k0, k1;
        run_within(line, b0, b1, k0, k1);
        if (k1 - k0 < 2) continue;
        // The line's cells in the core: a run of major indices.
        int kc0, kc1;
        run_within(line, core_b0, core_b1, kc0, kc1);
        kc0 = std::max(kc0, core_a0);
        kc1 = std::min(kc1, core_a1);
        if (kc1 <= kc0) continue;
        // Every cell is written and a cell without data is overwritten by
        // the next one, which keeps the loop free of branches. The distance
        // is along(col, row), summed in the same order.
        int n = 0;
        const int len = k1 - k0;
        const int k_first = forward ? k0 : k1 - 1, k_step = forward ? 1 : -1;
        const ptrdiff_t line_off = static_cast<ptrdiff_t>(line - b0) * A;
        for (int m = 0, k = k_first; m < len; ++m, k += k_step) {
            const float v = local[line_off + local_off[k]];
            const double minor_along = (line + minor[k]) * minor_step;
            t[n] = d.x_major ? major_along[k] + minor_along : minor_along + major_along[k];
            z[n] = v;
            major[n] = k;
            n += !std::isnan(v);
        }
        if (n < 2) continue;
        t[n] = -std::numeric_limits<double>::infinity();
        // The horizon above the cells for the sky-view factor and positive
        // openness, the one below for negative openness; only those wanted.
        if (want_svf || want_pos) line_horizons<false>(t, z, n, radius, work.slope.data(), work.hull.data());
        if (want_neg) line_horizons<true>(t, z, n, radius, work.neg_slope.data(), work.hull.data());
        const LineCells cells{major, n, kc0, kc1, d.x_major ? (line - rc0) * core_w : line - cc0, core_off};
        add_line(cells, work.slope.data(), work.neg_slope.data(), sums);
    }
}


// ---- the direct scan of one direction --------------------------------------

// Scratch space of one thread for the scan of one direction.
struct ScanWork {
    std::vector<float> z;
    std::vector<double> t_major, t_minor, up, down, up_rows, down_rows;
    std::vector<int> minor_of;
};

// Adds the scanned horizons of the tile core to the sums with the same
// arithmetic as add_line_as, so that a direction scanned adds the same bits
// as the same direction swept. A cell with nothing ahead adds +0, which
// leaves its sum as it is, so the loop has no branch and is vectorised;
// `up` and `down` are laid out as the sums (rows of the core).
template <bool Svf, bool Pos, bool Neg>
void add_scanned_as(int core_w, int core_h, const double* __restrict up, const double* __restrict down,
                    std::ptrdiff_t stride, TileSums& sums) {
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    const double* any = Svf || Pos ? up : down;
    float* __restrict svf = sums.svf.data();
    float* __restrict pos = sums.pos.data();
    float* __restrict neg = sums.neg.data();
    std::uint8_t* __restrict svf_n = sums.svf_n.data();
    std::uint8_t* __restrict open_n = sums.open_n.data();
    thread_local std::vector<float> terms;
    terms.resize(static_cast<size_t>(core_w));
    float* __restrict term = terms.data();
    for (int r = 0; r < core_h; ++r) {
        // A side not asked for has no rows (null): no offset is taken from it.
        const double* __restrict u = up ? up + r * stride : nullptr;
        const double* __restrict d = down ? down + r * stride : nullptr;
        const double* __restrict a = any ? any + r * stride : nullptr;
        const size_t c0 = static_cast<size_t>(r) * core_w;
        // The value of each cell first (a loop of arithmetic alone, which
        // the compiler vectorises), then added where a cell saw something.
        if constexpr (Svf) {
            for (int x = 0; x < core_w; ++x) {
                const float v = static_cast<float>(u[x]);
                const float s = v > 0.0f ? v : 0.0f;
                term[x] = 1.0f - s / std::sqrt(1.0f + s * s);
            }
            for (int x = 0; x < core_w; ++x) {
                const bool seen = a[x] != NONE;
                svf[c0 + x] += seen ? term[x] : 0.0f;
                svf_n[c0 + x] += seen;
            }
        }
        if constexpr (Pos) {
            for (int x = 0; x < core_w; ++x) term[x] = static_cast<float>(90.0 - fast_atan(u[x]) * RAD_TO_DEG);
            for (int x = 0; x < core_w; ++x) pos[c0 + x] += a[x] != NONE ? term[x] : 0.0f;
        }
        if constexpr (Neg) {
            for (int x = 0; x < core_w; ++x) term[x] = static_cast<float>(90.0 - fast_atan(d[x]) * RAD_TO_DEG);
            for (int x = 0; x < core_w; ++x) neg[c0 + x] += a[x] != NONE ? term[x] : 0.0f;
        }
        if constexpr (Pos || Neg)
            for (int x = 0; x < core_w; ++x) open_n[c0 + x] += a[x] != NONE;
    }
}

// Turns a block of horizons [major][minor] into [row][column] of the core
// (for directions whose major axis is the columns), in small squares.
void transpose_into(const double* src, std::ptrdiff_t src_stride, int majors, int minors, std::vector<double>& dst) {
    dst.resize(static_cast<size_t>(majors) * minors);
    constexpr int T = 32;
    for (int m0 = 0; m0 < minors; m0 += T)
        for (int a0 = 0; a0 < majors; a0 += T)
            for (int m = m0; m < std::min(minors, m0 + T); ++m)
                for (int a = a0; a < std::min(majors, a0 + T); ++a)
                    dst[static_cast<size_t>(m) * majors + a] = src[a * src_stride + m];
}

// Scans one direction for the cells of the tile core [cc0, cc1) x [rc0,
// rc1): the core and the cells ahead of it are copied into a rectangle with
// the minor axis along memory (transposed for directions that advance by
// columns), padded with no data outside the DEM, and handed to the kernel.
void scan_direction(const TerrainGrid& dem, const DirectionUse& use, const HorizonRequest& want, double radius,
                    int cc0, int cc1, int rc0, int rc1, bool plain, TileSums& sums, ScanWork& work) {
    const HorizonDirection& d = use.dir;
    const bool want_pos = use.openness && want.openness_positive;
    const bool want_neg = use.openness && want.openness_negative;
    const bool want_svf = use.sky_view && want.sky_view;
    const int reach = horizon_scan_reach(d, radius);
    // Global major and minor ranges of the core.
    const int ca0 = d.x_major ? cc0 : rc0, ca1 = d.x_major ? cc1 : rc1;
    const int cb0 = d.x_major ? rc0 : cc0, cb1 = d.x_major ? rc1 : cc1;
    const int lanes = (cb1 - cb0 + 15) / 16 * 16;
    // Major indices looked at, and the widest minor offset among them.
    const int g0 = d.step > 0 ? ca0 : ca0 - reach, g1 = d.step > 0 ? ca1 + reach : ca1;  // [g0, g1)
    const int m_first = d.minor_of(g0), m_last = d.minor_of(g1 - 1);
    const int span = std::abs(m_last - m_first);
    const int lo = cb0 - span, hi = cb0 + lanes + span;  // minor [lo, hi)
    const int A = g1 - g0, B = hi - lo;
    const int major_n = d.x_major ? dem.width : dem.height, minor_n = d.x_major ? dem.height : dem.width;

    work.z.resize(static_cast<size_t>(A) * B);
    const int va0 = std::max(g0, 0), va1 = std::min(g1, major_n);
    const int vb0 = std::max(lo, 0), vb1 = std::min(hi, minor_n);
    // No data outside the DEM only; the rest is copied below.
    for (int a = 0; a < A; ++a) {
        float* row = &work.z[static_cast<size_t>(a) * B];
        if (g0 + a < va0 || g0 + a >= va1 || vb1 <= vb0) {
            std::fill(row, row + B, NO_VALUE);
        } else {
            std::fill(row, row + (vb0 - lo), NO_VALUE);
            std::fill(row + (vb1 - lo), row + B, NO_VALUE);
        }
    }
    if (d.x_major) {
        // Transposed in blocks, so that both the DEM rows and the rectangle
        // rows being written stay in the cache.
        constexpr int T = 32;
        for (int r0 = vb0; r0 < vb1; r0 += T)
            for (int c0 = va0; c0 < va1; c0 += T)
                for (int r = r0; r < std::min(vb1, r0 + T); ++r) {
                    const float* src = &dem.cells[static_cast<size_t>(r) * dem.width];
                    for (int c = c0; c < std::min(va1, c0 + T); ++c)
                        work.z[static_cast<size_t>(c - g0) * B + (r - lo)] = src[c];
                }
    } else {
        for (int r = va0; r < va1; ++r) {
            const float* src = &dem.cells[static_cast<size_t>(r) * dem.width];
            std::copy(src + vb0, src + vb1, &work.z[static_cast<size_t>(r - g0) * B + (vb0 - lo)]);
        }
    }
    const double major_along = d.x_major ? d.along_col : d.along_row;
    const double minor_along = d.x_major ? d.along_row : d.along_col;
    work.t_major.resize(A);
    work.minor_of.resize(A);
    for (int a = 0; a < A; ++a) {
        work.t_major[a] = (g0 + a) * major_along;
        work.minor_of[a] = d.minor_of(g0 + a);
    }
    work.t_minor.resize(B);
    for (int b = 0; b < B; ++b) work.t_minor[b] = (lo + b) * minor_along;
    const size_t out_n = static_cast<size_t>(ca1 - ca0) * lanes;
    if (want_svf || want_pos) work.up.resize(out_n);
    if (want_neg) work.down.resize(out_n);

    terrain_scan::ScanBlock block;
    block.z = work.z.data();
    block.stride = B;
    block.t_major = work.t_major.data();
    block.t_minor = work.t_minor.data();
    block.minor_of = work.minor_of.data();
    block.a0 = ca0 - g0;
    block.a1 = ca1 - g0;
    block.b0 = cb0 - lo;
    block.lanes = lanes;
    block.step = d.step;
    block.reach = reach;
    block.radius = radius;
    block.up = want_svf || want_pos;
    block.down = want_neg;
    block.up_out = work.up.data();
    block.down_out = work.down.data();
    block.out_stride = lanes;
    if (!plain && terrain_scan::avx2_available()) terrain_scan::scan_avx2(block);
    else terrain_scan::scan_plain(block);

    const double* up = work.up.data();
    const double* down = work.down.data();
    std::ptrdiff_t stride = lanes;
    if (d.x_major) {
        if (block.up) transpose_into(up, lanes, ca1 - ca0, cb1 - cb0, work.up_rows), up = work.up_rows.data();
        if (block.down) transpose_into(down, lanes, ca1 - ca0, cb1 - cb0, work.down_rows), down = work.down_rows.data();
        stride = ca1 - ca0;
    }
    using Add = void (*)(int, int, const double*, const double*, std::ptrdiff_t, TileSums&);
    static constexpr Add ADD[8] = {
        add_scanned_as<false, false, false>, add_scanned_as<false, false, true>, add_scanned_as<false, true, false>,
        add_scanned_as<false, true, true>,   add_scanned_as<true, false, false>, add_scanned_as<true, false, true>,
        add_scanned_as<true, true, false>,   add_scanned_as<true, true, true>};
    ADD[4 * want_svf + 2 * want_pos + want_neg](cc1 - cc0, rc1 - rc0, up, down, stride, sums);
}

}  // namespace

// ---- directions -----------------------------------------------------------

std::vector<double> direction_azimuths(int n) {
    std::vector<double> az;
    for (int i = 0; i < n; ++i) az.push_back(360.0 * i / n);
    return az;
}

HorizonDirection horizon_direction(double azimuth_deg, double res_x, double res_y) {
    // Unit vector in metres, x east, y south (rows run south); values within
    // rounding of 0 or 1 are snapped so that the axis and diagonal
    // directions walk straight lines of cells.
    auto snap = [](double v) {
        if (std::fabs(v) < 1e-12) return 0.0;
        if (std::fabs(std::fabs(v) - 1.0) < 1e-12) return v < 0 ? -1.0 : 1.0;
        return v;
    };
    const double rad = azimuth_deg * PI / 180.0;
    const double ux = snap(std::sin(rad)), uy = snap(-std::cos(rad));
    const double dc = ux / res_x, dr = uy / res_y;  // cells per metre along the direction

    HorizonDirection d;
    // Metres along the direction per column and per row, on a grid of
    // 2^-24 m: every along(col, row) of a DEM up to 2^16 cells a side with
    // cells up to 256 m is then exact (at most 48 bits), and so is every distance between two cells, which thus
    // depends only on their offset. The scan uses one distance for all the
    // lines it handles side by side, and the sweep, which sums per cell,
    // gets the same bits.
    auto on_grid = [](double v) { return std::ldexp(std::round(std::ldexp(v, 24)), -24); };
    d.along_col = on_grid(ux * res_x);
    d.along_row = on_grid(uy * res_y);
    d.x_major = std::fabs(dc) >= std::fabs(dr);
    const double major = d.x_major ? dc : dr, minor = d.x_major ? dr : dc;
    d.step = major > 0 ? 1 : -1;
    d.mu = snap(minor / major);
    return d;
}

// ---- scan or sweep ----------------------------------------------------------

int horizon_scan_reach(const HorizonDirection& d, double radius_m) {
    // k major indices ahead the minor index has moved by at least
    // |mu| k - 1, and both moves carry the distance forward, so a cell k
    // ahead is at least k |major| + (|mu| k - 1) |minor| metres away.
    const double major = std::fabs(d.x_major ? d.along_col : d.along_row);
    const double minor = std::fabs(d.x_major ? d.along_row : d.along_col);
    const double per_step = major + std::fabs(d.mu) * minor;
    return static_cast<int>(std::floor((radius_m + minor) / per_step * (1.0 + 1e-9))) + 1;
}

// The scan costs about the same for every major index it looks at; the sweep
// costs about the same whatever the radius (each cell enters and leaves a
// hull once, and the hulls stay short on real terrain). Measured with
// bench/bench_terrain (BM_ScanOrSweep: the 16 directions of the sky-view
// factor on the 1,000 x 1,000 DEM at 0.25 m, two threads, on a shared
// machine): the AVX2 scan over the sweep is 0.27 at 5 m (20 cells along an
// axis), 0.37 at 10 m, 0.65 at 20 m, 0.83 at 30 m, 1.40 at 40 m and 1.73 at
// 50 m, so the two cross near 33 m: about 130 major indices along the axes,
// 115 averaged over the directions (the diagonal ones advance farther per
// index). The limit sits at 128, so that past the crossing the axes, which
// reach farthest, switch first; a little early rather than late, because
// the sweep gains on smooth ground (shorter hulls, fewer bisections) while
// the scan's cost does not depend on the heights at all.
// The plain kernel does a quarter of the samples per instruction and more
// per sample: 1.5 times the sweep at 20 cells, 2.8 at 40, crossing near 12.
int horizon_scan_reach_limit() { return terrain_scan::avx2_available() ? 128 : 12; }

double horizon_scan_crossover_radius(double res_x, double res_y, int directions) {
    // The reach grows with the radius; bisect on the radius.
    auto all_scanned = [&](double radius) {
        for (double az : direction_azimuths(directions))
            if (horizon_scan_reach(horizon_direction(az, res_x, res_y), radius) > horizon_scan_reach_limit())
                return false;
        return true;
    };
    double lo = 0.0, hi = 1e6;
    while (hi - lo > 0.005) {
        const double mid = 0.5 * (lo + hi);
        (all_scanned(mid) ? lo : hi) = mid;
    }
    return std::round(lo * 100.0) / 100.0;
}

// ---- computations ---------------------------------------------------------

HorizonProducts compute_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                         const HorizonOptions& options, const TerrainRunHooks& hooks) {
    HorizonProducts out;
    const size_t cells = static_cast<size_t>(dem.width) * dem.height;
    if (want.sky_view) out.sky_view = large_filled(cells, NO_VALUE);
    if (want.openness_positive) out.openness_positive = large_filled(cells, NO_VALUE);
    if (want.openness_negative) out.openness_negative = large_filled(cells, NO_VALUE);
    const bool any_open = want.openness_positive || want.openness_negative;
    if (cells == 0 || (!want.sky_view && !any_open)) return out;

    // One sweep per distinct azimuth, shared by the products that use it.
    std::map<double, DirectionUse> uses;
    if (want.sky_view)
        for (double az : direction_azimuths(options.svf_directions)) uses[az].sky_view = true;
    if (any_open)
        for (double az : direction_azimuths(options.openness_directions)) uses[az].openness = true;
    std::vector<DirectionUse> dirs;
    for (auto& [az, use] : uses) {
        use.dir = horizon_direction(az, dem.res_x, dem.res_y);
        dirs.push_back(use);
    }

    const double radius = options.radius_m;
    // Scan or sweep, per direction; the sums take the directions in the
    // same order either way.
    std::vector<bool> scanned;
    for (const auto& use : dirs) {
        const bool scan = options.method == HorizonMethod::Scan || options.method == HorizonMethod::ScanPlain ||
                          (options.method == HorizonMethod::Automatic &&
                           horizon_scan_reach(use.dir, radius) <= horizon_scan_reach_limit());
        scanned.push_back(scan);
    }
    TileLayout tiles;
    const double reach = radius + std::max(dem.res_x, dem.res_y);
    tiles.halo_x = static_cast<int>(std::ceil(reach / dem.res_x)) + 2;
    tiles.halo_y = static_cast<int>(std::ceil(reach / dem.res_y)) + 2;
    if (options.tile > 0) {
        tiles.size = std::max(16, options.tile);
    } else {
        // At most 1024 cells a side, so that a tile and its sums stay a few
        // megabytes; then shrunk to cut the longer side into equal parts,
        // so that no thread is left with one big tile while the others wait.
        const int wanted = std::clamp(8 * std::max(tiles.halo_x, tiles.halo_y), 512, 1024);
        const int side = std::max(dem.width, dem.height);
        const int parts = (side + wanted - 1) / wanted;
        tiles.size = std::max(16, (side + parts - 1) / parts);
    }
    tiles.cols = (dem.width + tiles.size - 1) / tiles.size;
    tiles.rows = (dem.height + tiles.size - 1) / tiles.size;

    auto tile_work = [&](int unit) {
        const int tx = unit % tiles.cols, ty = unit / tiles.cols;
        const int cc0 = tx * tiles.size, cc1 = std::min(dem.width, cc0 + tiles.size);
        const int rc0 = ty * tiles.size, rc1 = std::min(dem.height, rc0 + tiles.size);
        const size_t core = static_cast<size_t>(cc1 - cc0) * (rc1 - rc0);

        TileSums sums;
        if (want.sky_view) sums.svf.assign(core, 0.0f), sums.svf_n.assign(core, 0);
        if (want.openness_positive) sums.pos.assign(core, 0.0f);
        if (want.openness_negative) sums.neg.assign(core, 0.0f);
        if (any_open) sums.open_n.assign(core, 0);

        thread_local LineWork work;
        thread_local ScanWork scan_work;
        for (size_t i = 0; i < dirs.size(); ++i) {
            if (scanned[i])
                scan_direction(dem, dirs[i], want, radius, cc0, cc1, rc0, rc1,
                               options.method == HorizonMethod::ScanPlain, sums, scan_work);
            else
                sweep_direction(dem, dirs[i], want, radius, tiles.halo_x, tiles.halo_y, cc0, cc1, rc0, rc1, sums,
                                work);
        }

        const int core_w = cc1 - cc0;
        for (int row = rc0; row < rc1; ++row) {
            for (int col = cc0; col < cc1; ++col) {
                const size_t c = static_cast<size_t>(row - rc0) * core_w + (col - cc0);
                const size_t g = static_cast<size_t>(row) * dem.width + col;
                if (want.sky_view && sums.svf_n[c] > 0) out.sky_view[g] = sums.svf[c] / sums.svf_n[c];
                if (any_open && sums.open_n[c] > 0) {
                    if (want.openness_positive) out.openness_positive[g] = sums.pos[c] / sums.open_n[c];
                    if (want.openness_negative) out.openness_negative[g] = sums.neg[c] / sums.open_n[c];
                }
            }
        }
    };
    run_units(tiles.cols * tiles.rows, thread_count(options.threads), hooks, tile_work);
    return out;
}

std::vector<float> compute_local_relief(const TerrainGrid& dem, const LocalReliefOptions& options,
                                        const TerrainRunHooks& hooks) {
    const int w = dem.width, h = dem.height;
    std::vector<float> out = large_filled(static_cast<size_t>(w) * h, NO_VALUE);
    if (w == 0 || h == 0) return out;
    // Half widths of the box in cells; the box is (2 hx + 1) x (2 hy + 1).
    const int hx = box_half_width(options.window_m, dem.res_x);
    const int hy = box_half_width(options.window_m, dem.res_y);
    // Strips of rows; each starts its column sums afresh, so a strip several
    // boxes tall keeps that start-up small.
    const int strip = std::max(64, 8 * (2 * hy + 1));
    const int strips = (h + strip - 1) / strip;

    auto strip_work = [&](int unit) {
        const int ra = unit * strip, rb = std::min(h, ra + strip);
        std::vector<double> col_sum(w, 0.0);
        std::vector<int> col_n(w, 0);
        auto add_row = [&](int r, int sign) {
            if (r < 0 || r >= h) return;
            const float* z = &dem.cells[static_cast<size_t>(r) * w];
            for (int c = 0; c < w; ++c) {
                if (std::isnan(z[c])) continue;
                col_sum[c] += sign * static_cast<double>(z[c]);
                col_n[c] += sign;
            }
        };
        for (int r = ra - hy; r <= ra + hy; ++r) add_row(r, +1);
        for (int r = ra; r < rb; ++r) {
            if (r > ra) {
                add_row(r + hy, +1);
                add_row(r - hy - 1, -1);
            }
            double s = 0.0;
            int n = 0;
            for (int c = 0; c <= std::min(w - 1, hx - 1); ++c) s += col_sum[c], n += col_n[c];
            const float* z = &dem.cells[static_cast<size_t>(r) * w];
            float* o = &out[static_cast<size_t>(r) * w];
            for (int c = 0; c < w; ++c) {
                if (c + hx < w) s += col_sum[c + hx], n += col_n[c + hx];
                if (c - hx - 1 >= 0) s -= col_sum[c - hx - 1], n -= col_n[c - hx - 1];
                if (!std::isnan(z[c]) && n > 0) o[c] = static_cast<float>(z[c] - s / n);
            }
        }
    };
    run_units(strips, thread_count(options.threads), hooks, strip_work);
    return out;
}

// ---- the blended view -------------------------------------------------------

const VatRecipe& vat_recipe(TerrainStyle style) { return style == TerrainStyle::VatFlat ? VAT_FLAT : VAT_GENERAL; }

bool is_vat_style(TerrainStyle style) { return style == TerrainStyle::VatGeneral || style == TerrainStyle::VatFlat; }

double vat_stretch(double value, const VatLayer& layer) {
    if (std::isnan(value)) return value;
    const double v = std::clamp((value - layer.stretch_min) / (layer.stretch_max - layer.stretch_min), 0.0, 1.0);
    return layer.inverted ? 1.0 - v : v;
}

double blend_pixel(double base, double top, BlendMode mode, double opacity) {
    if (std::isnan(base)) return base;
    if (std::isnan(top)) return base;
    double mixed = top;
    switch (mode) {
        case BlendMode::Normal:
        case BlendMode::Luminosity: mixed = top; break;
        case BlendMode::Multiply: mixed = base * top; break;
        case BlendMode::Overlay:
            mixed = base < 0.5 ? 2.0 * base * top : 1.0 - 2.0 * (1.0 - base) * (1.0 - top);
            break;
    }
    return opacity * mixed + (1.0 - opacity) * base;
}

namespace {

// The height gradient of a cell by Horn's weights (east and north, metres
// per metre); false where the cell has no data. Neighbours outside the DEM
// or without data take the cell's own height.
inline bool horn_gradient(const TerrainGrid& g, int col, int row, double& dz_east, double& dz_north) {
    const float* cells = g.cells.data();
    const float e = cells[static_cast<size_t>(row) * g.width + col];
    if (std::isnan(e)) return false;
    if (col > 0 && row > 0 && col < g.width - 1 && row < g.height - 1) {
        // Inside the DEM, all neighbours read straight; a missing one makes
        // the result NaN, and the careful path below then takes over.
        const float* up = cells + static_cast<size_t>(row - 1) * g.width + col;
        const float* mid = up + g.width;
        const float* down = mid + g.width;
        const double ex = ((double(up[1]) + 2.0 * mid[1] + down[1]) - (double(up[-1]) + 2.0 * mid[-1] + down[-1])) /
                          (8.0 * g.res_x);
        const double ny = ((double(up[-1]) + 2.0 * up[0] + up[1]) - (double(down[-1]) + 2.0 * down[0] + down[1])) /
                          (8.0 * g.res_y);
        if (!std::isnan(ex) && !std::isnan(ny)) {
            dz_east = ex;
            dz_north = ny;
            return true;
        }
    }
    auto z = [&](int dc, int dr) -> double {
        const int c = col + dc, r = row + dr;
        if (c < 0 || c >= g.width || r < 0 || r >= g.height) return e;
        const float v = cells[static_cast<size_t>(r) * g.width + c];
        return std::isnan(v) ? e : v;
    };
    const double a = z(-1, -1), b = z(0, -1), c = z(1, -1);
    const double d = z(-1, 0), f = z(1, 0);
    const double gg = z(-1, 1), h = z(0, 1), i = z(1, 1);
    dz_east = ((c + 2 * f + i) - (a + 2 * d + gg)) / (8.0 * g.res_x);
    dz_north = ((a + 2 * b + c) - (gg + 2 * h + i)) / (8.0 * g.res_y);
    return true;
}

double hillshade_of(double dz_east, double dz_north, double sun_e, double sun_n, double sun_up) {
    // The unit normal (-dz_east, -dz_north, 1) / norm against the sun.
    const double dot = (-dz_east * sun_e - dz_north * sun_n + sun_up) /
                       std::sqrt(1.0 + dz_east * dz_east + dz_north * dz_north);
    return std::max(0.0, dot);
}

// Strips of rows on the worker threads.
void for_row_strips(int height, int threads, const std::function<void(int, int)>& rows) {
    const int strip = 64;
    const int strips = (height + strip - 1) / strip;
    if (strips == 0) return;
    run_units(strips, thread_count(threads), {}, [&](int unit) {
        rows(unit * strip, std::min(height, (unit + 1) * strip));
    });
}

// `of(east, north)` of each cell's Horn gradient; cells without one (no data
// around them) keep NO_VALUE.
template <typename Of>
std::vector<float> map_gradients(const TerrainGrid& dem, int threads, const Of& of) {
    std::vector<float> out = large_filled(static_cast<size_t>(dem.width) * dem.height, NO_VALUE);
    for_row_strips(dem.height, threads, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int c = 0; c < dem.width; ++c) {
                double ex, ny;
                if (horn_gradient(dem, c, r, ex, ny))
                    out[static_cast<size_t>(r) * dem.width + c] = static_cast<float>(of(ex, ny));
            }
    });
    return out;
}

}  // namespace

std::vector<float> compute_slope_degrees(const TerrainGrid& dem, int threads) {
    return map_gradients(dem, threads,
                         [](double ex, double ny) { return std::atan(std::sqrt(ex * ex + ny * ny)) * RAD_TO_DEG; });
}

std::vector<float> compute_hillshade(const TerrainGrid& dem, double azimuth_deg, double altitude_deg, int threads) {
    const double az = azimuth_deg * PI / 180.0, alt = altitude_deg * PI / 180.0;
    const double sun_e = std::sin(az) * std::cos(alt), sun_n = std::cos(az) * std::cos(alt), sun_up = std::sin(alt);
    return map_gradients(dem, threads,
                         [&](double ex, double ny) { return hillshade_of(ex, ny, sun_e, sun_n, sun_up); });
}

std::vector<std::uint8_t> compute_vat(const TerrainGrid& dem, const VatRecipe& recipe,
                                      const std::vector<float>& sky_view,
                                      const std::vector<float>& openness_positive, const std::vector<float>& slope,
                                      int threads) {
    const size_t n = static_cast<size_t>(dem.width) * dem.height;
    if (sky_view.size() != n || openness_positive.size() != n || (!slope.empty() && slope.size() != n))
        throw InvalidValueFailure("The layers of the blend do not match the DEM");
    const double az = VAT_SUN_AZIMUTH * PI / 180.0, alt = VAT_SUN_ALTITUDE * PI / 180.0;
    const double sun_e = std::sin(az) * std::cos(alt), sun_n = std::cos(az) * std::cos(alt), sun_up = std::sin(alt);
    std::vector<std::uint8_t> out = large_filled<std::uint8_t>(n, 0);
    for_row_strips(dem.height, threads, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int c = 0; c < dem.width; ++c) {
                const size_t i = static_cast<size_t>(r) * dem.width + c;
                double ex, ny;
                if (!horn_gradient(dem, c, r, ex, ny)) continue;
                const double shade = hillshade_of(ex, ny, sun_e, sun_n, sun_up);
                // The display needs no more than fast_atan's 1e-5 rad.
                const double slope_deg =
                    slope.empty() ? fast_atan(std::sqrt(ex * ex + ny * ny)) * RAD_TO_DEG : double(slope[i]);
                double v = vat_stretch(shade, recipe.hillshade);
                v = blend_pixel(v, vat_stretch(slope_deg, recipe.slope), recipe.slope.mode, recipe.slope.opacity);
                v = blend_pixel(v, vat_stretch(openness_positive[i], recipe.openness_positive),
                                recipe.openness_positive.mode, recipe.openness_positive.opacity);
                v = blend_pixel(v, vat_stretch(sky_view[i], recipe.sky_view), recipe.sky_view.mode,
                                recipe.sky_view.opacity);
                out[i] = static_cast<std::uint8_t>(1 + std::lround(std::clamp(v, 0.0, 1.0) * 254.0));
            }
    });
    return out;
}

// ---- styles and files -----------------------------------------------------

int box_half_width(double window_m, double cell_m) {
    return std::max(0, static_cast<int>(std::lround((window_m / cell_m - 1.0) / 2.0)));
}

const TerrainStyleInfo& terrain_style_info(TerrainStyle style) {
    for (const auto& info : TERRAIN_STYLES)
        if (info.style == style) return info;
    return TERRAIN_STYLES[0];
}

const TerrainStyleInfo* find_terrain_style(std::string_view label) {
    for (const auto& info : TERRAIN_STYLES)
        if (info.label == label) return &info;
    return nullptr;
}

std::string terrain_progress_text(TerrainStyle style, int done, int total) {
    const int percent = total > 0 ? static_cast<int>(100LL * done / total) : 0;
    return "Computing " + std::string(terrain_style_info(style).label) + "... " + std::to_string(percent) + "%";
}

}  // namespace ombrivo
