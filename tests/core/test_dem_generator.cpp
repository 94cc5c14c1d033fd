// DEM generation: resolution choice from `pdal info --all` output, the DEM
// pipeline document and run (through a scripted pdal), the dem_fill settings,
// and the GDAL fill of holes.
#include <algorithm>
#include "lidar_core/dem_generator.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <cpl_string.h>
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
// Checked in two places: as the whole message of the failure that run_tin_dem throws, and inside
// the parentheses of the warning that precedes the 1.0 m default. One constant keeps the two
// checks on the same wording.
const std::string PDAL_NOT_FOUND = "PDAL not found. Please install PDAL (typically via QGIS installation).";

// The name loses its last extension, then one "_ground" if that is what the rest ends with.
// "a_ground_ground.laz" therefore keeps its first "_ground", and in "a.b_ground.copc.laz" the
// ending is ".copc" once ".laz" is gone, so "_ground" stays. A name that is nothing but the ending
// leaves an empty base, giving ".tif".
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
    // Exact comparison is fine here, since 0.25, 0.5 and 1.0 have exact binary values and are
    // picked, not computed.
    for (auto [spacing, resolution] : cases) EXPECT_EQ(resolution_for_spacing(spacing), resolution) << spacing;
}

// Numbers are first cut toward zero, then held to their range: 3 to 32 for the window, 3 to 64 for
// the search, 0 to 10 for the smoothing. So 9.99 becomes 9, and -3.9 becomes -3 and then 3. The
// range has to be applied before a value such as 1e300 is turned into an int, because that
// conversion is undefined in C++. A value of the wrong type gives the default of its own member
// (12, 16, 4 or false) and leaves the others as they are.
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
        // The unrelated member makes the configuration an object even in the first case, where
        // dem_fill is absent. That case differs from the "null" one, where the member is present
        // but holds nothing usable.
        ordered_json config = {{"version", "1"}};
        if (!c.dem_fill.empty()) config["dem_fill"] = ordered_json::parse(c.dem_fill);
        DemFillSettings s;
        // Reading the settings prints warnings to standard output for several of these cases. They
        // are captured and dropped here; the next test checks their text.
        testing::stdout_of([&] { s = read_dem_fill_settings(config); });
        EXPECT_EQ(s.idw_window_size, c.window);
        EXPECT_EQ(s.fill_max_search, c.max_search);
        EXPECT_EQ(s.fill_smoothing, c.smoothing);
        EXPECT_EQ(s.deterministic, c.deterministic);
    }
}

// A value that is clamped or replaced by a default gets a warning line, while a mere change of
// form does not: 12.7 cut to 12, " 4 " read as 4 and "yes" read as true pass silently, as does a
// missing member. The lines come in the order window, search, smoothing, deterministic.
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
        // The whole output is compared, so the first case, with no warnings listed, demands that
        // nothing at all is printed.
        EXPECT_EQ(out, expected);
    }
}

// A fake pdal (the tool double) whose replies the test sets:
//   info:     prints the text of set_info and exits with its code;
//   pipeline: keeps a copy of the pipeline file and the GDAL_NUM_THREADS it saw,
//             then, by the mode, fails, writes nothing, or copies
//             source_spacing.tif to `spacing_target` and source_grid.tif
//             (heights and counts) to `grid_target`, each when there is one
//             (at the time the steps are written). The spacing count and the
//             DEM pipeline get the same replies; each reads only its own file.
// Every call's arguments are recorded in calls.txt.
class ScriptedPdal : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    fs::path dir;
    fs::path pdal;
    // Takes effect when write_steps next runs, because the reply is written into the fake tool
    // itself. Set it before calling set_info or write_steps. It applies to both pipelines, the
    // spacing count as well as the DEM.
    std::string mode = "ok";  // of the pipeline: "ok", "fail" or "nooutput"
    int info_rc = 0;
    // An empty path leaves the matching copy step out. A target has to be the exact path the code
    // under test expects its pipeline to write, since the fake does not read the file name from
    // the pipeline document.
    fs::path spacing_target, grid_target;

    // Both variables are cleared first so that values from the developer's shell can't change
    // which pdal is found or what thread count the child reports.
    void SetUp() override {
        testing::unset_env("GDAL_NUM_THREADS");
        testing::unset_env("PDAL_BIN");
        dir = platform.tmp() / "fake_pdal";
        // Has to come before write_settings, which puts the path stored in pdal by write_steps
        // into the configuration.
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
        // These exits stand ahead of the copy steps, so no raster appears in either mode. "fail"
        // reports an error with exit code 1; "nooutput" ends with 0, a tool that claims success
        // without having written its file.
        if (mode == "fail") steps.insert(steps.end(), {"err=PDAL: writers.gdal: Unable to write\\n", "exit=1"});
        if (mode == "nooutput") steps.push_back("exit=0");
        if (!spacing_target.empty())
            steps.insert(steps.end(), {"to=" + path_text(spacing_target), "cat=" + in("source_spacing.tif")});
        if (!grid_target.empty())
            steps.insert(steps.end(), {"to=" + path_text(grid_target), "cat=" + in("source_grid.tif")});
        // The path that write_fake_tool returns is kept and used for the settings and the expected
        // log line, rather than assuming that it equals dir / "pdal".
        pdal = t::write_fake_tool(dir / "pdal", steps);
    }

    // Writes the whole configuration, so the tool paths are repeated with each change of dem_fill.
    // An empty object leaves the member out, which gives the default settings.
    void write_settings(const ordered_json& dem_fill) {
        ordered_json config = {{"paths", {{"pdal", path_text(pdal)}, {"gdaldem", nullptr}}}};
        if (!dem_fill.empty()) config["dem_fill"] = dem_fill;
        t::write_config(config);
    }

    // The text is read by the fake when it runs, but the exit code is part of its steps, so they
    // are written anew. This also picks up changes made to mode and to the targets since the last
    // time.
    void set_info(const std::string& text, int rc = 0) {
        t::write_file(dir / "info.txt", text);
        info_rc = rc;
        write_steps();
    }

    // One entry per call in the order they were made, holding the arguments without the program's
    // name, such as {"info", "--metadata", file}. The record grows over a test; it isn't reset by
    // set_info.
    std::vector<std::vector<std::string>> calls() { return t::read_calls(dir / "calls.txt"); }
    // What the pipeline run saw of GDAL_NUM_THREADS.
    std::string threads_seen() { return t::read_file(dir / "threads.txt"); }
};

