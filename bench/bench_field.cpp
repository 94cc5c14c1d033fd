// Field tool figures: a cross-section of 2,000 samples across a one-square-
// mile DEM (6,437 x 6,437 cells of 0.25 m in Web Mercator), against its aim
// of 100 ms; and the resampling of a print-size picture 3,000 pixels wide of
// the whole hillshade on one and two threads, against its aim of 2 s. The
// summary gives the ratios within this run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include <ogr_spatialref.h>

#include "models/profile.h"
#include "raster/ground_probe.h"
#include "raster/resampler.h"

namespace {

using namespace ombrivo;

constexpr int SIDE = 6437;

const GroundProbe& probe() {
    static const GroundProbe p = [] {
        TerrainDem dem;
        dem.grid.width = dem.grid.height = SIDE;
        dem.grid.res_x = dem.grid.res_y = 0.25;
        dem.grid.cells.resize(static_cast<std::size_t>(SIDE) * SIDE);
        for (int r = 0; r < SIDE; ++r)
            for (int c = 0; c < SIDE; ++c)
                dem.grid.cells[static_cast<std::size_t>(r) * SIDE + c] = 100.0f + std::sin(c * 0.01f) * 5 + r * 0.001f;
        dem.transform = {-13692000.0, 0.35, 0.0, 5465000.0, 0.0, -0.35};
        dem.has_transform = true;
        OGRSpatialReference srs;
        srs.importFromEPSG(3857);
        char* wkt = nullptr;
        srs.exportToWkt(&wkt);
        dem.projection = wkt;
        CPLFree(wkt);
        dem.ground_scale = 0.72;
        return GroundProbe(std::move(dem), {});
    }();
    return p;
}

const GreyImage& hillshade() {
    static const GreyImage g = [] {
        GreyImage img(SIDE, SIDE);
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) img.row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 0xff);
        return img;
    }();
    return g;
}

void BM_Profile2000(benchmark::State& state) {
    const GroundProbe& p = probe();
    for (auto _ : state) {
        Profile profile = sample_profile(p, {10.5, 20.5}, {SIDE - 30.5, SIDE - 70.5}, 2000);
        benchmark::DoNotOptimize(profile.samples.data());
    }
}

// The whole hillshade in a 3000 x 2000 print (the view fitted), on `threads`.
void BM_PrintResample(benchmark::State& state, int threads) {
    const GreyImage& g = hillshade();
    const int out_h = 2000, out_w = 2000;  // the square picture fitted to the print's height
    for (auto _ : state) {
        GreyImage part = resample_window(g, out_w, out_h, {0, 0, out_w, out_h}, threads);
        benchmark::DoNotOptimize(part.pixels.data());
    }
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                median_ms[r.run_name.function_name] =
                    r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1.0 : 1e-3);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("profile_2000", BM_Profile2000)->Unit(benchmark::kMillisecond)->Repetitions(5)
        ->ReportAggregatesOnly(true);
    for (int threads : {1, 2})
        benchmark::RegisterBenchmark(("print_resample/" + std::to_string(threads)).c_str(), BM_PrintResample, threads)
            ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double profile = reporter.median_ms["profile_2000"];
    const double one = reporter.median_ms["print_resample/1"], two = reporter.median_ms["print_resample/2"];
    std::printf("\nField tools summary (medians of real time):\n");
    std::printf("  cross-section of 2,000 samples: %.2f ms, %.3f of the 100 ms aim\n", profile, profile / 100.0);
    std::printf("  print picture resampling, 1 thread: %.1f ms, 2 threads: %.1f ms (%.2f x faster), %.3f of the 2 s aim\n",
                one, two, two > 0 ? one / two : 0.0, two / 2000.0);
    benchmark::Shutdown();
    return 0;
}
