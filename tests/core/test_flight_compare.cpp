// Two flights of the stadium: the fixture store's 2010 collection and a
// second flight of the same points with a mound of 1 m and a ditch of 0.5 m
// (changed_collection.h), served on loopback and run through the real
// chain with the stand-in pdal and with the real PDAL. The change must show
// the mound and the ditch where they are and nothing elsewhere, on one grid,
// and a second collection that fails must leave the first run as it was.
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "changed_collection.h"
#include "geotiff.h"
#include "flight_compare.h"
#include "http_server.h"
#include "lidar_core/kmz_export.h"
#include "processing.h"
#include "test_support.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/files.h"

namespace ombrivo {
namespace {

using ::testing::HasSubstr;
using namespace ombrivo::testing;

// The first run, the dataset listing and the comparison all use this point. The file name check
// further down also rests on it: at four decimals it reads 44.0507_-123.0712.
constexpr double LAT = 44.050727;
constexpr double LON = -123.071215;
// Serves two purposes: SetUp looks this id up in the listing to get the first run's rank, and the
// comparison must refuse it as its own second flight.
constexpr const char* FIRST = "OR_AutzenStadium_2010";

// A raster held wholly in memory. A cell is bands[band][row * width + col], with the band counted
// from 0 here although GDAL counts from 1.
struct Band {
    int width = 0, height = 0, count = 0;
    std::array<double, 6> transform{};
    std::optional<double> nodata;
    std::vector<std::vector<double>> bands;  // each row by row from the top
    // The half steps to the middle of the cell: with an origin of 100 and 2-unit cells, column 3
    // has its centre at 107. The rotation terms transform[2] and transform[5 - 1] are left out, so
    // this holds for north-up grids. transform[5] is negative there, which makes y fall as the row
    // grows.
    double centre_x(int col) const { return transform[0] + (col + 0.5) * transform[1]; }
    double centre_y(int row) const { return transform[3] + (row + 0.5) * transform[5]; }
};

// Gives nothing when GDAL cannot open the raster. A band that cannot be read stays in the list as
// an empty vector, so the bands after it keep their places.
std::optional<Band> read_bands(const fs::path& tif) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path_text(tif).c_str(), GA_ReadOnly);
    if (!ds) return std::nullopt;
    Band b;
    b.width = GDALGetRasterXSize(ds);
    b.height = GDALGetRasterYSize(ds);
    b.count = GDALGetRasterCount(ds);
    GDALGetGeoTransform(ds, b.transform.data());
    // GDAL returns a number even for a band without a no-data value, so this flag decides whether
    // nodata is set. Band 1 speaks for the whole raster.
    int has = 0;
    const double nodata = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has);
    if (has) b.nodata = nodata;
    for (int i = 1; i <= b.count; ++i) {
        // The cast comes before the product so that width times height is computed in size_t and
        // cannot overflow an int.
        std::vector<double> cells(static_cast<size_t>(b.width) * b.height);
        // GDAL converts whatever type the file stores to double here, so one reader serves the
        // DEMs, the change file and the 8-bit PNG. The two zeros at the end mean tightly packed
        // cells, row after row.
        if (GDALRasterIO(GDALGetRasterBand(ds, i), GF_Read, 0, 0, b.width, b.height, cells.data(), b.width, b.height,
                         GDT_Float64, 0, 0) != CE_None)
            cells.clear();
        b.bands.push_back(std::move(cells));
    }
    GDALClose(ds);
    return b;
}

enum class Pdal { StandIn, Real };

// Each test starts with a complete first run made in SetUp, once per kind of pdal. Members are
// destroyed in reverse order, so the server goes before the platform whose tmp() folder holds the
// store.
class FlightCompare : public ::testing::TestWithParam<Pdal> {
protected:
    IsolatedPlatform platform;
    // Goes into the making of the store and is read again by the test, so the expected positions,
    // sizes and heights are those the second flight was built with.
    KnownChange change;
    // Optional because the server needs a finished store, which exists only once SetUp has made
    // it.
    std::optional<TestHttpServer> server;
    ordered_json first;
    std::map<fs::path, std::string> first_files;  // each file of the first run and its bytes
    std::vector<std::string> log;

