// The stand-in `pdal` that the other tests run in place of PDAL's program:
// it must clip the fixture store, grid a DEM, answer both `info` forms and fail
// in the shapes the real program was captured failing in.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <cstring>
#include <numbers>
#include <tuple>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <nlohmann/json.hpp>
#include <ogr_spatialref.h>
#include <proj.h>

#include "http_server.h"
#include "test_support.h"
#include "base/files.h"
#include "system/platform.h"
#include "system/process.h"

namespace ombrivo::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A run starts with status -1, so a result that was never filled in cannot be taken for the
// success value 0.
struct PdalRun {
    int status = -1;
    std::string out, err;
};

// Runs the stand-in with its output and error streams in files of `dir`, in
// this process's environment plus `extra_env` ("NAME=value").
PdalRun run_pdal(const std::vector<std::string>& args, const fs::path& dir,
                 const std::vector<std::string>& extra_env = {}) {
    // The program's own path goes first as argv[0] and the caller's arguments follow, so callers
    // pass only what comes after `pdal` on a command line.
    const fs::path program = standin_pdal();
    std::vector<std::string> argv = {path_text(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    // The additions go into a local copy of the environment, so they reach this child alone. The
    // test process and later runs keep theirs unchanged.
    auto env = make_process_environment()->snapshot();
    for (const auto& e : extra_env) {
        // The split is at the first '=', so a value may hold further ones. Each entry must contain
        // one: the name is what stands before it. An existing variable of that name is replaced
        // for the child.
        const auto eq = e.find('=');
        env[e.substr(0, eq)] = e.substr(eq + 1);
    }
    ChildProcess child(argv, env);
    PdalRun r;
    // The child is waited for before its text is taken, so the streams belong to a finished run
    // and the status to the same run.
    r.status = child.wait();
    // As the application reads it: Windows' text streams end lines with CR LF.
    std::tie(r.out, r.err) = child.take_text();
    // Kept beside the run, as a failing case is read afterwards.
    write_file(dir / "pdal.stdout", r.out);
    // The names are fixed, so each run in the same `dir` overwrites the last. After a clip
    // followed by info(), the folder holds the streams of the info run.
    write_file(dir / "pdal.stderr", r.err);
    return r;
}

// Writes the stages, in their order in the array, as one pipeline document and returns its path
// for the command line. The file name is fixed, so a second call in the same folder replaces the
// first pipeline; run one before writing the next.
std::string write_pipeline(const fs::path& dir, const ordered_json& stages) {
    const fs::path file = dir / "pipeline.json";
    write_file(file, ordered_json{{"pipeline", stages}}.dump(2));
    return path_text(file);
}

// The application's area of interest around a centre, in EPSG:3857, as
// PDAL's bounds text.
std::string aoi_bounds_3857(double lat, double lon, double square_miles) {
    // Half the side of a square of that area, in miles, turned into degrees. For 0.25 square miles
    // the side is 0.5 and half of it 0.25, so dlat is 0.25 / 69.172 = 0.00361. A degree of
    // longitude shrinks with the cosine of the latitude: at 44.05 north that is 0.7187, so dlon is
    // 0.00503.
    const double half = std::sqrt(square_miles) / 2.0;
    const double dlat = half / 69.172;
    const double dlon = half / (69.172 * std::cos(lat * std::numbers::pi / 180.0));
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:3857", nullptr);
    // EPSG:4326 puts latitude first by its own definition. Normalizing fixes the order to
    // longitude, latitude, which is how the corners are passed below; without it the two would be
    // swapped.
    PJ* pj = proj_normalize_for_visualization(ctx, raw);
    const PJ_COORD lo = proj_trans(pj, PJ_FWD, proj_coord(lon - dlon, lat - dlat, 0, 0));
    const PJ_COORD hi = proj_trans(pj, PJ_FWD, proj_coord(lon + dlon, lat + dlat, 0, 0));
    // Normalizing returned a second object, so both transformations are destroyed, and the context
    // they were made in goes last.
    proj_destroy(pj);
    proj_destroy(raw);
    proj_context_destroy(ctx);
    char text[200];
    // PDAL's bounds list both x values, then both y values, not corner by corner. Seventeen
    // significant digits carry a double through text without loss, so the box that is read is
    // exactly the box computed here.
    std::snprintf(text, sizeof text, "([%.17g,%.17g],[%.17g,%.17g])", lo.xy.x, hi.xy.x, lo.xy.y,
                  hi.xy.y);
    return text;
}

// The path below `store` is the same as the one the test server serves, so a collection can be
// read from disk or over HTTP with only the front part changed.
std::string store_ept(const std::string& collection) {
    return (fixtures_dir() / "store/usgs-lidar-public" / collection / "ept.json").string();
}

// The reader cuts to the bounds, the range filter then passes class 2 (ground) alone, and the
// writer stores what is left. The counts the tests expect are therefore counts of ground points
// inside the bounds.
ordered_json clip_pipeline(const std::string& ept, const std::string& bounds, const fs::path& laz) {
    return ordered_json::array({
        {{"type", "readers.ept"}, {"filename", ept}, {"bounds", bounds}},
        {{"type", "filters.range"}, {"limits", "Classification[2:2]"}},
        {{"type", "writers.las"}, {"filename", laz.string()}, {"compression", "laszip"}},
    });
}

// Runs the application's clip pipeline from `ept` into `laz`, in `dir`.
PdalRun run_clip(const fs::path& dir, const std::string& ept, const std::string& bounds, const fs::path& laz,
                 const std::vector<std::string>& extra_env = {}) {
    // The pipeline file is written while the arguments are put together, so it is in place before
    // the program starts.
    return run_pdal({"pipeline", write_pipeline(dir, clip_pipeline(ept, bounds, laz))}, dir, extra_env);
}

// Clips the ground points of a fixture collection around the Autzen centre.
PdalRun clip_around_autzen(const fs::path& dir, const std::string& collection, double square_miles,
                           const fs::path& laz) {
    // The centre is the same for every collection, so the size of the square and the collection
    // alone decide how many points come out.
    return run_clip(dir, store_ept(collection), aoi_bounds_3857(44.050727, -123.071215, square_miles), laz);
}

// No search radius is set, so the writer's default applies, the cell size times sqrt(2); the cell
// values expected further down rest on that. The gdal writer must stay the third stage, because
// the refusal test takes it by index 2 to alter single options.
ordered_json dem_pipeline(const fs::path& laz, const fs::path& tif, double resolution, int window) {
    return ordered_json::array({
        {{"type", "readers.las"}, {"filename", laz.string()}},
        {{"type", "filters.range"}, {"limits", "Classification[2:2]"}},
        {{"type", "writers.gdal"},
         {"filename", tif.string()},
         {"gdaldriver", "GTiff"},
         {"resolution", resolution},
         {"output_type", "idw"},
         {"window_size", window},
         {"data_type", "float32"},
         {"nodata", -9999},
         {"gdalopts", "COMPRESS=LZW,TILED=YES"}},
    });
}

// Parses the standard output of one `info` run. A failed run is reported with its error text
// first; if its output is then no JSON, the parse throws and ends the test.
json info(const fs::path& laz, const std::string& form, const fs::path& dir) {
    const PdalRun r = run_pdal({"info", form, laz.string()}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

// The spacing the application reads from `info --all`: the first line naming
// "avg_pt_spacing", after its first colon, digits and dots only.
double spacing_as_read(const std::string& out) {
    // The text is scanned line by line rather than parsed, so the result depends on how the JSON
    // is laid out: the name and its value must share a line. `"avg_pt_spacing": 2.93,` gives the
    // digits 2.93.
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("\"avg_pt_spacing\"") == std::string::npos) continue;
        std::string digits;
        // A sign or an exponent is dropped without notice: 1.5e-05 would be read as 1.505. The
        // number therefore has to be printed in plain decimals, which the comparison with the
        // parsed value in InfoFollowsPdalShapes checks.
        for (char c : line.substr(line.find(':') + 1))
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') digits += c;
        return std::stod(digits);
    }
    // No line names a spacing. A real spacing is never negative, so -1 cannot be mistaken for one.
    return -1;
}

// What a recorded run of the real program gave, in the same parts as PdalRun so that the two
// compare member by member.
struct Captured {
    int status;
    std::string out, err;
};

// Reads a recorded run from its three files, `name` with .rc, .stdout and .stderr. The status is
// the number after the '=' in the .rc file; a line end behind it does no harm, as stoi stops at
// the first character that is no digit.
Captured captured(const std::string& name) {
    const fs::path dir = fixtures_dir() / "pdal-2.8.4";
    const std::string rc = read_file(dir / (name + ".rc"));
    return {std::stoi(rc.substr(rc.find('=') + 1)), read_file(dir / (name + ".stdout")),
            read_file(dir / (name + ".stderr"))};
}

// Replaces the first occurrence only, and returns the text unchanged when `from` is not in it. A
// recorded message must therefore hold the address once; a second one would stay and the
// comparison would fail.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A small binary EPT dataset in EPSG:3857 whose root hierarchy sends one node
// to a sub-hierarchy file, so that reading it walks both.
struct TinyPoint {
    // Filled by position in the tests, as {x, y, z, classification}, so {2, 2, 6, 1} is a point of
    // class 1 at height 6. Changing the order of the members would change the test data without an
    // error.
    double x, y, z;
    std::uint8_t classification;
};

// What PDAL 2.8.4 reports for the 60 x 60 grid of SpacingFollowsPdalsHexagonCover.
constexpr double SPACING_BY_PDAL = 1.171620851;

// `root` goes into node 0-0-0-0 and `child` into 1-1-1-1. The bounds split at 0 on each axis, so
// coordinates have to lie from 0 to 64 to be in the child's octant. Neither the order nor the
// class of the points is changed.
void write_tiny_ept(const fs::path& dir, const std::vector<TinyPoint>& root,
                    const std::vector<TinyPoint>& child) {
    // Packs each point into 8 + 8 + 8 + 2 + 1 = 27 bytes with no gaps, in the order and sizes the
    // schema below declares. The members are appended one at a time because the struct in memory
    // has padding at its end and no intensity. Schema and packing have to change together.
    auto tile = [](const std::vector<TinyPoint>& pts) {
        std::string bytes;
        for (const auto& p : pts) {
            const double xyz[3] = {p.x, p.y, p.z};
            bytes.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
            const std::uint16_t intensity = 7;
            bytes.append(reinterpret_cast<const char*>(&intensity), 2);
            bytes.push_back(static_cast<char>(p.classification));
        }
        return bytes;
    };
    // The metadata a reader needs to decode the tiles: the cube that the node names divide, the
    // record layout and the coordinate system. `points` is the total over both tiles, not that of
    // the root.
    const ordered_json ept = {
        {"bounds", {-64, -64, -64, 64, 64, 64}},
        {"boundsConforming", {0, 0, 0, 64, 64, 64}},
        {"dataType", "binary"},
        {"hierarchyType", "json"},
        {"points", root.size() + child.size()},
        {"schema",
         {{{"name", "X"}, {"size", 8}, {"type", "float"}},
          {{"name", "Y"}, {"size", 8}, {"type", "float"}},
          {{"name", "Z"}, {"size", 8}, {"type", "float"}},
          {{"name", "Intensity"}, {"size", 2}, {"type", "unsigned"}},
          {{"name", "Classification"}, {"size", 1}, {"type", "unsigned"}}}},
        {"span", 128},
        {"srs", {{"authority", "EPSG"}, {"horizontal", "3857"}}},
        {"version", "1.0.0"},
    };
    write_file(dir / "ept.json", ept.dump(2));
    // Every point lies in the octant 1-1-1-1: x, y and z from 0 to 64.
    write_file(dir / "ept-hierarchy/0-0-0-0.json",
               json{{"0-0-0-0", root.size()}, {"1-1-1-1", -1}}.dump());
    // The root's hierarchy gives -1 for this node, which in EPT means that its count is in a
    // hierarchy file of its own. That file names the node again, now with its real count.
    write_file(dir / "ept-hierarchy/1-1-1-1.json", json{{"1-1-1-1", child.size()}}.dump());
    write_file(dir / "ept-data/0-0-0-0.bin", tile(root));
    write_file(dir / "ept-data/1-1-1-1.bin", tile(child));
}

// A DEM read whole into memory, so that the tests can look at it after the dataset is closed.
// `nodata` means something only when `has_nodata` is true, and `epsg` and `compression` stay empty
// when the file does not state them.
struct Raster {
    int width = 0, height = 0;
    double transform[6] = {};
    double nodata = 0;
    bool has_nodata = false;
    std::string epsg, compression;
    int block_x = 0, block_y = 0;
    GDALDataType type = GDT_Unknown;
    std::vector<float> values;  // row 0 is the top (north) row

    // Tests count rows from the south, as the y coordinate grows, while the raster is stored from
    // the north. In a grid 11 cells high and wide, at(0, 0) reads values[(11 - 1 - 0) * 11 + 0],
    // which is element 110. Indexes are not checked.
    float at(int col, int row_from_south) const {
        return values[size_t(height - 1 - row_from_south) * width + col];
    }
};

Raster open_raster(const fs::path& tif) {
    // GDAL can open nothing before its drivers are registered. Registering again on later calls
    // does no harm.
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path_text(tif).c_str(), GA_ReadOnly));
    if (!ds) throw std::runtime_error("GDAL cannot open " + tif.string());
    Raster r;
    r.width = ds->GetRasterXSize();
    r.height = ds->GetRasterYSize();
    ds->GetGeoTransform(r.transform);
    if (const OGRSpatialReference* srs = ds->GetSpatialRef())
        if (const char* code = srs->GetAuthorityCode(nullptr)) r.epsg = code;
    // The text GDAL returns belongs to the dataset, so it is copied into the result before the
    // dataset is closed.
    if (const char* c = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE")) r.compression = c;
    // GDAL counts bands from 1.
    GDALRasterBand* band = ds->GetRasterBand(1);
    // GetNoDataValue returns a number even when the band has none set; only this flag tells the
    // two cases apart.
    int ok = 0;
    r.nodata = band->GetNoDataValue(&ok);
    r.has_nodata = ok != 0;
    band->GetBlockSize(&r.block_x, &r.block_y);
    r.type = band->GetRasterDataType();
    r.values.resize(size_t(r.width) * r.height);
    if (band->RasterIO(GF_Read, 0, 0, r.width, r.height, r.values.data(), r.width, r.height,
                       GDT_Float32, 0, 0) != CE_None)
        throw std::runtime_error("cannot read " + tif.string());
    GDALClose(ds);
    return r;
}

// ---- clipping the store -----------------------------------------------------

TEST(StandinPdal, ClipsTheStoreToItsGroundPoints) {
    // The ground counts are exact for the fixture and the square given, so a change in the store's
    // points, the centre or the bounds arithmetic shows here.
    const struct {
        const char* collection;
        double square_miles;
        std::uint64_t ground;
    } cases[] = {
        {"OR_AutzenStadium_2010", 0.25, 26107},
        {"OR_AutzenThin_2023", 0.5, 2672},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collection);
        TempDir tmp;
        const fs::path laz = tmp.path() / "clip_ground.laz";
        const PdalRun r = clip_around_autzen(tmp.path(), c.collection, c.square_miles, laz);
        // An assertion, not an expectation: the checks after it read the file this run should have
        // written.
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::is_regular_file(laz));
        EXPECT_GE(fs::file_size(laz), 2000u);

        const json meta = info(laz, "--metadata", tmp.path())["metadata"];
        EXPECT_EQ(meta["count"].get<std::uint64_t>(), c.ground);
        EXPECT_EQ(meta["srs"]["json"]["id"]["code"], 3857);
        // Ground only: every point has classification 2.
        const json all = info(laz, "--all", tmp.path());
        for (const json& s : all["stats"]["statistic"])
            if (s["name"] == "Classification") {
                // With both the smallest and the largest class at 2, no point of another class can
                // have passed the filter.
                EXPECT_EQ(s["minimum"], 2);
                EXPECT_EQ(s["maximum"], 2);
            }
    }
}

