// Ground-point clip and density check: file names, the pipeline document, the
// bounds in the collection's system, log lines and messages, and the density
// verdicts, with fake `pdal` programs (the tool double) and a loopback store.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_server.h"
#include "lidar_core/aws_operations.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/json_text.h"

namespace ombrivo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace ombrivo::testing;

// True when `wanted` occurs in `lines` in this order (other lines may sit between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // `w` is the index of the next wanted line. One pass is enough, because taking each wanted
    // line at its earliest match leaves the most lines for the rest. A log line satisfies one
    // wanted entry at most, so a text wanted twice has to be logged twice. An empty `wanted` gives
    // true.
    size_t w = 0;
    for (const auto& line : lines) {
        if (w < wanted.size() && line == wanted[w]) ++w;
    }
    return w == wanted.size();
}

// ---------------------------------------------------------------------------
// Pure pieces

TEST(GroundLazName, CentreAndAreaFormThePattern) {
    struct Case {
        double lat, lon, sqmi;
        const char* name;
    };
    // Latitude and longitude keep four decimals even when they are zeros, while the area drops
    // trailing zeros: 1.0 becomes "1" and 0.25 stays "0.25". The Sydney row pins a fifth decimal
    // of 5, where -33.86785 has to come out as -33.8678.
    const Case cases[] = {
        {40.0, -105.0, 0.25, "40.0000_-105.0000_0.25sqmi_ground.laz"},
        {40.0, -105.0, 0.5, "40.0000_-105.0000_0.5sqmi_ground.laz"},
        {40.0, -105.0, 1.0, "40.0000_-105.0000_1sqmi_ground.laz"},
        {44.050727, -123.071215, 0.25, "44.0507_-123.0712_0.25sqmi_ground.laz"},
        {-33.86785, 151.20732, 10.0, "-33.8678_151.2073_10sqmi_ground.laz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ground_laz_file_name(c.lat, c.lon, c.sqmi), c.name) << c.lat << " " << c.lon << " " << c.sqmi;
    }
}

TEST(PipelineDocument, ExactTextWithEscapesAndNoFinalLineBreak) {
    // The path holds a two-byte and a three-byte UTF-8 character, so the test shows that an escape
    // stands for a whole character and not for a byte.
    const std::string text =
        to_json_text(clip_pipeline_document("http://127.0.0.1:9/usgs-lidar-public/A_B/ept.json",
                                            "([-1.5,2.0],[3.0,4.25])", path_from_text("/data/Z\xC3\xBCrich \xE2\x80\x93 x/a.laz")),
                     JsonEscape::AsciiEscapes);
    // The comparison is on the whole text, so key order, the two-space indent and the missing
    // final line break all count. The limits `Classification[2:2]` are an inclusive range from 2
    // to 2, which in LAS files is the ground class.
    const std::string expected =
        "{\n"
        "  \"pipeline\": [\n"
        "    {\n"
        "      \"type\": \"readers.ept\",\n"
        "      \"filename\": \"http://127.0.0.1:9/usgs-lidar-public/A_B/ept.json\",\n"
        "      \"bounds\": \"([-1.5,2.0],[3.0,4.25])\"\n"
        "    },\n"
        "    {\n"
        "      \"type\": \"filters.range\",\n"
        "      \"limits\": \"Classification[2:2]\"\n"
        "    },\n"
        "    {\n"
        "      \"type\": \"writers.las\",\n"
        "      \"filename\": \"/data/Z\\u00fcrich \\u2013 x/a.laz\",\n"
        "      \"compression\": \"laszip\"\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(text, expected);
}

TEST(BoundsText, NumberTextFormWithoutSpaces) {
    // A BBox is filled as minx, miny, maxx, maxy, but the text pairs the values by axis, x range
    // first. Here 40.0 and 1e-05 form the second pair. They are chosen for their number forms and
    // not as a real box, and the larger value stays in front, so the function does not sort.
    EXPECT_EQ(pdal_bounds_text(BBox{-105.0, 40.0, 0.25, 1e-05}), "([-105.0,0.25],[40.0,1e-05])");
}

// Web Mercator by its closed formula, for checking PROJ's answer.
double merc_x(double lon) { return 6378137.0 * lon * std::numbers::pi / 180.0; }
// `lat * pi / 360` is half the latitude in radians. At the equator the tangent is 1 and the result
// 0; at 40 degrees it is about 4,865,942 m. The formula has no finite value at a pole.
double merc_y(double lat) { return 6378137.0 * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360.0)); }