// The header of a 10 x 10 m file of 400 points (so a 2 m spacing cell) and
// its count: 20 of 25 cells hold 20 points each, so the spacing is
// sqrt(20 * 4 / 400).
constexpr const char* HEADER_400 =
    R"({"metadata": {"count": 400, "minx": 500000.0, "miny": 3999990.0, "maxx": 500010.0, "maxy": 4000000.0}})";
// The square root of 0.2: 20 cells of 4 square metres cover 80, shared by 400 points. It lies
// between the limits 0.3 and 0.75, so the resolution that goes with it is 0.5 m.
constexpr double SPACING_400 = 0.44721359549995793;

// The last column is empty, which leaves 5 rows of 4 cells with 20 points, 400 in total. The empty
// cells show that the spacing rests on the covered area: with all 25 cells it would be 0.5 instead
// of 0.447.
void make_spacing_count(const fs::path& path) {
    t::make_dem(path, 5, 5, [](int c, int) { return c == 4 ? 0.0f : 20.0f; });
}

// Whatever goes wrong while the spacing is measured, the caller gets 1.0 m and a log line, not an
// exception. The cases cover a failing command, a header without points or extent, and output that
// can't be parsed.
TEST_F(ScriptedPdal, SpacingComesFromTheCountOrIsDefaulted) {
    const fs::path laz = platform.tmp() / "x_ground.laz";
    const fs::path count = get_output_dir() / "dem" / "x_spacing_count.tif";
    spacing_target = count;
    make_spacing_count(dir / "source_spacing.tif");
    // Two wordings for two situations: this one when a pdal command exits with an error, the next
    // one when the command succeeds but its header gives nothing to compute a spacing from.
    const std::string could_not = "Warning: Could not analyze point spacing, defaulting to 1.0m resolution";
    const std::string undetermined = "Could not determine point spacing, using 1.0m resolution";
    struct Case {
        std::string label;
        std::string header;
        int rc;
        const char* spacing_mode;
        double spacing, resolution;
        std::string last_line;
    };
    const std::vector<Case> cases = {
        {"counted", HEADER_400, 0, "ok", SPACING_400, 0.5, "Point spacing: 0.447m " + ARROW + " DEM resolution: 0.5m"},
        {"real pdal 2.8.4's header", t::read_file(t::fixtures_dir() / "pdal-2.8.4" / "info-metadata.stdout"), 0, "ok",
         SPACING_400, 0.5, "Point spacing: 0.447m " + ARROW + " DEM resolution: 0.5m"},
        {"info fails", HEADER_400, 1, "ok", 1.0, 1.0, could_not},
        {"the count fails", HEADER_400, 0, "fail", 1.0, 1.0, could_not},
        {"no points", R"({"metadata": {"count": 0, "minx": 0, "miny": 0, "maxx": 0, "maxy": 0}})", 0, "ok", 1.0, 1.0,
         undetermined},
        {"no extent", R"({"metadata": {"count": 400}})", 0, "ok", 1.0, 1.0, undetermined},
        {"not JSON", "Segmentation fault\n", 0, "ok", 1.0, 1.0, undetermined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Set ahead of set_info, which writes the fake's steps from it.
        mode = c.spacing_mode;
        set_info(c.header, c.rc);
        LogLines log;
        ResolutionChoice choice = auto_resolution_for_file(laz, log.func());
        if (c.label == "real pdal 2.8.4's header") {
            // Another extent, another cell: the same counts give another spacing.
            EXPECT_GT(choice.point_spacing, 0.0);
            // This is what tells a counted spacing from the default: the default of 1.0 is also
            // above zero, but it comes without a number of ground points.
            EXPECT_EQ(choice.ground_points, 400);
            continue;
        }
        EXPECT_DOUBLE_EQ(choice.point_spacing, c.spacing);
        EXPECT_EQ(choice.dem_resolution, c.resolution);
        // Among these cases a spacing of 1.0 is the default, and then the number of points must be
        // unset rather than 0 or the header's 400.
        EXPECT_EQ(choice.ground_points, c.spacing == 1.0 ? std::nullopt : std::optional<long long>(400));
        EXPECT_THAT(log.lines, ElementsAre("Analyzing LiDAR point spacing...", c.last_line));
        EXPECT_FALSE(fs::exists(count)) << "the count is not kept";
    }
    // The record spans the whole loop, so the front entry is the first call of the first case. It
    // asks for the metadata alone, which gives the count and the extent without reading the
    // points.
    EXPECT_EQ(calls().front(), (std::vector<std::string>{"info", "--metadata", path_text(laz)}));
    // The count: ground points of the file in 2 m cells of a fixed grid over
    // the header's extent (the only pipeline this test runs).
    const ordered_json seen = ordered_json::parse(t::read_file(dir / "pipeline_seen.json"));
    // Stage 0 is the reader, 1 the class filter, 2 the writer. The copy comes from the last
    // pipeline that ran, that of "the count fails", whose steps save it before they exit. The
    // cases after it have no usable header and start no count; a run for "no points" would have
    // left an origin of 0.
    EXPECT_EQ(seen["pipeline"][1]["limits"], "Classification[2:2]");
    const ordered_json& writer = seen["pipeline"][2];
    EXPECT_EQ(writer["output_type"], "count");
    EXPECT_EQ(writer["binmode"], true);
    EXPECT_EQ(writer["resolution"], 2.0);
    EXPECT_EQ(writer["origin_x"], 500000.0);
    EXPECT_EQ(writer["origin_y"], 3999990.0);
    // The extent is exactly 10 m, which 5 cells of 2 m would span, yet 6 are asked for: a point
    // lying right on the upper edge falls into the cell that starts there. The fake still answers
    // with its 5 x 5 raster, so the spacing checked above doesn't depend on this size.
    EXPECT_EQ(writer["width"], 6);
    EXPECT_EQ(writer["height"], 6);
}

TEST(PointSpacing, CoveredAreaOverCountOnACoarseGrid) {
    // The cell: 16 points each at the header's density, never more than
    // SPACING_MAX_CELLS cells, 1.0 for nothing.
    EXPECT_DOUBLE_EQ(spacing_cell_size(400, 100), 2.0);
    // At 16 points a cell would be 0.04 m wide here, and 1e8 square metres would need 6.25e10 of
    // them. The limit on the number of cells wins, and the cell is widened until the area fits
    // into that many.
    EXPECT_DOUBLE_EQ(spacing_cell_size(1e12, 1e8), std::sqrt(1e8 / SPACING_MAX_CELLS));
    // With no points or no area the formula would divide by zero or give a cell of no size, so
    // both of these cases get the fixed 1.0.
    EXPECT_EQ(spacing_cell_size(0, 100), 1.0);
    EXPECT_EQ(spacing_cell_size(10, 0), 1.0);
    // The values are count, min x, min y, max x, max y. A width of 9.9 m holds 4 whole cells of 2
    // m plus the one with the last points, hence 5. The points share one y, so the height is zero,
    // and one row is still needed to hold them.
    const GridFrame frame = spacing_grid_frame({400, 10, 20, 19.9, 20}, 2.0);
    EXPECT_EQ(frame.origin_x, 10);
    EXPECT_EQ(frame.origin_y, 20);
    EXPECT_EQ(frame.width, 5);
    EXPECT_EQ(frame.height, 1);

    struct Case {
        const char* label;
        std::vector<double> counts;
        double cell;
        std::optional<double> spacing;
        long long points;
    };
    const double nan = std::nan("");
    // The spacing is sqrt(filled cells * cell * cell / points). For the even case that is sqrt(4 *
    // 1 / 16) = 0.5; with half the cells empty, sqrt(2 * 1 / 8), again 0.5; with cells of 2,
    // sqrt(2 * 4 / 2) = 2. Negative no-data and NaN must be kept out of both the cell count and
    // the point sum.
    const std::vector<Case> cases = {
        {"even", {4, 4, 4, 4}, 1.0, 0.5, 16},
        {"half the cells empty: only the covered area counts", {4, 0, 4, 0}, 1.0, 0.5, 8},
        {"no data and NaN are empty", {4, nan, 4, -9999}, 1.0, 0.5, 8},
        {"cells of 2", {1, 1}, 2.0, 2.0, 2},
        {"nothing counted", {0, 0}, 1.0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts at a value no case expects, so the 0 of the last case shows that the function
        // sets the number even when it returns no spacing.
        long long points = -1;
        const std::optional<double> spacing = spacing_from_counts(c.counts, c.cell, &points);
        EXPECT_EQ(spacing.has_value(), c.spacing.has_value());
        // A mismatch in presence is already reported by the line above; the guard keeps an empty
        // optional from being dereferenced after that.
        if (spacing && c.spacing) EXPECT_DOUBLE_EQ(*spacing, *c.spacing);
        EXPECT_EQ(points, c.points);
    }
}

// The output folder under an application root whose name is not ASCII, so the
// pipeline document has to carry \u escapes (with a surrogate pair).
class DemRun : public ScriptedPdal {
protected:
    // The same folder in two spellings: root is the real path, escaped_root the text a JSON
    // document in pure ASCII uses for it.
    fs::path root;
    std::string escaped_root;
    fs::path out;             // this instance's output folder
    std::string escaped_out;  // its path as the pipeline file writes it
    fs::path laz;
    fs::path dem;

    void SetUp() override {
        // The base goes first: it creates the fake tool and the settings that the rest of this
        // setup changes or builds on.
        ScriptedPdal::SetUp();
        // A copy of the isolated platform with one member changed, so the other settings of the
        // isolation stay in force.
        Platform p = *current_platform();
        root = platform.tmp() / path_from_text("H\u00f6he \u2013 \U0001F5FB");
        fs::create_directories(root);
        p.project_dir = root;
        // Must happen before get_output_dir is called below, since the output folder is derived
        // from the project folder. Otherwise the targets would name a place that the run doesn't
        // write to.
        set_platform(p);
        // The mountain sign U+1F5FB lies beyond 16 bits and needs two escapes: less 0x10000 it is
        // 0xF5FB, whose upper bits give d83d and whose lower ten give ddfb. The temporary folder's
        // own path is inserted as it is, so it must hold nothing that JSON would escape.
        escaped_root = platform.tmp().string() + "/H\\u00f6he \\u2013 \\ud83d\\uddfb";

        out = get_output_dir();  // this instance's folder under root/output
        escaped_out = escaped_root + "/output/" + out.filename().string();
        laz = out / "laz" / "40.0000_-105.0000_0.25sqmi_ground.laz";
        t::write_file(laz, "points");
        dem = out / "dem" / "40.0000_-105.0000_0.25sqmi.tif";
        grid_target = out / "dem" / "40.0000_-105.0000_0.25sqmi_grid.tif";
        spacing_target = out / "dem" / "40.0000_-105.0000_0.25sqmi_spacing_count.tif";
        make_spacing_count(dir / "source_spacing.tif");
        // PDAL's grid: a 10 x 10 slope with a 2 x 2 hole in the middle, and
        // the points near each cell: none in the hole, none in the first
        // column either (PDAL's window gave those cells a height), two
        // elsewhere.
        make_grid(dir / "source_grid.tif",
                  [](int c, int r) {
                      return (c >= 4 && c < 6 && r >= 4 && r < 6) ? t::TEST_NODATA : static_cast<float>(100 + c + 2 * r);
                  },
                  [](int c, int r) { return (c >= 4 && c < 6 && r >= 4 && r < 6) || c == 0 ? 0.0f : 2.0f; });
        // Comes last because it writes the fake's steps, which by now include both targets set
        // above.
        set_info(HEADER_400);
    }

    // A two-band grid as writers.gdal writes "idw,count": heights, then counts.
    void make_grid(const fs::path& path, const std::function<float(int, int)>& heights,
                   const std::function<float(int, int)>& counts, bool with_counts = true) {
        // make_dem writes one band, so heights and counts go through two temporary files and are
        // then copied into the bands of one raster. Without counts the second band is left out,
        // which is the shape of a grid that has heights alone.
        t::make_dem(platform.tmp() / "heights.tif", 10, 10, heights);
        t::make_dem(platform.tmp() / "counts.tif", 10, 10, counts);
        GDALDatasetH h = GDALOpen(path_text(platform.tmp() / "heights.tif").c_str(), GA_ReadOnly);
        GDALDatasetH c = GDALOpen(path_text(platform.tmp() / "counts.tif").c_str(), GA_ReadOnly);
        const char* options[] = {"COMPRESS=LZW", "TILED=YES", nullptr};
        // This dataset hides the fixture's folder of the same name for the rest of the function.
        GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), path_text(path).c_str(), 10, 10,
                                      with_counts ? 2 : 1, GDT_Float32, const_cast<char**>(options));
        double gt[6];
        GDALGetGeoTransform(h, gt);
        GDALSetGeoTransform(out, gt);
        std::vector<float> cells(100);
        for (int b = 0; b < (with_counts ? 2 : 1); ++b) {
            GDALRasterBandH from = GDALGetRasterBand(b == 0 ? h : c, 1);
            GDALRasterBandH to = GDALGetRasterBand(out, b + 1);
            ASSERT_EQ(GDALRasterIO(from, GF_Read, 0, 0, 10, 10, cells.data(), 10, 10, GDT_Float32, 0, 0), CE_None);
            ASSERT_EQ(GDALRasterIO(to, GF_Write, 0, 0, 10, 10, cells.data(), 10, 10, GDT_Float32, 0, 0), CE_None);
            GDALSetRasterNoDataValue(to, t::TEST_NODATA);
            GDALSetDescription(to, b == 0 ? "idw" : "count");
        }
        // Closing writes the remaining cells to disk. The file has to be complete before the fake
        // copies it in a later run.
        GDALClose(out);
        GDALClose(h);
        GDALClose(c);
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

    // The resolution is passed as text because its spelling is checked too: a whole metre must
    // appear as 1.0, not 1. The result is compared with the file byte by byte, which pins the
    // order of the members, the two-space indent and the absence of a final line break.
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
               "      \"filename\": \"" + in_pipeline("dem", "40.0000_-105.0000_0.25sqmi_grid.tif") + "\",\n"
               "      \"gdaldriver\": \"GTiff\",\n"
               "      \"resolution\": " + resolution + ",\n"
               "      \"output_type\": \"idw,count\",\n"
               "      \"window_size\": " + std::to_string(window) + ",\n"
               "      \"data_type\": \"float32\",\n"
               "      \"nodata\": -9999,\n"
               "      \"gdalopts\": \"COMPRESS=LZW,TILED=YES\"\n"
               "    }\n"
               "  ]\n"
               "}";
    }

    fs::path pipeline_file() { return out / "dem" / "40.0000_-105.0000_0.25sqmi_dem_pipeline.json"; }
};

