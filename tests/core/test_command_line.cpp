// The command line: `ombrivo run` and `ombrivo batch` on the fixture store
// served from 127.0.0.1, with the stand-in pdal and the real one; the exit
// status of each kind of failure; the places file; and the program itself
// (standard output carries the results alone, options are checked).
#include <map>
#include <system_error>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gdal.h>

#include "changed_collection.h"
#include "geotiff.h"
#include "command_line.h"
#include "http_server.h"
#include "test_support.h"
#include "base/failures.h"
#include "base/json_text.h"
#include "system/process.h"

namespace ombrivo {
namespace {

using ::testing::HasSubstr;
using namespace ombrivo::testing;

// The centre of the fixture's stadium. File names round it to "44.0507_-123.0712", while the
// waypoint file keeps the full value.
constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;

enum class Pdal { StandIn, Real };

std::vector<ordered_json> json_lines(const std::string& text) {
    std::vector<ordered_json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Blank lines are skipped, so a line break at the end of the output adds no record.
        if (!line.empty()) lines.push_back(parse_json_document(line));
    }
    return lines;
}

class CommandLine : public ::testing::TestWithParam<Pdal> {
public:
    // The members are public because the failure table holds lambdas that receive the fixture by
    // reference and call `configure` and `server` on it.
    IsolatedPlatform platform;
    TestHttpServer server{fixtures_dir() / "store"};
    std::ostringstream out;
    std::ostringstream err;

    void SetUp() override {
        unset_env("PDAL_BIN");
        unset_env("GDALDEM_BIN");
        if (GetParam() == Pdal::Real) {
            const auto tools = real_tool_dir();
            if (!tools) {
                // Where the real pdal is required its absence is a failure, elsewhere the test is
                // skipped. Both macros return from SetUp, and the test body does not run after
                // either.
                if (real_pdal_required()) FAIL() << "the real pdal is missing from the tool folder";
                GTEST_SKIP() << "no real pdal in bundle_bins (run scripts/real_pdal.sh)";
            }
            install_tool_folder(*tools);
        }
        configure(server.base_url());
    }

    void configure(const std::string& base_url, const ordered_json& paths = nullptr) {
        ordered_json settings{{"aws_index_url", base_url + "/index.geojson"}, {"aws_base_url", base_url}};
        if (GetParam() == Pdal::StandIn)
            settings["paths"] = {{"pdal", path_text(standin_pdal())}, {"gdaldem", path_text(system_gdaldem())}};
        if (!paths.is_null()) settings["paths"] = paths;
        write_config(settings);
    }

    // No instance's working folder is left under the application root.
    bool working_files_gone() const {
        // The error code keeps the iteration from throwing. If the output folder does not exist,
        // `ec` is set, the loop does not run and the answer is true. Plain files in the folder are
        // tolerated; only a folder counts as left over.
        std::error_code ec;
        const fs::path output = platform.root() / "output";
        for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory()) return false;
        }
        return true;
    }

    // Both streams collect the text of successive calls, so a test that runs twice has to empty
    // `out` before it can parse the second record.
    int run(const PlaceRequest& place, const RunOutputs& outputs, const CancelCheck& cancelled = {}) {
        return command_run(place, outputs, out, err, cancelled);
    }
};

