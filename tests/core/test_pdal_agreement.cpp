// The stand-in pdal kept honest: the application's own clip, density query,
// resolution query and DEM run once through the real PDAL and once through the
// stand-in, on the fixture store over loopback, must give the same facts (the
// same ground points, the same DEM cells); and where a pipeline fails, both
// must fail in words that the error table reads the same way. The real pdal
// comes from the project's tool folder.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

#include "dense_store.h"
#include "http_server.h"
#include "lidar_core/aws_operations.h"
#include "lidar_core/dem_generator.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {
namespace {

using namespace ombrivo::testing;

constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;

// How far apart two DEM cells may be, in metres. Both tools grid the same
// points (stored at 1 cm) with the same inverse-distance weights and store
// Float32: at the fixture's heights (about 400 m) one Float32 step is
// 3e-5 m, and summing the same weights in another order moves a cell by
// far less. 1 mm is thirty times one storage step and a tenth of the
// points' own 1 cm, so rounding never reaches it while any difference in the
// gridding (weights, radius, hole filling, cell placement) moves cells by
// centimetres to metres and does.
constexpr double DEM_CELL_TOLERANCE_M = 1e-3;

struct Raster {
    int width = 0, height = 0;
    std::array<double, 6> transform{};
    std::optional<double> nodata;
    std::vector<double> cells;  // row by row from the top
};

std::optional<Raster> read_raster(const fs::path& tif) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.string().c_str(), GA_ReadOnly);
    if (!ds) return std::nullopt;
    Raster r;
    r.width = GDALGetRasterXSize(ds);
    r.height = GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, r.transform.data());
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    if (has_nodata) r.nodata = nodata;
    r.cells.resize(static_cast<size_t>(r.width) * r.height);
    const CPLErr err =
        GDALRasterIO(band, GF_Read, 0, 0, r.width, r.height, r.cells.data(), r.width, r.height, GDT_Float64, 0, 0);
    GDALClose(ds);
    if (err != CE_None) return std::nullopt;
    return r;
}

// The points of a LAS or LAZ file as the real pdal reads them: one
// "X,Y,Z,Classification" line each (coordinates to the millimetre, finer
// than the files' 1 cm), sorted, so that two files holding the same points
// in another order compare equal.
std::vector<std::string> points_of(const fs::path& real_pdal, const fs::path& cloud, const fs::path& scratch) {
    const fs::path csv = scratch / (cloud.stem().string() + ".csv");
    const CapturedRun run = run_tool_captured({real_pdal.string(), "translate", cloud.string(), csv.string(),
                                               "--writers.text.order=X,Y,Z,Classification",
                                               "--writers.text.keep_unspecified=false",
                                               "--writers.text.write_header=false"},
                                              get_bundled_lib_env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(read_file(csv));
    std::vector<std::string> points;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) points.push_back(line);
    }
    std::sort(points.begin(), points.end());
    return points;
}

// What one pdal made of the Autzen fixture at a quarter square mile.
struct Facts {
    long long info_count = -1;
    std::optional<double> spacing;
    std::vector<std::string> ground_points;
    std::optional<Raster> dem;
    std::optional<Raster> filled_cells;  // the cells without a ground point
    std::optional<long long> dem_points;
};

// Two DEMs of the same points: the same grid, no data in the same cells,
// every value within DEM_CELL_TOLERANCE_M.
void expect_same_cells(const Raster& real, const Raster& standin) {
    ASSERT_EQ(standin.width, real.width);
    ASSERT_EQ(standin.height, real.height);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(standin.transform[i], real.transform[i], 1e-6) << "term " << i;
    ASSERT_TRUE(real.nodata && standin.nodata);
    EXPECT_EQ(*standin.nodata, *real.nodata);
    int differing = 0, reported = 0;
    double worst = 0.0;
    for (size_t i = 0; i < real.cells.size(); ++i) {
        const double r = real.cells[i], s = standin.cells[i];
        const bool r_empty = r == *real.nodata, s_empty = s == *standin.nodata;
        const bool same = r_empty == s_empty && (r_empty || std::fabs(r - s) <= DEM_CELL_TOLERANCE_M);
        if (!r_empty && !s_empty) worst = std::max(worst, std::fabs(r - s));
        if (same) continue;
        ++differing;
        if (reported++ < 5) {
            ADD_FAILURE() << "cell (" << i % real.width << ", " << i / real.width << "): real " << r << ", stand-in "
                          << s;
        }
    }
    EXPECT_EQ(differing, 0) << "of " << real.cells.size() << " cells; largest difference " << worst << " m";
}

