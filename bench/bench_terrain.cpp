// Cost of the terrain views against `gdaldem hillshade` on the same DEM, in
// one run: a square mile at 0.25 m (6,437 x 6,437 Float32 cells) and a
// 1,000 x 1,000 DEM, radius 10 m (40 cells). Each view is timed file to file
// through generate_terrain (read the DEM, compute, write the GeoTIFF), as
// gdaldem reads and writes files too. Also: the in-memory sweep against the
// brute-force scan of the same samples (on the 1,000 x 1,000 DEM, where the
// scan takes seconds rather than hours), the sweep at 10 m against 30 m, and
// the vectorised scan against the sweep around the radius where the
// automatic choice switches. Openness of both signs is timed as the viewer
// makes it: two renders. The blend (VAT) is timed from nothing and with its
// radius-bound layers already rendered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gdal.h>
#include <unistd.h>

#include "raster/terrain.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"
#include "terrain_reference.h"
#include "test_support.h"
#include "utils/binary_paths.h"
#include "utils/config.h"
#include "utils/subprocess_utils.h"

namespace fs = std::filesystem;
using namespace ombrivo;

namespace {

constexpr int MILE_CELLS = 6437;  // one mile at 0.25 m
constexpr int SMALL_CELLS = 1000;
constexpr double CELL = 0.25;

ombrivo::testing::IsolatedPlatform& platform() {
    static ombrivo::testing::IsolatedPlatform p;  // output folder and settings of our own
    return p;
}

// Rolling ground with a road cut, mounds and 5 cm noise, as a filled DEM
// from a LiDAR run looks; written once per size, uncompressed as PDAL
// writes it.
fs::path dem_of(int n) {
    const fs::path path = platform().tmp() / ("dem_" + std::to_string(n) + ".tif");
    if (fs::exists(path)) return path;
    GDALAllRegister();
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.string().c_str(), n, n, 1, GDT_Float32, nullptr);
    double transform[6] = {500000.0, CELL, 0.0, 4000000.0, 0.0, -CELL};
    GDALSetGeoTransform(ds, transform);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, -9999.0);
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> row(n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double x = c * CELL, y = r * CELL;
            double z = 400.0 + 12.0 * std::sin(x / 90.0) * std::cos(y / 130.0) + 0.02 * x;
            z -= 1.5 * std::exp(-std::pow(std::fmod(x + 0.3 * y, 250.0) - 125.0, 2) / 8.0);  // road cut
            const double mx = std::fmod(x, 60.0) - 30.0, my = std::fmod(y, 60.0) - 30.0;
            z += 1.0 * std::exp(-(mx * mx + my * my) / 20.0);  // mounds
            row[c] = static_cast<float>(z) + noise(rng);
        }
        if (GDALRasterIO(band, GF_Write, 0, r, n, 1, row.data(), n, 1, GDT_Float32, 0, 0) != CE_None) std::abort();
    }
    GDALClose(ds);
    return path;
}

void BM_GdaldemHillshade(benchmark::State& state, int n) {
    const fs::path dem = dem_of(n);
    const fs::path out = platform().tmp() / "hillshade.tif";
    for (auto _ : state) {
        auto run = run_tool_captured({"/usr/bin/gdaldem", "hillshade", "-compute_edges", dem.string(), out.string()},
                                     get_bundled_lib_env());
        if (run.exit_code != 0) state.SkipWithError("gdaldem failed");
    }
}

void BM_Terrain(benchmark::State& state, int n, TerrainStyle style, double radius) {
    const fs::path dem = dem_of(n);
    for (auto _ : state) generate_terrain(dem, style, radius);
}

// Positive and negative openness as the viewer makes them, file to file:
// two renders, each reading the DEM, computing one sign and writing it.
void BM_OpennessBoth(benchmark::State& state, int n) {
    const fs::path dem = dem_of(n);
    for (auto _ : state) {
        generate_terrain(dem, TerrainStyle::OpennessPositive, 10.0);
        generate_terrain(dem, TerrainStyle::OpennessNegative, 10.0);
    }
}

// The blend as the viewer makes it, file to file: from nothing (no layer of
// this radius rendered: the horizons are computed), and with the sky-view
// factor and positive openness already rendered (read back).
void remove_layers(const fs::path& dem) {
    for (TerrainStyle s : {TerrainStyle::SkyView, TerrainStyle::OpennessPositive})
        fs::remove(get_output_dir() / "hillshades" / terrain_file_name(dem, s));
}