TEST_P(CommandLine, RunMakesTheViewsAndCopiesThemAndTheKmz) {
    // The folder does not exist yet, and its name has a space and a letter outside ASCII, so the
    // exports have to create it and handle such a path.
    const fs::path copies = platform.tmp() / "Karten Öl";
    RunOutputs outputs;
    outputs.views = {"classic", "svf", "arch_Archaeology__Soft_Multi"};
    outputs.geotiff_dir = copies;
    outputs.kmz = copies / "place.kmz";
    outputs.gpx = copies / "place.gpx";
    // An assertion, because the checks below parse `out` and read files that a failed run may not
    // have written. The error stream is shown as the reason.
    ASSERT_EQ(run({LAT, LON, 0.25, ""}, outputs), 0) << err.str();

    // The whole stream is parsed as one document, so a progress line on standard output would
    // break this.
    const ordered_json record = parse_json_document(out.str());
    EXPECT_EQ(record["status"], "ok");
    EXPECT_EQ(record["metadata"]["collection"], "OR_AutzenStadium_2010");
    // The views are reported in the order in which they were asked for.
    EXPECT_EQ(record["views"], (ordered_json{"classic", "svf", "arch_Archaeology__Soft_Multi"}));
    ASSERT_EQ(record["exports"]["geotiff"].size(), 3u);
    for (const auto& file : record["exports"]["geotiff"]) EXPECT_TRUE(fs::exists(path_from_text(file)));
    for (const char* name : {"44.0507_-123.0712_0.25sqmi_classic.tif", "44.0507_-123.0712_0.25sqmi_svf.tif",
                             "44.0507_-123.0712_0.25sqmi_arch_Archaeology__Soft_Multi.tif", "place.kmz"})
        EXPECT_TRUE(fs::exists(copies / name)) << name;
    // The waypoints: the centre on the ground the fixture holds, and four corners.
    EXPECT_EQ(record["exports"]["gpx"], path_text(copies / "place.gpx"));
    const std::string gpx = read_file(copies / "place.gpx");
    // Coordinates are written with nine decimals, so the given centre appears unrounded with zeros
    // behind it.
    EXPECT_THAT(gpx, HasSubstr("<wpt lat=\"44.050727000\" lon=\"-123.071215000\">"));
    EXPECT_THAT(gpx, HasSubstr("<name>North-west corner</name>"));
    EXPECT_THAT(gpx, HasSubstr("<desc>Collection: OR_AutzenStadium_2010"));
    EXPECT_GT(gpx.find("<ele>1"), gpx.find("<wpt")) << gpx;
    // Progress went to the error stream; the working files went with the run.
    EXPECT_THAT(err.str(), HasSubstr("[4/4] Complete!"));
    EXPECT_TRUE(working_files_gone());
}

TEST_P(CommandLine, ANamedCollectionIsUsedAloneOrRefusedWhereItDoesNotCover) {
    ASSERT_EQ(run({LAT, LON, 0.25, "OR_AutzenStadium_2010"}, {}), 0) << err.str();
    // The other collection of the store must not even be mentioned in the progress text: a named
    // collection is the only candidate, not just the first one.
    EXPECT_THAT(err.str(), ::testing::Not(HasSubstr("OR_AutzenThin_2023")));

    // Empties the first record, since two documents in a row would not parse as one.
    out.str("");
    EXPECT_EQ(run({LAT, LON, 0.25, "USGS_Somewhere_Else_2020"}, {}), 3);
    const ordered_json record = parse_json_document(out.str());
    EXPECT_EQ(record["status"], "no_coverage");
    EXPECT_THAT(record["message"].get<std::string>(), HasSubstr("USGS_Somewhere_Else_2020 does not cover"));
}

