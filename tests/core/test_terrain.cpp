// Terrain visualisations: surfaces whose horizons are known by hand, planes
// in every aspect, rough surfaces against the continuous-ray reference, what
// the kernels, tiles and budget guarantee, the local relief box mean,
// threads, cancel and progress, and the files the viewer shows and exports.
#include "raster/terrain.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "terrain_fakes.h"
#include "terrain_reference.h"
#include "lidar_core/kmz_export.h"
#include "raster/terrain_legend.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "system/platform.h"

namespace ombrivo {
namespace {

namespace t = ombrivo::testing;
using testing::IsolatedPlatform;

constexpr double DEG = 180.0 / 3.14159265358979323846;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TerrainGrid grid_of(int w, int h, double res, const std::function<float(int, int)>& z) {
    TerrainGrid g;
    g.width = w;
    g.height = h;
    g.res_x = g.res_y = res;
    g.cells.resize(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) g.cells[static_cast<size_t>(r) * w + c] = z(c, r);
    return g;
}

const HorizonRequest ALL{true, true, true};

float at(const std::vector<float>& v, const TerrainGrid& g, int c, int r) {
    return v[static_cast<size_t>(r) * g.width + c];
}

// ---- surfaces known by hand ----

TEST(TerrainHorizons, FlatPlaneIsOpenSkyEverywhereIncludingEdgesAndBesideAHole) {
    // Raised far above 0, so that treating the outside or the hole as 0
    // would show as an opening.
    TerrainGrid g = grid_of(30, 25, 0.5, [](int c, int r) {
        if (c >= 10 && c < 14 && r >= 8 && r < 12) return NaN;
        return 250.0f;
    });
    HorizonProducts p = compute_horizon_products(g, ALL, HorizonOptions{}, {});
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            SCOPED_TRACE(::testing::Message() << "cell " << c << "," << r);
            if (std::isnan(g.at(c, r))) {
                EXPECT_TRUE(std::isnan(at(p.sky_view, g, c, r)));
                EXPECT_TRUE(std::isnan(at(p.openness_positive, g, c, r)));
                EXPECT_TRUE(std::isnan(at(p.openness_negative, g, c, r)));
                continue;
            }
            EXPECT_NEAR(at(p.sky_view, g, c, r), 1.0, 1e-6);
            EXPECT_NEAR(at(p.openness_positive, g, c, r), 90.0, 0.01);
            EXPECT_NEAR(at(p.openness_negative, g, c, r), 90.0, 0.01);
        }
    }
}

TEST(TerrainHorizons, CellWithNothingAroundItHasNoValue) {
    TerrainGrid g = grid_of(9, 9, 1.0, [](int c, int r) { return c == 4 && r == 4 ? 3.0f : NaN; });
    HorizonProducts p = compute_horizon_products(g, ALL, HorizonOptions{}, {});
    EXPECT_TRUE(std::isnan(at(p.sky_view, g, 4, 4)));
    EXPECT_TRUE(std::isnan(at(p.openness_positive, g, 4, 4)));
}

// A square pit or spike of odd width w and depth or height D in the middle
// of a flat 1 m grid, seen from its centre with 8 directions and a 10 m
// radius. Along an axis the first flat cell is (w + 1) / 2 m away and the
// farthest sample 10 m; along a diagonal sqrt(2) times as many steps fit
// less often: (w + 1) / 2 * sqrt(2) and 7 * sqrt(2) m.
TEST(TerrainHorizons, PitsAndSpikesOfKnownDepthAndWidth) {
    struct Case {
        const char* name;
        int width;
        double height;  // negative: a pit
    };
    const Case cases[] = {{"one-cell pit", 1, -2.0}, {"3-cell pit", 3, -1.5},
                          {"one-cell spike", 1, 2.0}, {"3-cell spike", 3, 4.0}};
    const double s2 = std::sqrt(2.0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int mid = 25, half = k.width / 2;
        TerrainGrid g = grid_of(51, 51, 1.0, [&](int c, int r) {
            return std::abs(c - mid) <= half && std::abs(r - mid) <= half ? static_cast<float>(100.0 + k.height)
                                                                         : 100.0f;
        });
        HorizonOptions opt;
        opt.svf_directions = 8;
        HorizonProducts p = compute_horizon_products(g, ALL, opt, {});

        const double D = std::fabs(k.height);
        const double near_axis = (k.width + 1) / 2.0, near_diag = near_axis * s2;
        const double far_axis = 10.0, far_diag = 7.0 * s2;
        // Looking out of a pit: the rim, closest first. Looking down from a
        // spike: the lowest slope is the farthest flat cell; a plateau wider
        // than one cell sees its own level first (horizon 0).
        auto up = [&](double d) { return std::atan(D / d) * DEG; };
        const double into_rim = (up(near_axis) + up(near_diag)) / 2;
        const double off_top = k.width > 1 ? 0.0 : (up(far_axis) + up(far_diag)) / 2;
        const double svf_pit = 1.0 - (D / std::hypot(D, near_axis) + D / std::hypot(D, near_diag)) / 2;

        const bool pit = k.height < 0;
        EXPECT_NEAR(at(p.openness_positive, g, mid, mid), pit ? 90.0 - into_rim : 90.0 + off_top, 0.01);
        EXPECT_NEAR(at(p.openness_negative, g, mid, mid), pit ? 90.0 + off_top : 90.0 - into_rim, 0.01);
        EXPECT_NEAR(at(p.sky_view, g, mid, mid), pit ? svf_pit : 1.0, 1e-6);
    }
}

// A wall far higher than the radius: at its foot every direction with an
// eastward part is shut and the rest is open. With 16 directions 7 of them
// face the wall, so the half-sky reads 9/16; on top of the wall the three
// westward directions of 8 look straight down.
TEST(TerrainHorizons, StraightStepHidesHalfTheSky) {
    const int wall = 20;
    TerrainGrid g = grid_of(40, 30, 0.5, [&](int c, int) { return c >= wall ? 1e9f : 0.0f; });
    HorizonProducts p = compute_horizon_products(g, ALL, HorizonOptions{}, {});
    for (int r : {10, 15, 20}) {
        SCOPED_TRACE(r);
        EXPECT_NEAR(at(p.sky_view, g, wall - 1, r), 9.0 / 16, 1e-6);
        EXPECT_NEAR(at(p.openness_positive, g, wall - 1, r), 5 * 90.0 / 8, 0.01);
        EXPECT_NEAR(at(p.openness_positive, g, wall, r), (5 * 90.0 + 3 * 180.0) / 8, 0.01);
        EXPECT_NEAR(at(p.openness_negative, g, wall, r), 5 * 90.0 / 8, 0.01);
        EXPECT_NEAR(at(p.sky_view, g, wall, r), 1.0, 1e-6);
    }
}