class PdalAgreement : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    TestHttpServer server{fixtures_dir() / "store"};
    fs::path real_pdal, standin_pdal = testing::standin_pdal();

    void SetUp() override {
        testing::unset_env("PDAL_BIN");
        const auto tools = real_tool_dir();
        if (!tools) {
            if (real_pdal_required()) FAIL() << "the real pdal is missing from the tool folder";
            GTEST_SKIP() << "no real pdal in bundle_bins (run scripts/real_pdal.sh)";
        }
        #ifdef _WIN32
        real_pdal = *tools / "pdal.exe";
#else
        real_pdal = *tools / "pdal";
#endif
        ASSERT_TRUE(fs::exists(standin_pdal)) << "the stand-in pdal is not built";
    }

    // Settings that make the application run `pdal` against the loopback store
    // at `base_url`.
    void use_pdal(const fs::path& pdal, const std::string& base_url) {
        write_config(ordered_json{{"paths", {{"pdal", pdal.string()}, {"gdaldem", path_text(system_gdaldem())}}},
                                  {"aws_index_url", server.base_url() + "/index.geojson"},
                                  {"aws_base_url", base_url}});
    }

    Facts facts_of(const fs::path& pdal) {
        SCOPED_TRACE(pdal.string());
        use_pdal(pdal, server.base_url());
        const BBox bbox = ProcessingOrchestrator()._compute_bbox(LAT, LON, 0.25);
        const ClipResult clip = clip_aws_aoi_to_ground_laz(bbox, LAT, LON, 0.25, 2);
        Facts f;
        const CapturedRun info = run_tool_captured({pdal.string(), "info", "--metadata", clip.laz_path.string()},
                                                   get_bundled_lib_env());
        EXPECT_EQ(info.exit_code, 0) << info.err;
        const ordered_json doc = ordered_json::parse(info.out, nullptr, false);
        if (doc.is_object() && doc.contains("metadata") && doc["metadata"].contains("count"))
            f.info_count = doc["metadata"]["count"].get<long long>();
        const fs::path scratch = platform.tmp() / (pdal == real_pdal ? "real" : "standin");
        fs::create_directories(scratch);
        f.ground_points = points_of(real_pdal, clip.laz_path, scratch);
        f.spacing = auto_resolution_for_file(clip.laz_path).point_spacing;
        const DemResult dem = run_tin_dem(clip.laz_path);
        f.dem = read_raster(dem.dem_path);
        f.filled_cells = read_raster(filled_cells_file(dem.dem_path));
        f.dem_points = dem.ground_points;
        // The next tool writes the same file names: start it from a clean output folder.
        fs::remove_all(get_output_dir());
        return f;
    }

    // The failure message of the application's clip of `collection` with `pdal`
    // against the store at `base_url`, with the port numbers taken out.
    std::string clip_failure(const fs::path& pdal, const std::string& base_url, const std::string& ept_url) {
        use_pdal(pdal, base_url);
        const BBox bounds = transform_aoi_to_epsg(ProcessingOrchestrator()._compute_bbox(LAT, LON, 0.25), 3857);
        const fs::path dir = platform.tmp() / "failing";
        fs::create_directories(dir);
        const fs::path pipeline = dir / "pipeline.json";
        write_file(pipeline, to_json_text(clip_pipeline_document(ept_url, pdal_bounds_text(bounds), dir / "x.laz"),
                                          JsonEscape::AsciiEscapes));
        const CapturedRun run = run_tool_captured({pdal.string(), "pipeline", pipeline.string()}, get_bundled_lib_env());
        EXPECT_NE(run.exit_code, 0);
        const std::string text = run.err.empty() ? run.out : run.err;
        return std::regex_replace(text, std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
    }
};