TEST_P(CommandLine, CompareWithWritesTheHeightChangeAndRecordsIt) {
    // A second server with its own store. The fixture's server keeps running, but the config
    // written next points to this one.
    const TestHttpServer changed{make_store_with_changed_collection(platform.tmp() / "store")};
    configure(changed.base_url());
    const fs::path copies = platform.tmp() / "copies";
    RunOutputs outputs;
    outputs.geotiff_dir = copies;
    outputs.kmz = copies / "place.kmz";
    outputs.compare_with = CHANGED_COLLECTION;
    // No views are named in `outputs`, so the run makes its default view. That is why two GeoTIFFs
    // are expected below: the view and the height change.
    ASSERT_EQ(run({LAT, LON, 0.25, "OR_AutzenStadium_2010"}, outputs), 0) << err.str();

    const ordered_json record = parse_json_document(out.str());
    const ordered_json& c = record["comparison"];
    EXPECT_EQ(c["collection"], CHANGED_COLLECTION);
    EXPECT_EQ(c["collection_year"], 2024);
    EXPECT_GT(c["cells_measured"].get<long long>(), 1000);
    // The changed collection differs from the first by a known lowering and raising, so the range
    // of the result can be checked to a centimetre.
    EXPECT_NEAR(c["low"].get<double>(), -0.5, 0.01);
    EXPECT_NEAR(c["high"].get<double>(), 1.0, 0.01);
    EXPECT_THAT(c["legend"].get<std::string>(), HasSubstr("blue = "));
    EXPECT_TRUE(fs::exists(copies / "44.0507_-123.0712_0.25sqmi_height_change.tif"));
    EXPECT_EQ(record["exports"]["geotiff"].size(), 2u);
    // GDAL opens nothing before its drivers are registered. `/vsizip/` then reads the picture
    // straight from the KMZ, which is a zip archive.
    GDALAllRegister();
    GDALDatasetH layer = GDALOpen(("/vsizip/" + path_text(copies / "place.kmz") + "/Height_change.png").c_str(),
                                  GA_ReadOnly);
    ASSERT_NE(layer, nullptr) << "no height-change layer in the KMZ";
    // Four bands: the colours and the transparency with which the layer lies over the map.
    EXPECT_EQ(GDALGetRasterCount(layer), 4);
    GDALClose(layer);
    EXPECT_TRUE(working_files_gone());

    // A second collection too sparse for the place fails the command with its kind.
    out.str("");
    // The other outputs stay set from the first run. The message has to name the second
    // collection, because the first one is sufficient for this place.
    outputs.compare_with = "OR_AutzenThin_2023";
    EXPECT_EQ(run({LAT, LON, 0.25, "OR_AutzenStadium_2010"}, outputs), 4) << err.str();
    const ordered_json failed = parse_json_document(out.str());
    EXPECT_EQ(failed["status"], "insufficient_coverage");
    EXPECT_THAT(failed["message"].get<std::string>(), HasSubstr("OR_AutzenThin_2023"));
}

// Each test of the suite runs once per kind of pdal, and the generator gives the runs readable
// names in place of indices.
INSTANTIATE_TEST_SUITE_P(Tools, CommandLine, ::testing::Values(Pdal::StandIn, Pdal::Real),
                         [](const auto& info) { return info.param == Pdal::Real ? "RealPdal" : "StandIn"; });

// Each kind of failure has its status, with the stand-in pdal.
class CommandLineFailures : public CommandLine {};