// ---- the scan against the reference ----

TerrainGrid rough_surface(int w, int h, double res_x, double res_y, double hole_share, unsigned seed,
                          double noise_m = 0.3) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noise_m);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    TerrainGrid g;
    g.width = w;
    g.height = h;
    g.res_x = res_x;
    g.res_y = res_y;
    g.cells.resize(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const double x = c * res_x, y = r * res_y;
            double z = 300.0 + 4.0 * std::sin(x / 7.0) * std::cos(y / 11.0) + 0.05 * x + noise(rng);
            if (noise_m > 0.1 && unit(rng) < 0.002) z += 6.0;  // scattered posts, on rough ground
            g.cells[static_cast<size_t>(r) * w + c] = unit(rng) < hole_share ? NaN : static_cast<float>(z);
        }
    }
    return g;
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, double tolerance,
                  const char* what) {
    ASSERT_EQ(got.size(), want.size());
    double worst = 0.0;
    size_t worst_at = 0, nan_mismatch = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) || std::isnan(want[i])) {
            nan_mismatch += std::isnan(got[i]) != std::isnan(want[i]);
            continue;
        }
        const double d = std::fabs(double(got[i]) - want[i]);
        if (d > worst) worst = d, worst_at = i;
    }
    EXPECT_EQ(nan_mismatch, 0u) << what;
    EXPECT_LE(worst, tolerance) << what << " at cell " << worst_at;
}

struct DiffStats {
    double mean = 0.0, p99 = 0.0;
};

// Mean and 99th percentile of |got - want| over the cells where both have a value.
DiffStats diff_stats(const std::vector<float>& got, const std::vector<float>& want) {
    std::vector<double> d;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (!std::isnan(got[i]) && !std::isnan(want[i])) d.push_back(std::fabs(double(got[i]) - want[i]));
    DiffStats s;
    if (d.empty()) return s;
    for (double x : d) s.mean += x;
    s.mean /= d.size();
    std::sort(d.begin(), d.end());
    s.p99 = d[std::min(d.size() - 1, static_cast<size_t>(0.99 * d.size()))];
    return s;
}

