// The whole run for real: the fixture store on a loopback server, Debian's
// gdaldem, and pdal twice: the stand-in, and the real PDAL from the project's
// tool folder, found there by the application's own lookup with no settings.
// At the Autzen centre the newest collection is too sparse, the next one has
// no data in the store and the oldest one is dense enough over a quarter
// square mile only. Both tools must tell the same story.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_server.h"
#include "small_disk.h"
#include "lidar_core/aws_operations.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/json_text.h"

namespace ombrivo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace ombrivo::testing;

// A mount namespace of this program's own, before any thread starts: the
// full-disk clip mounts a small disk over its output folder.
const bool OWN_MOUNTS = own_mount_namespace();

// Output names carry these coordinates rounded to four decimals, 44.0507 and -123.0712, so
// changing them also changes the file names expected below.
constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;

// Searching backwards from position 0 can match only at the start of a line, so a prefix occurring
// later in the text doesn't count. The log's order is kept.
std::vector<std::string> lines_starting(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : log) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

// The extremes cover data cells only and stay 0 when there are none.
struct BandStats {
    int width = 0, height = 0;
    double min = 0, max = 0;
    long long nodata_cells = 0;
};

// Returns nothing when the file can't be opened or read. The dataset is closed before the read
// result is checked, so the failing path doesn't leak it.
std::optional<BandStats> read_band(const fs::path& tif) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(tif.string().c_str(), GA_ReadOnly);
    if (!ds) return std::nullopt;
    BandStats s;
    s.width = GDALGetRasterXSize(ds);
    s.height = GDALGetRasterYSize(ds);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    int has_nodata = 0;
    const double nodata = GDALGetRasterNoDataValue(band, &has_nodata);
    // The cast comes before the multiplication, so a large raster's cell count isn't computed in
    // int.
    std::vector<double> px(static_cast<size_t>(s.width) * s.height);
    // GDAL converts to double whatever the band's own type, so one reader serves both the DEM and
    // the hillshade.
    const CPLErr err = GDALRasterIO(band, GF_Read, 0, 0, s.width, s.height, px.data(), s.width, s.height,
                                    GDT_Float64, 0, 0);
    GDALClose(ds);
    if (err != CE_None) return std::nullopt;
    // The first data cell seeds both extremes; starting from 0 would give a wrong minimum for
    // terrain wholly above zero.
    bool first = true;
    for (double v : px) {
        if (has_nodata && v == nodata) {
            ++s.nodata_cells;
            continue;
        }
        if (first || v < s.min) s.min = v;
        if (first || v > s.max) s.max = v;
        first = false;
    }
    return s;
}

enum class Pdal { StandIn, Real };

// A file that doesn't open gives six zeros, and two such results would compare equal. Check first
// that both files open, as the read_band assertions do before the comparison below.
std::array<double, 6> geotransform(const fs::path& tif) {
    std::array<double, 6> gt{};
    GDALAllRegister();
    if (GDALDatasetH ds = GDALOpen(tif.string().c_str(), GA_ReadOnly)) {
        GDALGetGeoTransform(ds, gt.data());
        GDALClose(ds);
    }
    return gt;
}

class EndToEnd : public ::testing::TestWithParam<Pdal> {
protected:
    IsolatedPlatform platform;
    TestHttpServer server{fixtures_dir() / "store"};
    std::vector<std::string> log;
    std::vector<int> steps;

    void SetUp() override {
        testing::unset_env("PDAL_BIN");
        testing::unset_env("GDALDEM_BIN");
        if (GetParam() == Pdal::Real) {
            const auto tools = real_tool_dir();
            if (!tools) {
                if (real_pdal_required()) FAIL() << "the real pdal is missing from the tool folder";
                GTEST_SKIP() << "no real pdal in bundle_bins (run scripts/real_pdal.sh)";
            }
            install_tool_folder(*tools);
        }
        configure(server);
    }

    // Settings that read the index and the collections from `store`.
    void configure(const TestHttpServer& store) {
        ordered_json settings{{"aws_index_url", store.base_url() + "/index.geojson"},
                              {"aws_base_url", store.base_url()}};
        if (GetParam() == Pdal::StandIn) {
            ASSERT_TRUE(fs::exists(standin_pdal())) << "the stand-in pdal is not built";
            settings["paths"] = {{"pdal", path_text(standin_pdal())}, {"gdaldem", path_text(system_gdaldem())}};
        }
        write_config(settings);
    }