// `outputs` stands last in the struct and has a default, so only the disk case needs to spell it
// out.
TEST_P(CommandLineFailures, EachKindOfFailureHasItsExitStatus) {
    struct Case {
        const char* what;
        PlaceRequest place;
        std::function<void(CommandLineFailures&)> arrange;
        int status;
        const char* name;
        RunOutputs outputs = {};
    };
    // A copy asked into a folder under a file: the folder cannot be made.
    const fs::path a_file = platform.tmp() / "a file";
    // A regular file where a parent folder would have to be, so creating "maps" below it fails
    // even for a user with full rights.
    write_file(a_file, "not a folder");
    RunOutputs under_a_file;
    under_a_file.gpx = a_file / "maps" / "stadium.gpx";
    // The place with too few points is the usual one with a larger area: 0.25 square miles
    // succeeds in the other tests, 0.5 does not. For the missing pdal two steps are needed, a
    // config that names only gdaldem and a hidden tool. That case stands last, because nothing in
    // the loop undoes `hide_tool`.
    const std::vector<Case> cases = {
        {"no collection at the place", {10.0, 10.0, 0.25, ""}, {}, 3, "no_coverage"},
        {"too few points everywhere", {LAT, LON, 0.5, ""}, {}, 4, "insufficient_coverage"},
        {"no store at the address",
         {LAT, LON, 0.25, ""},
         [](CommandLineFailures& t) {
             t.configure("http://127.0.0.1:" + std::to_string(TestHttpServer::unused_port()));
         },
         5,
         "store"},
        {"a copy into a folder that cannot be made", {LAT, LON, 0.25, ""}, {}, 8, "disk", under_a_file},
        {"no pdal",
         {LAT, LON, 0.25, ""},
         [](CommandLineFailures& t) {
             t.configure(t.server.base_url(), {{"gdaldem", path_text(system_gdaldem())}});
             hide_tool("pdal", "PDAL_BIN");
         },
         6,
         "tool_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the normal config again, since an earlier case may have pointed it to a dead
        // address. The case's own change has to come after this.
        configure(server.base_url());
        // Cases without a preparation hold an empty function, which must not be called.
        if (c.arrange) c.arrange(*this);
        out.str("");
        EXPECT_EQ(run(c.place, c.outputs), c.status) << err.str();
        const ordered_json record = parse_json_document(out.str());
        EXPECT_EQ(record["status"], c.name);
        EXPECT_FALSE(record["message"].get<std::string>().empty());
    }
}

TEST_P(CommandLineFailures, ACancelEndsTheRunWithItsStatus) {
    // The first three checks answer no, the fourth and later ones yes. The answer stays yes, as it
    // would after a real interruption. The expected status 130 is 128 plus 2, the number of
    // SIGINT.
    int checks = 0;
    // Cancelled once the run is under way (the listing has been read).
    EXPECT_EQ(run({LAT, LON, 0.25, ""}, {}, [&checks] { return ++checks > 3; }), 130);
    EXPECT_EQ(parse_json_document(out.str())["status"], "cancelled");
    EXPECT_TRUE(working_files_gone());
}

INSTANTIATE_TEST_SUITE_P(StandIn, CommandLineFailures, ::testing::Values(Pdal::StandIn));

TEST(RunWaypoints, TheCentreAndCornersTakeTheHeightOfTheirCells) {
    // 10 x 10 cells of 0.002 degrees, height 100 + column + 10 x row; the
    // south-east cell has no data.
    TempDir tmp;
    GeoTiff tif;
    tif.width = tif.height = 10;
    // Row 0 is the northern edge, since the transform starts at latitude 44.06 and steps by
    // -0.002. Heights therefore grow to the east by 1 and to the south by 10.
    tif.cells = cells_of(10, 10, [](int c, int r) { return c == 9 && r == 9 ? -9999.0 : 100.0 + c + 10.0 * r; });
    tif.transform = std::array<double, 6>{-123.08, 0.002, 0, 44.06, 0, -0.002};
    tif.nodata = -9999.0;
    tif.epsg = 4326;
    const fs::path dem = write_geotiff(tmp.path() / "square_dem.tif", tif);
    const ordered_json record{{"dem", path_text(dem)},
                              {"bbox", {-123.08, 44.04, -123.06, 44.06}},
                              {"metadata",
                               {{"center_lat", 44.051}, {"center_lon", -123.071}, {"collection", "OR_Test_2019"},
                                {"collection_year", 2019}}}};

    const std::vector<Waypoint> spots = run_waypoints(record, "2027-01-05T05:00:00Z");
    struct Expected {
        const char* name;
        double lat, lon;
        std::optional<double> height;
    };
    // The centre lies 0.009 degrees from the west and north edges: 0.009 / 0.002 = 4.5, so column
    // 4, row 4 and 100 + 4 + 40 = 144. The corners lie on the outer edge, where the plain division
    // can give index 10. They take the nearest cell inside, so the south-west is column 0, row 9,
    // or 190. The south-east cell has no data and gives no height, not -9999.
    const Expected expected[] = {{"Centre", 44.051, -123.071, 144.0},
                                 {"South-west corner", 44.04, -123.08, 190.0},
                                 {"South-east corner", 44.04, -123.06, std::nullopt},
                                 {"North-east corner", 44.06, -123.06, 109.0},
                                 {"North-west corner", 44.06, -123.08, 100.0}};
    // The table is read by index below, so the lengths have to agree first.
    ASSERT_EQ(spots.size(), std::size(expected));
    for (size_t i = 0; i < spots.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(spots[i].name, expected[i].name);
        EXPECT_DOUBLE_EQ(spots[i].lat, expected[i].lat);
        EXPECT_DOUBLE_EQ(spots[i].lon, expected[i].lon);
        EXPECT_EQ(spots[i].elevation_m, expected[i].height);
        EXPECT_EQ(spots[i].description, "Collection: OR_Test_2019 (2019)");
        EXPECT_EQ(spots[i].time_utc, "2027-01-05T05:00:00Z");
    }
}

TEST(PlacesFile, EachLineIsAPlaceOrSaysWhyNotWithItsNumber) {
    // Covers a header, a comment, a blank line, an omitted size, an empty size and Windows line
    // ends. The carriage return must not end up in the last field.
    const std::string text =
        "lat,lon,size,collection\n"
        "# the stadium\n"
        "44.050727, -123.071215\n"
        "\n"
        "44.05,-123.07,0.5,OR_AutzenStadium_2010\n"
        "95,-123.07\n"
        "44.05\n"
        "abc,-123.07\n"
        "44.05,-123.07,0.3\n"
        "44.05,-123.07,1.0,,extra\r\n"
        "44.05,-123.07,,\r\n";
    const std::vector<PlaceLine> lines = parse_places_csv(text, 1.0);
    struct Expected {
        int line;
        std::optional<double> lat, size;
        std::string collection;
        std::string error;
    };
    const std::vector<Expected> expected = {
        {3, 44.050727, 1.0, "", ""},
        {5, 44.05, 0.5, "OR_AutzenStadium_2010", ""},
        {6, std::nullopt, std::nullopt, "", "Latitude must be between -90 and 90"},
        {7, std::nullopt, std::nullopt, "", "expected lat,lon[,size[,collection]], found 1 field"},
        {8, std::nullopt, std::nullopt, "", "Latitude: \"abc\" is not a number"},
        {9, std::nullopt, std::nullopt, "", "Invalid area size"},
        {10, std::nullopt, std::nullopt, "", "expected lat,lon[,size[,collection]], found 5 fields"},
        {11, 44.05, 1.0, "", ""},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].line);
        EXPECT_EQ(lines[i].line_number, expected[i].line);
        EXPECT_EQ(lines[i].error, expected[i].error);
        // A place is present exactly where the table expects one, so a line with an error never
        // carries a half-read place.
        ASSERT_EQ(lines[i].place.has_value(), expected[i].lat.has_value());
        if (!lines[i].place) continue;
        EXPECT_EQ(lines[i].place->lat, *expected[i].lat);
        EXPECT_EQ(lines[i].place->size_sqmi, *expected[i].size);
        EXPECT_EQ(lines[i].place->collection, expected[i].collection);
    }
}