TEST(AoiTransform, LongitudeFirstIntoWebMercator) {
    // The sides stand as west, south, east, north in degrees. EPSG:4326 officially lists latitude
    // first, so a transform that kept that order would read -105 as a latitude.
    const BBox aoi{-105.004718, 39.996386, -104.995282, 40.003614};
    const BBox b = transform_aoi_to_epsg(aoi, 3857);
    // In Web Mercator x depends on the longitude alone and y on the latitude alone, so each side
    // can be checked by itself. The tolerance is one millimetre.
    EXPECT_NEAR(b.minx, merc_x(aoi.minx), 1e-3);
    EXPECT_NEAR(b.maxx, merc_x(aoi.maxx), 1e-3);
    EXPECT_NEAR(b.miny, merc_y(aoi.miny), 1e-3);
    EXPECT_NEAR(b.maxy, merc_y(aoi.maxy), 1e-3);
}

TEST(AoiTransform, NorthingFirstSystemStillGivesEastingAsX) {
    // EPSG:32610 (UTM 10N) is easting first; EPSG:2193 (NZTM) officially
    // lists northing first, and must come out easting first all the same.
    const BBox nz = transform_aoi_to_epsg(BBox{174.7, -36.9, 174.8, -36.8}, 2193);
    // The ranges of easting and northing lie far apart here, so swapped axes cannot pass: a
    // northing near 5.9 million in `maxx` would break the limit of 1.8 million.
    EXPECT_GT(nz.minx, 1.7e6);
    EXPECT_LT(nz.maxx, 1.8e6);
    EXPECT_GT(nz.miny, 5.9e6);
    EXPECT_LT(nz.maxy, 6.0e6);
}

TEST(AoiTransform, AxesRunningWestAndSouthAreSwappedSmallerFirst) {
    // EPSG:2046 (Hartebeesthoek94 / Lo15) counts westing and southing, so the
    // transformed lower-left corner holds the larger values of both ranges.
    const BBox b = transform_aoi_to_epsg(BBox{15.0, -30.2, 15.2, -30.0}, 2046);
    // Longitude 15 is the central meridian, so the west side has westing 0 and the east side, 0.2
    // degrees further on, about -19,297. Without the swap `minx` would be 0 and `maxx` negative,
    // and the bounds written from them would run backwards.
    EXPECT_NEAR(b.minx, -19297.2758, 0.01);
    EXPECT_NEAR(b.maxx, 0.0, 0.01);
    EXPECT_NEAR(b.miny, 3320130.2380, 0.01);
    EXPECT_NEAR(b.maxy, 3342284.2240, 0.01);
}

TEST(AoiTransform, UnknownCodeOrUnprojectablePointIsARuntimeFailureNamingTheCode) {
    try {
        // The code has no definition in PROJ, so the failure comes from setting up the transform
        // and not from a point. Another exception type would pass the handler below and fail the
        // test, which pins the type as well as the text.
        transform_aoi_to_epsg(BBox{-105.0, 40.0, -104.9, 40.1}, 999999);
        FAIL() << "expected a failure";
    } catch (const RuntimeFailure& e) {
        EXPECT_THAT(e.message(), HasSubstr("EPSG:999999"));
    }
    try {
        // An AOI around the pole reaches past latitude 90, which has no Mercator y.
        transform_aoi_to_epsg(BBox{-0.001, 89.996386, 0.001, 90.003614}, 3857);
        FAIL() << "expected a failure";
    } catch (const RuntimeFailure& e) {
        // Here the code itself is known and a coordinate fails. The message still names the
        // system, so both kinds of failure can be told apart by their code.
        EXPECT_THAT(e.message(), HasSubstr("EPSG:3857"));
    }
}

// ---------------------------------------------------------------------------
// Density check with a fake pdal

class DensityCheck : public ::testing::Test {
protected:
    // `platform` is declared first because the helpers build their paths from its temporary
    // folder. Members are destroyed in reverse order, so it also outlives the others.
    IsolatedPlatform platform;
    ScopedUnsetEnv no_pdal_bin{"PDAL_BIN"};
    std::vector<std::string> lines;
    // The lambda holds `this` and appends to `lines`, so the order of the calls is kept. Nothing
    // empties `lines` between calls; a test that calls the check more than once has to clear it.
    LogFunc log = [this](const std::string& l) { lines.push_back(l); };