void BM_VatFromNothing(benchmark::State& state, int n) {
    const fs::path dem = dem_of(n);
    remove_layers(dem);
    for (auto _ : state) generate_terrain(dem, TerrainStyle::VatGeneral, 10.0);
}

void BM_VatFromLayers(benchmark::State& state, int n) {
    const fs::path dem = dem_of(n);
    generate_terrain(dem, TerrainStyle::SkyView, 10.0);
    generate_terrain(dem, TerrainStyle::OpennessPositive, 10.0);
    for (auto _ : state) generate_terrain(dem, TerrainStyle::VatGeneral, 10.0);
    remove_layers(dem);
}

const TerrainGrid& grid_of(int n) {
    static std::map<int, TerrainGrid> grids;
    auto it = grids.find(n);
    if (it == grids.end()) it = grids.emplace(n, read_terrain_grid(dem_of(n))).first;
    return it->second;
}

void BM_SweepSvf(benchmark::State& state, int n, double radius, int threads) {
    const TerrainGrid& g = grid_of(n);
    HorizonOptions opt;
    opt.radius_m = radius;
    opt.threads = threads;
    opt.method = HorizonMethod::Sweep;
    for (auto _ : state) benchmark::DoNotOptimize(compute_horizon_products(g, {true, false, false}, opt));
}

void BM_BruteForceSvf(benchmark::State& state, int n, double radius) {
    const TerrainGrid& g = grid_of(n);
    HorizonOptions opt;
    opt.radius_m = radius;
    for (auto _ : state)
        benchmark::DoNotOptimize(ombrivo::testing::brute_force_horizon_products(g, {true, false, false}, opt));
}

// The phases of a render, in memory: reading the DEM, and the computations
// alone on all threads (openness of both signs here in one call, which
// shares the walk of each line).
void BM_ReadDem(benchmark::State& state, int n) {
    const fs::path dem = dem_of(n);
    for (auto _ : state) benchmark::DoNotOptimize(read_terrain_grid(dem));
}

void BM_Horizons(benchmark::State& state, int n, HorizonRequest want) {
    const TerrainGrid& g = grid_of(n);
    for (auto _ : state) benchmark::DoNotOptimize(compute_horizon_products(g, want, {}));
}

// The blend alone, in memory, from layers already computed.
void BM_VatBlend(benchmark::State& state, int n) {
    const TerrainGrid& g = grid_of(n);
    const HorizonProducts p = compute_horizon_products(g, {true, true, false}, {});
    for (auto _ : state) benchmark::DoNotOptimize(compute_vat(g, VAT_GENERAL, p.sky_view, p.openness_positive, {}));
}

void BM_LocalRelief(benchmark::State& state, int n) {
    const TerrainGrid& g = grid_of(n);
    for (auto _ : state) benchmark::DoNotOptimize(compute_local_relief(g, {}));
}