// The samples of the computation are those of the reference's continuous
// rays at the same distances (one per cell along the major axis): the two
// agree to float rounding and the fast arc tangent. With four points per
// cell along each ray the reference sees a little more between the samples:
// that is how far the distance steps move the result, and it stays within
// the stated amounts on ground.
TEST(TerrainHorizons, ScanMatchesTheContinuousRayReferenceOnRoughSurfaces) {
    struct Case {
        const char* name;
        int width, height;
        double res_x, res_y, radius, holes;
        int tile, threads;
    };
    const Case cases[] = {
        {"150 x 140 at 0.25 m, radius 10 m", 150, 140, 0.25, 0.25, 10.0, 0.0, 0, 0},
        {"small tiles, holes, 3 threads", 120, 130, 0.25, 0.25, 6.0, 0.05, 40, 3},
        {"oblong cells, long radius", 90, 110, 0.5, 0.3, 17.3, 0.02, 48, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TerrainGrid g = rough_surface(k.width, k.height, k.res_x, k.res_y, k.holes, 7);
        HorizonOptions opt;
        opt.radius_m = k.radius;
        opt.tile = k.tile;
        opt.threads = k.threads;
        const HorizonProducts fast = compute_horizon_products(g, ALL, opt, {});
        const HorizonProducts same = t::reference_horizon_products(g, ALL, opt, 1);
        expect_close(fast.sky_view, same.sky_view, 1e-4, "sky-view factor");
        expect_close(fast.openness_positive, same.openness_positive, 0.01, "positive openness");
        expect_close(fast.openness_negative, same.openness_negative, 0.01, "negative openness");

        // Ground as a DEM of LiDAR returns gives it: a few centimetres of
        // noise and no posts. (On the surface above, 0.3 m of noise from
        // cell to cell and 6 m posts one cell wide, the points between the
        // samples see the posts beside the ray at full height where the
        // samples see them weighted: there the fine steps move the sky-view
        // factor by a mean 0.005, 99th percentile 0.06.)
        const TerrainGrid ground = rough_surface(k.width, k.height, k.res_x, k.res_y, k.holes, 7, 0.03);
        const HorizonProducts coarse = compute_horizon_products(ground, {true, true, false}, opt, {});
        const HorizonProducts fine = t::reference_horizon_products(ground, {true, true, false}, opt, 4);
        const DiffStats svf = diff_stats(coarse.sky_view, fine.sky_view);
        const DiffStats pos = diff_stats(coarse.openness_positive, fine.openness_positive);
        EXPECT_LE(svf.mean, 0.001) << "sky-view factor, fine steps";
        EXPECT_LE(svf.p99, 0.005) << "sky-view factor, fine steps";
        EXPECT_LE(pos.mean, 0.1) << "positive openness, fine steps";
        EXPECT_LE(pos.p99, 0.6) << "positive openness, fine steps";
    }
}

// Planes of several slopes, facing several ways, on square, oblong and Web
// Mercator cells (ground metres of 0.25 m units at 44 deg N): every cell
// sees the plane the same way, so each view is uniform, and equal to the
// value worked out for the directions used (the plane's rise along a
// direction is its horizon there), on every cell two cells or more from
// the edges (nearer, a direction may have no sample inside the DEM).
TEST(TerrainHorizons, PlanesAreUniformAndExactInEveryAspectAndCellShape) {
    struct Cells {
        const char* name;
        double res_x, res_y;
    };
    const Cells shapes[] = {{"square 0.25 m", 0.25, 0.25},
                            {"oblong 0.5 x 0.3 m", 0.5, 0.3},
                            {"Web Mercator at 44 deg N", 0.25 * std::cos(44.0 / DEG), 0.25 * std::cos(44.0 / DEG)}};
    for (const Cells& cells : shapes)
        for (double slope_deg : {2.0, 10.0, 25.0})
            for (double aspect : {0.0, 22.5, 37.0, 45.0}) {
                SCOPED_TRACE(::testing::Message() << cells.name << ", " << slope_deg << " deg facing " << aspect);
                const double tan_b = std::tan(slope_deg / DEG);
                // Rising towards the azimuth `aspect`; rows run south.
                const double gx = tan_b * std::sin(aspect / DEG), gy = tan_b * std::cos(aspect / DEG);
                TerrainGrid g = grid_of(72, 64, 1.0, [&](int c, int r) {
                    return static_cast<float>(100.0 + gx * c * cells.res_x - gy * r * cells.res_y);
                });
                g.res_x = cells.res_x;
                g.res_y = cells.res_y;
                HorizonOptions opt;
                opt.radius_m = 10.0;
                const HorizonProducts p = compute_horizon_products(g, ALL, opt, {});

                auto mean_over = [&](int n, const std::function<double(double)>& f) {
                    double sum = 0.0;
                    for (int i = 0; i < n; ++i) {
                        const double az = 360.0 * i / n / DEG;
                        sum += f(gx * std::sin(az) + gy * std::cos(az));  // rise per metre along the direction
                    }
                    return sum / n;
                };
                const double svf = mean_over(16, [](double s) { return 1.0 - std::sin(std::max(0.0, std::atan(s))); });
                const double pos = mean_over(8, [](double s) { return 90.0 - std::atan(s) * DEG; });
                const double neg = mean_over(8, [](double s) { return 90.0 + std::atan(s) * DEG; });
                struct View {
                    const char* name;
                    const std::vector<float>& values;
                    double exact, spread, off;
                };
                const View views[] = {{"sky-view factor", p.sky_view, svf, 0.0005, 0.002},
                                      {"positive openness", p.openness_positive, pos, 0.05, 0.05},
                                      {"negative openness", p.openness_negative, neg, 0.05, 0.05}};
                for (const View& v : views) {
                    double lo = 1e9, hi = -1e9;
                    for (int r = 2; r < g.height - 2; ++r)
                        for (int c = 2; c < g.width - 2; ++c) {
                            const double x = at(v.values, g, c, r);
                            lo = std::min(lo, x);
                            hi = std::max(hi, x);
                        }
                    EXPECT_LE(hi - lo, v.spread) << v.name;
                    EXPECT_NEAR(lo, v.exact, v.off) << v.name;
                    EXPECT_NEAR(hi, v.exact, v.off) << v.name;
                }
            }
}

// What the method guarantees beyond the values: the kernels (plain, SSE2,
// AVX2) give the same bits, and so do any tile size, thread count and work budget (a cell's
// samples and the order of its directions do not depend on them).
TEST(TerrainHorizons, KernelsTilesThreadsAndBudgetGiveTheSameBits) {
    struct Case {
        const char* name;
        int width, height;
        double res_x, res_y, radius, holes;
    };
    const Case cases[] = {
        {"square cells, no holes", 200, 180, 0.25, 0.25, 10.0, 0.0},
        {"oblong cells, holes, long radius", 140, 120, 0.5, 0.3, 25.0, 0.03},
    };
    auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b, const char* what) {
        ASSERT_EQ(a.size(), b.size()) << what;
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], 4) != 0 && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0u) << what << ": first at cell " << first << ": " << a[first] << " vs " << b[first];
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TerrainGrid g = rough_surface(k.width, k.height, k.res_x, k.res_y, k.holes, 5);
        HorizonOptions base;
        base.radius_m = k.radius;
        base.threads = 1;
        const HorizonProducts want = compute_horizon_products(g, ALL, base, {});
        struct Variant {
            const char* name;
            HorizonMethod method;
            int tile, threads;
            std::size_t budget;
            HorizonRequest request;
        };
        const Variant variants[] = {
            {"plain kernel", HorizonMethod::Plain, 0, 1, base.work_budget_bytes, ALL},
            {"SSE2 kernel", HorizonMethod::Sse2, 0, 1, base.work_budget_bytes, ALL},
            {"AVX2 kernel", HorizonMethod::Avx2, 0, 1, base.work_budget_bytes, ALL},
            {"odd tiles, SSE2, 3 threads", HorizonMethod::Sse2, 37, 3, base.work_budget_bytes, ALL},
            {"positive openness alone, SSE2", HorizonMethod::Sse2, 50, 2, base.work_budget_bytes, {false, true, false}},
            {"small tiles, 3 threads", HorizonMethod::Automatic, 40, 3, base.work_budget_bytes, ALL},
            {"odd tiles, plain, 2 threads", HorizonMethod::Plain, 37, 2, base.work_budget_bytes, ALL},
            {"budget of one byte, 4 threads", HorizonMethod::Automatic, 64, 4, 1, ALL},
            {"sky-view factor alone", HorizonMethod::Automatic, 0, 2, base.work_budget_bytes, {true, false, false}},
            {"negative openness alone", HorizonMethod::Plain, 50, 2, base.work_budget_bytes, {false, false, true}},
        };
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            HorizonOptions opt = base;
            opt.method = v.method;
            opt.tile = v.tile;
            opt.threads = v.threads;
            opt.work_budget_bytes = v.budget;
            const HorizonProducts got = compute_horizon_products(g, v.request, opt, {});
            if (v.request.sky_view) same_bits(got.sky_view, want.sky_view, "sky-view factor");
            if (v.request.openness_positive)
                same_bits(got.openness_positive, want.openness_positive, "positive openness");
            if (v.request.openness_negative)
                same_bits(got.openness_negative, want.openness_negative, "negative openness");
        }
    }
}

// The tiles worked on at once fit the work budget whatever the threads and
// the radius (one tile at least), and the threads are used where they fit.
TEST(TerrainHorizons, WorkBudgetBoundsTheTilesWorkedOnAtOnce) {
    TerrainGrid g;
    g.width = g.height = 4000;  // the plan reads the size only
    g.res_x = g.res_y = 0.25;
    struct Case {
        int threads;
        double radius;
        std::size_t budget;
        int at_least;  // workers
    };
    const Case cases[] = {{15, 10.0, std::size_t{64} << 20, 15},
                          {15, 30.0, std::size_t{64} << 20, 15},
                          {64, 30.0, std::size_t{64} << 20, 1},
                          {64, 200.0, std::size_t{64} << 20, 1},
                          {8, 10.0, 1, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.threads << " threads, " << k.radius << " m, budget " << k.budget);
        HorizonOptions opt;
        opt.threads = k.threads;
        opt.radius_m = k.radius;
        opt.work_budget_bytes = k.budget;
        const HorizonPlan plan = horizon_plan(g, ALL, opt);
        EXPECT_GE(plan.workers, k.at_least);
        EXPECT_LE(plan.workers, k.threads);
        if (plan.workers > 1) EXPECT_LE(plan.workers * plan.tile_bytes, k.budget);
        EXPECT_GE(plan.halo_x, k.radius / 0.25);
    }
}