// The same collection and square as in the clip from disk must give the same 26107 points over
// either protocol, so the way of reading cannot change the result.
TEST(StandinPdal, ClipsOverHttpAndHttps) {
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        if (https && !TestHttpServer::https_available()) continue;  // TLS is tested on Linux
        TestHttpServer server(fixtures_dir() / "store", https);
        TempDir tmp;
        const fs::path laz = tmp.path() / "clip_ground.laz";
        const std::string ept = server.base_url() + "/usgs-lidar-public/OR_AutzenStadium_2010/ept.json";
        std::vector<std::string> env;
        // The test server's certificate comes from its own authority, which the child has to be
        // told about. The variable is set for the child alone; without it the run fails, as the
        // last part of UnreachableStoreFailsAsPdalDoes shows.
        if (https) env.push_back("CURL_CA_BUNDLE=" + server.ca_file().string());
        const PdalRun r = run_clip(tmp.path(), ept, aoi_bounds_3857(44.050727, -123.071215, 0.25), laz, env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(info(laz, "--metadata", tmp.path())["metadata"]["count"], 26107);
    }
}

// The output must match the recorded failures character for character. Only the address may
// differ, so the one in the recording is replaced by the one this run used.
TEST(StandinPdal, UnreachableStoreFailsAsPdalDoes) {
    TestHttpServer server(fixtures_dir() / "store");
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // Nothing listens on this port, so the connection is refused; the first case reaches a server
    // and gets a 404 instead.
    const std::string refused = "127.0.0.1:" + std::to_string(TestHttpServer::unused_port());
    const struct {
        const char* name;
        std::string ept;            // as the pipeline names it
        std::string captured_from;  // the address the capture shows, to replace
        std::string shown;
    } cases[] = {
        {"pipeline-404", "http://" + host + "/usgs-lidar-public/OR_AutzenMissing_2019/ept.json",
         "127.0.0.1:8766", host},
        {"pipeline-refused", "http://" + refused + "/usgs-lidar-public/OR_AutzenStadium_2010/ept.json",
         "127.0.0.1:9", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const Captured real = captured(c.name);
        const fs::path laz = tmp.path() / "x_ground.laz";
        // The bounds are mere filler: the run fails on reading ept.json, before a point could be
        // compared with them.
        const PdalRun r = run_clip(tmp.path(), c.ept, "([0,1],[0,1])", laz);
        EXPECT_EQ(r.status, real.status);
        EXPECT_EQ(r.out, real.out);
        EXPECT_EQ(r.err, replaced(real.err, c.captured_from, c.shown));
        EXPECT_FALSE(fs::exists(laz));
    }
    // A server whose certificate nobody vouches for cannot be read either.
    if (!TestHttpServer::https_available()) return;  // TLS is tested on Linux
    // No CURL_CA_BUNDLE is passed this time, which is the one thing that sets this run apart from
    // the HTTPS clip that succeeds.
    TestHttpServer untrusted(fixtures_dir() / "store", true);
    TempDir tmp;
    const PdalRun r = run_clip(tmp.path(), untrusted.base_url() + "/usgs-lidar-public/OR_AutzenStadium_2010/ept.json",
                               "([0,1],[0,1])", tmp.path() / "x.laz");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("readers.ept: Could not read from 127.0.0.1:"), std::string::npos) << r.err;
}