    // A pdal that prints `out` on standard output and exits with `rc`, and
    // records its arguments.
    void use_fake_pdal(const std::string& out, int rc) {
        // The reply goes through a file, so its text needs no quoting in the tool's steps. A
        // second call overwrites the reply, the tool and the config, which lets one test go
        // through many replies.
        write_file(platform.tmp() / "reply.txt", out);
        // The tool's own path contains a space, so starting it also shows that the program path is
        // passed on whole.
        const fs::path pdal = write_fake_tool(platform.tmp() / "fake pdal",
                                              {"record=" + path_text(platform.tmp() / "calls.txt"),
                                               "cat=" + path_text(platform.tmp() / "reply.txt"),
                                               "exit=" + std::to_string(rc)});
        write_config(ordered_json{{"paths", {{"pdal", path_text(pdal)}, {"gdaldem", nullptr}}}});
    }
};

TEST_F(DensityCheck, VerdictsAndLogLines) {
    // The recorded reply counts 26,107 points. Over 0.25 square miles that is 26,107 / 0.25 =
    // 104,428 and passes; over 0.5 it is 52,214 and fails.
    const std::string real_info = read_file(fixtures_dir() / "pdal-2.8.4" / "info-metadata.stdout");
    struct Case {
        const char* what;
        std::string out;
        int rc;
        double sqmi;
        bool verdict;
        std::vector<std::string> lines;  // exact, or a single prefix when prefix_only
        bool prefix_only = false;
    };
    // The verdict is false only when pdal answered and the count is missing, zero or too low. When
    // the density cannot be worked out, the file passes with a warning, so a broken tool does not
    // reject data. The minimum itself passes: 25,000 / 0.25 = 100,000, while 24,999 gives 99,996.
    // The last row nests a million brackets, deep enough to exhaust the stack of a plainly
    // recursive reader; it has to end as an ordinary error line.
    const std::vector<Case> cases = {
        {"exactly the minimum for a quarter square mile", R"({"metadata": {"count": 25000}})", 0, 0.25, true,
         {"Point density: 100,000 points/sq mi (25,000 total points)"}},
        {"one point fewer", R"({"metadata": {"count": 24999}})", 0, 0.25, false,
         {"Point density: 99,996 points/sq mi (24,999 total points)",
          "Warning: Point density below minimum (100,000 pts/sq mi)"}},
        {"a whole square mile at the minimum", R"({"metadata": {"count": 100000}})", 0, 1.0, true,
         {"Point density: 100,000 points/sq mi (100,000 total points)"}},
        {"real pdal 2.8.4 reply for the Autzen ground points", real_info, 0, 0.25, true,
         {"Point density: 104,428 points/sq mi (26,107 total points)"}},
        {"the same points over half a square mile", real_info, 0, 0.5, false,
         {"Point density: 52,214 points/sq mi (26,107 total points)",
          "Warning: Point density below minimum (100,000 pts/sq mi)"}},
        {"a count written as a real", R"({"metadata": {"count": 1234567.0}})", 0, 1.0, true,
         {"Point density: 1,234,567 points/sq mi (1,234,567.0 total points)"}},
        {"count of zero", R"({"metadata": {"count": 0}})", 0, 0.25, false, {"Warning: No points found in LAZ file"}},
        {"metadata without count", R"({"metadata": {"filename": "x.laz"}})", 0, 0.25, false,
         {"Warning: No points found in LAZ file"}},
        {"no metadata at all", R"({"filename": "x.laz"})", 0, 0.25, false, {"Warning: No points found in LAZ file"}},
        {"non-zero exit", R"({"metadata": {"count": 1}})", 1, 0.25, true,
         {"Warning: Could not validate point density"}},
        {"output that is not JSON", "PDAL: something went wrong", 0, 0.25, true,
         {"Warning: Error validating point density: "}, true},
        {"metadata that is not an object", R"({"metadata": [1, 2]})", 0, 0.25, true,
         {"Warning: Error validating point density: "}, true},
        {"area of zero", R"({"metadata": {"count": 10}})", 0, 0.0, true,
         {"Warning: Error validating point density: division by zero"}},
        {"a count nested a million levels deep", R"({"metadata": {"count": )" + std::string(1000000, '[') +
                                                     std::string(1000000, ']') + "}}",
         0, 0.25, true, {"Warning: Error validating point density: "}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so lines left from the case before would spoil the
        // comparison below.
        lines.clear();
        use_fake_pdal(c.out, c.rc);
        // `in.laz` is never written. The count comes from pdal's reply alone, and the check must
        // not depend on finding the file itself.
        EXPECT_EQ(validate_laz_point_density(platform.tmp() / "in.laz", c.sqmi, log), c.verdict);
        if (c.prefix_only) {
            // The size is asserted before `lines[0]` is read, since an empty log would make that
            // access undefined. The wording after the prefix is left open, but some text has to
            // follow it.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], StartsWith(c.lines[0]));
            EXPECT_GT(lines[0].size(), c.lines[0].size()) << "the error text is missing";
        } else {
            EXPECT_EQ(lines, c.lines);
        }
    }
}

TEST_F(DensityCheck, AsksPdalInfoForTheMetadataOfTheFile) {
    // 30,000 points over 0.25 square miles make 120,000 per square mile, so the verdict is true
    // and the interest lies in the arguments.
    use_fake_pdal(R"({"metadata": {"count": 30000}})", 0);
    const fs::path laz = platform.tmp() / "dir with space" / "in.laz";
    EXPECT_TRUE(validate_laz_point_density(laz, 0.25, log));
    // A single element means that pdal was started once. The folder name with spaces has to arrive
    // as one argument and not as three.
    EXPECT_THAT(read_calls(platform.tmp() / "calls.txt"),
                ElementsAre(std::vector<std::string>{"info", "--metadata", path_text(laz)}));
}

TEST_F(DensityCheck, MissingPdalPassesWithTheErrorLine) {
    hide_tool("pdal", "PDAL_BIN");
    // A tool that cannot be found is treated like a failed measurement: the verdict is true and
    // the reason goes into the single warning line.
    EXPECT_TRUE(validate_laz_point_density(platform.tmp() / "in.laz", 0.25, log));
    EXPECT_THAT(lines, ElementsAre("Warning: Error validating point density: PDAL not found. Please install PDAL "
                                   "(typically via QGIS installation)."));
}

TEST_F(DensityCheck, AbsentLogStaysSilent) {
    use_fake_pdal(R"({"metadata": {"count": 1}})", 0);
    // One point in one square mile is far too few, a case that writes two lines when there is a
    // log. With an empty log the same path has to run without calling it, and the verdict stays
    // false.
    EXPECT_FALSE(validate_laz_point_density(platform.tmp() / "in.laz", 1.0, {}));
}

// ---------------------------------------------------------------------------
// The whole clip against a loopback store, with a fake pdal

class Clip : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    ScopedUnsetEnv no_pdal_bin{"PDAL_BIN"};
    // Initialised from `platform.tmp()`, so it has to stay below `platform` in the declarations.
    fs::path store = platform.tmp() / "store";
    // Held by pointer because the server is created in SetUp, once the files it serves are in
    // place.
    std::unique_ptr<TestHttpServer> server;
    std::vector<std::string> lines;
    LogFunc log = [this](const std::string& l) { lines.push_back(l); };
    const double lat = 40.0, lon = -105.0, sqmi = 0.25;
    // A square around the centre, about half a mile on each side, which agrees with the 0.25
    // square miles in `sqmi`. Both index entries cover it completely.
    const BBox aoi{-105.004718, 39.996386, -104.995282, 40.003614};

    void SetUp() override {
        // Rank 0: a collection in Web Mercator; rank 1: one whose code PROJ does not know.
        write_file(store / "index.geojson", R"({"type": "FeatureCollection", "features": [
 {"type": "Feature", "properties": {"name": "CO_Mesa_2020", "id": 7}, "bbox": [-106, 39, -104, 41], "geometry": null},
 {"type": "Feature", "properties": {"name": "CO_Odd_2011", "id": 8}, "bbox": [-106, 39, -104, 41], "geometry": null}
]})");
        // The `ept.json` files hold only the coordinate system. The fake pdal reads no points from
        // the store, so the clip needs nothing more from them.
        write_file(store / "usgs-lidar-public" / "CO_Mesa_2020" / "ept.json", R"({"srs": {"horizontal": "3857"}})");
        write_file(store / "usgs-lidar-public" / "CO_Odd_2011" / "ept.json", R"({"srs": {"horizontal": "999999"}})");
        server = std::make_unique<TestHttpServer>(store);
    }

    // Needs the running server for its addresses, so it can only be called after SetUp. Without a
    // tool, "pdal" is written as JSON null and not left out. Each call writes the config again.
    void configure(const std::optional<fs::path>& pdal) {
        write_config(ordered_json{{"paths", {{"pdal", pdal ? ordered_json(path_text(*pdal)) : ordered_json()},
                                             {"gdaldem", nullptr}}},
                                  {"aws_index_url", server->base_url() + "/index.geojson"},
                                  {"aws_base_url", server->base_url()}});
    }

    // Worked out anew on each call, because it follows `get_output_dir()`. The name is what `lat`,
    // `lon` and `sqmi` of this fixture give.
    fs::path laz_path() const { return get_output_dir() / "laz" / "40.0000_-105.0000_0.25sqmi_ground.laz"; }

    // A LAS file of `bytes` bytes: a whole LAS 1.2 header announcing
    // `points` points, padded with zeros (or cut short).
    fs::path las_of_size(int bytes, int points = 0) {
        // 227 bytes is the length of a LAS 1.2 header. Its numbers are little-endian, so setting
        // the first byte of a field is enough for values below 256, and the bytes left at zero
        // complete it.
        std::string h(227, '\0');
        h.replace(0, 4, "LASF");
        h[24] = 1, h[25] = 2;                          // version 1.2
        h[94] = static_cast<char>(227);                // header size
        h[96] = static_cast<char>(227);                // points begin after it
        // The record length decides which size the header announces: 227 + points x 20 bytes. With
        // 100 points that is 2,227; with no points it is 227, so a longer file padded with zeros
        // still counts as complete.
        h[105] = 20;                                   // record length of format 0
        h[107] = static_cast<char>(points);            // point count (below 256 here)
        // Last, because it may shorten the string: below 227 bytes it cuts into the header, and
        // the writes above would then miss their places.
        h.resize(static_cast<size_t>(bytes), '\0');
        // Size and count are both part of the name, so files prepared for several cases of one
        // test do not overwrite each other.
        const fs::path file = platform.tmp() / ("las_" + std::to_string(bytes) + "_" + std::to_string(points) + ".las");
        write_file(file, h);
        return file;
    }
    // The steps of a fake pdal that puts `las` where the LAZ file goes.
    static std::vector<std::string> writing(const fs::path& las, const fs::path& laz) {
        // The destination comes before the copy it applies to, so the order of the two steps
        // matters.
        return {"to=" + path_text(laz), "cat=" + path_text(las)};
    }

    // A pdal whose pipeline run records its arguments in calls.txt and
    // writes a LAS file of `bytes` bytes to `laz` (by default the expected LAZ file).
    fs::path pdal_writing(int bytes, const std::optional<fs::path>& laz = std::nullopt) {
        // The recording step comes first, so `calls.txt` exists as soon as the tool has been
        // started. A test can then take its absence as proof that pdal never ran.
        std::vector<std::string> steps = {"record=" + path_text(platform.tmp() / "calls.txt")};
        for (const auto& step : writing(las_of_size(bytes), laz ? *laz : laz_path())) steps.push_back(step);
        return write_fake_tool(platform.tmp() / "pdal", steps);
    }
    // A pdal that does `steps`.
    fs::path pdal_doing(const std::vector<std::string>& steps) { return write_fake_tool(platform.tmp() / "pdal", steps); }
};