// A render asks for one product; the scan then looks only for the horizons
// that product needs. Each alone must match the same product asked for with the
// others (which the reference comparison above checks).
TEST(TerrainHorizons, EachProductAloneMatchesAllTogether) {
    TerrainGrid g = rough_surface(120, 90, 0.5, 0.3, 0.05, 11);
    HorizonOptions opt;
    opt.radius_m = 6.0;
    opt.tile = 40;
    opt.threads = 2;
    const HorizonProducts all = compute_horizon_products(g, ALL, opt, {});
    struct Case {
        const char* name;
        HorizonRequest want;
        std::vector<float> HorizonProducts::*product;
    };
    const Case cases[] = {
        {"sky-view factor", {true, false, false}, &HorizonProducts::sky_view},
        {"positive openness", {false, true, false}, &HorizonProducts::openness_positive},
        {"negative openness", {false, false, true}, &HorizonProducts::openness_negative},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HorizonProducts alone = compute_horizon_products(g, k.want, opt, {});
        expect_close(alone.*k.product, all.*k.product, 1e-6, k.name);
    }
}

// ---- local relief ----

TEST(TerrainLocalRelief, BoxMeanMatchesBruteForceWithEdgesAndHoles) {
    TerrainGrid g = rough_surface(97, 64, 0.5, 0.5, 0.05, 11);
    for (double window : {5.0, 20.0, 0.2}) {
        SCOPED_TRACE(window);
        LocalReliefOptions opt;
        opt.window_m = window;
        opt.threads = 2;
        expect_close(compute_local_relief(g, opt, {}), t::brute_force_local_relief(g, window), 1e-4, "local relief");
    }
}

TEST(TerrainLocalRelief, PlaneIsZeroAndAMoundStandsOut) {
    // On a tilted plane the centred mean equals the cell itself where the
    // box lies inside; a 1 m mound of one cell stands out by 1 - 1/81.
    TerrainGrid g = grid_of(60, 60, 1.0, [](int c, int r) { return static_cast<float>(0.3 * c - 0.2 * r + (c == 30 && r == 30)); });
    LocalReliefOptions opt;
    opt.window_m = 9.0;  // 9 x 9 cells
    std::vector<float> lrm = compute_local_relief(g, opt, {});
    EXPECT_NEAR(at(lrm, g, 10, 45), 0.0, 1e-4);
    EXPECT_NEAR(at(lrm, g, 30, 30), 1.0 - 1.0 / 81, 1e-4);
    EXPECT_NEAR(at(lrm, g, 31, 30), -1.0 / 81, 1e-4);
}

// ---- threads, progress and cancel ----

TEST(TerrainRun, ProgressCountsTilesAndCancelStopsWithTheUsualMessage) {
    TerrainGrid g = rough_surface(200, 200, 0.5, 0.5, 0.0, 3);
    HorizonOptions opt;
    opt.tile = 50;  // 16 tiles
    std::vector<std::pair<int, int>> calls;
    TerrainRunHooks hooks;
    hooks.progress = [&](int done, int total) { calls.emplace_back(done, total); };
    compute_horizon_products(g, {true, false, false}, opt, hooks);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(16, 16));
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LT(calls[i - 1].first, calls[i].first);

    hooks.cancel_check = [] { return true; };
    try {
        compute_horizon_products(g, {true, false, false}, opt, hooks);
        FAIL() << "no cancel";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "Cancelled by user");
    }
    EXPECT_THROW(compute_local_relief(g, {}, hooks), RuntimeFailure);
}

// ---- memory of big rasters ----

#ifdef __linux__
// Kilobytes of large pages in the mapping of this process that holds `p`,
// from /proc/self/smaps; -1 when no mapping holds it.
long huge_kb_of_mapping(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto where = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &lo, &hi) == 2 && line.find(':') > 8) {
            inside = lo <= where && where < hi;
            continue;
        }
        long kb = 0;
        if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kb) == 1) return kb;
    }
    return -1;
}

// A DEM-sized buffer advised before it is filled gets large pages where the
// kernel hands them out on request; its ends need not be aligned to them.
TEST(TerrainMemory, AdvisedBufferIsBackedByLargePages) {
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(thp, modes);
    if (modes.find("[always]") == std::string::npos && modes.find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "large pages are off on this machine: " << modes;

    advise_large_buffer(nullptr, 0);  // nothing to advise
    char small[100];
    advise_large_buffer(small, sizeof small);  // less than one large page

    std::vector<float> v;
    v.reserve((std::size_t{64} << 20) / sizeof(float) + 3);
    advise_large_buffer(v.data(), v.capacity() * sizeof(float));
    v.assign(v.capacity(), 1.0f);
    EXPECT_GE(huge_kb_of_mapping(v.data() + v.size() / 2), 2048);
}
#endif

// ---- styles, names and files ----

TEST(TerrainFiles, NamesLayersAndStretchesPerStyle) {
    struct Case {
        TerrainStyle style;
        const char* label;
        const char* layer;
        const char* file;
        double lo, hi;
    };
    const Case cases[] = {
        {TerrainStyle::SkyView, "Sky-view factor", "Sky-view factor", "a.b.c_svf.tif", 0.65, 1.0},
        {TerrainStyle::OpennessPositive, "Openness (positive)", "Openness +", "a.b.c_openness_pos.tif", 60, 95},
        {TerrainStyle::OpennessNegative, "Openness (negative)", "Openness \u2212", "a.b.c_openness_neg.tif", 60, 95},
        {TerrainStyle::LocalRelief, "Local relief", "Local relief", "a.b.c_local_relief.tif", -1, 1},
        {TerrainStyle::Slope, "Slope", "Slope", "a.b.c_slope.tif", 0, 50},
        {TerrainStyle::VatGeneral, "VAT (general)", "VAT", "a.b.c_vat.tif", 0, 255},
        {TerrainStyle::VatFlat, "VAT (flat terrain)", "VAT flat", "a.b.c_vat_flat.tif", 0, 255},
    };
    ASSERT_EQ(TERRAIN_STYLES.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.label);
        EXPECT_EQ(TERRAIN_STYLES[i].style, k.style);  // the viewer's order
        const TerrainStyleInfo* info = find_terrain_style(k.label);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->layer_name, k.layer);
        EXPECT_EQ(terrain_file_name("dir/a.b.c.tif", k.style), k.file);
        EXPECT_EQ(terrain_style_of_file(fs::path("out") / k.file), k.style);
        EXPECT_EQ(info->display_min, k.lo);
        EXPECT_EQ(info->display_max, k.hi);
        EXPECT_EQ(info->inverted, k.style == TerrainStyle::OpennessNegative);
        EXPECT_FALSE(info->guidance.empty());
    }
    EXPECT_EQ(terrain_style_of_file("a_classic.tif"), std::nullopt);
    EXPECT_EQ(terrain_style_of_file("_svf.tif"), std::nullopt);
}

