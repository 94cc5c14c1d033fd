// The viewer's field tools without the window: the ground under a point of a
// DEM (position, height, filled and empty cells, slope), the pointer
// readout's texts and the scale bar's steps. Positions are held to GDAL's
// own gdaltransform.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "geotiff.h"
#include "test_support.h"
#include "base/coordinate_text.h"
#include "models/field_readout.h"
#include "models/profile.h"
#include "raster/ground_probe.h"
#include "raster/terrain_files.h"

namespace ombrivo {
namespace {

using testing::GeoTiff;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr double PI = 3.14159265358979323846;
constexpr int W = 40, H = 30;
constexpr double NODATA = -9999.0;

// A tilted plane in Web Mercator near 44° N, 123° W with 2-unit cells
// (about 1.44 m on the ground), one cell without data at (5, 5).
double plane(int c, int r) { return 100.0 + 0.5 * c + 0.25 * r; }

fs::path write_mercator_dem(const fs::path& path) {
    GeoTiff dem;
    dem.width = W;
    dem.height = H;
    dem.type = GDT_Float32;
    dem.cells = testing::cells_of(W, H, [](int c, int r) { return c == 5 && r == 5 ? NODATA : plane(c, r); });
    dem.transform = {-13692000.0, 2.0, 0.0, 5465000.0, 0.0, -2.0};
    dem.nodata = NODATA;
    dem.epsg = 3857;
    return testing::write_geotiff(path, dem);
}

GroundProbe probe_of(const fs::path& dem, std::vector<std::uint8_t> filled = {}) {
    return GroundProbe(read_terrain_dem(dem), std::move(filled));
}

#ifndef _WIN32
// gdaltransform's answer for pixel/line points of `raster`, in EPSG:4326
// (lon, lat per line). The SDK has no gdaltransform.exe: Linux only.
std::vector<std::array<double, 2>> gdaltransform(const fs::path& raster, const std::vector<std::array<double, 2>>& at,
                                                 const fs::path& work) {
    {
        std::ofstream in(work / "in.txt");
        in.precision(17);
        for (const auto& p : at) in << p[0] << ' ' << p[1] << '\n';
    }
    const std::string command = "gdaltransform -t_srs EPSG:4326 '" + raster.string() + "' < '" +
                                (work / "in.txt").string() + "' > '" + (work / "out.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream out(work / "out.txt");
    std::vector<std::array<double, 2>> result;
    double lon = 0, lat = 0, z = 0;
    while (out >> lon >> lat >> z) result.push_back({lon, lat});
    return result;
}

// gdallocationinfo's values of `raster` at pixel/line points, one line
// each: the value, or empty off the file.
std::vector<std::string> gdallocationinfo(const fs::path& raster, const std::vector<std::array<double, 2>>& at,
                                          const fs::path& work) {
    {
        std::ofstream in(work / "points.txt");
        in.precision(17);
        for (const auto& p : at) in << p[0] << ' ' << p[1] << '\n';
    }
    const std::string command = "gdallocationinfo -valonly '" + raster.string() + "' < '" +
                                (work / "points.txt").string() + "' > '" + (work / "values.txt").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream out(work / "values.txt");
    std::vector<std::string> values;
    for (std::string line; std::getline(out, line);) values.push_back(line);
    return values;
}

TEST(Profile, HeightsAreWhatGdallocationinfoSaysAlongALineThatLeavesTheDem) {
    TempDir tmp;
    const fs::path dem = write_mercator_dem(tmp.path() / "dem.tif");
    const GroundProbe probe = probe_of(dem);
    // Through the empty cell (5, 5) and out beyond the bottom edge.
    const std::array<double, 2> from{1.5, 1.5}, to{35.5, 35.5};
    const Profile profile = sample_profile(probe, from, to, 2000);
    ASSERT_EQ(profile.samples.size(), 2000u);
    std::vector<std::array<double, 2>> points;
    for (const ProfileSample& s : profile.samples) points.push_back({s.x, s.y});
    const auto values = gdallocationinfo(dem, points, tmp.path());
    ASSERT_EQ(values.size(), points.size());
    int data = 0, empty = 0, outside = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const GroundSample& g = profile.samples[i].ground;
        switch (g.kind) {
            case GroundSample::Kind::data:
                ++data;
                EXPECT_EQ(std::stod(values[i]), g.height_m) << i;
                break;
            case GroundSample::Kind::no_data:
                ++empty;
                EXPECT_EQ(std::stod(values[i]), NODATA) << i;
                break;
            case GroundSample::Kind::outside:
                ++outside;
                EXPECT_EQ(values[i], "") << i;
                break;
        }
    }
    EXPECT_GT(data, 0);
    EXPECT_GT(empty, 0);
    EXPECT_GT(outside, 0);
    // True ground distances: the last sample is the line's length on the ground.
    EXPECT_DOUBLE_EQ(profile.samples.back().distance_m, profile.length_m);
    EXPECT_NEAR(profile.length_m, probe.ground_distance(from[0], from[1], to[0], to[1]), 1e-9);
    ASSERT_TRUE(profile.height_range);
    EXPECT_DOUBLE_EQ((*profile.height_range)[0], plane(1, 1));
    EXPECT_DOUBLE_EQ((*profile.height_range)[1], plane(29, 29));
    const double step = profile.length_m / 1999;
    for (const double d : {-5.0, 0.0, profile.length_m / 3, profile.length_m / 2, profile.length_m, 1e9})
        EXPECT_NEAR(profile.nearest(d)->distance_m, std::clamp(d, 0.0, profile.length_m), step / 2 + 1e-9) << d;

    // The CSV: a header, one line per sample, no height where there is none.
    const std::string csv = profile_csv(profile);
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "distance_m,lat,lon,height_m");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 5), "0.00,");
    std::size_t rows = 1, blank = 0;
    while (std::getline(lines, line)) {
        ++rows;
        blank += line.back() == ',';
    }
    EXPECT_EQ(rows, 2000u);
    EXPECT_EQ(blank, static_cast<std::size_t>(empty + outside));
}