// Follows a default run from the spacing to the finished DEM. The fixture's header and counts lead
// to 0.5 m cells, the fake delivers the two-band grid, and the checks then cover the pipeline
// file, the raster, the log and the mask.
TEST_F(DemRun, BuildsFillsAndReportsTheDem) {
    LogLines log;
    DemResult result = run_tin_dem(laz, log.func());

    EXPECT_EQ(result.dem_path, dem);
    EXPECT_DOUBLE_EQ(result.point_spacing, SPACING_400);
    EXPECT_EQ(result.dem_resolution, 0.5);

    EXPECT_EQ(t::read_file(pipeline_file()), expected_pipeline("0.5", 12));
    // What pdal was given equals what is left on disk, so the document isn't changed after the
    // run.
    EXPECT_EQ(t::read_file(dir / "pipeline_seen.json"), expected_pipeline("0.5", 12));
    // The last call, because the info call and the spacing count's own pipeline come before it.
    EXPECT_EQ(calls().back(), (std::vector<std::string>{"pipeline", path_text(pipeline_file())}));
    EXPECT_EQ(threads_seen(), "GDAL_NUM_THREADS unset\n");

    // The fill ran after PDAL: the hole is gone, the rest untouched.
    t::Raster r = t::read_raster(dem);
    EXPECT_NE(r.at(4, 4), t::TEST_NODATA);
    // The plane has 112 here. The fill is an inverse-distance estimate that is smoothed
    // afterwards, so it comes close to the plane without having to meet it.
    EXPECT_NEAR(r.at(4, 4), 100 + 4 + 8, 3.0);
    // This cell has a height but a count of zero. It is marked in the mask further down, yet its
    // height has to stay as PDAL wrote it, since the fill changes no-data cells alone.
    EXPECT_EQ(r.at(0, 0), 100.0);
    EXPECT_EQ(r.at(9, 9), 100.0 + 9 + 18);

    // The DEM is band 1 of PDAL's grid, filled: one band, as PDAL's writer
    // makes a DEM; the grid itself is not kept.
    GDALDatasetH ds = GDALOpen(path_text(dem).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(GDALGetRasterCount(ds), 1);
    int has_nodata = 0;
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has_nodata), t::TEST_NODATA);
    EXPECT_TRUE(has_nodata);
    EXPECT_STREQ(GDALGetDescription(GDALGetRasterBand(ds, 1)), "idw");
    char** image = GDALGetMetadata(ds, "IMAGE_STRUCTURE");
    EXPECT_STREQ(CSLFetchNameValue(image, "COMPRESSION"), "LZW");
    GDALClose(ds);
    EXPECT_FALSE(fs::exists(out / "dem" / "40.0000_-105.0000_0.25sqmi_grid.tif"));

    // The full list in order also pins the sequence of the steps: the mask is reported before the
    // fill starts. Its 14 cells are the 4 of the hole plus the 10 of the first column, which don't
    // overlap.
    EXPECT_THAT(log.lines, ElementsAreArray(std::vector<std::string>{
                               "=== Creating DEM ===",
                               "Input: 40.0000_-105.0000_0.25sqmi_ground.laz",
                               "Output: 40.0000_-105.0000_0.25sqmi.tif",
                               "Analyzing LiDAR point spacing...",
                               "Point spacing: 0.447m " + ARROW + " DEM resolution: 0.5m",
                               "Using PDAL: " + path_text(pdal.filename()),
                               "DEM settings: idw_window=12, fill_max=16, fill_smoothing=4, deterministic=False",
                               "Running PDAL DEM pipeline...",
                               "Cells without a ground point: 14 of 100 (mask 40.0000_-105.0000_0.25sqmi_filled_cells.tif)",
                               "Filling DEM nodata (max_search_dist=16, smoothing=4)...",
                               "DEM created: " + format_thousands(static_cast<std::int64_t>(fs::file_size(dem))) +
                                   " bytes",
                           }));

    // Every cell without a ground point near it is marked, those PDAL's
    // window filled (the first column) as well as the hole; the ground
    // points are those the spacing counted.
    EXPECT_EQ(result.ground_points, 400);
    // The expected value mixes both kinds of unmeasured cells. The mask can't be derived from the
    // DEM's no-data cells, which would give the 4 of the hole and miss the first column.
    const t::Raster mask = t::read_raster(out / "dem" / "40.0000_-105.0000_0.25sqmi_filled_cells.tif");
    EXPECT_EQ(mask.type, GDT_Byte);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(mask.at(c, r), (c >= 4 && c < 6 && r >= 4 && r < 6) || c == 0 ? 1 : 0) << c << "," << r;
}