    // Only the step number is kept from each progress call, the cancel callback always declines,
    // and each log line is stored in order.
    ordered_json run(ProcessingOrchestrator& orch, double sqmi) {
        return orch.run_workflow(
            LAT, LON, sqmi, true, [this](int step, int, const std::string&) { steps.push_back(step); },
            [] { return false; }, 0, [this](const std::string& line) { log.push_back(line); })
            .to_json();
    }
};

TEST_P(EndToEnd, QuarterSquareMileFallsBackToTheOldestCollection) {
    ProcessingOrchestrator orch;
    ordered_json result;
    ASSERT_NO_THROW(result = run(orch, 0.25)) << ::testing::PrintToString(log);

    // Rank 0 too sparse, rank 1 failing in the clip, rank 2 accepted.
    EXPECT_EQ(lines_starting(log, "Selected dataset: "),
              (std::vector<std::string>{"Selected dataset: OR_AutzenThin_2023", "Selected dataset: OR_AutzenMissing_2019",
                                        "Selected dataset: OR_AutzenStadium_2010"}));
    EXPECT_EQ(lines_starting(log, "Point density insufficient").size(), 1u);
    const auto errors = lines_starting(log, "Error with dataset ");
    ASSERT_EQ(errors.size(), 1u);
    // The store lacks rank 1: found out before pdal is asked.
    const std::string missing = "the server answered 404 for " + server.base_url() +
                                "/usgs-lidar-public/OR_AutzenMissing_2019/ept.json";
    EXPECT_EQ(errors[0], "Error with dataset 1: " + missing);
    // What an error box's details would name: each collection passed over, and why.
    const auto& passed = orch.last_run_passed_over();
    ASSERT_EQ(passed.size(), 2u);
    EXPECT_EQ(std::make_pair(passed[0].rank, passed[0].collection), std::make_pair(0, std::string("OR_AutzenThin_2023")));
    // (GoogleTest's regular expressions on Windows have no brackets.)
    EXPECT_THAT(passed[0].reason, ::testing::StartsWith("Point density insufficient ("));
    EXPECT_THAT(passed[0].reason, ::testing::EndsWith(" points per sq mi; at least 100,000 needed)"));
    ASSERT_TRUE(passed[0].points_per_sq_mi.has_value());
    EXPECT_LT(*passed[0].points_per_sq_mi, 100000.0);
    EXPECT_EQ(std::make_pair(passed[1].rank, passed[1].collection),
              std::make_pair(1, std::string("OR_AutzenMissing_2019")));
    EXPECT_EQ(passed[1].reason, missing);
    EXPECT_THAT(log, Contains("Successfully obtained LiDAR data: 44.0507_-123.0712_0.25sqmi_ground.laz"));
    EXPECT_THAT(log, Contains("Point density: 104,428 points/sq mi (26,107 total points)"));

    const fs::path out = get_output_dir();
    EXPECT_EQ(result["laz"], (out / "laz" / "44.0507_-123.0712_0.25sqmi_ground.laz").string());
    EXPECT_EQ(result["dem"], (out / "dem" / "44.0507_-123.0712_0.25sqmi.tif").string());
    EXPECT_EQ(result["hillshade"], (out / "hillshades" / "44.0507_-123.0712_0.25sqmi_classic.tif").string());
    const ordered_json& md = result["metadata"];
    EXPECT_TRUE(md["dataset_id"].is_number_integer());
    EXPECT_EQ(md["dataset_id"], 0);
    EXPECT_EQ(md["epsg"], 3857);
    EXPECT_EQ(md["center_lat"], LAT);
    EXPECT_EQ(md["size_sqmi"], 0.25);
    EXPECT_GT(md["point_spacing"].get<double>(), 0.0);
    EXPECT_THAT((std::vector<double>{0.25, 0.5, 1.0}), Contains(md["dem_resolution"].get<double>()));
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 2, 2, 3, 4, 4}));

    // The DEM went through the fill and the hillshade is a real picture.
    EXPECT_THAT(log, Contains(StartsWith("Filling DEM nodata (max_search_dist=16, smoothing=4)")));
    const auto dem = read_band(result["dem"].get<std::string>());
    ASSERT_TRUE(dem.has_value());
    EXPECT_GT(dem->width, 10);
    EXPECT_LT(dem->nodata_cells, static_cast<long long>(dem->width) * dem->height / 20);
    EXPECT_GT(dem->max, dem->min);
    const auto shade = read_band(result["hillshade"].get<std::string>());
    ASSERT_TRUE(shade.has_value());
    EXPECT_EQ(shade->width, dem->width);
    EXPECT_GT(shade->max, shade->min);
    EXPECT_EQ(shade->height, dem->height);
    EXPECT_EQ(geotransform(result["hillshade"].get<std::string>()), geotransform(result["dem"].get<std::string>()));
    EXPECT_EQ(orch.log_messages, log);
}