#endif

TEST(Profile, ALineOfZeroLengthIsOnePoint) {
    TempDir tmp;
    const GroundProbe probe = probe_of(write_mercator_dem(tmp.path() / "dem.tif"));
    const Profile profile = sample_profile(probe, {7.5, 7.5}, {7.5, 7.5});
    ASSERT_EQ(profile.samples.size(), 1u);
    EXPECT_EQ(profile.length_m, 0.0);
    EXPECT_EQ(profile.samples[0].ground.height_m, plane(7, 7));
    // Wholly outside: samples, no heights.
    const Profile off = sample_profile(probe, {-20, -20}, {-10, -5}, 50);
    EXPECT_FALSE(off.height_range);
    EXPECT_EQ(off.samples.size(), 50u);
}

#ifndef _WIN32
TEST(GroundProbe, PositionOfACellCentreIsWhatGdaltransformSays) {
    TempDir tmp;
    const fs::path dem = write_mercator_dem(tmp.path() / "dem.tif");
    const GroundProbe probe = probe_of(dem);
    ASSERT_TRUE(probe.georeferenced());
    const std::vector<std::array<double, 2>> centres = {{0.5, 0.5}, {20.5, 15.5}, {39.5, 29.5}, {7.5, 22.5}};
    const auto expected = gdaltransform(dem, centres, tmp.path());
    ASSERT_EQ(expected.size(), centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const auto at = probe.to_lat_lon(centres[i][0], centres[i][1]);
        ASSERT_TRUE(at);
        EXPECT_NEAR(at->lon, expected[i][0], 1e-9) << i;
        EXPECT_NEAR(at->lat, expected[i][1], 1e-9) << i;
        // And back to the same point of the grid.
        const auto back = probe.from_lat_lon(*at);
        ASSERT_TRUE(back);
        EXPECT_NEAR((*back)[0], centres[i][0], 1e-6);
        EXPECT_NEAR((*back)[1], centres[i][1], 1e-6);
    }
}
#endif

