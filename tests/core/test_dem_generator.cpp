// DEM generation: resolution choice from `pdal info --all` output, the DEM
// pipeline document and run (through a scripted pdal), the dem_fill settings,
// and the GDAL fill of holes.
#include <algorithm>
#include "lidar_core/dem_generator.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "terrain_fakes.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "utils/subprocess_utils.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using testing::IsolatedPlatform;
using testing::LogLines;
namespace t = ombrivo::testing;

const std::string ARROW = "\u2192";
const std::string PDAL_NOT_FOUND = "PDAL not found. Please install PDAL (typically via QGIS installation).";

TEST(DemNames, BaseNameDropsOneGroundEnding) {
    struct Case {
        std::string laz, dem, pipeline;
    };
    const std::vector<Case> cases = {
        {"/x/40.0000_-105.0000_0.25sqmi_ground.laz", "40.0000_-105.0000_0.25sqmi.tif",
         "40.0000_-105.0000_0.25sqmi_dem_pipeline.json"},
        {"/x/points.laz", "points.tif", "points_dem_pipeline.json"},
        {"/x/a_ground_ground.laz", "a_ground.tif", "a_ground_dem_pipeline.json"},
        {"/x/a.b_ground.copc.laz", "a.b_ground.copc.tif", "a.b_ground.copc_dem_pipeline.json"},
        {"_ground.laz", ".tif", "_dem_pipeline.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dem_file_name(c.laz), c.dem) << c.laz;
        EXPECT_EQ(dem_pipeline_file_name(c.laz), c.pipeline) << c.laz;
    }
}

TEST(DemResolution, SpacingBoundaries) {
    const std::vector<std::pair<double, double>> cases = {
        {0.0, 0.25}, {0.2999, 0.25}, {0.3, 0.5}, {0.7499, 0.5}, {0.75, 1.0}, {2.926298769, 1.0},
    };
    for (auto [spacing, resolution] : cases) EXPECT_EQ(resolution_for_spacing(spacing), resolution) << spacing;
}

TEST(DemFillSettings, ValuesAreCutClampedOrDefaulted) {
    struct Case {
        std::string dem_fill;  // JSON text of the member, "" for no member
        int window, max_search, smoothing;
        bool deterministic;
    };
    const std::vector<Case> cases = {
        {"", 12, 16, 4, false},
        {"null", 12, 16, 4, false},
        {"[1, 2]", 12, 16, 4, false},
        {R"({"fill_smoothing": 7})", 12, 16, 7, false},
        {R"({"idw_window_size": 2, "fill_max_search": 40, "fill_smoothing": 11})", 3, 40, 10, false},
        {R"({"idw_window_size": 40, "fill_max_search": 100, "fill_smoothing": -1})", 32, 64, 0, false},
        {R"({"idw_window_size": 12.7, "fill_max_search": -3.9, "fill_smoothing": 9.99})", 12, 3, 9, false},
        {R"({"idw_window_size": 1e300, "fill_max_search": -1e300, "fill_smoothing": 18446744073709551615})", 32, 3,
         10, false},
        // Whole-number texts are read; anything else takes the member's default.
        {R"({"idw_window_size": " 20 ", "fill_max_search": "+70", "fill_smoothing": "-2"})", 20, 64, 0, false},
        {R"({"idw_window_size": "99999999999999999999999", "fill_max_search": "12.5", "fill_smoothing": "x"})", 32,
         16, 4, false},
        {R"({"idw_window_size": true, "fill_max_search": null, "fill_smoothing": [5]})", 12, 16, 4, false},
        {R"({"deterministic": true})", 12, 16, 4, true},
        {R"({"deterministic": 1})", 12, 16, 4, true},
        {R"({"deterministic": "yes"})", 12, 16, 4, true},
        {R"({"deterministic": "True"})", 12, 16, 4, true},
        {R"({"deterministic": 0})", 12, 16, 4, false},
        {R"({"deterministic": ""})", 12, 16, 4, false},
        {R"({"deterministic": "no"})", 12, 16, 4, false},
        {R"({"deterministic": "FALSE"})", 12, 16, 4, false},
        {R"({"deterministic": null})", 12, 16, 4, false},
        {R"({"deterministic": "maybe"})", 12, 16, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dem_fill);
        ordered_json config = {{"version", "1"}};
        if (!c.dem_fill.empty()) config["dem_fill"] = ordered_json::parse(c.dem_fill);
        DemFillSettings s;
        testing::stdout_of([&] { s = read_dem_fill_settings(config); });
        EXPECT_EQ(s.idw_window_size, c.window);
        EXPECT_EQ(s.fill_max_search, c.max_search);
        EXPECT_EQ(s.fill_smoothing, c.smoothing);
        EXPECT_EQ(s.deterministic, c.deterministic);
    }
}

TEST(DemFillSettings, ValuesNotUsedAsWrittenAreToldWithTheirKeyAndTheValueUsed) {
    const struct {
        const char* dem_fill;
        std::vector<std::string> warnings;
    } cases[] = {
        {R"({"idw_window_size": 12, "fill_max_search": 12.7, "fill_smoothing": " 4 ", "deterministic": "yes"})", {}},
        {R"({"idw_window_size": 40, "fill_max_search": -3, "fill_smoothing": 11})",
         {"Warning: setting dem_fill.idw_window_size is 40, outside 3\u201332; using 32",
          "Warning: setting dem_fill.fill_max_search is -3, outside 3\u201364; using 3",
          "Warning: setting dem_fill.fill_smoothing is 11, outside 0\u201310; using 10"}},
        {R"({"idw_window_size": "big", "fill_smoothing": true, "deterministic": "no"})",
         {"Warning: setting dem_fill.idw_window_size is \"big\", which is not a whole number; using 12",
          "Warning: setting dem_fill.fill_smoothing is true, which is not a whole number; using 4"}},
        {R"({"deterministic": "sometimes"})",
         {"Warning: setting dem_fill.deterministic is \"sometimes\", which is neither true nor false; using false"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dem_fill);
        const ordered_json config = {{"dem_fill", ordered_json::parse(c.dem_fill)}};
        const std::string out = testing::stdout_of([&] { read_dem_fill_settings(config); });
        std::string expected;
        for (const std::string& line : c.warnings) expected += line + "\n";
        EXPECT_EQ(out, expected);
    }
}

// A fake pdal (the tool double) whose replies the test sets:
//   info:     prints the text of set_info and exits with its code;
//   pipeline: keeps a copy of the pipeline file and the GDAL_NUM_THREADS it saw,
//             then, by the mode, fails, writes nothing, or copies
//             source_dem.tif to `dem_target` and, when there is one (at the
//             time the steps are written), source_count.tif to `count_target`.
// Every call's arguments are recorded in calls.txt.
class ScriptedPdal : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    fs::path dir;
    fs::path pdal;
    std::string mode = "ok";  // of the pipeline: "ok", "fail" or "nooutput"
    int info_rc = 0;
    fs::path dem_target, count_target;

    void SetUp() override {
        testing::unset_env("GDAL_NUM_THREADS");
        testing::unset_env("PDAL_BIN");
        dir = platform.tmp() / "fake_pdal";
        write_steps();
        write_settings(ordered_json::object());
    }

    // The fake's steps for the replies as they are set now.
    void write_steps() {
        const auto in = [this](const char* name) { return path_text(dir / name); };
        std::vector<std::string> steps = {"record=" + in("calls.txt"), "on=info", "cat=" + in("info.txt"),
                                          "exit=" + std::to_string(info_rc), "on=pipeline",
                                          "to=" + in("pipeline_seen.json"), "cat=$2", "to=" + in("threads.txt"),
                                          "env=GDAL_NUM_THREADS"};
        if (mode == "fail") steps.insert(steps.end(), {"err=PDAL: writers.gdal: Unable to write\\n", "exit=1"});
        if (mode == "nooutput") steps.push_back("exit=0");
        if (!dem_target.empty()) steps.insert(steps.end(), {"to=" + path_text(dem_target), "cat=" + in("source_dem.tif")});
        if (!count_target.empty() && fs::exists(dir / "source_count.tif"))
            steps.insert(steps.end(), {"to=" + path_text(count_target), "cat=" + in("source_count.tif")});
        pdal = t::write_fake_tool(dir / "pdal", steps);
    }

    void write_settings(const ordered_json& dem_fill) {
        ordered_json config = {{"paths", {{"pdal", path_text(pdal)}, {"gdaldem", nullptr}}}};
        if (!dem_fill.empty()) config["dem_fill"] = dem_fill;
        t::write_config(config);
    }

    void set_info(const std::string& text, int rc = 0) {
        t::write_file(dir / "info.txt", text);
        info_rc = rc;
        write_steps();
    }

    std::vector<std::vector<std::string>> calls() { return t::read_calls(dir / "calls.txt"); }
    // What the pipeline run saw of GDAL_NUM_THREADS.
    std::string threads_seen() { return t::read_file(dir / "threads.txt"); }
};

TEST_F(ScriptedPdal, SpacingIsReadFromInfoOutputOrDefaulted) {
    const fs::path laz = platform.tmp() / "x_ground.laz";
    const std::string fallback = "Could not determine point spacing, using 1.0m resolution";
    struct Case {
        std::string label;
        std::string output;
        int rc;
        double spacing, resolution;
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {"real pdal 2.8.4", t::read_file(t::fixtures_dir() / "pdal-2.8.4" / "info-all.stdout"), 0, 2.926298769,
         1.0, "Point spacing: 2.926m " + ARROW + " DEM resolution: 1.0m"},
        {"trailing comma", "{\n  \"avg_pt_spacing\": 0.5123456,\n}\n", 0, 0.5123456, 0.5,
         "Point spacing: 0.512m " + ARROW + " DEM resolution: 0.5m"},
        {"last line without newline", "\"avg_pt_spacing\":0.2", 0, 0.2, 0.25,
         "Point spacing: 0.200m " + ARROW + " DEM resolution: 0.25m"},
        {"two dots, then a good line", "\"avg_pt_spacing\": 1.2.3,\n\"avg_pt_spacing\": 0.3\n", 0, 0.3, 0.5,
         "Point spacing: 0.300m " + ARROW + " DEM resolution: 0.5m"},
        {"key without quotes is not the key", "avg_pt_spacing: 0.1\n", 0, 1.0, 1.0, fallback},
        {"null", "{ \"avg_pt_spacing\": null }", 0, 1.0, 1.0, fallback},
        {"missing", "{ \"boundary\": { \"area\": 12.5 } }", 0, 1.0, 1.0, fallback},
        {"not JSON", "Segmentation fault\n", 0, 1.0, 1.0, fallback},
        {"only a dot", "\"avg_pt_spacing\": \".\"", 0, 1.0, 1.0, fallback},
        {"non-zero exit", "{ \"avg_pt_spacing\": 0.2 }", 1, 1.0, 1.0,
         "Warning: Could not analyze point spacing, defaulting to 1.0m resolution"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        set_info(c.output, c.rc);
        LogLines log;
        ResolutionChoice choice = auto_resolution_for_file(laz, log.func());
        EXPECT_DOUBLE_EQ(choice.point_spacing, c.spacing);
        EXPECT_EQ(choice.dem_resolution, c.resolution);
        EXPECT_THAT(log.lines, ElementsAre("Analyzing LiDAR point spacing...", c.last_line));
    }
    EXPECT_EQ(calls().front(), (std::vector<std::string>{"info", "--all", path_text(laz)}));
}

// The output folder under an application root whose name is not ASCII, so the
// pipeline document has to carry \u escapes (with a surrogate pair).
class DemRun : public ScriptedPdal {
protected:
    fs::path root;
    std::string escaped_root;
    fs::path out;             // this instance's output folder
    std::string escaped_out;  // its path as the pipeline file writes it
    fs::path laz;
    fs::path dem;

    void SetUp() override {
        ScriptedPdal::SetUp();
        Platform p = *current_platform();
        root = platform.tmp() / path_from_text("H\u00f6he \u2013 \U0001F5FB");
        fs::create_directories(root);
        p.project_dir = root;
        set_platform(p);
        escaped_root = platform.tmp().string() + "/H\\u00f6he \\u2013 \\ud83d\\uddfb";

        out = get_output_dir();  // this instance's folder under root/output
        escaped_out = escaped_root + "/output/" + out.filename().string();
        laz = out / "laz" / "40.0000_-105.0000_0.25sqmi_ground.laz";
        t::write_file(laz, "points");
        dem = out / "dem" / "40.0000_-105.0000_0.25sqmi.tif";
        dem_target = dem;
        count_target = out / "dem" / "40.0000_-105.0000_0.25sqmi_ground_count.tif";
        // A 10 x 10 slope with a 2 x 2 hole in the middle.
        t::make_dem(dir / "source_dem.tif", 10, 10, [](int c, int r) {
            return (c >= 4 && c < 6 && r >= 4 && r < 6) ? t::TEST_NODATA : static_cast<float>(100 + c + 2 * r);
        });
        // The points per cell: none in the hole, none in the first column
        // either (PDAL's window gave those cells a height), two elsewhere.
        t::make_dem(dir / "source_count.tif", 10, 10, [](int c, int r) {
            return (c >= 4 && c < 6 && r >= 4 && r < 6) || c == 0 ? 0.0f : 2.0f;
        });
        set_info("{\n  \"avg_pt_spacing\": 0.5123456,\n}\n");
    }

    // A file of this instance's folder as the pipeline document names it
    // (on Windows the tools get the folder by its short name, in ASCII).
    std::string in_pipeline(const std::string& folder, const std::string& name) {
#ifdef _WIN32
        return t::json_escaped(path_text(out / folder / name));
#else
        return escaped_out + "/" + folder + "/" + name;
#endif
    }

    std::string expected_pipeline(const std::string& resolution, int window) {
        return "{\n"
               "  \"pipeline\": [\n"
               "    {\n"
               "      \"type\": \"readers.las\",\n"
               "      \"filename\": \"" + in_pipeline("laz", "40.0000_-105.0000_0.25sqmi_ground.laz") + "\"\n"
               "    },\n"
               "    {\n"
               "      \"type\": \"filters.range\",\n"
               "      \"limits\": \"Classification[2:2]\"\n"
               "    },\n"
               "    {\n"
               "      \"type\": \"writers.gdal\",\n"
               "      \"filename\": \"" + in_pipeline("dem", "40.0000_-105.0000_0.25sqmi.tif") + "\",\n"
               "      \"gdaldriver\": \"GTiff\",\n"
               "      \"resolution\": " + resolution + ",\n"
               "      \"output_type\": \"idw\",\n"
               "      \"window_size\": " + std::to_string(window) + ",\n"
               "      \"data_type\": \"float32\",\n"
               "      \"nodata\": -9999,\n"
               "      \"gdalopts\": \"COMPRESS=LZW,TILED=YES\"\n"
               "    },\n"
               "    {\n"
               "      \"type\": \"writers.gdal\",\n"
               "      \"filename\": \"" + in_pipeline("dem", "40.0000_-105.0000_0.25sqmi_ground_count.tif") + "\",\n"
               "      \"gdaldriver\": \"GTiff\",\n"
               "      \"resolution\": " + resolution + ",\n"
               "      \"output_type\": \"count\",\n"
               "      \"binmode\": true,\n"
               "      \"data_type\": \"float32\",\n"
               "      \"gdalopts\": \"COMPRESS=LZW,TILED=YES\"\n"
               "    }\n"
               "  ]\n"
               "}";
    }

    fs::path pipeline_file() { return out / "dem" / "40.0000_-105.0000_0.25sqmi_dem_pipeline.json"; }
};

TEST_F(DemRun, BuildsFillsAndReportsTheDem) {
    LogLines log;
    DemResult result = run_tin_dem(laz, log.func());

    EXPECT_EQ(result.dem_path, dem);
    EXPECT_DOUBLE_EQ(result.point_spacing, 0.5123456);
    EXPECT_EQ(result.dem_resolution, 0.5);

    EXPECT_EQ(t::read_file(pipeline_file()), expected_pipeline("0.5", 12));
    EXPECT_EQ(t::read_file(dir / "pipeline_seen.json"), expected_pipeline("0.5", 12));
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"pipeline", path_text(pipeline_file())}));
    EXPECT_EQ(threads_seen(), "GDAL_NUM_THREADS unset\n");

    // The fill ran after PDAL: the hole is gone, the rest untouched.
    t::Raster r = t::read_raster(dem);
    EXPECT_NE(r.at(4, 4), t::TEST_NODATA);
    EXPECT_NEAR(r.at(4, 4), 100 + 4 + 8, 3.0);
    EXPECT_EQ(r.at(0, 0), 100.0);
    EXPECT_EQ(r.at(9, 9), 100.0 + 9 + 18);

    // The size logged is the size PDAL's file had before the fill.
    const auto pdal_size = static_cast<std::int64_t>(fs::file_size(dir / "source_dem.tif"));
    EXPECT_THAT(log.lines, ElementsAreArray(std::vector<std::string>{
                               "=== Creating DEM ===",
                               "Input: 40.0000_-105.0000_0.25sqmi_ground.laz",
                               "Output: 40.0000_-105.0000_0.25sqmi.tif",
                               "Analyzing LiDAR point spacing...",
                               "Point spacing: 0.512m " + ARROW + " DEM resolution: 0.5m",
                               "Using PDAL: " + path_text(pdal.filename()),
                               "DEM settings: idw_window=12, fill_max=16, fill_smoothing=4, deterministic=False",
                               "Running PDAL DEM pipeline...",
                               "DEM created: " + format_thousands(pdal_size) + " bytes",
                               "Cells without a ground point: 14 of 100 (mask 40.0000_-105.0000_0.25sqmi_filled_cells.tif)",
                               "Filling DEM nodata (max_search_dist=16, smoothing=4)...",
                           }));

    // Every cell without a ground point is marked, those PDAL's window filled
    // (the first column) as well as the hole; the count itself is not kept.
    EXPECT_EQ(result.ground_points, 2 * 86);
    const t::Raster mask = t::read_raster(out / "dem" / "40.0000_-105.0000_0.25sqmi_filled_cells.tif");
    EXPECT_EQ(mask.type, GDT_Byte);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(mask.at(c, r), (c >= 4 && c < 6 && r >= 4 && r < 6) || c == 0 ? 1 : 0) << c << "," << r;
    EXPECT_FALSE(fs::exists(out / "dem" / "40.0000_-105.0000_0.25sqmi_ground_count.tif"));
}

