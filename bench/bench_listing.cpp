// Listing the collections for a square from the cached coverage index: the
// load (reading, parsing and building the index with its outlines, once per
// version of the file) and a listing once it is loaded, on the real index of
// 1,079 collections and on the same index repeated to 10,000. Printed at the
// end: the median times beside their aims (a listing under 5 ms once loaded,
// a load under 1 s at 10,000 collections), the loaded listing against the
// load measured in the same run, and the peak memory of a process that loads
// each index and lists once (aim: stated, not bounded).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "lidar_core/aws_operations.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"

namespace {

using namespace ombrivo;
namespace fs = std::filesystem;

constexpr size_t REPEATED_SIZE = 10000;

// The places looked up, one after the other: Denver at 1 sq mi (four boxes,
// two outlines), north-east Arkansas and Memphis at 0.25 sq mi.
const BBox PLACES[] = {
    ProcessingOrchestrator()._compute_bbox(39.74, -104.99, 1.0),
    ProcessingOrchestrator()._compute_bbox(35.66, -90.72, 0.25),
    ProcessingOrchestrator()._compute_bbox(35.1123, -89.9659, 0.25),
};

fs::path g_real_file, g_repeated_file;

fs::path cache_file() { return get_cache_dir() / "aws_resources.geojson"; }

// Settings and a record beside the cache that make it the index of the
// configured address, so that no listing goes to the network.
void settle_cache_address() {
    const std::string address = "http://127.0.0.1:9/index.geojson";
    ombrivo::testing::write_config({{"aws_index_url", address}});
    ombrivo::testing::write_file(get_cache_dir() / "aws_resources.geojson.source", address);
}

// The real index repeated to `count` features, each copy under a name of its own.
std::string repeated_index(const std::string& real, size_t count) {
    ordered_json doc = ordered_json::parse(real);
    const ordered_json features = doc["features"];
    ordered_json& out = doc["features"];
    for (size_t i = features.size(); i < count; ++i) {
        ordered_json f = features[i % features.size()];
        f["properties"]["name"] = f["properties"]["name"].get<std::string>() + "_copy" + std::to_string(i);
        out.push_back(std::move(f));
    }
    return doc.dump();
}

// Puts `source` in place as the cache, an hour old, so that its version is
// settled and a listing takes it as read.
void use_as_cache(const fs::path& source) {
    fs::copy_file(source, cache_file(), fs::copy_options::overwrite_existing);
    fs::last_write_time(cache_file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
}

void BM_Load(benchmark::State& state, const fs::path* source) {
    use_as_cache(*source);
    int version = 0;
    for (auto _ : state) {
        // Another time is another version of the file: the listing loads it.
        state.PauseTiming();
        fs::last_write_time(cache_file(), fs::file_time_type::clock::now() - std::chrono::hours(2) -
                                              std::chrono::seconds(++version));
        state.ResumeTiming();
        benchmark::DoNotOptimize(list_intersecting_datasets(PLACES[0]));
    }
}

void BM_Listing(benchmark::State& state, const fs::path* source) {
    use_as_cache(*source);
    list_intersecting_datasets(PLACES[0]);  // loaded
    size_t n = 0, found = 0;
    for (auto _ : state) {
        const DatasetListing listing = list_intersecting_datasets(PLACES[n++ % std::size(PLACES)]);
        found += listing.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["collections_per_listing"] = static_cast<double>(found) / static_cast<double>(n);
}

BENCHMARK_CAPTURE(BM_Load, real, &g_real_file)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Listing, real, &g_real_file)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Load, repeated_10000, &g_repeated_file)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Listing, repeated_10000, &g_repeated_file)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints as usual and keeps the median of each benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;  // real time, ms
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.aggregate_name == "median") medians[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double median_of(const MedianReporter& r, const std::string& prefix) {
    for (const auto& [name, ms] : r.medians)
        if (name.rfind(prefix, 0) == 0) return ms;
    return 0;
}

// Peak resident memory, in MiB, of this program started again to load the
// index at `file` and list once ("none": to start and end only).
double peak_mib_of_a_load(const char* self, const std::string& file) {
    const std::string command = std::string("'") + self + "' --peak-of '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    double mib = 0;
    if (std::fscanf(pipe, "%lf", &mib) != 1) mib = 0;
    pclose(pipe);
    return mib;
}

int peak_of(const char* file) {
    ombrivo::testing::IsolatedPlatform platform;
    settle_cache_address();
    if (std::strcmp(file, "none") != 0) {
        fs::copy_file(file, cache_file());
        list_intersecting_datasets(PLACES[0]);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak-of") == 0) return peak_of(argv[2]);
    benchmark::Initialize(&argc, argv);
    ombrivo::testing::IsolatedPlatform platform;
    settle_cache_address();
    ombrivo::testing::TempDir files;
    const std::string real = ombrivo::testing::read_file(ombrivo::testing::fixtures_dir() / "usgs_resources.geojson");
    g_real_file = files.path() / "real.geojson";
    g_repeated_file = files.path() / "repeated.geojson";
    ombrivo::testing::write_file(g_real_file, real);
    ombrivo::testing::write_file(g_repeated_file, repeated_index(real, REPEATED_SIZE));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double load_real = median_of(reporter, "BM_Load/real"), list_real = median_of(reporter, "BM_Listing/real");
    const double load_10k = median_of(reporter, "BM_Load/repeated"), list_10k = median_of(reporter, "BM_Listing/repeated");
    std::printf("\nreal index (1,079 collections, %zu bytes):\n", real.size());
    std::printf("  load (read, parse, build):  %8.1f ms\n", load_real);
    std::printf("  listing once loaded:        %8.3f ms  (aim < 5 ms; %.4f of the load)\n", list_real,
                load_real > 0 ? list_real / load_real : 0.0);
    std::printf("index repeated to %zu collections (%ju bytes):\n", REPEATED_SIZE,
                static_cast<std::uintmax_t>(fs::file_size(g_repeated_file)));
    std::printf("  load (read, parse, build):  %8.1f ms  (aim < 1000 ms)\n", load_10k);
    std::printf("  listing once loaded:        %8.3f ms  (aim < 5 ms; %.4f of the load)\n", list_10k,
                load_10k > 0 ? list_10k / load_10k : 0.0);
    const double base = peak_mib_of_a_load(argv[0], "none");
    std::printf("peak memory of a process that loads and lists once: %.1f MiB real, %.1f MiB at %zu "
                "(%.1f MiB for a process that loads nothing)\n",
                peak_mib_of_a_load(argv[0], g_real_file.string()),
                peak_mib_of_a_load(argv[0], g_repeated_file.string()), REPEATED_SIZE, base);
    return 0;
}