class TerrainRender : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    fs::path dem;

    void SetUp() override {
        dem = platform.tmp() / "site.dem.tif";
        // A 2 m deep pit in a plane rising 1 m per metre eastward, with a
        // hole; 1 m cells in UTM (units are ground metres).
        t::GeoTiff tif;
        tif.width = 40;
        tif.height = 30;
        tif.cells = t::cells_of(40, 30, [](int c, int r) {
            if (c >= 30 && c < 33 && r >= 5 && r < 8) return double(t::TEST_NODATA);
            return c + (c == 15 && r == 15 ? -2.0 : 0.0);
        });
        tif.transform = {500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0};
        tif.nodata = t::TEST_NODATA;
        tif.epsg = 26910;
        t::write_geotiff(dem, tif);
    }
};

TEST_F(TerrainRender, KeepsGeoreferencingAndNoDataAndRecordsItsRadius) {
    t::LogLines log;
    const fs::path out = generate_terrain(dem, TerrainStyle::SkyView, 10.0, log.func());
    EXPECT_EQ(out, get_output_dir() / "hillshades" / "site.dem_svf.tif");
    EXPECT_EQ(log.lines.front(), "=== Generating Terrain View: Sky-view factor ===");

    GDALDatasetH ds = GDALOpen(path_text(out).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0}));
    int has = 0;
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has), t::TEST_NODATA);
    EXPECT_TRUE(has);
    GDALClose(ds);

    t::Raster svf = t::read_raster(out);
    EXPECT_EQ(svf.type, GDT_Float32);
    EXPECT_EQ(svf.at(31, 6), t::TEST_NODATA);
    EXPECT_LT(svf.at(15, 15), 0.9);
    EXPECT_GT(svf.at(15, 15), 0.0);

    EXPECT_TRUE(terrain_render_is_current(out, TerrainStyle::SkyView, 10.0));
    EXPECT_FALSE(terrain_render_is_current(out, TerrainStyle::SkyView, 20.0));
    EXPECT_FALSE(terrain_render_is_current(out, TerrainStyle::OpennessPositive, 10.0));
    EXPECT_FALSE(terrain_render_is_current(out.parent_path() / "site.dem_openness_pos.tif",
                                           TerrainStyle::OpennessPositive, 10.0));
}

TEST_F(TerrainRender, LocalReliefAndDisplayStretch) {
    const fs::path out = generate_terrain(dem, TerrainStyle::LocalRelief, 2.0);  // 5 x 5 box
    t::Raster lrm = t::read_raster(out);
    EXPECT_NEAR(lrm.at(15, 15), -2.0 + 2.0 / 25, 1e-4);
    EXPECT_NEAR(lrm.at(10, 20), 0.0, 1e-4);

    // -1 .. +1 m onto black .. white, clipped; no data black.
    GreyImage img = read_terrain_grey(out, TerrainStyle::LocalRelief);
    EXPECT_EQ(img.at(15, 15), 0);
    EXPECT_NEAR(img.at(10, 20), 128, 1);
    EXPECT_EQ(img.at(14, 15), static_cast<int>(std::round((2.0 / 25 + 1.0) * 127.5)));
    EXPECT_EQ(img.at(31, 6), 0);
    // The mask tells the two blacks apart: the pit is data, (31, 6) is not.
    std::optional<GreyImage> empty_cells;
    EXPECT_EQ(read_terrain_grey(out, TerrainStyle::LocalRelief, &empty_cells).pixels, img.pixels);
    ASSERT_TRUE(empty_cells.has_value());
    EXPECT_EQ(empty_cells->at(15, 15), 0);
    EXPECT_EQ(empty_cells->at(10, 20), 0);
    EXPECT_EQ(empty_cells->at(31, 6), 255);
}

TEST_F(TerrainRender, KmzNamesTheLayersAndKeepsTheFixedStretch) {
    const fs::path dir = get_output_dir() / "hillshades";
    for (const auto& info : TERRAIN_STYLES)
        EXPECT_EQ(layer_name_from_filename(dir / terrain_file_name(dem, info.style)), info.layer_name);

    // Automatic scaling would put the pit (-1.92 m) at black and the
    // plane (0 m) near white; the fixed -1 .. +1 m goes onto the grey levels
    // 1 .. 255 (0 is the picture's transparent no data), so the plane is
    // mid-grey and the pit, below the range, the darkest grey that shows.
    const fs::path lrm = generate_terrain(dem, TerrainStyle::LocalRelief, 2.0);
    const fs::path kmz = tifs_to_kmz({lrm}, platform.tmp() / "out.kmz");
    t::Raster png = t::read_raster("/vsizip/" + kmz.string() + "/Local_relief.png");
    EXPECT_EQ(png.at(15, 15), 1);
    EXPECT_NEAR(png.at(10, 20), 1 + 127, 1);
    EXPECT_NEAR(png.at(14, 15), 1 + 1.08 * 127, 1);
}

TEST_F(TerrainRender, SlopeComesFromGdaldem) {
    if (!fs::exists(t::system_gdaldem())) GTEST_SKIP() << "gdal-bin is not installed";
    t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(t::system_gdaldem())}}}});
    const fs::path out = generate_terrain(dem, TerrainStyle::Slope, 10.0);
    EXPECT_EQ(out.filename(), "site.dem_slope.tif");
    t::Raster slope = t::read_raster(out);
    EXPECT_NEAR(slope.at(5, 25), 45.0, 1e-3);  // 1 m rise per metre
    EXPECT_TRUE(terrain_render_is_current(out, TerrainStyle::Slope, 99.0));
}