TEST_F(Clip, WritesPipelineRunsPdalAndReturnsTheFile) {
    // A root folder outside ASCII shows the \u escapes in the pipeline file
    // (on Windows the tools are given its short name, in ASCII).
    Platform p = *current_platform();
    // The literal is split before "al" because a hex escape takes every hex digit that follows,
    // and `\xA9a` would be read as one value.
    p.project_dir = platform.tmp() / path_from_text("Montr\xC3\xA9" "al");
    fs::create_directories(p.project_dir);
    // Has to come before `get_output_dir()`, which depends on the project folder of the current
    // platform.
    set_platform(p);
    const fs::path out = get_output_dir();  // this instance's folder under the project's output
    const fs::path laz = out / "laz" / "40.0000_-105.0000_0.25sqmi_ground.laz";
    // 2,000 bytes is the smallest size that is accepted; the failure cases below show that 1,999
    // is refused.
    configure(pdal_writing(2000, laz));

    const ClipResult r = clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 0, log, {});
    EXPECT_EQ(r.laz_path, laz);
    EXPECT_EQ(r.epsg, 3857);
    // The id comes from the chosen feature of the index, so this shows that its properties are
    // handed back with the result.
    EXPECT_EQ(r.props.at("id"), 7);
    EXPECT_EQ(r.props.at("name"), "CO_Mesa_2020");

    // The bounds line, checked against Web Mercator and then found again in the pipeline.
    std::string bounds;
    for (const auto& l : lines) {
        // The prefix is 21 characters long, counting the space at its end, so `substr(21)` starts
        // at the opening bracket. If no such line was logged, `bounds` stays empty and the match
        // below fails.
        if (l.rfind("Bounds in EPSG:3857: ", 0) == 0) bounds = l.substr(21);
    }
    std::smatch m;
    const std::regex shape(R"(^\(\[([-0-9.e+]+),([-0-9.e+]+)\],\[([-0-9.e+]+),([-0-9.e+]+)\]\)$)");
    // The captures are read only after a match, hence the assertion. They are minx, maxx, miny and
    // maxy in that order. `m` points into `bounds`, so the string must not change while the
    // captures are in use.
    ASSERT_TRUE(std::regex_match(bounds, m, shape)) << bounds;
    EXPECT_NEAR(std::stod(m[1]), merc_x(aoi.minx), 1e-3);
    EXPECT_NEAR(std::stod(m[2]), merc_x(aoi.maxx), 1e-3);
    EXPECT_NEAR(std::stod(m[3]), merc_y(aoi.miny), 1e-3);
    EXPECT_NEAR(std::stod(m[4]), merc_y(aoi.maxy), 1e-3);

    const std::string ept = server->base_url() + "/usgs-lidar-public/CO_Mesa_2020/ept.json";
