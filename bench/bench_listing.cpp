// Listing the collections for a point from the cached coverage index, end to
// end, against parsing the same bytes alone. The listing reads the whole
// index afresh each time, so parsing dominates; the figure printed at the end
// is how much the listing adds on top of the parse (aim: at most 30 %).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "lidar_core/aws_operations.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"

namespace {

using namespace ombrivo;

std::string g_index_bytes;
BBox g_aoi;

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        ordered_json doc = ordered_json::parse(g_index_bytes);
        benchmark::DoNotOptimize(doc);
    }
}

void BM_ListingFromCache(benchmark::State& state) {
    size_t found = 0;
    for (auto _ : state) {
        DatasetListing listing = list_intersecting_datasets(g_aoi);
        found = listing.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["collections"] = static_cast<double>(found);
}

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListingFromCache)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Prints as usual and keeps the median of each benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;      // real time
    std::map<std::string, double> cpu_medians;  // CPU time, steadier on a shared machine
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.aggregate_name != "median") continue;
            medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            cpu_medians[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ombrivo::testing::IsolatedPlatform platform;
    g_index_bytes = ombrivo::testing::read_file(ombrivo::testing::fixtures_dir() / "usgs_resources.geojson");
    // A fresh cache: the listing never goes to the network.
    ombrivo::testing::write_file(get_cache_dir() / "aws_resources.geojson", g_index_bytes);
    g_aoi = ProcessingOrchestrator()._compute_bbox(39.74, -104.99, 1.0);  // Denver: four collections

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto parse = reporter.medians.find("BM_ParseOnly");
    const auto listing = reporter.medians.find("BM_ListingFromCache");
    if (parse != reporter.medians.end() && listing != reporter.medians.end() && parse->second > 0) {
        const double ratio = listing->second / parse->second;
        std::printf("\nindex: %zu bytes\n", g_index_bytes.size());
        std::printf("median parse only:         %.2f ms\n", parse->second);
        std::printf("median listing from cache: %.2f ms\n", listing->second);
        std::printf("listing / parse: %.3f (listing adds %.1f %% to the parse; aim <= 30 %%)\n", ratio,
                    (ratio - 1.0) * 100.0);
        const double cpu_ratio = reporter.cpu_medians["BM_ListingFromCache"] / reporter.cpu_medians["BM_ParseOnly"];
        std::printf("listing / parse, CPU time: %.3f (adds %.1f %%)\n", cpu_ratio, (cpu_ratio - 1.0) * 100.0);
    }
    return 0;
}