TEST(GroundProbe, HeightFilledAndEmptyCellsAndSlope) {
    TempDir tmp;
    const fs::path dem = write_mercator_dem(tmp.path() / "dem.tif");
    std::vector<std::uint8_t> filled(W * H, 0);
    filled[10 * W + 12] = 1;
    const GroundProbe probe = probe_of(dem, filled);

    const GroundSample measured = probe.nearest(20.9, 15.1);  // cell (20, 15)
    ASSERT_EQ(measured.kind, GroundSample::Kind::data);
    EXPECT_DOUBLE_EQ(measured.height_m, plane(20, 15));
    EXPECT_FALSE(measured.filled);
    // The plane rises 0.5 m per cell eastwards and falls 0.25 m per cell
    // northwards; a cell is 2 units times cos(latitude) on the ground.
    const double cell = 2.0 * ground_metres_per_unit(read_terrain_dem(dem).projection, 5465000.0 - 2.0 * 15.5);
    ASSERT_TRUE(measured.slope_deg);
    EXPECT_NEAR(*measured.slope_deg, std::atan(std::hypot(0.5, 0.25) / cell) * 180.0 / PI, 1e-3);

    EXPECT_TRUE(probe.nearest(12.5, 10.5).filled);
    EXPECT_EQ(probe.nearest(5.5, 5.5).kind, GroundSample::Kind::no_data);
    // Next to the empty cell and at the edge the slope cannot be estimated.
    EXPECT_FALSE(probe.nearest(6.5, 6.5).slope_deg);
    EXPECT_FALSE(probe.nearest(0.5, 12.5).slope_deg);
    for (const auto& [x, y] : std::vector<std::array<double, 2>>{{-0.1, 3}, {3, -0.1}, {W, 3}, {3, H}, {W + 9, H + 9}})
        EXPECT_EQ(probe.nearest(x, y).kind, GroundSample::Kind::outside) << x << "," << y;

    // Bilinear between centres: exact on a plane, and an empty neighbour spoils it.
    const GroundSample between = probe.bilinear(20.75, 15.25);
    ASSERT_EQ(between.kind, GroundSample::Kind::data);
    EXPECT_NEAR(between.height_m, 100.0 + 0.5 * 20.25 + 0.25 * 14.75, 1e-4);
    EXPECT_EQ(probe.bilinear(5.9, 5.9).kind, GroundSample::Kind::no_data);
    EXPECT_TRUE(probe.bilinear(12.9, 10.9).filled);
}

TEST(GroundProbe, GroundDistanceIsMapDistanceTimesTheCosineOfTheLatitude) {
    TempDir tmp;
    const GroundProbe probe = probe_of(write_mercator_dem(tmp.path() / "dem.tif"));
    const auto a = probe.to_lat_lon(0, 15);
    ASSERT_TRUE(a);
    const double d = probe.ground_distance(0, 15, 30, 15);
    EXPECT_NEAR(d, 60.0 * std::cos(a->lat * PI / 180.0), 1e-6);
    EXPECT_NEAR(probe.ground_cell_size(15), 2.0 * std::cos(a->lat * PI / 180.0), 1e-9);
    EXPECT_EQ(probe.ground_distance(3, 4, 3, 4), 0.0);
}

TEST(GroundProbe, NorthIsUpInWebMercatorAndOffByTheConvergenceInUtm) {
    TempDir tmp;
    EXPECT_NEAR(probe_of(write_mercator_dem(tmp.path() / "dem.tif")).north_angle(20, 15), 0.0, 1e-9);
    // UTM zone 10 about 1.5 degrees east of its central meridian at 44 N:
    // grid north leans east of true north by about 1.5 * sin(44) degrees.
    GeoTiff utm;
    utm.width = utm.height = 10;
    utm.cells.assign(100, 50.0);
    utm.transform = {620000.0, 1.0, 0.0, 4875000.0, 0.0, -1.0};
    utm.epsg = 32610;
    const GroundProbe probe = probe_of(testing::write_geotiff(tmp.path() / "utm.tif", utm));
    const auto at = probe.to_lat_lon(5, 5);
    ASSERT_TRUE(at);
    const double convergence = (at->lon + 123.0) * std::sin(at->lat * PI / 180.0);
    EXPECT_NEAR(probe.north_angle(5, 5) * 180.0 / PI, -convergence, 0.02);
}