#ifdef _WIN32
    const std::string laz_in_pipeline = json_escaped(path_text(laz));
#else
    const std::string laz_in_pipeline =
        (platform.tmp() / "Montr\\u00e9al" / "output" / out.filename() / "laz" / "40.0000_-105.0000_0.25sqmi_ground.laz")
            .string();
#endif
    // The bounds are taken from the log line, so the log and the pipeline file have to agree to
    // the last digit.
    const std::string expected_pipeline =
        "{\n  \"pipeline\": [\n    {\n      \"type\": \"readers.ept\",\n      \"filename\": \"" + ept +
        "\",\n      \"bounds\": \"" + bounds +
        "\"\n    },\n    {\n      \"type\": \"filters.range\",\n      \"limits\": \"Classification[2:2]\"\n"
        "    },\n    {\n      \"type\": \"writers.las\",\n      \"filename\": \"" + laz_in_pipeline +
        "\",\n      \"compression\": \"laszip\"\n    }\n  ]\n}";
    // `fs::equivalent` compares the folders themselves and not their spelling, so a short name or
    // a link on the way does no harm. Both have to exist.
    EXPECT_TRUE(fs::equivalent(out.parent_path(), p.project_dir / "output"));
    EXPECT_EQ(read_file(out / "laz" / "pipeline.json"), expected_pipeline);

    // Other lines may stand between these, so the first and the last line are pinned separately
    // afterwards.
    EXPECT_TRUE(in_order(lines, {"=== Downloading LiDAR data ===",
                                 "AOI bbox: (-105.004718, 39.996386, -104.995282, 40.003614)", "Dataset rank: 0",
                                 "Selected dataset: CO_Mesa_2020", "EPSG: 3857",
                                 "Output: 40.0000_-105.0000_0.25sqmi_ground.laz", "Bounds in EPSG:3857: " + bounds,
                                 "Running PDAL pipeline...", "Clipped LAZ size: 2,000 bytes"}))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "=== Downloading LiDAR data ===");
    EXPECT_EQ(lines.back(), "Clipped LAZ size: 2,000 bytes");
}