// The legend's two ends against the picture the viewer shows, for every
// view, on a DEM with a one-cell pit and a one-cell spike 8 m deep and high
// in level ground (1 m cells): the spot each end names by its words is drawn
// in that end's grey, and every cell whose value lies beyond an end's number
// is drawn in that end's grey. A blend names no number: each spot its dark
// end names is darker than each its light end names.
TEST_F(TerrainRender, EachLegendEndNamesWhatThePictureDrawsInItsGrey) {
    struct Spot {
        int c, r;
    };
    const Spot level{10, 10}, pit{20, 30}, spike{40, 30}, steep{19, 30};  // steep: the pit's rim
    const struct {
        const char* words;
        Spot spot;
    } named[] = {{"enclosed", pit}, {"open sky", level}, {"hollows", pit},
                 {"ridges", spike}, {"below its surroundings", pit}, {"above its surroundings", spike},
                 {"level ground", level}, {"flat", level}, {"steep", steep}};
    const fs::path site = platform.tmp() / "legend.tif";
    t::GeoTiff tif;
    tif.width = tif.height = 60;
    tif.cells = t::cells_of(60, 60, [&](int c, int r) {
        return 100.0 + (c == pit.c && r == pit.r ? -8.0 : c == spike.c && r == spike.r ? 8.0 : 0.0);
    });
    tif.transform = {500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0};
    tif.nodata = t::TEST_NODATA;
    tif.epsg = 26910;
    t::write_geotiff(site, tif);
    const bool have_gdaldem = fs::exists(t::system_gdaldem());
    if (have_gdaldem) t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(t::system_gdaldem())}}}});

    // "black = 95° or more (hollows)": the number, and which way "beyond" is.
    struct End {
        double value;
        int beyond;  // -1: "or less", +1: "or more", 0: the value itself
        std::string words;
    };
    const auto end_of = [](std::string text) {
        const std::string minus = "\u2212";
        if (const size_t at = text.find(minus); at != std::string::npos) text.replace(at, minus.size(), "-");
        End e{};
        const size_t eq = text.find("= ");
        e.value = std::stod(text.substr(eq + 2));
        e.beyond = text.find(" or less") != std::string::npos ? -1 : text.find(" or more") != std::string::npos ? 1 : 0;
        e.words = text.substr(text.rfind('(') + 1, text.rfind(')') - text.rfind('(') - 1);
        return e;
    };
    const auto spots_named_in = [&](const std::string& text) {
        std::vector<Spot> spots;
        for (const auto& n : named)
            if (text.find(n.words) != std::string::npos) spots.push_back(n.spot);
        return spots;
    };

    for (const TerrainStyleInfo& info : TERRAIN_STYLES) {
        SCOPED_TRACE(std::string(info.label));
        if (info.style == TerrainStyle::Slope && !have_gdaldem) continue;  // slope is gdaldem's
        const fs::path out = generate_terrain(site, info.style, 10.0);
        const GreyImage picture = read_terrain_grey(out, info.style);
        const TerrainLegend legend = terrain_legend(info);
        const auto grey = [&](Spot s) { return int(picture.at(s.c, s.r)); };
        if (is_vat_style(info.style)) {
            const std::vector<Spot> dark = spots_named_in(legend.black), light = spots_named_in(legend.white);
            ASSERT_FALSE(dark.empty());
            ASSERT_FALSE(light.empty());
            for (Spot d : dark)
                for (Spot l : light) EXPECT_LT(grey(d), grey(l)) << legend.black << " / " << legend.white;
            continue;
        }
        const std::vector<float> values = read_terrain_values(out);
        for (const auto& [text, shade] : {std::pair{legend.black, 0}, std::pair{legend.white, 255}}) {
            SCOPED_TRACE(text);
            const End e = end_of(text);
            const std::vector<Spot> spots = spots_named_in("(" + e.words + ")");
            ASSERT_EQ(spots.size(), 1u) << "the words name one spot";
            EXPECT_EQ(grey(spots[0]), shade);
            int beyond = 0;
            for (int r = 0; r < 60; ++r)
                for (int c = 0; c < 60; ++c) {
                    const double v = values[static_cast<size_t>(r) * 60 + c];
                    const bool is_beyond = e.beyond < 0 ? v <= e.value : e.beyond > 0 ? v >= e.value : v == e.value;
                    if (std::isnan(v) || !is_beyond) continue;
                    ++beyond;
                    EXPECT_EQ(int(picture.at(c, r)), shade) << c << "," << r << ": " << v;
                }
            EXPECT_GT(beyond, 0) << "the DEM reaches the end";
        }
    }
}

// A render that fails or is cancelled leaves nothing in output/hillshades:
// a part file there would be offered as a layer by the export dialogs.
TEST_F(TerrainRender, FailedRenderLeavesNoFileBehind) {
    const fs::path dir = get_output_dir() / "hillshades";
    // A gdaldem that writes half a file and fails.
    const fs::path broken =
        t::write_fake_tool(platform.tmp() / "gdaldem", {"to=$last", "out=half", "err=broken\\n", "exit=1"});
    t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(broken)}}}});
    EXPECT_THROW(generate_terrain(dem, TerrainStyle::Slope, 10.0), RuntimeFailure);
    const TerrainRunHooks cancelled{[] { return true; }, {}};
    EXPECT_THROW(generate_terrain(dem, TerrainStyle::SkyView, 10.0, {}, cancelled), RuntimeFailure);
    EXPECT_THROW(generate_terrain(dem, TerrainStyle::LocalRelief, 10.0, {}, cancelled), RuntimeFailure);
    std::vector<fs::path> left(fs::directory_iterator(dir), fs::directory_iterator{});
    EXPECT_TRUE(left.empty()) << left.front();
}

// ---- the blended view (VAT) ----