    // The order matters: tools are chosen first, then the server starts, then the settings with
    // its address are written, and only then is the orchestrator made. A failed assertion or a
    // skip in here keeps the test body from running.
    void SetUp() override {
        // A path set in the environment of whoever starts the tests must not decide which tool
        // runs.
        testing::unset_env("PDAL_BIN");
        testing::unset_env("GDALDEM_BIN");
        ordered_json settings;
        if (GetParam() == Pdal::Real) {
            const auto tools = real_tool_dir();
            if (!tools) {
                if (real_pdal_required()) FAIL() << "the real pdal is missing from the tool folder";
                GTEST_SKIP() << "no real pdal in bundle_bins (run scripts/real_pdal.sh)";
            }
            install_tool_folder(*tools);
        } else {
            ASSERT_TRUE(fs::exists(standin_pdal())) << "the stand-in pdal is not built";
            settings["paths"] = {{"pdal", path_text(standin_pdal())}, {"gdaldem", path_text(system_gdaldem())}};
        }
        server.emplace(make_store_with_changed_collection(platform.tmp() / "store", change));
        // The base URL is known once the server is up, so these two settings cannot be filled in
        // earlier.
        settings["aws_index_url"] = server->base_url() + "/index.geojson";
        settings["aws_base_url"] = server->base_url();
        write_config(settings);

        // The first run: the 2010 collection alone, as a user picks it.
        ProcessingOrchestrator orch;
        const DatasetListing listing = orch.get_available_datasets(LAT, LON, 0.25);
        // run_workflow takes a position in the listing, not an id, so the id is searched for. The
        // rank stays -1 if it is absent, and the assertion stops before the run.
        int rank = -1;
        for (size_t i = 0; i < listing.size(); ++i)
            if (listing[i].id == FIRST) rank = static_cast<int>(i);
        ASSERT_GE(rank, 0);
        first = orch.run_workflow(LAT, LON, 0.25, false, {}, {}, rank).to_json();
        for (const char* key : {"laz", "dem", "hillshade"}) {
            const fs::path file = path_from_text(first[key].get<std::string>());
            first_files[file] = read_file(file);
        }
        // The mask of filled cells lies beside the DEM under a derived name and is not among the
        // three keys above, so it is added by hand to be guarded like the others.
        const fs::path mask = filled_cells_file(path_from_text(first["dem"].get<std::string>()));
        first_files[mask] = read_file(mask);
    }

    // The function holds a pointer to the fixture, so it may be used during the test but not after
    // it. The lines collected are printed if the comparison throws.
    LogFunc log_func() {
        return [this](const std::string& line) { log.push_back(line); };
    }

    // A missing file ends this helper but not the calling test. The bytes are compared inside
    // EXPECT_TRUE so that a difference reports the path and does not print two whole files.
    void expect_first_run_untouched() {
        for (const auto& [file, bytes] : first_files) {
            ASSERT_TRUE(fs::exists(file)) << path_text(file);
            EXPECT_TRUE(read_file(file) == bytes) << path_text(file) << " changed";
        }
    }
};