TEST(ViewList, NamesAreReadInOrderOnceAndUnknownOnesRefused) {
    // Blanks around a name are dropped, and a repeated name keeps its first position: the second
    // "svf" disappears.
    EXPECT_EQ(parse_view_list(" svf,classic , svf,vat_flat"), (std::vector<std::string>{"svf", "classic", "vat_flat"}));
    try {
        parse_view_list("classic,hillshade");
        FAIL() << "an unknown view was accepted";
    } catch (const InvalidValueFailure& e) {
        EXPECT_THAT(e.message(), HasSubstr("Unknown view \"hillshade\""));
        // The message also lists names that would be accepted; this one was not part of the input.
        EXPECT_THAT(e.message(), HasSubstr("openness_neg"));
    }
    // A list of separators and blanks holds no name and is refused, not read as an empty choice.
    EXPECT_THROW(parse_view_list(" , "), InvalidValueFailure);
}

class Batch : public CommandLine {
protected:
    fs::path places = platform.tmp() / "places.csv";
    fs::path folder = platform.tmp() / "out";
};

TEST_P(Batch, EveryPlaceGetsALineAndAFolderAndBadLinesStopNothing) {
    write_file(places, "lat,lon,size\n44.050727,-123.071215\nnot a place\n44.050727,-123.071215,0.5\n"
                       "44.0507,-123.0712,0.25,OR_AutzenStadium_2010\n");
    // The status is 1 because two of the four places fail, although the batch runs to its end. The
    // size 0.25 applies to the first place, which gives none.
    EXPECT_EQ(command_batch(places, folder, {"classic", "slope"}, 0.25, out, err, {}), 1) << err.str();
    const std::vector<ordered_json> lines = json_lines(out.str());
    ASSERT_EQ(lines.size(), 4u) << out.str();
    EXPECT_EQ(lines[0]["line"], 2);
    EXPECT_EQ(lines[0]["status"], "ok");
    EXPECT_EQ(lines[1]["line"], 3);
    EXPECT_EQ(lines[1]["status"], "usage");
    EXPECT_EQ(lines[2]["status"], "insufficient_coverage");
    EXPECT_EQ(lines[3]["status"], "ok");
    // The error stream names file and line in the form that editors and compilers use. The text is
    // split at commas only, so "not a place" is one field.
    EXPECT_THAT(err.str(), HasSubstr("places.csv:3: expected lat,lon[,size[,collection]], found 1 field"));
    const fs::path first = folder / "44.0507_-123.0712_0.25sqmi";
    // The first place gets the plain name made from centre and size, even though a later line
    // rounds to the same one.
    EXPECT_EQ(path_from_text(lines[0]["folder"].get<std::string>()), first);
    for (const char* name : {"44.0507_-123.0712_0.25sqmi_classic.tif", "44.0507_-123.0712_0.25sqmi_slope.tif",
                             "44.0507_-123.0712_0.25sqmi.kmz"})
        EXPECT_TRUE(fs::exists(first / name)) << name;
}