TEST_F(PdalAgreement, ClipDensitySpacingAndDemAgree) {
    const Facts real = facts_of(real_pdal);
    const Facts standin = facts_of(standin_pdal);

    EXPECT_EQ(real.info_count, 26107);
    EXPECT_EQ(standin.info_count, real.info_count);

    // The same ground points: as many, each at the same place, all class 2.
    ASSERT_EQ(real.ground_points.size(), 26107u);
    ASSERT_EQ(standin.ground_points.size(), real.ground_points.size());
    const auto [first_real, first_standin] =
        std::mismatch(real.ground_points.begin(), real.ground_points.end(), standin.ground_points.begin());
    EXPECT_TRUE(first_real == real.ground_points.end())
        << "first point that differs: real " << *first_real << ", stand-in " << *first_standin;
    EXPECT_TRUE(std::all_of(real.ground_points.begin(), real.ground_points.end(), [](const std::string& p) {
        return std::stod(p.substr(p.rfind(',') + 1)) == 2.0;
    })) << "a point that is not ground, e.g. " << real.ground_points.front();

    // The density query reads the same file the same way: within 1 %.
    ASSERT_TRUE(real.spacing && standin.spacing);
    EXPECT_NEAR(*standin.spacing, *real.spacing, 0.01 * *real.spacing);

    // The same grid, then the same cells: no data in the same places, and
    // every value within DEM_CELL_TOLERANCE_M.
    ASSERT_TRUE(real.dem && standin.dem);
    expect_same_cells(*real.dem, *standin.dem);
    // The fixture's DEM is mostly data: the comparison is not one of two
    // empty grids.
    const auto empty = std::count(real.dem->cells.begin(), real.dem->cells.end(), *real.dem->nodata);
    EXPECT_LT(empty, static_cast<long>(real.dem->cells.size() / 2));

    // The count band of the DEM's one writer: the same cells without a
    // ground point near them, on the DEM's grid; the ground points are those
    // the spacing counted.
    EXPECT_EQ(real.dem_points, 26107);
    EXPECT_EQ(standin.dem_points, real.dem_points);
    ASSERT_TRUE(real.filled_cells && standin.filled_cells);
    EXPECT_FALSE(real.filled_cells->nodata) << "0 (measured) is a value";
    ASSERT_EQ(real.filled_cells->width, real.dem->width);
    ASSERT_EQ(real.filled_cells->height, real.dem->height);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(real.filled_cells->transform[i], real.dem->transform[i]) << "term " << i;
    EXPECT_EQ(standin.filled_cells->cells, real.filled_cells->cells);
    const auto without_point = std::count(real.filled_cells->cells.begin(), real.filled_cells->cells.end(), 1.0);
    // Far more cells lack a point than the DEM leaves empty: at the fixture's
    // spacing of about 1.9 m most 1 m cells have none within the radius
    // (PDAL's window gave them a height), yet the mask is not all ones.
    EXPECT_GT(without_point, empty);
    EXPECT_GT(without_point, static_cast<long>(real.dem->cells.size() / 2));
    EXPECT_LT(without_point, static_cast<long>(real.dem->cells.size()));
}

// On a uniform synthetic store (one point per 0.5 x 0.5 map-unit cell, at a
// random place in it) the spacing is the true one within 5 %, and the same
// points in another order give exactly the same spacing.
TEST_F(PdalAgreement, SpacingIsTrueAndTheSameInAnyOrder) {
    const DenseStore store = write_dense_store(platform.tmp() / "dense", LAT, LON, 150.0, 0.5);
    const fs::path dir = platform.tmp() / "clouds";
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.json", in_order = dir / "a_ground.laz", shuffled = dir / "b_ground.laz";
    write_file(clip, to_json_text(pipeline_document({ept_reader_stage((store.root / "usgs-lidar-public" /
                                                                        store.collection / "ept.json")
                                                                           .string(),
                                                                       "([-1e9,1e9],[-1e9,1e9])"),
                                                     laz_writer_stage(in_order)}),
                                  JsonEscape::AsciiEscapes));
    const CapturedRun made = run_tool_captured({real_pdal.string(), "pipeline", clip.string()}, get_bundled_lib_env());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const CapturedRun mixed = run_tool_captured(
        {real_pdal.string(), "translate", in_order.string(), shuffled.string(), "-f", "filters.randomize"},
        get_bundled_lib_env());
    ASSERT_EQ(mixed.exit_code, 0) << mixed.err;

    use_pdal(real_pdal, server.base_url());
    const ResolutionChoice a = auto_resolution_for_file(in_order);
    const ResolutionChoice b = auto_resolution_for_file(shuffled);
    EXPECT_EQ(a.ground_points, store.points);
    EXPECT_NEAR(a.point_spacing, store.spacing, 0.05 * store.spacing);
    EXPECT_EQ(b.point_spacing, a.point_spacing) << "another order of the same points";
    EXPECT_EQ(a.dem_resolution, 0.5);
}