// A pdal that leaves no count (or one of another grid) still gives the DEM,
// with a warning and no mask, never one from an earlier run.
TEST_F(DemRun, WithoutAUsableCountThereIsNoMask) {
    const fs::path mask = out / "dem" / "40.0000_-105.0000_0.25sqmi_filled_cells.tif";
    for (const bool other_grid : {false, true}) {
        SCOPED_TRACE(other_grid);
        t::write_file(mask, "from an earlier run");
        if (other_grid) t::make_dem(dir / "source_count.tif", 9, 10, [](int, int) { return 1.0f; });
        else fs::remove(dir / "source_count.tif");
        write_steps();
        LogLines log;
        const DemResult result = run_tin_dem(laz, log.func());
        EXPECT_EQ(result.ground_points, std::nullopt);
        EXPECT_FALSE(fs::exists(mask));
        EXPECT_THAT(log.lines, Contains(other_grid ? "Warning: Could not write the filled-cell mask "
                                                     "40.0000_-105.0000_0.25sqmi_filled_cells.tif"
                                                   : "Warning: PDAL left no point count; no filled-cell mask"));
        EXPECT_NE(t::read_raster(dem).at(4, 4), t::TEST_NODATA) << "the DEM is still filled";
    }
}

TEST_F(DemRun, ClampedSettingsReachPipelineFillAndLog) {
    write_settings({{"idw_window_size", 40}, {"fill_max_search", 100}, {"fill_smoothing", 12.7},
                    {"deterministic", true}});
    set_info("no spacing here");
    LogLines log;
    DemResult result = run_tin_dem(laz, log.func());

    EXPECT_EQ(result.point_spacing, 1.0);
    EXPECT_EQ(result.dem_resolution, 1.0);
    // Deterministic mode touches only the child's environment.
    EXPECT_EQ(t::read_file(pipeline_file()), expected_pipeline("1.0", 32));
    EXPECT_EQ(threads_seen(), "GDAL_NUM_THREADS=1\n");
    EXPECT_THAT(log.lines,
                Contains("DEM settings: idw_window=32, fill_max=64, fill_smoothing=10, deterministic=True"));
    EXPECT_EQ(log.lines.back(), "Filling DEM nodata (max_search_dist=64, smoothing=10)...");
}

