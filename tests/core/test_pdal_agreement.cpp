// The stand-in pdal kept honest: the application's own clip, density query,
// resolution query and DEM run once through the real PDAL and once through the
// stand-in, on the fixture store over loopback, must give the same facts; and
// where a pipeline fails, both must fail in words that the error table reads
// the same way. The real pdal comes from the project's tool folder.
#include <array>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gdal.h>
#include <gtest/gtest.h>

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

struct Raster {
    int width = 0, height = 0;
    std::array<double, 6> transform{};
};

std::optional<Raster> read_raster(const fs::path& tif) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.string().c_str(), GA_ReadOnly);
    if (!ds) return std::nullopt;
    Raster r;
    r.width = GDALGetRasterXSize(ds);
    r.height = GDALGetRasterYSize(ds);
    GDALGetGeoTransform(ds, r.transform.data());
    GDALClose(ds);
    return r;
}

// What one pdal made of the Autzen fixture at a quarter square mile.
struct Facts {
    long long info_count = -1;
    std::optional<double> spacing;
    std::optional<Raster> dem;
};

class PdalAgreement : public ::testing::Test {
protected:
    IsolatedPlatform platform;
    TestHttpServer server{fixtures_dir() / "store"};
    fs::path real_pdal, standin_pdal = tools_bin_dir() / "pdal";

    void SetUp() override {
        ::unsetenv("PDAL_BIN");
        const auto tools = real_tool_dir();
        if (!tools) {
            if (real_pdal_required()) FAIL() << "the real pdal is missing from the tool folder";
            GTEST_SKIP() << "no real pdal in bundle_bins (run scripts/real_pdal.sh)";
        }
        real_pdal = *tools / "pdal";
        ASSERT_TRUE(fs::exists(standin_pdal)) << "the stand-in pdal is not built";
    }

    // Settings that make the application run `pdal` against the loopback store
    // at `base_url`.
    void use_pdal(const fs::path& pdal, const std::string& base_url) {
        write_config(ordered_json{{"paths", {{"pdal", pdal.string()}, {"gdaldem", "/usr/bin/gdaldem"}}},
                                  {"aws_index_url", server.base_url() + "/index.geojson"},
                                  {"aws_base_url", base_url}});
    }

    Facts facts_of(const fs::path& pdal) {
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
        f.spacing = auto_resolution_for_file(clip.laz_path).point_spacing;
        const DemResult dem = run_tin_dem(clip.laz_path);
        f.dem = read_raster(dem.dem_path);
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
    ASSERT_TRUE(real.spacing && standin.spacing);
    EXPECT_NEAR(*standin.spacing, *real.spacing, 0.1 * *real.spacing);
    ASSERT_TRUE(real.dem && standin.dem);
    EXPECT_EQ(standin.dem->width, real.dem->width);
    EXPECT_EQ(standin.dem->height, real.dem->height);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(standin.dem->transform[i], real.dem->transform[i], 1e-6) << "term " << i;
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

// On its own: PDAL retries a refused connection with growing pauses and gives
// up only after about four minutes, so this case runs beside the others.
TEST_F(PdalAgreement, RefusedConnectionSaysTheSame) {
    const std::string refused = "http://127.0.0.1:9";
    const std::string ept = refused + "/usgs-lidar-public/OR_AutzenStadium_2010/ept.json";
    const std::string real = clip_failure(real_pdal, refused, ept);
    const std::string standin = clip_failure(standin_pdal, refused, ept);
    EXPECT_EQ(real, "PDAL: readers.ept: Could not read from 127.0.0.1:PORT/usgs-lidar-public/OR_AutzenStadium_2010/ept.json\n\n");
    EXPECT_EQ(standin, real);
}

}  // namespace
}  // namespace ombrivo
