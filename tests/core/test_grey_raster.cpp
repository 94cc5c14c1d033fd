// Reading a hillshade for display: band 1, min-max stretch with truncation,
// no-data counted like any value, flat rasters black, GDAL failures reported.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include <cpl_error.h>
#include <gdal.h>

#include "geotiff.h"
#include "test_support.h"
#include "base/failures.h"
#include "raster/gdal_support.h"
#include "raster/grey_raster.h"

namespace ombrivo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The value type T only fills the cells; the GDAL type alone decides how they are stored, so the
// caller has to pick a pair that fits and pass w * h values. The path comes back so that a call
// can sit directly inside read_grey_raster.
template <typename T>
fs::path write_tif(const fs::path& p, int w, int h, GDALDataType type, const std::vector<T>& values,
                   bool with_nodata_zero = false) {
    testing::GeoTiff tif;
    tif.width = w;
    tif.height = h;
    tif.type = type;
    tif.cells.assign(values.begin(), values.end());
    if (with_nodata_zero) tif.nodata = 0.0;
    return testing::write_geotiff(p, tif);
}

// The reference for the tests below, computed in double. It needs mx > mn, since a flat range
// would divide zero by zero. In the range 3..7 the value 4 gives 1 / 4 * 255 = 63.75, so 63.
std::uint8_t expected(double v, double mn, double mx) {
    return static_cast<std::uint8_t>(std::trunc((v - mn) / (mx - mn) * 255.0));
}

TEST(GreyRaster, StretchesMinToZeroAndMaxTo255WithTruncation) {
    TempDir tmp;
    {
        // 1..255 with 0 as no-data: stretched from 0, not from 1.
        std::vector<std::uint8_t> v = {0, 1, 2, 128, 254, 255};
        const GreyImage img = read_grey_raster(write_tif(tmp.path() / "nodata.tif", 3, 2, GDT_Byte, v, true));
        EXPECT_EQ(img.width, 3);
        EXPECT_EQ(img.height, 2);
        // Stretching from 1 instead would show up here: 128 would become 127 / 254 * 255 = 127.5,
        // so 127.
        EXPECT_EQ(img.pixels, std::vector<std::uint8_t>(v.begin(), v.end()));
    }
    {
        std::vector<std::uint8_t> v = {10, 11, 13, 17, 19, 20};
        const GreyImage img = read_grey_raster(write_tif(tmp.path() / "narrow.tif", 2, 3, GDT_Byte, v));
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(img.pixels[i], expected(v[i], 10, 20)) << i;
        EXPECT_EQ(img.pixels.front(), 0);
        EXPECT_EQ(img.pixels.back(), 255);
        EXPECT_EQ(img.pixels[1], 25);  // 1/10*255 = 25.5 truncates to 25
    }
    {
        // Negative minimum: the span is 1500, so -1 becomes 299 / 1500 * 255 = 50.83, cut to 50.
        std::vector<std::int16_t> v = {-300, -1, 0, 7, 1200, 999};
        const GreyImage img = read_grey_raster(write_tif(tmp.path() / "i16.tif", 3, 2, GDT_Int16, v));
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(img.pixels[i], expected(v[i], -300, 1200)) << i;
    }
    {
        // Minimum and maximum sit in the middle of the list, so taking the first and last cell as
        // the range would fail. The four values are exact in a float, so the double formula
        // applies unchanged.
        std::vector<float> v = {0.5f, 0.25f, 3.75f, 1.0f};
        const GreyImage img = read_grey_raster(write_tif(tmp.path() / "f32.tif", 2, 2, GDT_Float32, v));
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(img.pixels[i], expected(v[i], 0.25, 3.75)) << i;
    }
}

TEST(GreyRaster, EveryByteRangeFollowsTheDoubleFormulaExactly) {
    TempDir tmp;
    // The spans run from 1 to 254. In the narrowest ranges, such as 100..101, just the two ends
    // exist and must give 0 and 255.
    const std::pair<int, int> ranges[] = {{0, 254}, {1, 255}, {3, 7},   {17, 200}, {100, 101},
                                          {0, 1},   {254, 255}, {0, 3}, {5, 250},  {1, 254}};
    for (auto [mn, mx] : ranges) {
        std::vector<std::uint8_t> v;
        // The counter is an int because an unsigned byte could never drop below a minimum of 0 and
        // the loop would not end.
        for (int x = mx; x >= mn; --x) v.push_back(static_cast<std::uint8_t>(x));
        const int w = static_cast<int>(v.size());
        const GreyImage img = read_grey_raster(write_tif(tmp.path() / ("r" + std::to_string(mn) + "_" +
                                                                         std::to_string(mx) + ".tif"),
                                                         w, 1, GDT_Byte, v));
        // The first wrong value ends the test instead of repeating the report for a whole range.
        // The cast to int makes the message show a number, as a byte would print as a character.
        for (int i = 0; i < w; ++i) ASSERT_EQ(img.pixels[i], expected(v[i], mn, mx)) << mn << ".." << mx << " value " << int(v[i]);
    }
}

// With maximum equal to minimum the stretch has no divisor, so the result is fixed at 0 whatever
// the value: 200 and 123.5 both turn black.
TEST(GreyRaster, FlatAndSinglePixelRastersAreBlack) {
    TempDir tmp;
    EXPECT_EQ(read_grey_raster(write_tif(tmp.path() / "flat.tif", 4, 3, GDT_Byte,
                                         std::vector<std::uint8_t>(12, 200)))
                  .pixels,
              std::vector<std::uint8_t>(12, 0));
    const GreyImage one = read_grey_raster(
        write_tif(tmp.path() / "one.tif", 1, 1, GDT_Float64, std::vector<double>{123.5}));
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
    EXPECT_EQ(one.pixels, std::vector<std::uint8_t>{0});
    // A NaN anywhere makes min and max NaN: treated like a flat raster.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(read_grey_raster(write_tif(tmp.path() / "nan.tif", 2, 1, GDT_Float64, std::vector<double>{1.0, nan}))
                  .pixels,
              std::vector<std::uint8_t>(2, 0));
}