// A grid without its count band still gives the DEM, with a warning and no
// mask, never one from an earlier run.
TEST_F(DemRun, WithoutACountBandThereIsNoMask) {
    const fs::path mask = out / "dem" / "40.0000_-105.0000_0.25sqmi_filled_cells.tif";
    // A mask left from before would describe other data as if it belonged to the new DEM, so the
    // run has to remove it even though it can't write a new one.
    t::write_file(mask, "from an earlier run");
    // Replaces the raster behind the fake's copy step. The steps name the file, not its content,
    // so they needn't be written again.
    make_grid(
        dir / "source_grid.tif", [](int c, int r) { return (c == 4 && r == 4) ? t::TEST_NODATA : 100.0f + c + r; },
        [](int, int) { return 1.0f; }, false);
    LogLines log;
    run_tin_dem(laz, log.func());
    EXPECT_FALSE(fs::exists(mask));
    EXPECT_THAT(log.lines,
                Contains("Warning: Could not write the filled-cell mask 40.0000_-105.0000_0.25sqmi_filled_cells.tif"));
    EXPECT_NE(t::read_raster(dem).at(4, 4), t::TEST_NODATA) << "the DEM is still filled";
}

TEST_F(DemRun, ClampedSettingsReachPipelineFillAndLog) {
    // Shows cut and clamp together: 40 becomes 32, 100 becomes 64, and 12.7 is cut to 12 and then
    // held to 10.
    write_settings({{"idw_window_size", 40}, {"fill_max_search", 100}, {"fill_smoothing", 12.7},
                    {"deterministic", true}});
    // Text that isn't JSON makes the spacing fall back to 1.0 m, so the pipeline is expected with
    // that resolution while the settings still apply.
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
    EXPECT_THAT(log.lines, Contains("Filling DEM nodata (max_search_dist=64, smoothing=10)..."));
}