TEST_P(Batch, ACancelEndsThePlaceUnderWayAndKeepsTheFinishedOnes) {
    write_file(places, "44.050727,-123.071215\n44.0507,-123.0712,0.25,OR_AutzenStadium_2010\n44.05,-123.07\n");
    // Ctrl+C while the second place runs: once the first line is out.
    const auto cancelled = [this] { return out.str().find('\n') != std::string::npos; };
    EXPECT_EQ(command_batch(places, folder, {"classic"}, 0.25, out, err, cancelled), 130);
    const std::vector<ordered_json> lines = json_lines(out.str());
    // The interrupted place still gets its record, the third is never started and gets none.
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_EQ(lines[0]["status"], "ok");
    EXPECT_EQ(lines[1]["status"], "cancelled");
    EXPECT_TRUE(fs::exists(folder / "44.0507_-123.0712_0.25sqmi" / "44.0507_-123.0712_0.25sqmi_classic.tif"));
    // One entry in the folder: the finished place stays and the cancelled one leaves no folder of
    // its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_TRUE(working_files_gone());
}

INSTANTIATE_TEST_SUITE_P(StandIn, Batch, ::testing::Values(Pdal::StandIn));

#ifdef OMBRIVO_APP
// The program as a script starts it: its own HOME, the fixture store.
class Program : public CommandLine {
protected:
    // On Linux the program runs as a packaged one (a resources folder beside
    // it), so that its working folder is in this test's runtime folder and
    // not the project's, which the window-system tests clear for themselves.
    // (Under Wine the program needs its DLLs beside it and runs where it was built.)
    fs::path program() {
#ifdef _WIN32
        return path_from_text(OMBRIVO_APP);
#else
        const fs::path app = platform.tmp() / "app";
        const fs::path copy = app / "ombrivo";
        // A test starts the program several times, and the copy from the first start is used
        // again.
        if (!fs::exists(copy)) {
            fs::create_directories(app / "ombrivo_resources");
            std::error_code ec;
            // A hard link costs no space but works only within one file system. The error code
            // turns that failure into the plain copy below.
            fs::create_hard_link(path_from_text(OMBRIVO_APP), copy, ec);
            if (ec) fs::copy_file(path_from_text(OMBRIVO_APP), copy);
        }
        return copy;
#endif
    }