// Each mode on grey pixels worked out by hand, at opacity 0 (the base
// unchanged), 0.5 and 1, and no data on either side.
TEST(TerrainVat, BlendModesGiveTheHandWorkedPixels) {
    struct Case {
        BlendMode mode;
        double base, top, opacity, want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // Normal and Luminosity (grey: the top's lightness) take the top.
        {BlendMode::Normal, 0.2, 0.8, 0.0, 0.2},
        {BlendMode::Normal, 0.2, 0.8, 0.5, 0.5},
        {BlendMode::Normal, 0.2, 0.8, 1.0, 0.8},
        {BlendMode::Luminosity, 0.6, 0.1, 0.0, 0.6},
        {BlendMode::Luminosity, 0.6, 0.1, 0.5, 0.35},
        {BlendMode::Luminosity, 0.6, 0.1, 1.0, 0.1},
        // Multiply: 0.5 x 0.4 = 0.2.
        {BlendMode::Multiply, 0.5, 0.4, 0.0, 0.5},
        {BlendMode::Multiply, 0.5, 0.4, 0.5, 0.35},
        {BlendMode::Multiply, 0.5, 0.4, 1.0, 0.2},
        // Overlay, dark base: 2 x 0.25 x 0.6 = 0.3.
        {BlendMode::Overlay, 0.25, 0.6, 0.0, 0.25},
        {BlendMode::Overlay, 0.25, 0.6, 0.5, 0.275},
        {BlendMode::Overlay, 0.25, 0.6, 1.0, 0.3},
        // Overlay, light base: 1 - 2 x 0.2 x 0.7 = 0.72; a base of 0.5 is light.
        {BlendMode::Overlay, 0.8, 0.3, 0.0, 0.8},
        {BlendMode::Overlay, 0.8, 0.3, 0.5, 0.76},
        {BlendMode::Overlay, 0.8, 0.3, 1.0, 0.72},
        {BlendMode::Overlay, 0.5, 0.2, 1.0, 0.2},
        // No data: in the top the base shows, in the base nothing does.
        {BlendMode::Multiply, 0.5, nan, 1.0, 0.5},
        {BlendMode::Overlay, 0.3, nan, 0.5, 0.3},
        {BlendMode::Normal, nan, 0.5, 1.0, nan},
        {BlendMode::Luminosity, nan, nan, 0.5, nan},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(k.mode) << ", base " << k.base << ", top " << k.top
                                          << ", opacity " << k.opacity);
        const double got = blend_pixel(k.base, k.top, k.mode, k.opacity);
        if (std::isnan(k.want)) EXPECT_TRUE(std::isnan(got));
        else EXPECT_NEAR(got, k.want, 1e-12);
    }
    // The stretches of the recipe: clipped, slope inverted, no data kept.
    EXPECT_DOUBLE_EQ(vat_stretch(80.5, VAT_GENERAL.openness_positive), 0.5);
    EXPECT_DOUBLE_EQ(vat_stretch(10.0, VAT_GENERAL.openness_positive), 0.0);
    EXPECT_DOUBLE_EQ(vat_stretch(10.0, VAT_GENERAL.slope), 0.8);
    EXPECT_DOUBLE_EQ(vat_stretch(70.0, VAT_GENERAL.slope), 0.0);
    EXPECT_DOUBLE_EQ(vat_stretch(0.85, VAT_GENERAL.sky_view), 0.5);
    EXPECT_DOUBLE_EQ(vat_stretch(0.85, VAT_FLAT.sky_view), 0.0);
    EXPECT_TRUE(std::isnan(vat_stretch(nan, VAT_GENERAL.sky_view)));
}

// A level DEM: every layer is the same everywhere, edges and the cells
// beside a hole included, so the picture is one grey, worked out by hand:
// hillshade sin 35 deg; slope 0 (inverted: 1) Luminosity 50 %; openness
// 90 deg (0.88) Overlay 50 %; sky-view 1 (1) Multiply 25 %.
TEST(TerrainVat, LevelGroundIsOneGreyWorkedOutByHand) {
    TerrainGrid g = grid_of(60, 50, 0.5, [](int c, int r) { return (c == 30 && r == 20) ? NaN : 120.0f; });
    const HorizonProducts p = compute_horizon_products(g, {true, true, false}, {}, {});
    const double hs = std::sin(35.0 / DEG);
    const double lum = 0.5 * 1.0 + 0.5 * hs;
    const double over = 0.5 * (1.0 - 2.0 * (1.0 - lum) * (1.0 - 0.88)) + 0.5 * lum;
    const int want = 1 + static_cast<int>(std::lround(over * 254.0));
    for (const VatRecipe* recipe : {&VAT_GENERAL, &VAT_FLAT}) {
        const std::vector<std::uint8_t> vat = compute_vat(g, *recipe, p.sky_view, p.openness_positive, {});
        for (int r = 0; r < g.height; ++r)
            for (int c = 0; c < g.width; ++c) {
                const int v = vat[static_cast<size_t>(r) * g.width + c];
                if (c == 30 && r == 20) EXPECT_EQ(v, 0);
                else ASSERT_EQ(v, want) << "at " << c << ", " << r;
            }
    }
}

// The VAT file: 8-bit with the DEM's georeferencing and no data 0; made
// from nothing, or from the sky-view factor and openness already rendered
// with the same radius (the same picture), not from those of another radius.
TEST_F(TerrainRender, VatIsAnEightBitGeoTiffThatReusesLayersOfTheSameRadius) {
    t::LogLines fresh_log;
    const fs::path out = generate_terrain(dem, TerrainStyle::VatGeneral, 6.0, fresh_log.func());
    EXPECT_EQ(out.filename(), "site.dem_vat.tif");
    const t::Raster fresh = t::read_raster(out);
    EXPECT_EQ(fresh.type, GDT_Byte);
    EXPECT_EQ(fresh.at(31, 6), 0);  // the hole
    EXPECT_GT(fresh.at(10, 20), 0);
    GDALDatasetH ds = GDALOpen(path_text(out).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0}));
    int has = 0;
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has), 0.0);
    EXPECT_TRUE(has);
    EXPECT_NE(std::string(GDALGetProjectionRef(ds)).find("UTM"), std::string::npos);
    GDALClose(ds);
    EXPECT_TRUE(terrain_render_is_current(out, TerrainStyle::VatGeneral, 6.0));
    for (const auto& line : fresh_log.lines) EXPECT_EQ(line.find("Using "), std::string::npos) << line;

    // Layers of another radius are not used; those of this radius are.
    generate_terrain(dem, TerrainStyle::SkyView, 9.0);
    t::LogLines other_log;
    generate_terrain(dem, TerrainStyle::VatGeneral, 6.0, other_log.func());
    for (const auto& line : other_log.lines) EXPECT_EQ(line.find("Using "), std::string::npos) << line;
    generate_terrain(dem, TerrainStyle::SkyView, 6.0);
    generate_terrain(dem, TerrainStyle::OpennessPositive, 6.0);
    t::LogLines reuse_log;
    generate_terrain(dem, TerrainStyle::VatGeneral, 6.0, reuse_log.func());
    int used = 0;
    for (const auto& line : reuse_log.lines) used += line.rfind("Using ", 0) == 0;
    EXPECT_EQ(used, 2);
    EXPECT_EQ(t::read_raster(out).cells, fresh.cells);

    // The flat-terrain blend differs only in the sky-view stretch, and is
    // a file of its own.
    const fs::path flat = generate_terrain(dem, TerrainStyle::VatFlat, 6.0);
    EXPECT_EQ(flat.filename(), "site.dem_vat_flat.tif");
    EXPECT_NE(t::read_raster(flat).cells, fresh.cells);
    GreyImage img = read_terrain_grey(out, TerrainStyle::VatGeneral);
    EXPECT_EQ(img.at(10, 20), fresh.at(10, 20));
}