TEST(StandinPdal, ClipKeepsOnlyPointsInsideTheBounds) {
    // A strip 100 m wide at the western edge of the data, and the whole
    // height: some ground points but far from all, none east of the strip.
    TempDir tmp;
    // The bounds here have spaces after the commas, unlike those from aoi_bounds_3857, so both
    // spellings have to be accepted.
    const fs::path laz = tmp.path() / "strip_ground.laz";
    const PdalRun r = run_clip(tmp.path(), store_ept("OR_AutzenStadium_2010"),
                               "([-13700500, -13700400], [5473000, 5473600])", laz);
    ASSERT_EQ(r.status, 0) << r.err;
    const json meta = info(laz, "--metadata", tmp.path())["metadata"];
    const auto count = meta["count"].get<std::uint64_t>();
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 26107u / 2);
    // The largest and smallest x in the metadata stand for every point: if they lie in the strip,
    // all points do.
    EXPECT_LE(meta["maxx"].get<double>(), -13700400.0);
    EXPECT_GE(meta["minx"].get<double>(), -13700500.0);
}

TEST(StandinPdal, ReadsSubHierarchiesAndKeepsBoundaryPoints) {
    TempDir tmp;
    const fs::path ept = tmp.path() / "tiny";
    // Points 1 and 2 are in the root tile, 3 and 4 in the child's, and point 2 is not ground. The
    // bounds [1,3] hold points 1, 2 and 3, of which two are ground: one from each tile, both on an
    // edge. The last case takes points 3 and 4 by their heights 7 and 8, the latter right on the
    // upper limit.
    write_tiny_ept(ept, {{1, 1, 5, 2}, {2, 2, 6, 1}}, {{3, 3, 7, 2}, {4, 4, 8, 2}});
    const struct {
        const char* bounds;
        std::uint64_t ground;
    } cases[] = {
        {"([-64,64],[-64,64])", 3},
        {"([1,3],[1,3])", 2},      // edges are inside
        {"([1.5,3.5],[0,64])", 1},
        {"([1,4],[1,4],[6.5,8])", 2},  // a z range too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds);
        // Each case writes the same file anew, so the count is read before the next case replaces
        // it.
        const fs::path laz = tmp.path() / "tiny_ground.laz";
        const PdalRun r = run_clip(tmp.path(), (ept / "ept.json").string(), c.bounds, laz);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(info(laz, "--metadata", tmp.path())["metadata"]["count"], c.ground);
    }
}