// Follows one comparison from the choice offered to the user, through its files and the difference
// of each cell, to the colours of the exported layer.
TEST_P(FlightCompare, HeightChangeShowsTheMoundAndTheDitchOnTheFirstGrid) {
    const DatasetListing choices = comparison_choices(ProcessingOrchestrator().get_available_datasets(LAT, LON, 0.25), FIRST);
    std::vector<std::string> names;
    for (const DatasetEntry& e : choices) names.push_back(e.id);
    EXPECT_THAT(names, ::testing::Contains(std::string(CHANGED_COLLECTION)));
    EXPECT_THAT(names, ::testing::Not(::testing::Contains(std::string(FIRST))));

    // Declared outside the assertion because the macro wraps its statement in a block of its own,
    // and the result is needed below.
    FlightComparison c;
    ASSERT_NO_THROW(c = compare_flights(first, CHANGED_COLLECTION, log_func())) << ::testing::PrintToString(log);
    expect_first_run_untouched();
    EXPECT_EQ(c.second_collection, CHANGED_COLLECTION);
    EXPECT_EQ(c.second_year, 2024);
    // The comparison also has its own DEM of the first flight, first_dem. None of the five paths
    // may be one that the first run wrote.
    for (const fs::path& file : {c.first_dem, c.laz, c.dem, c.hillshade, c.height_change}) {
        EXPECT_TRUE(fs::exists(file)) << path_text(file);
        EXPECT_EQ(first_files.count(file), 0u) << path_text(file) << " is a file of the first run";
    }
    EXPECT_EQ(c.height_change.filename(), "44.0507_-123.0712_0.25sqmi_height_change.tif");

    // The same cells: size and geotransform alike.
    const auto dem1 = read_bands(path_from_text(first["dem"].get<std::string>()));
    const auto dem2 = read_bands(c.dem);
    const auto again = read_bands(c.first_dem);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->transform, dem1->transform);
    const auto diff = read_bands(c.height_change);
    ASSERT_TRUE(dem1 && dem2 && diff);
    EXPECT_EQ(std::make_pair(dem2->width, dem2->height), std::make_pair(dem1->width, dem1->height));
    // Compared exactly, not within a tolerance: cells are subtracted one by one, so a shifted
    // origin would show up as a false change on sloping ground.
    EXPECT_EQ(dem2->transform, dem1->transform);
    EXPECT_EQ(diff->transform, dem1->transform);
    ASSERT_TRUE(diff->nodata);

    // Cells measured in both flights, by where their centres lie: well inside
    // the mound, well inside the ditch, or well away from both (3 m, more
    // than the gridding's reach of a cell and a half).
    const double margin = 3.0;
    // The counts prove that each kind of cell was really met. Without them the loop would pass on
    // a raster holding nothing but no data.
    int in_mound = 0, in_ditch = 0, away = 0;
    for (int row = 0; row < diff->height; ++row) {
        for (int col = 0; col < diff->width; ++col) {
            const double v = diff->bands[0][static_cast<size_t>(row) * diff->width + col];
            if (v == *diff->nodata) continue;
            const double x = diff->centre_x(col), y = diff->centre_y(row);
            const double from_mound = std::hypot(x - change.mound_x, y - change.mound_y);
            const double dx = std::abs(x - change.ditch_x), dy = std::abs(y - change.ditch_y);
            const std::string at = "cell " + std::to_string(col) + "," + std::to_string(row) + " at " +
                                   std::to_string(x) + ", " + std::to_string(y);
            // Cells within 3 m of an edge, on either side, match none of the three branches and go
            // unchecked, as gridding mixes changed and unchanged points there.
            if (from_mound < change.mound_radius - margin) {
                ++in_mound;
                EXPECT_NEAR(v, change.mound_height, 0.05) << at;
            } else if (dx < change.ditch_width / 2 - margin && dy < change.ditch_length / 2 - margin) {
                ++in_ditch;
                // The depth is a positive number while the change is second flight minus first, so
                // a ditch of 0.5 m must read as -0.5.
                EXPECT_NEAR(v, -change.ditch_depth, 0.05) << at;
            } else if (from_mound > change.mound_radius + margin &&
                       (dx > change.ditch_width / 2 + margin || dy > change.ditch_length / 2 + margin)) {
                ++away;
                EXPECT_NEAR(v, 0.0, 0.01) << at;
            }
        }
    }
    EXPECT_GE(in_mound, 20);
    EXPECT_GE(in_ditch, 5);
    EXPECT_GE(away, 1000);
    EXPECT_NEAR(c.summary.high, change.mound_height, 0.01);
    EXPECT_NEAR(c.summary.low, -change.ditch_depth, 0.01);
    // At least, not equal: the measured cells near the edges are in the summary but in none of the
    // three counts.
    EXPECT_GE(c.summary.measured_cells, in_mound + in_ditch + away);
    const ordered_json record = c.to_json();
    EXPECT_EQ(record["collection"], CHANGED_COLLECTION);
    EXPECT_EQ(record["cells_measured"], c.summary.measured_cells);

    // The KMZ layer: the mound red, the ditch blue, no change white, and no
    // data transparent.
    const fs::path kmz = platform.tmp() / "change.kmz";
    tifs_to_kmz({c.height_change}, kmz);
    // The /vsizip/ prefix lets GDAL read the picture inside the KMZ without unpacking it.
    const auto png = read_bands("/vsizip/" + path_text(kmz) + "/Height_change.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->count, 4);
    // Equal sizes let one index i address the same cell in the change file and in the picture.
    ASSERT_EQ(std::make_pair(png->width, png->height), std::make_pair(diff->width, diff->height));
    struct Seen {
        int cells = 0;
    } red, blue, white, clear;
    // The thresholds sit just inside the full 1 m rise and 0.5 m drop, where the colour must be
    // plain. Values between them, such as 0.4, are blends and are passed over.
    for (size_t i = 0; i < diff->bands[0].size(); ++i) {
        const double v = diff->bands[0][i];
        const double r = png->bands[0][i], g = png->bands[1][i], b = png->bands[2][i], a = png->bands[3][i];
        if (v == *diff->nodata) {
            EXPECT_EQ(a, 0);
            ++clear.cells;
        } else if (v > 0.9) {
            EXPECT_TRUE(a == 255 && r > 150 && b < 80) << r << "," << g << "," << b;
            ++red.cells;
        } else if (v < -0.45) {
            EXPECT_TRUE(a == 255 && b > 150 && r < 80) << r << "," << g << "," << b;
            ++blue.cells;
        } else if (std::abs(v) < 0.001) {
            EXPECT_TRUE(a == 255 && r > 250 && g > 250 && b > 250) << r << "," << g << "," << b;
            ++white.cells;
        }
    }
    EXPECT_GT(red.cells, 0);
    EXPECT_GT(blue.cells, 0);
    EXPECT_GT(white.cells, 0);
    EXPECT_GT(clear.cells, 0);
}