// On a given grid the one writer takes the grid's origin, size and cell,
// whatever the spacing chose, and the files take the given base name.
TEST_F(DemRun, OnAGivenGridTheOneWriterTakesTheGrid) {
    // The grid file is named after the base name passed in, so the fake must write elsewhere and
    // its steps are written again. The target of the spacing count stays as it was, because that
    // file keeps the name of the point file.
    grid_target = out / "dem" / "other_grid.tif";
    write_steps();
    // Origin x and y, then columns and rows, then the cell size. The size differs on purpose from
    // the 0.5 m that the measured spacing would choose, so the checks can tell which of the two
    // was used.
    const DemGrid grid{{500000.5, 3999990.25, 10, 10}, 0.25};
    LogLines log;
    const DemResult result = run_tin_dem_on_grid(laz, grid, "other", log.func());
    EXPECT_EQ(result.dem_path, out / "dem" / "other.tif");
    EXPECT_EQ(result.dem_resolution, 0.25);
    // The spacing is still measured and reported, though it no longer decides the resolution.
    EXPECT_DOUBLE_EQ(result.point_spacing, SPACING_400);

    const ordered_json seen = ordered_json::parse(t::read_file(out / "dem" / "other_dem_pipeline.json"));
    ASSERT_EQ(seen["pipeline"].size(), 3u);
    const ordered_json& writer = seen["pipeline"][2];
    EXPECT_EQ(writer["filename"], path_text(out / "dem" / "other_grid.tif"));
    EXPECT_EQ(writer["output_type"], "idw,count");
    EXPECT_EQ(writer["resolution"], 0.25);
    EXPECT_EQ(writer["origin_x"], 500000.5);
    EXPECT_EQ(writer["origin_y"], 3999990.25);
    EXPECT_EQ(writer["width"], 10);
    EXPECT_EQ(writer["height"], 10);
    // Binning belongs to the spacing count. The DEM's writer interpolates with a window around the
    // cell, so the two must not share that option.
    EXPECT_FALSE(writer.contains("binmode"));
    EXPECT_THAT(log.lines, Contains("DEM grid: 10 x 10 cells of 0.25m from (500000.5, 3999990.25)"));
    // The mask comes from the same writer's count band, as in a run.
    EXPECT_EQ(read_filled_cells(result.dem_path, 10, 10).size(), 100u);
    EXPECT_FALSE(fs::exists(out / "dem" / "other_grid.tif"));
}