TEST_F(DemRun, PipelineFailuresCarryTheirMessages) {
    struct Case {
        std::string mode;
        std::string message;
        bool prefix_only;
    };
    const std::vector<Case> cases = {
        {"fail", "DEM generation failed:\nPDAL: writers.gdal: Unable to write", true},
        {"nooutput", "DEM file was not created: " + dem.string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        mode = c.mode;
        write_steps();
        try {
            run_tin_dem(laz);
            FAIL() << "expected RuntimeFailure";
        } catch (const RuntimeFailure& e) {
            if (c.prefix_only) EXPECT_THAT(e.message(), StartsWith(c.message));
            else EXPECT_EQ(e.message(), c.message);
        }
        // The pipeline file stays for inspection.
        EXPECT_TRUE(fs::exists(pipeline_file()));
    }
}

TEST_F(DemRun, CancelDuringThePipelineEndsTheRun) {
    t::write_fake_tool(dir / "pdal", {"on=info", "exit=1", "on=*", "forever"});
    try {
        run_tin_dem(laz, {}, [] { return true; });
        FAIL() << "expected RuntimeFailure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "Cancelled by user");
    }
}

TEST(DemWithoutPdal, ResolutionFallsBackThenDemFailsWithNotFound) {
    IsolatedPlatform platform;
    t::hide_tool("pdal", "PDAL_BIN");
    t::write_config({{"paths", {{"pdal", nullptr}, {"gdaldem", nullptr}}}});
    const fs::path laz = platform.tmp() / "x_ground.laz";
    t::write_file(laz, "points");

    LogLines log;
    ResolutionChoice choice = auto_resolution_for_file(laz, log.func());
    EXPECT_EQ(choice.point_spacing, 1.0);
    EXPECT_EQ(choice.dem_resolution, 1.0);
    EXPECT_EQ(log.lines.back(), "Warning: Could not find PDAL (" + PDAL_NOT_FOUND + "), defaulting to 1.0m resolution");

    try {
        run_tin_dem(laz);
        FAIL() << "expected RuntimeFailure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), PDAL_NOT_FOUND);
    }
}

TEST(DemWithoutPdal, PdalThatCannotStartIsPassedOn) {
    IsolatedPlatform platform;
    // An override is taken as soon as it exists, even when it cannot run.
    const fs::path not_a_program = platform.tmp() / "pdal";
    t::write_file(not_a_program, "plain text");
    fs::permissions(not_a_program, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    t::write_config({{"binary_overrides", {{"pdal", {{"enabled", true}, {"path", not_a_program.string()}}}}}});
    EXPECT_THROW(auto_resolution_for_file(platform.tmp() / "x.laz"), std::system_error);
}

TEST(DemFill, FillsHolesAndLeavesDataCells) {
    IsolatedPlatform platform;
    const fs::path dem = platform.tmp() / "holes.tif";
    // A plane with a block hole and a one-cell hole at the edge.
    auto is_hole = [](int c, int r) { return (c >= 8 && c < 12 && r >= 6 && r < 10) || (c == 0 && r == 19); };
    t::make_dem(dem, 20, 20, [&](int c, int r) {
        return is_hole(c, r) ? t::TEST_NODATA : static_cast<float>(50 + 0.5 * c + 0.25 * r);
    });

    LogLines log;
    _fill_dem_nodata(dem, 16, 4, log.func());
    EXPECT_THAT(log.lines, ElementsAre("Filling DEM nodata (max_search_dist=16, smoothing=4)..."));

    t::Raster r = t::read_raster(dem);
    for (int row = 0; row < 20; ++row) {
        for (int col = 0; col < 20; ++col) {
            const double plane = 50 + 0.5 * col + 0.25 * row;
            if (is_hole(col, row)) {
                EXPECT_NEAR(r.at(col, row), plane, 2.0) << col << "," << row;
            } else {
                EXPECT_EQ(r.at(col, row), static_cast<float>(plane)) << col << "," << row;
            }
        }
    }
}

// The filled-cell mask is exactly the cells the count gives no point: on the
// DEM's grid, with its georeferencing, and no no-data value (0, measured, is
// a value).
TEST(DemMask, MaskIsExactlyTheCellsWithoutAGroundPoint) {
    IsolatedPlatform platform;
    const fs::path dem = platform.tmp() / "dem" / "site.tif";
    fs::create_directories(dem.parent_path());
    auto is_empty = [](int c, int r) { return (c * 7 + r * 3) % 5 == 0 || (c >= 20 && r < 3) || c == 29; };
    t::make_dem(dem, 30, 12, [](int c, int) { return 5.0f + c; });
    const fs::path count = ground_count_file(dem);
    EXPECT_EQ(count, dem.parent_path() / "site_ground_count.tif");
    t::make_dem(count, 30, 12, [&](int c, int r) { return is_empty(c, r) ? 0.0f : float(1 + (c + r) % 3); });
    long long expected_points = 0;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 30; ++c)
            if (!is_empty(c, r)) expected_points += 1 + (c + r) % 3;

    EXPECT_EQ(write_filled_cells(dem, count), expected_points);
    const fs::path mask = dem.parent_path() / "site_filled_cells.tif";
    EXPECT_EQ(filled_cells_file(dem), mask);
    const t::Raster m = t::read_raster(mask);
    EXPECT_EQ(m.type, GDT_Byte);
    const std::vector<std::uint8_t> cells = read_filled_cells(dem, 30, 12);
    ASSERT_EQ(cells.size(), 30u * 12u);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 30; ++c) {
            EXPECT_EQ(m.at(c, r), is_empty(c, r) ? 1 : 0) << c << "," << r;
            EXPECT_EQ(cells[r * 30 + c], is_empty(c, r) ? 1 : 0) << c << "," << r;
        }
    GDALDatasetH ds = GDALOpen(path_text(mask).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0}));
    int has_nodata = 1;
    GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has_nodata);
    EXPECT_EQ(has_nodata, 0) << "0 is a value: measured";
    GDALClose(ds);
    EXPECT_TRUE(read_filled_cells(dem, 29, 12).empty());
}