TEST_P(EndToEnd, HalfSquareMileRunsOutOfCollectionsAfterTheThird) {
    ProcessingOrchestrator orch;
    try {
        run(orch, 0.5);
        FAIL() << "expected a failure";
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(e.message(), std::string(ALL_INSUFFICIENT_TEXT) + "\n\n" + ALL_INSUFFICIENT_HINT);
    }
    // The listing holds three: no fourth attempt asks for a rank it lacks.
    EXPECT_EQ(lines_starting(log, "\nAttempt ").size(), 3u);
    EXPECT_THAT(log, Contains("\nAttempt 3: Trying dataset rank 2..."));
    EXPECT_EQ(lines_starting(log, "Point density insufficient").size(), 2u);
    EXPECT_EQ(log.back(), std::string("ERROR: ") + ALL_INSUFFICIENT_TEXT + "\n\n" + ALL_INSUFFICIENT_HINT);
    EXPECT_FALSE(fs::exists(get_output_dir() / "dem" / "44.0507_-123.0712_0.5sqmi.tif"));
}

// The store goes away with the coverage index already cached: before the
// run (nothing listens any more, or it accepts and never answers) or while
// pdal reads its tiles. pdal alone retries for minutes; the run ends within
// seconds, once, with a message that names the store's host and port.
TEST_P(EndToEnd, StoreGoingAwayEndsTheRunWithinSecondsNamingItsHost) {
    enum class Away { BeforeTheRun, SilentBeforeTheRun, DuringTheClip, DataStalls };
    const struct {
        const char* what;
        Away away;
        const char* reason;
    } cases[] = {
        {"gone before the run", Away::BeforeTheRun, "Couldn't connect to server"},
        {"accepts and never answers", Away::SilentBeforeTheRun,
         "the server accepted the connection but did not answer"},
        {"dies while pdal reads its tiles", Away::DuringTheClip, "Couldn't connect to server"},
        // ept.json keeps answering; the hierarchy and the tiles never do.
        {"stalls every data request", Away::DataStalls, "the server accepted the connection but did not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_unique<TestHttpServer>(fixtures_dir() / "store");
        configure(*store);
        ProcessingOrchestrator orch;
        // The index is cached while the store is there.
        ASSERT_EQ(orch.get_available_datasets(LAT, LON, 0.25).size(), 3u);
        const std::string host = "127.0.0.1:" + std::to_string(store->port());
        if (c.away == Away::BeforeTheRun) store.reset();
        if (c.away == Away::SilentBeforeTheRun) store->set_fault(HttpFault::Slow, 600);
        if (c.away == Away::DuringTheClip) store->go_away_at("/ept-hierarchy/");
        if (c.away == Away::DataStalls) store->set_fault(HttpFault::StallData);

        log.clear();
        const auto start = std::chrono::steady_clock::now();
        std::string message;
        try {
            run(orch, 0.25);
            ADD_FAILURE() << "expected a failure";
        } catch (const RuntimeFailure& e) {
            message = e.message();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_THAT(message, StartsWith("connection to " + host + " failed: " + c.reason));
        // pdal alone waits 300 s for a request that is never answered; the
        // watch ends it after 10 s without data, within 30 s under any load.
        EXPECT_LT(took, std::chrono::seconds(c.away == Away::DataStalls ? 30 : 15)) << message;
        std::cout << c.what << ": failure after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000.0 << " s\n";
        // Every collection is in the same store: no older one is tried.
        EXPECT_EQ(lines_starting(log, "\nAttempt ").size(), 1u);
        EXPECT_EQ(log.back(), "ERROR: " + message);
        if (c.away == Away::DuringTheClip || c.away == Away::DataStalls) {
            if (c.away == Away::DuringTheClip) EXPECT_TRUE(store->gone());
            EXPECT_THAT(log, Contains("Running PDAL pipeline..."));
            EXPECT_THAT(message, HasSubstr("(ept-hierarchy/0-0-0-0.json of the collection); the store has not "
                                           "answered for 1"));
            EXPECT_THAT(message, ::testing::EndsWith(" s while pdal was reading from it"));
        } else {
            EXPECT_THAT(log, Not(Contains("Running PDAL pipeline...")));
        }
    }
}

// A disk that fills up while pdal writes the clip (24 KB over the output
// folder; the oldest collection's clip is larger): the real pdal exits 0 with
// the file cut short. The clip is not accepted: the run ends as a full disk
// naming the folder, the part file is gone, and no DEM is made from it.
TEST_P(EndToEnd, ClipCutShortByAFullDiskIsNotAccepted) {
    (void)OWN_MOUNTS;
    ProcessingOrchestrator orch;
    ASSERT_EQ(orch.get_available_datasets(LAT, LON, 0.25).size(), 3u);  // the index cached beside, not on it
    std::string why;
    const auto disk = MountedDisk::mount(get_output_dir(), "size=24k", why);
    if (!disk) GTEST_SKIP() << why;
    const fs::path laz = get_output_dir() / "laz" / "44.0507_-123.0712_0.25sqmi_ground.laz";
    try {
        orch.run_workflow(LAT, LON, 0.25, false, {}, [] { return false; }, 2,
                          [this](const std::string& line) { log.push_back(line); });
        ADD_FAILURE() << "the cut clip was accepted: " << ::testing::PrintToString(log);
    } catch (const RuntimeFailure& e) {
        EXPECT_EQ(failure_kind_name(e.kind()), std::string("disk_full")) << e.message();
        EXPECT_EQ(e.concern().path, get_output_dir() / "laz") << e.message();
        EXPECT_NE(dynamic_cast<const CollectionIndependentFailure*>(&e), nullptr);
    }
    EXPECT_FALSE(fs::exists(laz));
    EXPECT_THAT(log, Not(Contains(StartsWith("Successfully obtained LiDAR data"))));
    EXPECT_THAT(log, Not(Contains("\n=== DEM Generation ===")));
}

// A store that sends slowly but steadily (20 KB/s) is never taken for one
// that has stopped: with the watch's silence limit cut to 3 s, the clip of
// the newest collection (a 180 KB tile) takes three times that and succeeds.
TEST_P(EndToEnd, SlowStoreThatStillSendsIsNeverEnded) {
    ProcessingOrchestrator orch;
    ASSERT_EQ(orch.get_available_datasets(LAT, LON, 0.25).size(), 3u);  // the index cached
    const CatalogueTimeouts usual = _catalogue_timeouts();
    CatalogueTimeouts watch = usual;
    watch.watch_period = std::chrono::milliseconds(500);
    watch.watch_request_seconds = 2.0;
    watch.watch_silence_limit = std::chrono::milliseconds(3000);
    _set_catalogue_timeouts(watch);
    server.set_trickle(2048, 0.1);
    server.set_fault(HttpFault::Trickle);

    const BBox bbox = orch._compute_bbox(LAT, LON, 0.25);
    const auto start = std::chrono::steady_clock::now();
    std::optional<ClipResult> clip;
    std::string failure;
    try {
        clip = clip_aws_aoi_to_ground_laz(bbox, LAT, LON, 0.25, 0, [this](const std::string& l) { log.push_back(l); });
    } catch (const std::exception& e) {
        failure = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    _set_catalogue_timeouts(usual);
    EXPECT_EQ(failure, "");
    ASSERT_TRUE(clip.has_value());
    EXPECT_GT(fs::file_size(clip->laz_path), 2000u);
    EXPECT_GT(took, 2 * watch.watch_silence_limit) << "the store did not send slowly";
}

INSTANTIATE_TEST_SUITE_P(Tools, EndToEnd, ::testing::Values(Pdal::StandIn, Pdal::Real),
                         [](const ::testing::TestParamInfo<Pdal>& info) {
                             // The returned text becomes part of the test name, so it must be
                             // unique and free of spaces and punctuation.
                             return info.param == Pdal::StandIn ? "StandInPdal" : "RealPdal";
                         });

}  // namespace
}  // namespace ombrivo