// The mode also spoils the spacing count, but that merely leads to the 1.0 m default. The run goes
// on to the DEM pipeline, and it is the failure there whose message is expected.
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
            // On a tool failure the text after pdal's error isn't pinned; for the missing file the
            // message must match in full.
            if (c.prefix_only) EXPECT_THAT(e.message(), StartsWith(c.message));
            else EXPECT_EQ(e.message(), c.message);
        }
        // The pipeline file stays for inspection.
        EXPECT_TRUE(fs::exists(pipeline_file()));
    }
}

TEST_F(DemRun, CancelDuringThePipelineEndsTheRun) {
    // The failing info call ends the spacing step at once with the default. The next call runs
    // until it is stopped, so this test finishes only if the cancel function, which says yes from
    // its first call, really ends the child process.
    t::write_fake_tool(dir / "pdal", {"on=info", "exit=1", "on=*", "forever"});
    try {
        run_tin_dem(laz, {}, [] { return true; });
        FAIL() << "expected RuntimeFailure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "Cancelled by user");
    }
}

// The same missing tool has two outcomes: choosing a resolution logs a warning and goes on with
// 1.0 m, while building the DEM throws, since nothing can be built without pdal.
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
    // Exactly read and write for the owner, so the file exists but has no right to be executed.
    fs::permissions(not_a_program, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    t::write_config({{"binary_overrides", {{"pdal", {{"enabled", true}, {"path", not_a_program.string()}}}}}});
    // Unlike a missing pdal or one that exits with an error, a pdal that can't be started doesn't
    // lead to the 1.0 m default: the system's error reaches the caller.
    EXPECT_THROW(auto_resolution_for_file(platform.tmp() / "x.laz"), std::system_error);
}