// ---- the DEM ------------------------------------------------------------------

TEST(StandinPdal, GridsTheClipIntoAGeoTiffDem) {
    TempDir tmp;
    const fs::path laz = tmp.path() / "clip_ground.laz";
    const fs::path tif = tmp.path() / "clip.tif";
    ASSERT_EQ(clip_around_autzen(tmp.path(), "OR_AutzenStadium_2010", 0.25, laz).status, 0);
    const json meta = info(laz, "--metadata", tmp.path())["metadata"];
    const PdalRun r = run_pdal({"pipeline", write_pipeline(tmp.path(), dem_pipeline(laz, tif, 1.0, 12))}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;

    const Raster dem = open_raster(tif);
    EXPECT_EQ(dem.epsg, "3857");
    EXPECT_EQ(dem.type, GDT_Float32);
    EXPECT_EQ(dem.compression, "LZW");
    EXPECT_EQ(dem.block_x, 256);  // tiled
    EXPECT_EQ(dem.block_y, 256);
    ASSERT_TRUE(dem.has_nodata);
    EXPECT_EQ(dem.nodata, -9999);
    EXPECT_EQ(dem.transform[1], 1.0);
    EXPECT_EQ(dem.transform[5], -1.0);
    EXPECT_EQ(dem.transform[2], 0.0);
    EXPECT_EQ(dem.transform[4], 0.0);
    // The grid starts at the points' west edge and covers the north edge.
    EXPECT_NEAR(dem.transform[0], meta["minx"].get<double>(), 1e-6);
    // transform[3] is the y of the grid's top edge. The cells are 1 m, so subtracting the number
    // of rows gives the bottom edge and adding the number of columns to transform[0] gives the
    // right edge.
    EXPECT_GE(dem.transform[3], meta["maxy"].get<double>());
    EXPECT_LT(dem.transform[3] - dem.height, meta["miny"].get<double>() + 1.0);
    EXPECT_GE(dem.transform[0] + dem.width, meta["maxx"].get<double>());

    // Interpolated heights never leave the range of the ground points (the
    // fixture's heights, 406 to 434, are in feet), and the points cover most
    // of the grid.
    const double minz = meta["minz"], maxz = meta["maxz"];
    // Cells without data are counted and skipped, as -9999 would otherwise fail the height range.
    size_t empty = 0;
    for (float v : dem.values) {
        if (v == -9999.0f) {
            ++empty;
            continue;
        }
        // The raster holds float32 and the metadata doubles, so a cell equal to an extreme height
        // may differ from it by rounding.
        ASSERT_GE(v, minz - 1e-3);
        ASSERT_LE(v, maxz + 1e-3);
    }
    EXPECT_LT(empty, dem.values.size() / 2);
}

TEST(StandinPdal, InverseDistanceCellsAndWindowFallback) {
    // Ground points at the corners of a 10 m square, two more near its
    // south-west corner, and one non-ground point in the middle that must not
    // count.
    TempDir tmp;
    const fs::path ept = tmp.path() / "tiny";
    // The order matters as well as the positions. (2.5, 1) comes before the points at x = 10 and y
    // = 10, while the grid is still small, and the result expected for cell (3, 0) below depends
    // on that.
    write_tiny_ept(ept, {{0, 0, 10, 2}, {1, 0, 20, 2}, {2.5, 1, 60, 2}, {5, 5, 99, 1}},
                   {{10, 0, 30, 2}, {0, 10, 40, 2}, {10, 10, 50, 2}});
    const fs::path laz = tmp.path() / "tiny_ground.laz";
    ASSERT_EQ(run_clip(tmp.path(), (ept / "ept.json").string(), "([-64,64],[-64,64])", laz).status, 0);

    // Window 0 leaves cells without a point in reach empty; window 12 fills them from cells up to
    // 12 away, which in this grid covers both cells looked at.
    const struct {
        int window;
        bool centre_filled;
    } cases[] = {{0, false}, {12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        // One raster per window, so a case cannot read what the one before it left.
        const fs::path tif = tmp.path() / ("w" + std::to_string(c.window) + ".tif");
        const PdalRun r = run_pdal({"pipeline", write_pipeline(tmp.path(), dem_pipeline(laz, tif, 1.0, c.window))},
                               tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Raster dem = open_raster(tif);
        // Points from 0 to 10 need 11 cells of 1 m, since the point at exactly 10 falls into the
        // cell from 10 to 11. That puts the top edge at 11.
        ASSERT_EQ(dem.width, 11);
        ASSERT_EQ(dem.height, 11);
        EXPECT_DOUBLE_EQ(dem.transform[0], 0.0);
        EXPECT_DOUBLE_EQ(dem.transform[3], 11.0);
        // Centre (0.5, 0.5) is equally far from both south-west points.
        EXPECT_FLOAT_EQ(dem.at(0, 0), 15.0f);
        // Centre (1.5, 0.5): (1, 0) at distance sqrt(0.5) and (2.5, 1) at
        // sqrt(1.25) weigh in by the inverse distance; (0, 0) lies beyond
        // sqrt(2).
        const double d1 = std::sqrt(0.5), d2 = std::sqrt(1.25);
        // Worked out: (20 / 0.7071 + 60 / 1.1180) / (1 / 0.7071 + 1 / 1.1180) = 81.95 / 2.3086,
        // about 35.50. Weights by the square of the distance would give 30.91 instead, so the
        // exponent is tested too.
        EXPECT_FLOAT_EQ(dem.at(1, 0), float((20 / d1 + 60 / d2) / (1 / d1 + 1 / d2)));
        // Only (10, 10) lies within reach of the centre (10.5, 10.5), and a single point gives its
        // own height whatever its weight.
        EXPECT_FLOAT_EQ(dem.at(10, 10), 50.0f);
        // The middle has no ground point within reach: only the window fills
        // it. Nor has (3.5, 0.5) as PDAL streams: (2.5, 1) lies within reach,
        // but the grid, grown point by point, had no such cell when it came.
        for (const auto [col, row] : {std::pair{5, 5}, std::pair{3, 0}}) {
            const float cell = dem.at(col, row);
            if (c.centre_filled) {
                // A filled cell is a mean of cells made from heights 10 to 60, so it lies between
                // them. The non-ground point of height 99 at (5, 5) would push the middle cell
                // above 60 if it were counted.
                EXPECT_GT(cell, 10.0f) << col << ", " << row;
                EXPECT_LT(cell, 60.0f) << col << ", " << row;
            } else {
                EXPECT_EQ(cell, -9999.0f) << col << ", " << row;
            }
        }
    }
}

// ---- info -----------------------------------------------------------------------

TEST(StandinPdal, InfoFollowsPdalShapes) {
    TempDir tmp;
    const fs::path laz = tmp.path() / "clip_ground.laz";
    ASSERT_EQ(clip_around_autzen(tmp.path(), "OR_AutzenStadium_2010", 0.25, laz).status, 0);
    // The comparison goes one way: each key of the recording must be present here, while further
    // keys are allowed. Keys beginning with "vlr_" are left out of it.
    const json real = json::parse(captured("info-metadata").out);
    const json mine = info(laz, "--metadata", tmp.path());
    for (const auto& [key, value] : real.items()) EXPECT_TRUE(mine.contains(key)) << key;
    for (const auto& [key, value] : real["metadata"].items())
        if (key.rfind("vlr_", 0) != 0) EXPECT_TRUE(mine["metadata"].contains(key)) << key;
    for (const auto& [key, value] : real["metadata"]["srs"].items())
        EXPECT_TRUE(mine["metadata"]["srs"].contains(key)) << key;
    EXPECT_EQ(mine["metadata"]["count"], real["metadata"]["count"]);
    EXPECT_EQ(mine["metadata"]["srs"]["proj4"], real["metadata"]["srs"]["proj4"]);
    EXPECT_EQ(mine["metadata"]["minor_version"], 4);
    EXPECT_EQ(mine["filename"], laz.string());
    // The boundary belongs to `--all` alone.
    EXPECT_FALSE(mine.contains("boundary"));

    // --all: the boundary section carries the spacing in a form the
    // application's line scan reads; PDAL said 2.93 m here, both pick a 1 m grid.
    const PdalRun all = run_pdal({"info", "--all", laz.string()}, tmp.path());
    ASSERT_EQ(all.status, 0) << all.err;
    const json doc = json::parse(all.out);
    ASSERT_TRUE(doc["boundary"].contains("avg_pt_spacing"));
    // The same number is taken twice, by the line scan and from the parsed document. Agreement
    // shows that the printed form loses nothing in the scan.
    const double spacing = spacing_as_read(all.out);
    EXPECT_DOUBLE_EQ(spacing, doc["boundary"]["avg_pt_spacing"].get<double>());
    EXPECT_GT(spacing, 1.5);
    EXPECT_LT(spacing, 3.5);
    EXPECT_EQ(doc["metadata"]["count"], 26107);
}

TEST(StandinPdal, SpacingFollowsPdalsHexagonCover) {
    // A 60 x 60 grid of ground points 1 m apart, row after row: PDAL 2.8.4
    // covers it with hexagons 15 mean steps high and reports
    // avg_pt_spacing = sqrt(cover area / points), which on this file is
    // SPACING_BY_PDAL. Five points fill no hexagon: no spacing at all.
    std::vector<TinyPoint> grid;
    for (int row = 0; row < 60; ++row)
        for (int col = 0; col < 60; ++col) grid.push_back({1.0 + col, 1.0 + row, 1, 2});
    // Both tiles need content, so the last point moves to the child tile. It is taken out of the
    // root's list, which leaves 3599 + 1 = 3600 points with none counted twice.
    const std::vector<TinyPoint> last = {grid.back()};
    grid.pop_back();
    TempDir tmp;
    write_tiny_ept(tmp.path() / "grid", grid, last);
    const fs::path laz = tmp.path() / "grid_ground.laz";
    ASSERT_EQ(run_clip(tmp.path(), (tmp.path() / "grid" / "ept.json").string(), "([-64,64],[-64,64])", laz).status, 0);
    const json b = info(laz, "--all", tmp.path())["boundary"];
    // A tenth either way allows 1.054 to 1.289. The plain 1 m distance between the points lies
    // outside that, so an answer that ignores the margin of the cover fails.
    EXPECT_NEAR(b["avg_pt_spacing"].get<double>(), SPACING_BY_PDAL, 0.1 * SPACING_BY_PDAL) << b.dump(2);

    write_tiny_ept(tmp.path() / "tiny", {{0, 0, 1, 2}, {10, 0, 1, 2}, {5, 5, 1, 2}}, {{0, 10, 1, 2}, {10, 10, 1, 2}});
    const fs::path few = tmp.path() / "tiny_ground.laz";
    ASSERT_EQ(run_clip(tmp.path(), (tmp.path() / "tiny" / "ept.json").string(), "([-64,64],[-64,64])", few).status, 0);
    // The key has to be absent, not zero or null; spacing_as_read then returns -1.
    EXPECT_FALSE(info(few, "--all", tmp.path())["boundary"].contains("avg_pt_spacing"));
}

// ---- failures ---------------------------------------------------------------------

TEST(StandinPdal, MissingFileFailsAsPdalDoes) {
    TempDir tmp;
    const Captured real = captured("info-missing");
    const std::string missing = (tmp.path() / "nonexistent.laz").string();
    // Both forms have to fail alike, as one recording serves for the two.
    for (const char* form : {"--metadata", "--all"}) {
        SCOPED_TRACE(form);
        const PdalRun r = run_pdal({"info", form, missing}, tmp.path());
        EXPECT_EQ(r.status, real.status);
        EXPECT_EQ(r.out, real.out);
        EXPECT_EQ(r.err, replaced(real.err, "/data/nonexistent.laz", missing));
    }
    // A pipeline whose LAS input is missing says the same.
    const PdalRun r = run_pdal({"pipeline", write_pipeline(tmp.path(), dem_pipeline(missing, tmp.path() / "x.tif", 1.0, 3))},
                           tmp.path());
    // The failure comes from the reader, so the message names the input file just as `info` does,
    // though the command is another.
    EXPECT_EQ(r.status, real.status);
    EXPECT_EQ(r.err, replaced(real.err, "/data/nonexistent.laz", missing));
}

TEST(StandinPdal, MissingLocalCollectionFailsLikeA404) {
    TempDir tmp;
    const Captured real = captured("pipeline-404");
    const std::string ept = (tmp.path() / "OR_AutzenMissing_2019/ept.json").string();
    const PdalRun r = run_clip(tmp.path(), ept, "([0,1],[0,1])", tmp.path() / "x.laz");
    EXPECT_EQ(r.status, real.status);
    EXPECT_EQ(r.out, real.out);
    // The recorded address and path are replaced as a whole by the local path, so everything else
    // in the message must equal the HTTP failure.
    EXPECT_EQ(r.err, replaced(real.err, "127.0.0.1:8766/usgs-lidar-public/OR_AutzenMissing_2019/ept.json", ept));
    EXPECT_FALSE(fs::exists(tmp.path() / "x.laz"));
}

TEST(StandinPdal, RefusesWhatItDoesNotKnowBeforeRunningAnything) {
    TempDir tmp;
    const fs::path laz = tmp.path() / "in.laz";
    write_tiny_ept(tmp.path() / "tiny", {{1, 1, 1, 2}}, {{2, 2, 2, 2}});
    // This input is valid, so in the cases below the last stage is the only reason to fail.
    ASSERT_EQ(run_clip(tmp.path(), (tmp.path() / "tiny/ept.json").string(), "([-64,64],[-64,64])", laz).status, 0);
    const fs::path out = tmp.path() / "out.laz";
    const ordered_json reader = {{"type", "readers.las"}, {"filename", laz.string()}};
    const ordered_json writer = {{"type", "writers.las"}, {"filename", out.string()}};
    // Starts from a DEM writer stage that is accepted and changes one option, so the message can
    // only be about that option.
    auto gdal = [&](const char* key, ordered_json value) {
        ordered_json stage = dem_pipeline(laz, tmp.path() / "x.tif", 1.0, 3)[2];
        stage[key] = value;
        return stage;
    };
    const struct {
        const char* name;
        ordered_json last_stage;  // runs after a writer that must not have run
        const char* message;
    } cases[] = {
        {"unknown stage", {{"type", "filters.smrf"}}, "Couldn't create filter stage of type 'filters.smrf'"},
        {"unknown option", {{"type", "filters.range"}, {"limits", "Classification[2:2]"}, {"limit", "x"}},
         "filters.range: Unexpected argument 'limit'."},
        {"missing option", {{"type", "filters.range"}}, "filters.range: Missing value for option 'limits'."},
        {"unknown dimension", {{"type", "filters.range"}, {"limits", "Colour[2:2]"}}, "Invalid dimension 'Colour'"},
        {"bad limits", {{"type", "filters.range"}, {"limits", "Classification[2:2"}}, "Invalid limits"},
        {"other output type", gdal("output_type", "mean"), "'output_type'"},
        {"other driver", gdal("gdaldriver", "PNG"), "'gdaldriver'"},
        {"other data type", gdal("data_type", "uint8"), "'data_type'"},
        {"bad resolution", gdal("resolution", "fine"), "'resolution'"},
        {"unknown compression", {{"type", "writers.las"}, {"filename", "y.laz"}, {"compression", "zip"}},
         "'compression'"},
        {"bad bounds", {{"type", "readers.ept"}, {"filename", "x"}, {"bounds", "[0,1],[0,1]"}}, "'bounds'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PdalRun r = run_pdal({"pipeline", write_pipeline(tmp.path(), ordered_json::array({reader, writer, c.last_stage}))},
                               tmp.path());
        EXPECT_NE(r.status, 0);
        // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("PDAL: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The writer stands before the bad stage, so a program that checked each stage only when
        // its turn came would have left this file. The path is shared by all cases and never
        // cleared: one case that writes it makes the later ones fail too.
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(StandinPdal, RefusesUnknownCommandsAndSaysWhatItIs) {
    TempDir tmp;
    // The files named here are never created, so each message must come from the check of the
    // arguments and not from opening a file. An empty command line counts as a failure too, and
    // two forms of `info` at once are refused like an unknown one.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "test stand-in"},
        {{"translate", "a.las", "b.las"}, "Couldn't find command 'translate'"},
        {{"info", "--stats", "a.las"}, "info --metadata FILE"},
        {{"info", "--metadata", "--all", "a.las"}, "info --metadata FILE"},
        {{"pipeline"}, "pipeline file"},
    };
    for (const auto& c : cases) {
        const PdalRun r = run_pdal(c.args, tmp.path());
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const PdalRun usage = run_pdal({}, tmp.path());
    EXPECT_NE(usage.err.find("uncompressed"), std::string::npos);
}

}  // namespace
}  // namespace ombrivo::testing