TEST_F(Clip, RunsPdalPipelineOnThePipelineFile) {
    configure(pdal_writing(2000));
    clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 0, log, {});
    // One element again: the clip starts pdal exactly once, with the pipeline file as its only
    // argument after the command.
    EXPECT_THAT(read_calls(platform.tmp() / "calls.txt"),
                ElementsAre(std::vector<std::string>{"pipeline", path_text(get_output_dir() / "laz" / "pipeline.json")}));
}

TEST_F(Clip, FailuresOfThePdalRun) {
    // The message for a silent failure names the program by its stem, which may differ from "pdal"
    // by platform. An empty tool is written just to learn that name.
    const std::string pdal_name = path_text(pdal_doing({}).stem());
    struct Case {
        const char* what;
        std::vector<std::string> steps;
        std::string message;
        const char* last_line;
    };
    // The size is logged before it is judged, so 1,999 bytes still gives a size line, with
    // separators in the log and without in the message. In the last case 227 + 100 x 20 = 2,227
    // bytes are announced and 600 are there. 600 is also below the minimum, so the expected text
    // shows that completeness is checked first.
    const std::vector<Case> cases = {
        {"one byte below the minimum", writing(las_of_size(1999), laz_path()),
         "Clipped LAZ file is too small (1999 bytes). There may be insufficient LiDAR coverage for this area.",
         "Clipped LAZ size: 1,999 bytes"},
        {"pdal reports an error", {"err=PDAL: readers.ept: Could not read\\n", "exit=1"},
         "PDAL pipeline failed:\nPDAL: readers.ept: Could not read\n", "Running PDAL pipeline..."},
        {"pdal succeeds without a file", {"exit=0"}, "Clipped LAZ was not created", "Running PDAL pipeline..."},
        {"pdal fails without a word", {"exit=1"},
         "PDAL pipeline failed:\n" + pdal_name + " exited with status 1 and gave no message", "Running PDAL pipeline..."},
        // A header that announces 100 points of 20 bytes in a file that
        // holds none of them, on a disk with room: pdal's fault, the file gone.
        {"pdal leaves a file cut short", writing(las_of_size(600, 100), laz_path()),
         "The clipped LAZ file 40.0000_-105.0000_0.25sqmi_ground.laz is incomplete: its header announces 100 points "
         "(2227 bytes), the file holds 600 bytes.",
         "Clipped LAZ is incomplete (its header announces 100 points (2227 bytes), the file holds 600 bytes); "
         "removed it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        // Without this, the case where pdal succeeds without a file would find the old one and not
        // fail. Removing a path that does not exist is no error, so the first round needs no
        // special treatment.
        fs::remove(laz_path());  // the file of the case before
        configure(pdal_doing(c.steps));
        try {
            clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 0, log, {});
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "expected a failure";
        } catch (const RuntimeFailure& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(lines.back(), c.last_line);
        if (std::string(c.what) == "pdal leaves a file cut short") EXPECT_FALSE(fs::exists(laz_path()));
    }
}

TEST_F(Clip, MissingPdalFailsAfterThePipelineFileIsWritten) {
    hide_tool("pdal", "PDAL_BIN");
    // A null path in the config and a hidden tool together leave the search nothing to find.
    configure(std::nullopt);
    try {
        clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 0, log, {});
        FAIL() << "expected a failure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "PDAL not found. Please install PDAL (typically via QGIS installation).");
    }
    EXPECT_TRUE(fs::is_regular_file(get_output_dir() / "laz" / "pipeline.json"));
    // The tool is looked up after the pipeline file is written and before the run is announced, so
    // the log does not end with a run that never started.
    EXPECT_NE(lines.back(), "Running PDAL pipeline...");
}