TEST(GreyRaster, SaysWhichPixelsHaveNoData) {
    TempDir tmp;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        GDALDataType type;
        std::vector<double> values;  // 3 x 2
        std::optional<double> nodata;
        std::vector<std::uint8_t> mask;  // empty: none expected
    };
    // A cell is masked when it equals the file's no-data value or is NaN, even if the file
    // declares none. A declared value that no cell holds, or that a byte cannot hold, gives no
    // mask.
    const Case cases[] = {
        // A hillshade's 0 is no data; its 1 is the darkest value and is data.
        {"byte, no-data 0", GDT_Byte, {0, 1, 255, 0, 2, 1}, 0.0, {255, 0, 0, 255, 0, 0}},
        {"byte without no-data", GDT_Byte, {0, 1, 255, 0, 2, 1}, std::nullopt, {}},
        {"byte, no-data never used", GDT_Byte, {3, 1, 255, 4, 2, 1}, 0.0, {}},
        {"byte, no-data outside the type", GDT_Byte, {0, 1, 255, 0, 2, 1}, -9999.0, {}},
        {"float, -9999", GDT_Float32, {-9999, 1.5, 2, 3, -9999, 4}, -9999.0, {255, 0, 0, 0, 255, 0}},
        {"float, NaN without no-data", GDT_Float32, {nan, 1.5, 2, 3, 4, 5}, std::nullopt, {255, 0, 0, 0, 0, 0}},
        {"int16, -32768", GDT_Int16, {-32768, 7, 8, 9, 10, 11}, -32768.0, {255, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::GeoTiff tif;
        tif.width = 3;
        tif.height = 2;
        tif.type = c.type;
        tif.cells = c.values;
        tif.nodata = c.nodata;
        const fs::path p = testing::write_geotiff(tmp.path() / "mask.tif", tif);
        std::optional<GreyImage> mask = GreyImage(1, 1);  // a stale mask is replaced
        const GreyImage img = read_grey_raster(p, &mask);
        // The picture is the same with or without the mask.
        EXPECT_EQ(img.pixels, read_grey_raster(p).pixels);
        // Without a masked cell the optional must end up empty; a mask full of zeros would not do.
        if (c.mask.empty()) {
            EXPECT_FALSE(mask.has_value());
        } else {
            // This has to stop the test, because the lines after it dereference the optional.
            ASSERT_TRUE(mask.has_value());
            EXPECT_EQ(mask->width, 3);
            EXPECT_EQ(mask->height, 2);
            EXPECT_EQ(mask->pixels, c.mask);
        }
    }
}

TEST(GreyRaster, UnreadableFilesFailWithGdalsMessage) {
    TempDir tmp;
    // These are 4096 one-byte cells, more than the 3000 bytes cut off below.
    const fs::path good = write_tif(tmp.path() / "good.tif", 64, 64, GDT_Byte, std::vector<std::uint8_t>(4096, 9));
    {
        // Header intact, pixel data cut off.
        const auto size = fs::file_size(good);
        fs::copy_file(good, tmp.path() / "cut.tif");
        fs::resize_file(tmp.path() / "cut.tif", size - 3000);
    }
    testing::write_file(tmp.path() / "text.tif", "this is not a raster\n");
    // The missing and the text file have no raster to open, while the cut one still has its header
    // and lacks pixels. All three must surface as the same failure type.
    for (const fs::path& p : {tmp.path() / "missing.tif", tmp.path() / "cut.tif", tmp.path() / "text.tif"}) {
        try {
            read_grey_raster(p);
            ADD_FAILURE() << "no failure for " << p;
        } catch (const RuntimeFailure& f) {
            // The wording is GDAL's own, so the test asks only that there is some.
            EXPECT_FALSE(f.message().empty()) << p;
        }
    }
}

// While a capture lives GDAL prints nothing, and the first failure (the
// cause) is what a failure of ours says; warnings are no failure.
TEST(GdalErrors, TheFirstFailureIsKeptAndNothingIsPrinted) {
    ::testing::internal::CaptureStderr();
    {
        // The inner block ends the capture before the collected stderr is compared at the bottom.
        GdalErrorCapture errors;
        CPLError(CE_Warning, CPLE_AppDefined, "a warning");
        EXPECT_FALSE(errors.failed());
        EXPECT_EQ(errors.message_or("fallback"), "fallback");
        CPLError(CE_Failure, CPLE_AppDefined, "the cause");
        CPLError(CE_Failure, CPLE_AppDefined, "a consequence");
        EXPECT_TRUE(errors.failed());
        try {
            // fail() throws with the kept message and uses its argument only when there is none.
            errors.fail("fallback");
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& f) {
            EXPECT_EQ(f.message(), "the cause");
        }
        // Clearing forgets the failure but leaves the capture running, so the next error is
        // recorded afresh.
        errors.clear();
        EXPECT_FALSE(errors.failed());
        // An error with an empty text still counts as a failure, so failed() cannot be judged from
        // whether a message was kept.
        CPLError(CE_Failure, CPLE_AppDefined, "%s", "");
        EXPECT_TRUE(errors.failed());
        EXPECT_EQ(errors.message_or("fallback"), "fallback");  // a failure without words
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ombrivo