TEST(DemFill, HolesBeyondTheSearchDistanceStayEmpty) {
    IsolatedPlatform platform;
    const fs::path dem = platform.tmp() / "sparse.tif";
    // Data only in the first column: cells farther than 3 cells stay holes.
    t::make_dem(dem, 20, 4, [](int c, int) { return c == 0 ? 10.0f : t::TEST_NODATA; });
    _fill_dem_nodata(dem, 3, 0);
    t::Raster r = t::read_raster(dem);
    EXPECT_EQ(r.at(1, 1), 10.0);
    EXPECT_EQ(r.at(19, 1), t::TEST_NODATA);
}

// GDAL's fill keeps work files on disk while it runs. A run started from a
// folder nobody can write to (a desktop launcher's "/", here a folder removed
// under the process) must still fill the DEM, and leave no work files behind.
TEST(DemFill, FillsWhateverTheWorkingFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cannot remove a process's working folder";
#endif
    IsolatedPlatform platform;
    const fs::path dem_dir = platform.tmp() / "dem";
    const fs::path dem = dem_dir / "hole.tif";
    fs::create_directories(dem_dir);
    t::make_dem(dem, 20, 20, [](int c, int r) { return c == 10 && r == 10 ? t::TEST_NODATA : 7.0f; });

    const fs::path gone = platform.tmp() / "gone";
    fs::create_directories(gone);
    const fs::path before = fs::current_path();
    fs::current_path(gone);
    fs::remove(gone);
    _fill_dem_nodata(dem, 16, 0);
    fs::current_path(before);

    EXPECT_EQ(t::read_raster(dem).at(10, 10), 7.0f);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dem_dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("hole.tif"));
}

