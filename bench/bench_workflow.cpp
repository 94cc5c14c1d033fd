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
// both sides do the same tool work: the clip pipeline, `pdal info --metadata`
// and the spacing count, the DEM pipeline and `gdaldem hillshade`. The run
// adds the catalogue (index and ept.json over loopback HTTP), the coordinate
// transformation, the pipeline files, the mask, and the DEM written from
// PDAL's grid with its holes filled.
//
// With the real PDAL it then does the same on a dense synthetic store built
// here (tests/support/dense_store.h: one ground point per 0.5 x 0.5 Web
// Mercator unit, about 20 million points over a square mile at 44 N, 0.36 m
// apart on the ground), and prints:
//  - the point spacing of `pdal info --all` (which the resolution rule read
//    before) beside the application's count, with their times;
//  - the DEM step (pipeline, mask, fill) against the IDW writer alone with
//    the in-place fill, and the two-writer pipeline the mask used to need;
//  - the whole run against the same commands by hand.
// OMBRIVO_BENCH_DENSE=0 leaves the dense store out (it takes some minutes).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dense_store.h"
#include "http_server.h"
#include "lidar_core/pdal_cli.h"
#include "utils/subprocess_utils.h"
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

// The commands a run sends, one after the other: the clip, the header, the
// spacing count, the DEM pipeline and the hillshade. The DEM pipeline leaves
// PDAL's grid; gdaldem reads the DEM the run left.
void by_hand_chain(const fs::path& pdal, const fs::path& gdaldem, const fs::path& laz, const fs::path& dem,
                   const fs::path& shade) {
    const fs::path dem_dir = dem.parent_path();
    const std::string base = dem_base_name(laz);
    run_command({pdal.string(), "pipeline", (laz.parent_path() / "pipeline.json").string()});
    run_command({pdal.string(), "info", "--metadata", laz.string()});
    run_command({pdal.string(), "pipeline", (dem_dir / (base + "_spacing_pipeline.json")).string()});
    run_command({pdal.string(), "pipeline", (dem_dir / (base + "_dem_pipeline.json")).string()});
    run_command({gdaldem.string(), "hillshade", "-z", "1.0", "-alt", "45.0", "-az", "315.0", "-compute_edges",
                 dem.string(), shade.string()});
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
        by_hand_chain(pdal, gdaldem, laz, dem, shade);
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

// ---- the dense store ----

bool want_dense() {
    const char* choice = std::getenv("OMBRIVO_BENCH_DENSE");
    return !(choice && std::string(choice) == "0") && want_real_pdal();
}

double seconds_of(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct DenseWorld {
    IsolatedPlatform platform;
    DenseStore store;
    std::optional<TestHttpServer> server;
    fs::path pdal = *real_tool_dir() / "pdal";
    fs::path gdaldem = *real_tool_dir() / "gdaldem";
    fs::path laz, dem, shade;
    double ground_per_unit = 1;

    DenseWorld() {
        // The points fill the square asked for, a little inside its edges, so
        // the clip holds them all and they cover it.
        const BBox aoi = transform_aoi_to_epsg(ProcessingOrchestrator()._compute_bbox(LAT, LON, 1.0), 3857);
        store = write_dense_store(platform.tmp() / "store", LAT, LON, 0.995 * (aoi.maxx - aoi.minx) / 2, 0.5);
        server.emplace(store.root);
        std::printf("dense store: %lld ground points, %.2f map units apart\n", store.points, store.spacing);
        install_tool_folder(*real_tool_dir());
        write_file(get_config_file(), to_json_text(ordered_json{{"aws_index_url", server->base_url() + "/index.geojson"},
                                                                {"aws_base_url", server->base_url()}},
                                                   JsonEscape::Utf8AsIs));
        ProcessingOrchestrator orch;
        const RunResult r = orch.run_workflow(
            LAT, LON, 1.0, false, [](int, int, const std::string&) {}, [] { return false; }, 0);
        laz = r.laz;
        dem = r.dem;
        shade = r.hillshade;
        ground_per_unit = r.metadata.ground_metres_per_unit;
    }
};

DenseWorld& dense_world() {
    static DenseWorld w;
    return w;
}

// Figures of the dense store, printed at the end.
struct DenseFigures {
    double info_all_spacing = 0, info_all_s = 0;
    double counted_spacing = 0, counted_s = 0;
    double idw_alone_s = 0, one_writer_s = 0, two_writers_s = 0;
    double run_s = 0, by_hand_s = 0;
    int spacing_runs = 0, dem_runs = 0, whole_runs = 0;
} g_dense;

void BM_DenseSpacing(benchmark::State& state) {
    DenseWorld& w = dense_world();
    for (auto _ : state) {
        CapturedRun info;
        g_dense.info_all_s += seconds_of([&] { info = run_info(w.pdal.string(), InfoKind::all, w.laz); });
        // The number after "avg_pt_spacing": in the boundary of `pdal info --all`.
        const auto at = info.out.find("\"avg_pt_spacing\"");
        if (at != std::string::npos)
            g_dense.info_all_spacing = std::strtod(info.out.c_str() + info.out.find(':', at) + 1, nullptr);
        ResolutionChoice choice;
        g_dense.counted_s += seconds_of([&] { choice = auto_resolution_for_file(w.laz); });
        g_dense.counted_spacing = choice.point_spacing;
        ++g_dense.spacing_runs;
    }
}

// The DEM step three ways, in turn within each iteration.
void BM_DenseDemStep(benchmark::State& state) {
    DenseWorld& w = dense_world();
    const fs::path dir = w.platform.tmp() / "dem_step";
    fs::create_directories(dir);
    const DemFillSettings fill;
    const double resolution = resolution_for_spacing(g_dense.counted_spacing > 0 ? g_dense.counted_spacing : 0.5);
    const fs::path idw_dem = dir / "idw_alone.tif", one_dem = dir / "one.tif", two_dem = dir / "two.tif";
    ordered_json count_stage = idw_geotiff_writer_stage(dir / "two_count.tif", resolution, 12, DEM_NODATA, "count");
    count_stage.erase("window_size");
    count_stage.erase("nodata");
    count_stage["binmode"] = true;
    const fs::path idw_pipeline = dir / "idw_alone.json", one_pipeline = dir / "one.json",
                   two_pipeline = dir / "two.json";
    write_pipeline(idw_pipeline, pipeline_document({las_reader_stage(w.laz), ground_filter_stage(),
                                                    idw_geotiff_writer_stage(idw_dem, resolution, 12, DEM_NODATA)}));
    write_pipeline(one_pipeline, dem_pipeline_document(w.laz, one_dem, resolution, 12));
    write_pipeline(two_pipeline,
                   pipeline_document({las_reader_stage(w.laz), ground_filter_stage(),
                                      idw_geotiff_writer_stage(two_dem, resolution, 12, DEM_NODATA), count_stage}));
    for (auto _ : state) {
        g_dense.idw_alone_s += seconds_of([&] {
            run_command({w.pdal.string(), "pipeline", idw_pipeline.string()});
            _fill_dem_nodata(idw_dem, fill.fill_max_search, fill.fill_smoothing);
        });
        g_dense.one_writer_s += seconds_of([&] {
            run_command({w.pdal.string(), "pipeline", one_pipeline.string()});
            write_filled_cells(one_dem, dem_grid_file(one_dem));
            write_filled_dem(dem_grid_file(one_dem), one_dem, fill.fill_max_search, fill.fill_smoothing);
        });
        g_dense.two_writers_s +=
            seconds_of([&] { run_command({w.pdal.string(), "pipeline", two_pipeline.string()}); });
        ++g_dense.dem_runs;
    }
}

void BM_DenseInterleaved(benchmark::State& state) {
    DenseWorld& w = dense_world();
    NullBuffer null;
    std::streambuf* old = std::cout.rdbuf(&null);
    for (auto _ : state) {
        g_dense.run_s += seconds_of([&] {
            ProcessingOrchestrator orch;
            benchmark::DoNotOptimize(orch.run_workflow(
                LAT, LON, 1.0, false, [](int, int, const std::string&) {}, [] { return false; }, 0));
        });
        g_dense.by_hand_s += seconds_of([&] { by_hand_chain(w.pdal, w.gdaldem, w.laz, w.dem, w.shade); });
        ++g_dense.whole_runs;
    }
    std::cout.rdbuf(old);
}

void print_dense_figures() {
    const DenseFigures& f = g_dense;
    if (f.spacing_runs > 0) {
        const double g = dense_world().ground_per_unit;
        std::printf("dense store, true spacing %.3f map units (%.3f m on the ground):\n", dense_world().store.spacing,
                    dense_world().store.spacing * g);
        std::printf("  pdal info --all: avg_pt_spacing %.3f map units (%+.1f%%), %.2f s\n", f.info_all_spacing,
                    100 * (f.info_all_spacing / dense_world().store.spacing - 1), f.info_all_s / f.spacing_runs);
        std::printf("  counted spacing: %.4f map units (%+.2f%%), %.2f s = %.2fx pdal info --all\n",
                    f.counted_spacing, 100 * (f.counted_spacing / dense_world().store.spacing - 1),
                    f.counted_s / f.spacing_runs, f.counted_s / f.info_all_s);
    }
    if (f.dem_runs > 0) {
        std::printf("  DEM step with the mask (one writer, idw,count): %.2f s = %.3fx the IDW writer alone with the "
                    "fill (%.2f s; aim: within 5%%)\n",
                    f.one_writer_s / f.dem_runs, f.one_writer_s / f.idw_alone_s, f.idw_alone_s / f.dem_runs);
        std::printf("  the two-writer pipeline the mask needed before: %.2f s = %.3fx\n",
                    f.two_writers_s / f.dem_runs, f.two_writers_s / f.idw_alone_s);
    }
    if (f.whole_runs > 0) {
        std::printf("  whole run %.2f s, same commands by hand %.2f s: %.3fx (aim: at most 1.0x)\n",
                    f.run_s / f.whole_runs, f.by_hand_s / f.whole_runs, f.run_s / f.by_hand_s);
    }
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
    if (want_dense()) {
        benchmark::RegisterBenchmark("dense_spacing", BM_DenseSpacing)->Unit(benchmark::kSecond)->Iterations(3);
        benchmark::RegisterBenchmark("dense_dem_step", BM_DenseDemStep)->Unit(benchmark::kSecond)->Iterations(3);
        benchmark::RegisterBenchmark("dense_interleaved", BM_DenseInterleaved)
            ->Unit(benchmark::kSecond)
            ->Iterations(2);
    }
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
    print_dense_figures();
    benchmark::Shutdown();
    return 0;
}