    // Returns the exit status and then the two texts, standard output before the error stream.
    std::pair<int, std::pair<std::string, std::string>> start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{path_text(program())};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = environment_with_home();
        ChildProcess child(argv, env);
        // The status is awaited before the texts are taken, so they hold the complete output.
        const int status = child.wait();
        return {status, child.take_text()};
    }

    std::map<std::string, std::string> environment_with_home() const {
        std::map<std::string, std::string> env;
        // Only these variables are passed on from the test's environment. Settings such as
        // `PDAL_BIN` therefore do not reach the program, and a variable that is not set is left
        // out, not passed as empty.
        for (const char* name : {"PATH", "LANG", "SystemRoot", "TEMP", "TMP", "WINEPREFIX"}) {
            if (const char* value = std::getenv(name)) env[name] = value;
        }
#ifdef _WIN32
        env["APPDATA"] = path_text(platform.home() / "AppData" / "Roaming");
        env["LOCALAPPDATA"] = path_text(platform.home() / "AppData" / "Local");
        env["USERPROFILE"] = path_text(platform.home());
#else
        env["HOME"] = path_text(platform.home());
        env["XDG_RUNTIME_DIR"] = path_text(platform.tmp() / "runtime");
        fs::create_directories(platform.tmp() / "runtime");
        // The XDG rules require a runtime folder that only its owner can enter.
        fs::permissions(platform.tmp() / "runtime", fs::perms::owner_all);
#endif
        return env;
    }
};

TEST_P(Program, StandardOutputCarriesTheRecordAloneAndOptionsAreChecked) {
    const fs::path copies = platform.tmp() / "copies";
    const auto [status, streams] =
        start({"run", "--lat", "44.050727", "--lon", "-123.071215", "--size", "0.25", "--geotiff", path_text(copies)});
    ASSERT_EQ(status, 0) << streams.second;
    // Parsing the whole of standard output proves that the record stands there alone; the progress
    // text is looked for in the other stream.
    const ordered_json record = parse_json_document(streams.first);
    EXPECT_EQ(record["status"], "ok");
    EXPECT_THAT(streams.second, HasSubstr("Cleaned up output directory"));
    // No view was asked for on the command line, so the classic one is the default.
    EXPECT_TRUE(fs::exists(copies / "44.0507_-123.0712_0.25sqmi_classic.tif"));

    const auto refused = start({"run", "--lat", "44.05", "--lon", "-123.07", "--colour", "red"});
    // Wrong use ends with status 2 and writes nothing to standard output, so a script that reads
    // records does not meet an error text there.
    EXPECT_EQ(refused.first, 2);
    EXPECT_THAT(refused.second.second, HasSubstr("Unknown option 'colour'"));
    EXPECT_TRUE(refused.second.first.empty());
    // `--out` is given and valid, so the missing places file is the only thing to complain about.
    const auto no_place = start({"batch", "--out", path_text(copies)});
    EXPECT_EQ(no_place.first, 2);
    EXPECT_THAT(no_place.second.second, HasSubstr("the places file is missing"));

    // Help that was asked for is a result: it goes to standard output with status 0, unlike the
    // refusals above.
    const auto help = start({"--help"});
    EXPECT_EQ(help.first, 0);
    EXPECT_THAT(help.second.first, HasSubstr("ombrivo batch PLACES.csv --out DIR"));
    EXPECT_THAT(help.second.first, HasSubstr("130  interrupted (Ctrl+C)"));
}

INSTANTIATE_TEST_SUITE_P(StandIn, Program, ::testing::Values(Pdal::StandIn));
#endif

}  // namespace
}  // namespace ombrivo