// Each case runs against the same first run, so the files are checked after each failure and not
// once at the end.
TEST_P(FlightCompare, SecondCollectionThatFailsLeavesTheFirstRunAndSaysWhy) {
    // Built with the program's own naming function, so the check below looks at the very path a
    // successful comparison would have written.
    const fs::path change_file =
        get_hillshades_dir() / height_change_file_name(path_from_text(first["dem"].get<std::string>()));
    struct Case {
        const char* collection;
        FailureKind kind;
        const char* says;
    };
    const Case cases[] = {
        {"OR_AutzenMissing_2019", FailureKind::store_error, "404"},
        {"OR_AutzenThin_2023", FailureKind::insufficient_coverage, "too few ground points"},
        {"OR_Elsewhere_2020", FailureKind::no_coverage, "does not cover"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collection);
        try {
            compare_flights(first, c.collection, log_func());
            // Records the failure without throwing, so the remaining collections are still tried.
            // An exception that is not a Failure is not caught below and fails the test.
            ADD_FAILURE() << "no failure";
        } catch (const Failure& e) {
            // Comparing names makes a mismatch readable, and the std::string on one side makes it
            // a comparison of text, not of pointers.
            EXPECT_EQ(failure_kind_name(e.kind()), std::string(failure_kind_name(c.kind)));
            EXPECT_THAT(e.message(), HasSubstr(c.says));
        }
        expect_first_run_untouched();
        EXPECT_FALSE(fs::exists(change_file));
    }
    // Comparing a flight with itself is refused as a wrong value, not reported as a failure of the
    // store or its coverage.
    EXPECT_THROW(compare_flights(first, FIRST), InvalidValueFailure);
}

// The scale runs from white at no change to blue (lower) and red (higher) at
// the display range, holds its ends beyond it, and leaves no data clear.
TEST(HeightChangeScale, DivergesSymmetricallyAndSaysSoInWords) {
    const double r = 0.5;
    const ChangeColour white = height_change_colour(0.0, r);
    const ChangeColour higher = height_change_colour(r, r), lower = height_change_colour(-r, r);
    EXPECT_TRUE(white.red == 255 && white.green == 255 && white.blue == 255 && white.alpha == 255);
    EXPECT_TRUE(higher.red > 150 && higher.blue < 80 && higher.alpha == 255);
    EXPECT_TRUE(lower.blue > 150 && lower.red < 80 && lower.alpha == 255);
    const auto same = [](ChangeColour a, ChangeColour b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    };
    // A change of 1.5 m on a range of 0.5 m gets exactly the end colour, so large changes do not
    // run past the scale.
    EXPECT_TRUE(same(height_change_colour(3 * r, r), higher));
    EXPECT_TRUE(same(height_change_colour(-3 * r, r), lower));
    // At 0.25 m of 0.5 m the colour lies between white and the end red. The end is a dark red,
    // which is why the halfway colour has more red as well as more green.
    const ChangeColour half = height_change_colour(r / 2, r);
    EXPECT_TRUE(half.red > higher.red && half.green > higher.green && half.green < 255);
    EXPECT_EQ(height_change_colour(HEIGHT_CHANGE_NODATA, r).alpha, 0);
    EXPECT_EQ(height_change_colour(std::nan(""), r).alpha, 0);
    EXPECT_EQ(height_change_legend(0.5), "blue = 0.5 m lower, white = no change, red = 0.5 m higher");
}