// Negative openness is shown inverted (hollows dark, as in the other
// views); the file keeps the
// degrees and the KMZ picture is inverted too.
TEST_F(TerrainRender, NegativeOpennessIsShownInvertedWithItsValuesKept) {
    const fs::path out = generate_terrain(dem, TerrainStyle::OpennessNegative, 5.0);
    const t::Raster values = t::read_raster(out);
    HorizonOptions opt;
    opt.radius_m = 5.0;
    const TerrainGrid grid = read_terrain_grid(dem);
    const std::vector<float> want = compute_horizon_products(grid, {false, false, true}, opt, {}).openness_negative;
    for (int r = 0; r < grid.height; ++r)
        for (int c = 0; c < grid.width; ++c) {
            const float w = want[static_cast<size_t>(r) * grid.width + c];
            ASSERT_EQ(values.at(c, r), std::isnan(w) ? double(t::TEST_NODATA) : double(w)) << c << ", " << r;
        }
    const GreyImage img = read_terrain_grey(out, TerrainStyle::OpennessNegative);
    auto upright = [](double v) { return std::clamp(std::round((v - 60.0) * 255.0 / 35.0), 0.0, 255.0); };
    EXPECT_EQ(img.at(15, 15), 255 - upright(values.at(15, 15)));  // the pit: open below, dark
    EXPECT_EQ(img.at(10, 20), 255 - upright(values.at(10, 20)));
    EXPECT_LT(img.at(15, 15), img.at(10, 20));
    EXPECT_EQ(img.at(31, 6), 0);  // no data stays black

    const fs::path kmz = tifs_to_kmz({out}, platform.tmp() / "neg.kmz");
    t::Raster png = t::read_raster(
        path_from_text("/vsizip/" + path_text(kmz) + "/" + png_name_part(layer_name_from_filename(out)) + ".png"));
    EXPECT_LT(png.at(15, 15), png.at(10, 20));
    EXPECT_NEAR(png.at(10, 20), 1 + 254 * (95.0 - values.at(10, 20)) / 35.0, 1.0);
}

// Web Mercator units are ground metres only at the equator: at 44 deg N a
// unit is cos 44 deg = 0.719 m. The views work in ground metres: the grid's
// cells, so the radius and the local relief window, and gdaldem's slope.
TEST_F(TerrainRender, WebMercatorCellsAreMeasuredInGroundMetres) {
    const double lat = 44.0 / DEG;
    const double northing = 6378137.0 * std::log(std::tan(3.14159265358979323846 / 4 + lat / 2));
    t::GeoTiff tif;
    tif.width = 30;
    tif.height = 20;
    // Rising 1 m per unit eastward: 1 / 0.719 per ground metre.
    tif.cells = t::cells_of(30, 20, [](int c, int) { return 100.0 + c; });
    tif.transform = {-13000000.0, 1.0, 0.0, northing + 10.0, 0.0, -1.0};
    tif.nodata = t::TEST_NODATA;
    tif.epsg = 3857;
    const fs::path merc = platform.tmp() / "merc.tif";
    t::write_geotiff(merc, tif);

    const TerrainDem d = read_terrain_dem(merc);
    EXPECT_NEAR(d.ground_scale, std::cos(lat), 1e-6);
    EXPECT_NEAR(d.grid.res_x, std::cos(lat), 1e-6);
    EXPECT_NEAR(d.grid.res_y, std::cos(lat), 1e-6);
    EXPECT_EQ(read_terrain_dem(dem).ground_scale, 1.0);  // UTM: units are metres already
    const double want_slope = std::atan(1.0 / std::cos(lat)) * DEG;  // 54.3 deg, not 45
    EXPECT_NEAR(compute_slope_degrees(d.grid)[10 * 30 + 10], want_slope, 1e-3);

    if (fs::exists(t::system_gdaldem())) {
        t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", path_text(t::system_gdaldem())}}}});
        const fs::path slope = generate_terrain(merc, TerrainStyle::Slope, 10.0);
        EXPECT_NEAR(t::read_raster(slope).at(10, 10), want_slope, 1e-3);
    }
    // The same ground in UTM with cells of 0.719 m gives the same horizons.
    TerrainGrid utm = d.grid;
    utm.res_x = utm.res_y = std::cos(lat);
    HorizonOptions opt;
    opt.radius_m = 5.0;
    t::LogLines log;
    const fs::path svf = generate_terrain(merc, TerrainStyle::SkyView, 5.0, log.func());
    const std::vector<float> want = compute_horizon_products(utm, {true, false, false}, opt, {}).sky_view;
    const t::Raster got = t::read_raster(svf);
    EXPECT_NEAR(got.at(10, 10), want[10 * 30 + 10], 1e-7);
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "Radius: 5.0 m on the ground"), log.lines.end())
        << ::testing::PrintToString(log.lines);
}

// A write whose run is cancelled once the part is written puts nothing in
// place: the viewer that asked for it has gone, and the folder may be a
// later run's by now.
TEST_F(TerrainRender, WriteOfARunNoLongerWantedPutsNothingInPlace) {
    const TerrainDem d = read_terrain_dem(dem);
    const std::vector<float> values(static_cast<std::size_t>(d.grid.width) * d.grid.height, 0.5f);
    const fs::path dir = get_output_dir() / "hillshades";
    fs::create_directories(dir);
    const fs::path out = dir / terrain_file_name(dem, TerrainStyle::SkyView);
    EXPECT_THROW(write_terrain_file(out, d, values, TerrainStyle::SkyView, 10.0, [] { return true; }),
                 RuntimeFailure);
    EXPECT_TRUE(fs::is_empty(dir));
    write_terrain_file(out, d, values, TerrainStyle::SkyView, 10.0, [] { return false; });
    EXPECT_TRUE(terrain_render_is_current(out, TerrainStyle::SkyView, 10.0));
}

}  // namespace
}  // namespace ombrivo
