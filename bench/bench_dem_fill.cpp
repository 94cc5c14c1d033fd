// Cost of filling DEM holes in place (GDALFillNodata through _fill_dem_nodata)
// on DEMs the size a run produces: 0.25 and 1 square mile at 1 m cells, with
// scattered single-cell holes and a few building-sized gaps, as IDW gridding
// leaves them. Figures are printed as ratios within this one run: the fill
// against a plain read of the same DEM, and 1 square mile against 0.25.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gdal.h>
#include <unistd.h>

#include "lidar_core/dem_generator.h"

namespace fs = std::filesystem;

namespace {

constexpr double METRES_PER_MILE = 1609.344;

fs::path bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("ombrivo-bench-dem-fill-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

int side_cells(double square_miles) { return static_cast<int>(std::ceil(std::sqrt(square_miles) * METRES_PER_MILE)); }

// The untouched DEM for an area, made once per size.
fs::path pristine_dem(double square_miles) {
    const int n = side_cells(square_miles);
    fs::path path = bench_dir() / ("pristine_" + std::to_string(n) + ".tif");
    if (fs::exists(path)) return path;

    GDALAllRegister();
    const char* options[] = {"COMPRESS=LZW", "TILED=YES", nullptr};
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.string().c_str(), n, n, 1, GDT_Float32,
                                 const_cast<char**>(options));
    double transform[6] = {500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0};
    GDALSetGeoTransform(ds, transform);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, ombrivo::DEM_NODATA);

    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> cells(static_cast<size_t>(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            cells[static_cast<size_t>(r) * n + c] =
                static_cast<float>(1500.0 + 20.0 * std::sin(c / 40.0) + 15.0 * std::cos(r / 55.0) + 0.01 * c);
    // About 3 % single-cell holes ...
    for (auto& v : cells)
        if (unit(rng) < 0.03) v = static_cast<float>(ombrivo::DEM_NODATA);
    // ... and one 25 x 25 gap (a roof without ground returns) per 200 x 200 cells.
    const int gaps = std::max(1, (n / 200) * (n / 200));
    for (int g = 0; g < gaps; ++g) {
        int c0 = static_cast<int>(unit(rng) * (n - 25)), r0 = static_cast<int>(unit(rng) * (n - 25));
        for (int r = r0; r < r0 + 25; ++r)
            for (int c = c0; c < c0 + 25; ++c) cells[static_cast<size_t>(r) * n + c] = static_cast<float>(ombrivo::DEM_NODATA);
    }
    if (GDALRasterIO(band, GF_Write, 0, 0, n, n, cells.data(), n, n, GDT_Float32, 0, 0) != CE_None) std::abort();
    GDALClose(ds);
    return path;
}

void BM_FillDem(benchmark::State& state, double square_miles) {
    const fs::path pristine = pristine_dem(square_miles);
    const fs::path work = bench_dir() / "work.tif";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(pristine, work, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        ombrivo::_fill_dem_nodata(work, 16, 4);
    }
    state.counters["cells"] = static_cast<double>(side_cells(square_miles)) * side_cells(square_miles);
}

// Reference: open the same DEM and read band 1 whole.
void BM_ReadDem(benchmark::State& state, double square_miles) {
    const fs::path pristine = pristine_dem(square_miles);
    const int n = side_cells(square_miles);
    std::vector<float> cells(static_cast<size_t>(n) * n);
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpen(pristine.string().c_str(), GA_ReadOnly);
        if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, n, n, cells.data(), n, n, GDT_Float32, 0, 0) !=
            CE_None)
            std::abort();
        GDALClose(ds);
        benchmark::DoNotOptimize(cells.data());
    }
}

BENCHMARK_CAPTURE(BM_ReadDem, quarter_sqmi, 0.25)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FillDem, quarter_sqmi, 0.25)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ReadDem, one_sqmi, 1.0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FillDem, one_sqmi, 1.0)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the mean real time of every run so the ratios can be printed at the end.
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

    auto ratio = [&](const std::string& a, const std::string& b) {
        auto ia = reporter.times.find(a), ib = reporter.times.find(b);
        if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) return;
        std::printf("%-40s / %-40s = %.2f\n", a.c_str(), b.c_str(), ia->second / ib->second);
    };
    std::printf("\nRatios (this run):\n");
    ratio("BM_FillDem/quarter_sqmi/iterations:3", "BM_ReadDem/quarter_sqmi/iterations:3");
    ratio("BM_FillDem/one_sqmi/iterations:3", "BM_ReadDem/one_sqmi/iterations:3");
    ratio("BM_FillDem/one_sqmi/iterations:3", "BM_FillDem/quarter_sqmi/iterations:3");

    std::error_code ec;
    fs::remove_all(bench_dir(), ec);
    return 0;
}