TEST(DemFill, FileGdalCannotOpenIsLeftAlone) {
    IsolatedPlatform platform;
    const fs::path text = platform.tmp() / "not_a_dem.tif";
    t::write_file(text, "this is not a GeoTIFF");
    for (const fs::path& p : {text, platform.tmp() / "missing.tif"}) {
        LogLines log;
        EXPECT_NO_THROW(_fill_dem_nodata(p, 16, 4, log.func()));
        EXPECT_THAT(log.lines, ElementsAre("Warning: Could not open DEM for fill; skipping"));
    }
    EXPECT_EQ(t::read_file(text), "this is not a GeoTIFF");
}

}  // namespace
}  // namespace ombrivo

namespace ombrivo {
namespace {

// The whole step on real data: the stand-in pdal clips the ground points of
// the Autzen fixture into a point file, then run_tin_dem grids and fills it.
TEST(DemEndToEnd, StandInPdalBuildsAFilledDemFromAutzenGround) {
    const fs::path standin = t::standin_pdal();
    if (!fs::exists(standin)) GTEST_SKIP() << "stand-in pdal not built";
    IsolatedPlatform platform;
    testing::unset_env("GDAL_NUM_THREADS");
    t::write_config({{"paths", {{"pdal", standin.string()}, {"gdaldem", nullptr}}}});

    const fs::path laz = get_output_dir() / "laz" / "44.0507_-123.0712_0.25sqmi_ground.laz";
    const fs::path clip = platform.tmp() / "clip.json";
    ordered_json clip_pipeline = {
        {"pipeline",
         {{{"type", "readers.ept"},
           {"filename", (t::fixtures_dir() / "store" / "usgs-lidar-public" / "OR_AutzenStadium_2010" / "ept.json")
                            .string()}},
          {{"type", "filters.range"}, {"limits", "Classification[2:2]"}},
          {{"type", "writers.las"}, {"filename", laz.string()}, {"compression", "laszip"}}}}};
    t::write_file(clip, clip_pipeline.dump(2));
    CapturedRun made = run_tool_captured({standin.string(), "pipeline", clip.string()}, get_bundled_lib_env());
    ASSERT_EQ(made.exit_code, 0) << made.err;

    LogLines log;
    DemResult result = run_tin_dem(laz, log.func());

    EXPECT_EQ(result.dem_path, get_output_dir() / "dem" / "44.0507_-123.0712_0.25sqmi.tif");
    EXPECT_GT(result.point_spacing, 0.0);
    EXPECT_NE(result.point_spacing, 1.0);  // read from the info output, not the default
    EXPECT_EQ(result.dem_resolution, resolution_for_spacing(result.point_spacing));
    EXPECT_EQ(log.lines.back(), "Filling DEM nodata (max_search_dist=16, smoothing=4)...");
    EXPECT_TRUE(fs::exists(filled_cells_file(result.dem_path)));
    EXPECT_GT(result.ground_points.value_or(0), 0);

    GDALDatasetH ds = GDALOpen(path_text(result.dem_path).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double transform[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, transform), CE_None);
    EXPECT_DOUBLE_EQ(transform[1], result.dem_resolution);
    GDALClose(ds);

    t::Raster r = t::read_raster(result.dem_path);
    EXPECT_EQ(r.type, GDT_Float32);
    size_t valid = 0;
    for (double v : r.cells)
        if (v != t::TEST_NODATA && std::isfinite(v)) ++valid;
    EXPECT_GT(valid, r.cells.size() * 9 / 10);
}

}  // namespace
}  // namespace ombrivo