TEST_F(Clip, UnknownCoordinateSystemIsARuntimeFailureBeforePdalRuns) {
    configure(pdal_writing(5000));
    try {
        // Rank 1 is the collection whose code PROJ does not know. The configured pdal would
        // deliver a file of acceptable size, so the failure can only come from the transform.
        clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 1, log, {});
        FAIL() << "expected a failure";
    } catch (const RuntimeFailure& e) {
        EXPECT_THAT(e.message(), HasSubstr("EPSG:999999"));
    }
    EXPECT_FALSE(fs::exists(platform.tmp() / "calls.txt"));
    EXPECT_FALSE(fs::exists(laz_path()));
}

TEST_F(Clip, SelectionFailuresPassThroughUnchanged) {
    configure(pdal_writing(5000));
    try {
        // Ranks count from 0, so with two collections 2 is the first one out of range. The
        // requested rank is logged before the selection fails.
        clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 2, log, {});
        FAIL() << "expected a failure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), "Requested dataset rank 2 but only 2 dataset(s) available.");
    }
    EXPECT_THAT(lines, ::testing::Contains("Dataset rank: 2"));
}

// The real file system plus some folders that only seem to exist.
class ExtraFoldersProbe : public FileProbe {
public:
    // Takes over the probe it wraps and asks it about paths that are not listed.
    ExtraFoldersProbe(std::shared_ptr<FileProbe> real, std::vector<fs::path> extra)
        : real_(std::move(real)), extra_(std::move(extra)) {}
    bool exists(const fs::path& p) const override { return listed(p) || real_->exists(p); }
    // A listed path is reported as a folder and never as a file, so the answers do not contradict
    // each other. Paths inside a listed folder are not listed and go to the real probe.
    bool is_file(const fs::path& p) const override { return !listed(p) && real_->is_file(p); }
    bool is_dir(const fs::path& p) const override { return listed(p) || real_->is_dir(p); }
    bool is_executable(const fs::path& p) const override { return real_->is_executable(p); }

private:
    // Compares whole paths as they are written; another spelling of the same folder would not
    // match.
    bool listed(const fs::path& p) const { return std::find(extra_.begin(), extra_.end(), p) != extra_.end(); }
    std::shared_ptr<FileProbe> real_;
    std::vector<fs::path> extra_;
};