TEST(DemFill, FillsHolesAndLeavesDataCells) {
    IsolatedPlatform platform;
    const fs::path dem = platform.tmp() / "holes.tif";
    // A plane with a block hole and a one-cell hole at the edge.
    auto is_hole = [](int c, int r) { return (c >= 8 && c < 12 && r >= 6 && r < 10) || (c == 0 && r == 19); };
    // The plane's values are multiples of a quarter and exact as floats, so the data cells can be
    // compared for equality below. That would show even a slight change made to them by the
    // smoothing.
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

// The filled-cell mask is exactly the cells the grid's count band gives no
// point: on the DEM's grid, with its georeferencing, and no no-data value
// (0, measured, is a value).
TEST(DemMask, MaskIsExactlyTheCellsWithoutAGroundPoint) {
    IsolatedPlatform platform;
    const fs::path dem = platform.tmp() / "dem" / "site.tif";
    fs::create_directories(dem.parent_path());
    // The pattern has no symmetry: scattered cells, a block in the upper right and a full last
    // column, on a raster of 30 by 12. Swapped or mirrored rows and columns would therefore show.
    auto is_empty = [](int c, int r) { return (c * 7 + r * 3) % 5 == 0 || (c >= 20 && r < 3) || c == 29; };
    const fs::path grid = dem_grid_file(dem);
    EXPECT_EQ(grid, dem.parent_path() / "site_grid.tif");
    {
        t::GeoTiff tif;
        tif.width = 30;
        tif.height = 12;
        // Filled cells hold 1, 2 or 3 points, so the mask has to test for zero and not for one
        // particular count.
        tif.cells = t::cells_of(30, 12, [&](int c, int r) { return is_empty(c, r) ? 0.0 : 1.0 + (c + r) % 3; });
        tif.transform = {500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0};
        t::write_geotiff(platform.tmp() / "counts.tif", tif);
        // Heights in band 1, counts in band 2, as writers.gdal gives "idw,count".
        GDALDatasetH counts = GDALOpen(path_text(platform.tmp() / "counts.tif").c_str(), GA_ReadOnly);
        // Band 1 is left unwritten, as the mask depends on the counts alone.
        GDALDatasetH out = GDALCreate(GDALGetDriverByName("GTiff"), path_text(grid).c_str(), 30, 12, 2, GDT_Float32,
                                      nullptr);
        double gt[6];
        GDALGetGeoTransform(counts, gt);
        GDALSetGeoTransform(out, gt);
        std::vector<float> cells(30 * 12);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(counts, 1), GF_Read, 0, 0, 30, 12, cells.data(), 30, 12, GDT_Float32,
                               0, 0),
                  CE_None);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(out, 2), GF_Write, 0, 0, 30, 12, cells.data(), 30, 12, GDT_Float32, 0,
                               0),
                  CE_None);
        // The grid must be closed before write_filled_cells opens it by name, or its cells might
        // not be on disk yet.
        GDALClose(out);
        GDALClose(counts);
    }

    // No DEM file exists at this path in the test. The path serves for the mask's name, while the
    // cells and the georeferencing come from the grid.
    EXPECT_TRUE(write_filled_cells(dem, grid));
    const fs::path mask = dem.parent_path() / "site_filled_cells.tif";
    EXPECT_EQ(filled_cells_file(dem), mask);
    const t::Raster m = t::read_raster(mask);
    EXPECT_EQ(m.type, GDT_Byte);
    const std::vector<std::uint8_t> cells = read_filled_cells(dem, 30, 12);
    ASSERT_EQ(cells.size(), 30u * 12u);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 30; ++c) {
            EXPECT_EQ(m.at(c, r), is_empty(c, r) ? 1 : 0) << c << "," << r;
            // The cells are stored row by row from the top: column 5 of row 2 is at 2 * 30 + 5 =
            // 65.
            EXPECT_EQ(cells[r * 30 + c], is_empty(c, r) ? 1 : 0) << c << "," << r;
        }
    GDALDatasetH ds = GDALOpen(path_text(mask).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0}));
    // Starts at 1, so the 0 expected below must have been set by GDAL.
    int has_nodata = 1;
    GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has_nodata);
    EXPECT_EQ(has_nodata, 0) << "0 is a value: measured";
    GDALClose(ds);
    // A mask whose size differs from the one asked for is refused as a whole; cutting it to 29
    // columns would shift the cells of the following rows.
    EXPECT_TRUE(read_filled_cells(dem, 29, 12).empty());
}