// The DEM of a second flight is made on the first one's grid: both tools
// put the cells where the grid says (an origin between the points' own
// cells, a grid smaller than the points so that points lie outside it on
// every side) and grid and count the same.
TEST_F(PdalAgreement, DemOnAGivenGridAgrees) {
    use_pdal(real_pdal, server.base_url());
    const BBox bbox = ProcessingOrchestrator()._compute_bbox(LAT, LON, 0.25);
    const DemGrid own = dem_grid_of(run_tin_dem(clip_aws_aoi_to_ground_laz(bbox, LAT, LON, 0.25, 2).laz_path).dem_path);
    DemGrid grid = own;
    grid.frame.origin_x += 10.37 * own.resolution;
    grid.frame.origin_y += 10.37 * own.resolution;
    grid.frame.width -= 25;
    grid.frame.height -= 25;
    ASSERT_GT(grid.frame.width, 50);
    ASSERT_GT(grid.frame.height, 50);

    struct Made {
        std::optional<Raster> dem, filled_cells;
    };
    const auto made_by = [&](const fs::path& pdal) {
        SCOPED_TRACE(pdal.string());
        fs::remove_all(get_output_dir());
        use_pdal(pdal, server.base_url());
        // Each tool reads the points it clipped (the stand-in reads no LAZ).
        const DemResult dem = run_tin_dem_on_grid(clip_aws_aoi_to_ground_laz(bbox, LAT, LON, 0.25, 2).laz_path, grid, {});
        EXPECT_EQ(dem.dem_resolution, own.resolution);
        return Made{read_raster(dem.dem_path), read_raster(filled_cells_file(dem.dem_path))};
    };
    const Made real = made_by(real_pdal);
    const Made standin = made_by(standin_pdal);

    ASSERT_TRUE(real.dem && standin.dem);
    EXPECT_EQ(real.dem->width, grid.frame.width);
    EXPECT_EQ(real.dem->height, grid.frame.height);
    const std::array<double, 6> expected{grid.frame.origin_x, grid.resolution, 0,
                                         grid.frame.origin_y + grid.frame.height * grid.resolution, 0,
                                         -grid.resolution};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(real.dem->transform[i], expected[i], 1e-6) << "term " << i;
    expect_same_cells(*real.dem, *standin.dem);
    ASSERT_TRUE(real.filled_cells && standin.filled_cells);
    EXPECT_EQ(standin.filled_cells->cells, real.filled_cells->cells);
    EXPECT_GT(std::count(real.filled_cells->cells.begin(), real.filled_cells->cells.end(), 0.0), 1000)
        << "cells with a ground point near them";
}

TEST_F(PdalAgreement, FailingPipelinesSayTheSame) {
    // A store whose collection has an ept.json naming a coordinate system no
    // one knows.
    const fs::path odd_store = platform.tmp() / "odd_store";
    const fs::path collection = odd_store / "usgs-lidar-public" / "OR_AutzenOdd";
    fs::create_directories(collection);
    fs::copy(fixtures_dir() / "store/usgs-lidar-public/OR_AutzenStadium_2010", collection,
             fs::copy_options::recursive);
    ordered_json ept = ordered_json::parse(read_file(collection / "ept.json"));
    ept["srs"] = {{"authority", "EPSG"}, {"horizontal", "999999"}};
    // The copy of a read-only fixture is read-only, which Windows will not remove.
    fs::permissions(collection / "ept.json", fs::perms::owner_write, fs::perm_options::add);
    fs::remove(collection / "ept.json");
    write_file(collection / "ept.json", ept.dump(2));
    TestHttpServer odd_server{odd_store};

    struct Case {
        const char* name;
        std::string base_url;
        std::string ept_url;
    };
    const std::vector<Case> cases = {
        {"HTTP 404", server.base_url(), server.base_url() + "/usgs-lidar-public/OR_AutzenMissing_2019/ept.json"},
        {"unknown EPSG", odd_server.base_url(), odd_server.base_url() + "/usgs-lidar-public/OR_AutzenOdd/ept.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string real = clip_failure(real_pdal, c.base_url, c.ept_url);
        const std::string standin = clip_failure(standin_pdal, c.base_url, c.ept_url);
        EXPECT_FALSE(real.empty());
        EXPECT_EQ(standin, real);
    }
}

// A store that refuses the connection. The real pdal retries it with
// growing pauses and gives up only after about four minutes; the
// application no longer waits for that (it asks the store itself first), so
// the stand-in is held to the real tool's words as they were recorded
// (fixtures/pdal-2.8.4), and the real tool to its recording once, in its own
// slow test of the main lane (tests/CMakeLists.txt).
const char* const REFUSED_STORE = "http://127.0.0.1:9";
const char* const REFUSED_EPT = "http://127.0.0.1:9/usgs-lidar-public/OR_AutzenStadium_2010/ept.json";

std::string recorded_refusal() {
    return std::regex_replace(read_file(fixtures_dir() / "pdal-2.8.4" / "pipeline-refused.stderr"),
                              std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:PORT");
}

TEST_F(PdalAgreement, RefusedConnectionSaysTheSame) {
    const std::string recorded = recorded_refusal();
    EXPECT_EQ(recorded,
              "PDAL: readers.ept: Could not read from 127.0.0.1:PORT/usgs-lidar-public/OR_AutzenStadium_2010/ept.json\n\n");
    EXPECT_EQ(clip_failure(standin_pdal, REFUSED_STORE, REFUSED_EPT), recorded);
}

// Run by its own CTest entry, labelled slow (about 255 s).
TEST_F(PdalAgreement, DISABLED_RealPdalRefusedConnectionSaysWhatWasRecorded) {
    EXPECT_EQ(clip_failure(real_pdal, REFUSED_STORE, REFUSED_EPT), recorded_refusal());
}

}  // namespace
}  // namespace ombrivo