// The clip reads the environment only (worker threads run it while others
// read the environment too); a Homebrew PROJ folder still becomes its PROJ
// context's data folder.
TEST_F(Clip, HomebrewProjFolderIsTheContextsAndTheEnvironmentStays) {
    configure(pdal_writing(2000));
    Platform p = *current_platform();
    p.env = make_map_environment({{"PROJ_LIB", "/elsewhere"}, {"PROJ_DATA", "/elsewhere"}});
    // The argument is evaluated before the assignment, so the new probe wraps the old one and not
    // itself.
    p.files = std::make_shared<ExtraFoldersProbe>(
        p.files, std::vector<fs::path>{"/usr/local/share/proj", "/opt/homebrew/share/proj"});
    set_platform(p);
    // The folder is not really there, so PROJ finds no database in it.
    std::string failure;
    try {
        clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 0, log, {});
    } catch (const RuntimeFailure& e) {
        failure = e.message();
    }
    // The other tests project to EPSG:3857 without trouble, so the failure shows that the
    // pretended folder was really used. If nothing was thrown, `failure` is empty and this check
    // fails.
    EXPECT_THAT(failure, HasSubstr("EPSG:3857"));
    EXPECT_EQ(p.env->get("PROJ_LIB"), "/elsewhere");
    EXPECT_EQ(p.env->get("PROJ_DATA"), "/elsewhere");
}

TEST_F(Clip, LeavesTheProcessEnvironmentAloneWithoutHomebrewProj) {
    if (fs::exists("/opt/homebrew/share/proj") || fs::exists("/usr/local/share/proj")) {
        GTEST_SKIP() << "a Homebrew PROJ folder exists on this machine";
    }
    const char* before_lib = std::getenv("PROJ_LIB");
    // The value is copied at once, because the pointer from `getenv` may stop being valid when the
    // environment changes. The optional keeps an unset variable apart from an empty one.
    const std::optional<std::string> lib = before_lib ? std::optional<std::string>(before_lib) : std::nullopt;
    const char* before_data = std::getenv("PROJ_DATA");
    const std::optional<std::string> data = before_data ? std::optional<std::string>(before_data) : std::nullopt;
    configure(pdal_writing(2000));
    clip_aws_aoi_to_ground_laz(aoi, lat, lon, sqmi, 0, log, {});
    const char* after_lib = std::getenv("PROJ_LIB");
    const char* after_data = std::getenv("PROJ_DATA");
    EXPECT_EQ(lib, after_lib ? std::optional<std::string>(after_lib) : std::nullopt);
    EXPECT_EQ(data, after_data ? std::optional<std::string>(after_data) : std::nullopt);
}

}  // namespace
}  // namespace ombrivo