#define TERRAIN_PHASES(tag, n, iters)                                                                              \
    BENCHMARK_CAPTURE(BM_ReadDem, tag, n)->Unit(benchmark::kMillisecond)->Iterations(iters);                       \
    BENCHMARK_CAPTURE(BM_Horizons, tag##_svf, n, HorizonRequest{true, false, false})                             \
        ->Unit(benchmark::kMillisecond)->Iterations(iters);                                                        \
    BENCHMARK_CAPTURE(BM_Horizons, tag##_openness_pos, n, HorizonRequest{false, true, false})                    \
        ->Unit(benchmark::kMillisecond)->Iterations(iters);                                                        \
    BENCHMARK_CAPTURE(BM_Horizons, tag##_openness_both, n, HorizonRequest{false, true, true})                    \
        ->Unit(benchmark::kMillisecond)->Iterations(iters);                                                        \
    BENCHMARK_CAPTURE(BM_LocalRelief, tag, n)->Unit(benchmark::kMillisecond)->Iterations(iters);                   \
    BENCHMARK_CAPTURE(BM_VatBlend, tag, n)->Unit(benchmark::kMillisecond)->Iterations(iters);

// gdaldem runs three times even on the mile: one run of it varies by a
// third from run to run on a shared machine, and it is the yardstick.
#define TERRAIN_BENCHES(tag, n, iters)                                                                             \
    BENCHMARK_CAPTURE(BM_GdaldemHillshade, tag, n)->Unit(benchmark::kMillisecond)->Iterations(3);                  \
    BENCHMARK_CAPTURE(BM_Terrain, tag##_svf, n, TerrainStyle::SkyView, 10.0)                                      \
        ->Unit(benchmark::kMillisecond)->Iterations(iters);                                                        \
    BENCHMARK_CAPTURE(BM_OpennessBoth, tag, n)->Unit(benchmark::kMillisecond)->Iterations(iters);                 \
    BENCHMARK_CAPTURE(BM_Terrain, tag##_relief, n, TerrainStyle::LocalRelief, 10.0)                               \
        ->Unit(benchmark::kMillisecond)->Iterations(iters);                                                        \
    BENCHMARK_CAPTURE(BM_Terrain, tag##_svf_30m, n, TerrainStyle::SkyView, 30.0)                                  \
        ->Unit(benchmark::kMillisecond)->Iterations(iters);                                                        \
    BENCHMARK_CAPTURE(BM_VatFromNothing, tag, n)->Unit(benchmark::kMillisecond)->Iterations(iters);               \
    BENCHMARK_CAPTURE(BM_VatFromLayers, tag, n)->Unit(benchmark::kMillisecond)->Iterations(iters);

TERRAIN_BENCHES(mile, MILE_CELLS, 1)
TERRAIN_PHASES(mile, MILE_CELLS, 1)
TERRAIN_BENCHES(small, SMALL_CELLS, 3)
TERRAIN_PHASES(small, SMALL_CELLS, 3)

BENCHMARK_CAPTURE(BM_SweepSvf, small_10m, SMALL_CELLS, 10.0, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_SweepSvf, small_10m_one_thread, SMALL_CELLS, 10.0, 1)
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_SweepSvf, small_30m_one_thread, SMALL_CELLS, 30.0, 1)
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_BruteForceSvf, small_10m, SMALL_CELLS, 10.0)->Unit(benchmark::kMillisecond)->Iterations(1);

// Scan against sweep, in memory, both horizons of the 16 directions of the
// sky-view factor and of openness (the scan's hardest case), two threads, on
// the 1,000 x 1,000 DEM at radii around the crossover: where the scan stops
// being faster is where the automatic choice should switch.
void BM_ScanOrSweep(benchmark::State& state, double radius, HorizonMethod method) {
    const TerrainGrid& g = grid_of(SMALL_CELLS);
    HorizonOptions opt;
    opt.radius_m = radius;
    opt.threads = 2;
    opt.method = method;
    for (auto _ : state) benchmark::DoNotOptimize(compute_horizon_products(g, {true, false, false}, opt));
}
constexpr double CROSSOVER_RADII[] = {5, 10, 20, 30, 40, 50};
#define SCAN_OR_SWEEP(r)                                                                                           \
    BENCHMARK_CAPTURE(BM_ScanOrSweep, scan_##r, double(r), HorizonMethod::Scan)                                   \
        ->Unit(benchmark::kMillisecond)->Iterations(3);                                                            \
    BENCHMARK_CAPTURE(BM_ScanOrSweep, sweep_##r, double(r), HorizonMethod::Sweep)                                 \
        ->Unit(benchmark::kMillisecond)->Iterations(3);
SCAN_OR_SWEEP(5)
SCAN_OR_SWEEP(10)
SCAN_OR_SWEEP(20)
SCAN_OR_SWEEP(30)
SCAN_OR_SWEEP(40)
SCAN_OR_SWEEP(50)
BENCHMARK_CAPTURE(BM_ScanOrSweep, scan_plain_10, 10.0, HorizonMethod::ScanPlain)
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ScanOrSweep, scan_plain_5, 5.0, HorizonMethod::ScanPlain)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto find = [&](const std::string& prefix) -> double {
        for (const auto& [name, t] : reporter.times)
            if (name.rfind(prefix + "/", 0) == 0) return t;
        return -1;
    };
    auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* target) {
        const double ta = find(a), tb = find(b);
        if (ta <= 0 || tb <= 0) return;
        std::printf("%-58s %7.2f   %s\n", what, ta / tb, target);
    };
    std::printf("\nRatios (this run, %u hardware threads):\n", std::thread::hardware_concurrency());
    for (const char* tag : {"mile", "small"}) {
        const std::string t = tag;
        std::printf("%s DEM:\n", t == "mile" ? "6,437 x 6,437 (one square mile at 0.25 m)" : "1,000 x 1,000");
        const std::string gd = "BM_GdaldemHillshade/" + t;
        ratio("  sky-view factor 10 m, 16 directions / gdaldem hillshade", "BM_Terrain/" + t + "_svf", gd,
              "(target <= 1.0)");
        ratio("  openness + and -, 8 directions, 10 m / gdaldem hillshade", "BM_OpennessBoth/" + t, gd,
              "(target <= 1.5)");
        ratio("  sky-view factor 30 m / gdaldem hillshade", "BM_Terrain/" + t + "_svf_30m", gd, "(target <= 2.5)");
        ratio("  VAT from nothing (all its layers), 10 m / gdaldem hillshade", "BM_VatFromNothing/" + t, gd,
              "(target <= 3)");
        ratio("  VAT with its layers rendered / gdaldem hillshade", "BM_VatFromLayers/" + t, gd, "(target <= 0.5)");
        ratio("  local relief / gdaldem hillshade", "BM_Terrain/" + t + "_relief", gd, "(target <= 0.5)");
        ratio("  sky-view factor 30 m / 10 m", "BM_Terrain/" + t + "_svf_30m", "BM_Terrain/" + t + "_svf", "");
        if (find("BM_ReadDem/" + t) > 0) std::printf("  phases, in memory / gdaldem hillshade:\n");
        ratio("    reading the DEM", "BM_ReadDem/" + t, gd, "");
        ratio("    sky-view factor, computation only", "BM_Horizons/" + t + "_svf", gd, "");
        ratio("    openness +, computation only", "BM_Horizons/" + t + "_openness_pos", gd, "");
        ratio("    openness + and - in one call, computation only", "BM_Horizons/" + t + "_openness_both", gd, "");
        ratio("    local relief, computation only", "BM_LocalRelief/" + t, gd, "");
        ratio("    VAT blend from its layers in memory (hillshade, slope, stretches, blends)", "BM_VatBlend/" + t, gd,
              "");
    }
    std::printf("In memory, 1,000 x 1,000:\n");
    ratio("  brute force / sweep, all threads", "BM_BruteForceSvf/small_10m", "BM_SweepSvf/small_10m", "(speed-up)");
    ratio("  brute force / sweep, one thread", "BM_BruteForceSvf/small_10m", "BM_SweepSvf/small_10m_one_thread",
          "(speed-up of the algorithm alone)");
    ratio("  sweep 30 m / 10 m, one thread", "BM_SweepSvf/small_30m_one_thread", "BM_SweepSvf/small_10m_one_thread",
          "(flat: about 1)");

    std::printf("Scan / sweep, sky-view factor in memory, 1,000 x 1,000 at 0.25 m, two threads:\n");
    double measured = -1;
    for (double r : CROSSOVER_RADII) {
        const std::string tag = std::to_string(static_cast<int>(r));
        const double scan = find("BM_ScanOrSweep/scan_" + tag), sweep = find("BM_ScanOrSweep/sweep_" + tag);
        if (scan <= 0 || sweep <= 0) continue;
        std::printf("  radius %4.0f m (%3.0f cells)                                %7.2f\n", r, r / CELL, scan / sweep);
        if (scan < sweep) measured = r;
    }
    ratio("  plain scan (no AVX2), radius 5 m / sweep", "BM_ScanOrSweep/scan_plain_5", "BM_ScanOrSweep/sweep_5", "");
    ratio("  plain scan (no AVX2), radius 10 m / sweep", "BM_ScanOrSweep/scan_plain_10", "BM_ScanOrSweep/sweep_10",
          "");
    std::printf("  the sweep takes over above (automatic choice, every direction scanned up to) %.2f m at %.2f m;"
                " scan still faster here up to %.0f m\n",
                horizon_scan_crossover_radius(CELL, CELL, 16), CELL, measured);

    // What bounds the sky-view factor: the sweep's cost per cell and
    // direction on one thread against gdaldem's cost per cell, and the ratio
    // they allow for 16 directions on all threads before any file is read
    // or written.
    const double sweep_ms = find("BM_SweepSvf/small_10m_one_thread");
    const double gdaldem_ms = find("BM_GdaldemHillshade/mile");
    if (sweep_ms > 0 && gdaldem_ms > 0) {
        const double sweep_ns = sweep_ms * 1e6 / (double(SMALL_CELLS) * SMALL_CELLS * 16);
        const double gdaldem_ns = gdaldem_ms * 1e6 / (double(MILE_CELLS) * MILE_CELLS);
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        std::printf("Bound:\n");
        std::printf("  sweep, one thread, ns per cell and direction              %7.1f\n", sweep_ns);
        std::printf("  gdaldem hillshade, ns per cell (mile)                     %7.1f\n", gdaldem_ns);
        std::printf("  sky-view factor / gdaldem allowed by these, %2u threads    %7.2f\n", threads,
                    16 * sweep_ns / threads / gdaldem_ns);
    }
    return 0;
}
