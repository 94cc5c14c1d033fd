// The whole processing run on the fixture collection against the same pdal
// and gdaldem commands started by hand one after the other, in one program
// run. Prints the run's cost relative to the bare commands (aim: at most
// 1.05x) and the share of the run taken by the in-process DEM fill.
//
// The pdal is the real PDAL from the project's tool folder (found there by
// the application's own lookup, as in a user's development run) when
// scripts/real_pdal.sh has filled it, else the stand-in;
// OMBRIVO_BENCH_PDAL=standin chooses the stand-in. The first line printed says
// which one ran.
//
// The run starts at rank 2 (OR_AutzenStadium_2010) without smart selection, so
// both sides do the same tool work: the clip pipeline, `pdal info --all`, the
// DEM pipeline and `gdaldem hillshade`. The run adds the catalogue (index and
// ept.json over loopback HTTP), the coordinate transformation, the pipeline
// files and the fill.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "http_server.h"
#include "lidar_core/dem_generator.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/json_text.h"

extern char** environ;

namespace ombrivo {
namespace {

using namespace ombrivo::testing;

constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;
constexpr double SQMI = 0.25;
constexpr int RANK = 2;

void run_command(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

bool want_real_pdal() {
    const char* choice = std::getenv("OMBRIVO_BENCH_PDAL");
    return !(choice && std::string(choice) == "standin") && real_tool_dir().has_value();
}

// One isolated world shared by all benchmarks of this program.
struct World {
    IsolatedPlatform platform;
    TestHttpServer server{fixtures_dir() / "store"};
    bool real = want_real_pdal();
    fs::path pdal = real ? *real_tool_dir() / "pdal" : tools_bin_dir() / "pdal";
    fs::path gdaldem = real ? *real_tool_dir() / "gdaldem" : fs::path("/usr/bin/gdaldem");
    fs::path laz_dir, dem_dir, shade_dir, laz, dem, shade;
    fs::path unfilled_dem;

    World() {
        std::printf("pdal: %s (%s)\n", pdal.c_str(), real ? "real PDAL from the tool folder" : "stand-in");
        ordered_json settings{{"aws_index_url", server.base_url() + "/index.geojson"},
                              {"aws_base_url", server.base_url()}};
        if (real) {
            install_tool_folder(*real_tool_dir());
        } else {
            settings["paths"] = {{"pdal", pdal.string()}, {"gdaldem", gdaldem.string()}};
        }
        write_file(get_config_file(), to_json_text(settings, JsonEscape::Utf8AsIs));
        // One run leaves the pipeline files the hand-made sequence reuses.
        ProcessingOrchestrator orch;
        const RunResult r = orch.run_workflow(
            LAT, LON, SQMI, false, [](int, int, const std::string&) {}, [] { return false; }, RANK);
        laz = r.laz;
        dem = r.dem;
        shade = r.hillshade;
        laz_dir = laz.parent_path();
        dem_dir = dem.parent_path();
        unfilled_dem = platform.tmp() / "unfilled.tif";
        by_hand();
        fs::copy_file(dem, unfilled_dem, fs::copy_options::overwrite_existing);
    }

    void by_hand() const {
        run_command({pdal.string(), "pipeline", (laz_dir / "pipeline.json").string()});
        run_command({pdal.string(), "info", "--all", laz.string()});
        run_command({pdal.string(), "pipeline", (dem_dir / (dem_base_name(laz) + "_dem_pipeline.json")).string()});
        run_command({gdaldem.string(), "hillshade", "-z", "1.0", "-alt", "45.0", "-az", "315.0", "-compute_edges",
                     dem.string(), shade.string()});
    }
};

World& world() {
    static World w;
    return w;
}

// Swallows the run's log lines, as the hand-made sequence drops the tools' output.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

void BM_RunWorkflow(benchmark::State& state) {
    World& w = world();
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null);
    for (auto _ : state) {
        ProcessingOrchestrator orch;
        benchmark::DoNotOptimize(orch.run_workflow(
            LAT, LON, SQMI, false, [](int, int, const std::string&) {}, [] { return false; }, RANK));
    }
    std::cout.rdbuf(old);
    (void)w;
}

void BM_SameCommandsByHand(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) w.by_hand();
}

void BM_DemFillOnly(benchmark::State& state) {
    World& w = world();
    const fs::path work = w.platform.tmp() / "fill.tif";
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(w.unfilled_dem, work, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        _fill_dem_nodata(work, 16, 4, {});
    }
}

// Both sides in turn within each iteration, so that a change in the load of
// the machine weighs on both alike; the ratio is kept for the summary.
double g_interleaved_ratio = 0;

void BM_Interleaved(benchmark::State& state) {
    World& w = world();
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null);
    std::chrono::duration<double> workflow{0}, by_hand{0};
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ProcessingOrchestrator orch;
        benchmark::DoNotOptimize(orch.run_workflow(
            LAT, LON, SQMI, false, [](int, int, const std::string&) {}, [] { return false; }, RANK));
        auto t1 = std::chrono::steady_clock::now();
        w.by_hand();
        auto t2 = std::chrono::steady_clock::now();
        workflow += t1 - t0;
        by_hand += t2 - t1;
    }
    std::cout.rdbuf(old);
    g_interleaved_ratio = workflow.count() / by_hand.count();
    state.counters["ratio"] = g_interleaved_ratio;
}

// The run's own work between the tools, measured alone.
void BM_SelectionOnly(benchmark::State& state) {
    world();
    ProcessingOrchestrator orch;
    const BBox aoi = orch._compute_bbox(LAT, LON, SQMI);
    for (auto _ : state) benchmark::DoNotOptimize(select_dataset_for_bbox(aoi, RANK));
}

void BM_AoiTransformOnly(benchmark::State& state) {
    ProcessingOrchestrator orch;
    const BBox aoi = orch._compute_bbox(LAT, LON, SQMI);
    for (auto _ : state) benchmark::DoNotOptimize(transform_aoi_to_epsg(aoi, 3857));
}

// Keeps the mean real time of each benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            const std::string name = r.benchmark_name();
            if (r.iterations > 0) seconds[name.substr(0, name.find('/'))] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace
}  // namespace ombrivo

int main(int argc, char** argv) {
    using namespace ombrivo;
    benchmark::RegisterBenchmark("run_workflow", BM_RunWorkflow)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("same_commands_by_hand", BM_SameCommandsByHand)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("dem_fill_only", BM_DemFillOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("interleaved", BM_Interleaved)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("selection_only", BM_SelectionOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
    benchmark::RegisterBenchmark("aoi_transform_only", BM_AoiTransformOnly)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& s = reporter.seconds;
    if (s.count("run_workflow") && s.count("same_commands_by_hand")) {
        std::printf("run_workflow / same commands by hand: %.3fx (aim: at most 1.05x)\n",
                    s.at("run_workflow") / s.at("same_commands_by_hand"));
    }
    if (s.count("run_workflow") && s.count("dem_fill_only")) {
        std::printf("DEM fill share of run_workflow: %.1f%%\n", 100.0 * s.at("dem_fill_only") / s.at("run_workflow"));
        if (s.count("same_commands_by_hand")) {
            std::printf("run_workflow without the fill / same commands by hand: %.3fx\n",
                        (s.at("run_workflow") - s.at("dem_fill_only")) / s.at("same_commands_by_hand"));
        }
    }
    if (g_interleaved_ratio > 0) {
        std::printf("interleaved run_workflow / same commands by hand: %.3fx (aim: at most 1.05x)\n",
                    g_interleaved_ratio);
    }
    benchmark::Shutdown();
    return 0;
}