TEST(PointerReadout, TextsForEachKindOfGround) {
    const LatLon at{44.0507123, -123.0712345};
    GroundSample data;
    data.kind = GroundSample::Kind::data;
    data.height_m = 123.456;
    data.slope_deg = 12.34;
    GroundSample filled = data;
    filled.filled = true;
    filled.slope_deg.reset();
    GroundSample empty;
    empty.kind = GroundSample::Kind::no_data;
    struct Case {
        std::optional<LatLon> at;
        GroundSample ground;
        AngleForm form;
        std::string text;
    };
    const Case cases[] = {
        {at, data, AngleForm::decimal, "44.050712, -123.071235    Height: 123.5 m    Slope: 12.3\u00b0"},
        {at, filled, AngleForm::decimal, "44.050712, -123.071235    Height: 123.5 m (interpolated)"},
        {at, empty, AngleForm::decimal, "44.050712, -123.071235    Height: no data"},
        {at, GroundSample{}, AngleForm::decimal, "44.050712, -123.071235    outside the data"},
        {at, empty, AngleForm::dms, "44\u00b003'02.56\"N, 123\u00b004'16.44\"W    Height: no data"},
        {std::nullopt, empty, AngleForm::decimal, "Height: no data"},
    };
    for (const Case& c : cases) EXPECT_EQ(pointer_readout_text(c.at, c.ground, c.form), c.text);
}

TEST(PointerReadout, BothPositionFormsReadBackAsTheSamePosition) {
    for (const LatLon at : {LatLon{44.0507123, -123.0712345}, LatLon{-33.9, 151.2}, LatLon{0.0000004, -0.9999999}}) {
        const std::string decimal = format_position(at, AngleForm::decimal);
        // The plain pair, as the coordinate entry takes it: "lat, lon".
        double lat = 0, lon = 0;
        char comma = 0;
        std::istringstream(decimal) >> lat >> comma >> lon;
        EXPECT_EQ(comma, ',');
        EXPECT_NEAR(lat, at.lat, 5e-7);
        EXPECT_NEAR(lon, at.lon, 5e-7);
        const auto dms = parse_degree_coordinates(format_position(at, AngleForm::dms));
        ASSERT_TRUE(dms) << format_position(at, AngleForm::dms);
        EXPECT_NEAR(dms->lat, at.lat, 0.005 / 3600);
        EXPECT_NEAR(dms->lon, at.lon, 0.005 / 3600);
    }
    // Seconds that round up to 60 carry into the minute.
    EXPECT_EQ(format_position({10.0 + 59.0 / 60 + 59.999 / 3600, 0}, AngleForm::dms),
              "11\u00b000'00.00\"N, 0\u00b000'00.00\"E");
}

TEST(ScaleBar, OneTwoFiveStepsThatFitTheRoomAtEveryZoom) {
    struct Case {
        double metres_per_pixel, longest;
        double metres;
        const char* label;
    };
    const Case cases[] = {
        {1.0, 150, 100, "100 m"},   {0.72, 150, 100, "100 m"},  {1.5, 150, 200, "200 m"},
        {4.0, 150, 500, "500 m"},   {10.0, 150, 1000, "1 km"},  {20.0, 150, 2000, "2 km"},
        {0.01, 150, 1, "1 m"},      {0.004, 150, 0.5, "0.5 m"}, {0.0015, 150, 0.2, "0.2 m"},
        {0.0021, 150, 0.2, "0.2 m"},
    };
    for (const Case& c : cases) {
        const auto bar = scale_bar_for(c.metres_per_pixel, c.longest);
        ASSERT_TRUE(bar) << c.label;
        EXPECT_DOUBLE_EQ(bar->metres, c.metres) << c.label;
        EXPECT_EQ(bar->label, c.label);
        // Legible: never longer than the room, never shorter than a fifth of it.
        EXPECT_LE(bar->pixels, c.longest + 1e-9);
        EXPECT_GE(bar->pixels, c.longest / 5.0);
    }
    for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) EXPECT_FALSE(scale_bar_for(bad, 150));
}

}  // namespace
}  // namespace ombrivo