TEST(DemFill, HolesBeyondTheSearchDistanceStayEmpty) {
    IsolatedPlatform platform;
    const fs::path dem = platform.tmp() / "sparse.tif";
    // Data only in the first column: cells farther than 3 cells stay holes.
    t::make_dem(dem, 20, 4, [](int c, int) { return c == 0 ? 10.0f : t::TEST_NODATA; });
    // With a distance of 3, column 1 is next to the data and column 19 far out of reach. Smoothing
    // is off and the data are constant, so the filled value is exactly 10.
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
    // Kept so that the process can return to it at the end; tests run later in this process would
    // otherwise start from the removed folder.
    const fs::path before = fs::current_path();
    fs::current_path(gone);
    fs::remove(gone);
    _fill_dem_nodata(dem, 16, 0);
    fs::current_path(before);

    // All neighbours are 7 and nothing is smoothed, so the estimate is exact.
    EXPECT_EQ(t::read_raster(dem).at(10, 10), 7.0f);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dem_dir)) left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("hole.tif"));
}

TEST(DemFill, FileGdalCannotOpenIsLeftAlone) {
    IsolatedPlatform platform;
    const fs::path text = platform.tmp() / "not_a_dem.tif";
    t::write_file(text, "this is not a GeoTIFF");
    // Two ways for opening to fail: a file that isn't a raster, and no file. Both skip the fill
    // with the same warning and no exception, so a run isn't ended by it.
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
    // Run directly, not through the code under test, so a failure to prepare the points shows up
    // here with the tool's error text and isn't taken for a failure of the DEM step.
    CapturedRun made = run_tool_captured({standin.string(), "pipeline", clip.string()}, get_bundled_lib_env());
    ASSERT_EQ(made.exit_code, 0) << made.err;

    LogLines log;
    DemResult result = run_tin_dem(laz, log.func());

    EXPECT_EQ(result.dem_path, get_output_dir() / "dem" / "44.0507_-123.0712_0.25sqmi.tif");
    EXPECT_GT(result.point_spacing, 0.0);
    EXPECT_NE(result.point_spacing, 1.0);  // counted, not the default
    EXPECT_EQ(result.dem_resolution, resolution_for_spacing(result.point_spacing));
    EXPECT_THAT(log.lines, Contains("Filling DEM nodata (max_search_dist=16, smoothing=4)..."));
    EXPECT_TRUE(fs::exists(filled_cells_file(result.dem_path)));
    // An unset number counts as 0 and fails the check.
    EXPECT_GT(result.ground_points.value_or(0), 0);

    GDALDatasetH ds = GDALOpen(path_text(result.dem_path).c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double transform[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, transform), CE_None);
    // Element 1 of the transform is the width of a cell.
    EXPECT_DOUBLE_EQ(transform[1], result.dem_resolution);
    GDALClose(ds);

    t::Raster r = t::read_raster(result.dem_path);
    EXPECT_EQ(r.type, GDT_Float32);
    size_t valid = 0;
    for (double v : r.cells)
        if (v != t::TEST_NODATA && std::isfinite(v)) ++valid;
    // Not every cell can be expected to hold a height: those farther than 16 cells from data stay
    // empty after the fill. More than nine tenths must be filled, which for 1000 cells means at
    // least 901.
    EXPECT_GT(valid, r.cells.size() * 9 / 10);
}

}  // namespace
}  // namespace ombrivo