// The change file as the viewer paints it: each cell a step of the scale
// (lowest at the greatest lowering, the middle at no change, the top at the
// greatest raising, linear between), cells without a
// change marked apart, and each step's colour that of the change it stands for.
TEST(HeightChangeScale, PictureStepsFollowTheChangeAndMarkCellsWithoutOne) {
    TempDir tmp;
    // The largest change is 2 m: the display range is 2 m.
    const std::vector<double> cells = {0.0, 0.5, -0.5, 2.0, -2.0, 0.25, HEIGHT_CHANGE_NODATA, 0.0};
    const fs::path tif = write_test_raster(tmp.path() / "x_height_change.tif", 4, 2, GDT_Float32,
                                           [&](int c, int r) { return cells[r * 4 + c]; }, HEIGHT_CHANGE_NODATA);
    const HeightChangePicture picture = read_height_change_picture(tif);
    ASSERT_EQ(picture.levels.width, 4);
    ASSERT_EQ(picture.levels.height, 2);
    // The range stored with the picture must be the one worked out for the file itself, or the
    // steps and the legend would speak of different scales.
    EXPECT_DOUBLE_EQ(picture.display_range, change_display_range_of_file(tif));
    const int top = HEIGHT_CHANGE_LEVELS - 1, middle = top / 2;
    struct Case {
        int column, row, level;
    };
    ASSERT_DOUBLE_EQ(picture.display_range, 2.0);
    // A change v lies at (v / 2 + 1) / 2 of the scale: 0.5 m gives 0.625, which is about step 159
    // when the middle is 127, and -0.5 m gives 0.375, about 95. The tolerance of 1 below allows
    // for rounding.
    const Case cases[] = {{0, 0, middle}, {1, 0, 159}, {2, 0, 95}, {3, 0, top}, {0, 1, 0}, {1, 1, 143}};
    const double r = picture.display_range;
    ASSERT_TRUE(picture.nodata);
    for (const Case& c : cases) {
        SCOPED_TRACE(cells[c.row * 4 + c.column]);
        EXPECT_NEAR(picture.levels.at(c.column, c.row), c.level, 1);
        EXPECT_EQ(picture.nodata->at(c.column, c.row), 0);
    }
    // Column 2 of row 1 is the seventh value of the list, the one without a change. The mask holds
    // 255 there and 0 on cells that have one.
    EXPECT_EQ(picture.nodata->at(2, 1), 255);
    const auto same = [](ChangeColour a, ChangeColour b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    };
    EXPECT_TRUE(same(height_change_level_colour(0, r), height_change_colour(-r, r)));
    EXPECT_TRUE(same(height_change_level_colour(top, r), height_change_colour(r, r)));
    // The two ends must match the scale exactly, but the middle step is held only to near white,
    // since it need not stand for a change of exactly zero.
    const ChangeColour centre = height_change_level_colour(middle, r);
    EXPECT_TRUE(centre.red > 250 && centre.green > 250 && centre.blue > 250);

    // A change everywhere: nothing to mark.
    const fs::path whole = write_test_raster(tmp.path() / "y_height_change.tif", 2, 1, GDT_Float32,
                                             [](int c, int) { return c * 0.1; }, HEIGHT_CHANGE_NODATA);
    // With no cell to mark the mask is absent, not a mask full of zeros, so a reader has to test
    // for it before using it.
    EXPECT_FALSE(read_height_change_picture(whole).nodata);
}

// Runs each FlightCompare test twice. The function supplies the last part of the test's name, so a
// report or a filter can tell the two tools apart.
INSTANTIATE_TEST_SUITE_P(Tools, FlightCompare, ::testing::Values(Pdal::StandIn, Pdal::Real),
                         [](const ::testing::TestParamInfo<Pdal>& info) {
                             return info.param == Pdal::Real ? "RealPdal" : "StandIn";
                         });

}  // namespace
}  // namespace ombrivo
