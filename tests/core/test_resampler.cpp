// The viewport's resampler: any window of the scaled picture equals the same
// part of the whole resampled picture; the filter is a triangle that widens
// when shrinking; the drawn tile follows pans by rendering only new strips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "raster/resampler.h"

namespace ombrivo {
namespace {

GreyImage noise_image(int w, int h, unsigned seed) {
    GreyImage img(w, h);
    std::mt19937 rng(seed);
    for (auto& p : img.pixels) p = static_cast<std::uint8_t>(rng() & 0xFF);
    return img;
}

GreyImage crop(const GreyImage& img, const PixelRect& r) {
    GreyImage out(r.w, r.h);
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) out.row(y)[x] = img.at(r.x + x, r.y + y);
    return out;
}

GreyImage window_of(const GreyImage& src, int ow, int oh, const PixelRect& r) {
    GreyImage out(r.w, r.h);
    resample_bilinear_window(src, ow, oh, r, out.pixels.data(), static_cast<std::size_t>(r.w));
    return out;
}

// Direct evaluation of the triangle filter in double precision, without any
// fixed-point or per-pass rounding: the mathematical picture the resampler
// approximates to within one grey level.
double reference_pixel(const GreyImage& src, int ow, int oh, int ox, int oy) {
    auto weights = [](int in, int out, int o, int& first, std::vector<double>& w) {
        const double scale = static_cast<double>(in) / out;
        const double support = std::max(scale, 1.0);
        const double center = (o + 0.5) * scale;
        first = std::max(0, static_cast<int>(std::floor(center - support)));
        const int last = std::min(in - 1, static_cast<int>(std::ceil(center + support)));
        w.clear();
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double d = std::fabs(i + 0.5 - center) / support;
            w.push_back(d < 1 ? 1 - d : 0);
            sum += w.back();
        }
        for (double& v : w) v /= sum;
    };
    int fx, fy;
    std::vector<double> wx, wy;
    weights(src.width, ow, ox, fx, wx);
    weights(src.height, oh, oy, fy, wy);
    double v = 0;
    for (std::size_t j = 0; j < wy.size(); ++j)
        for (std::size_t i = 0; i < wx.size(); ++i) v += wy[j] * wx[i] * src.at(fx + int(i), fy + int(j));
    return v;
}

struct ScaleCase {
    int src_w, src_h;
    double scale;
};

const ScaleCase SCALE_CASES[] = {
    {37, 23, 0.1}, {37, 23, 0.33}, {64, 48, 0.5}, {37, 23, 0.95}, {37, 23, 1.0},
    {37, 23, 1.7}, {19, 31, 4.0},  {13, 7, 10.0}, {1, 1, 0.1},    {1, 1, 10.0},
};

TEST(Resampler, AnyWindowEqualsTheSamePartOfTheWholePicture) {
    for (const auto& c : SCALE_CASES) {
        const GreyImage src = noise_image(c.src_w, c.src_h, 7u + c.src_w);
        const int ow = scaled_extent(c.src_w, c.scale);
        const int oh = scaled_extent(c.src_h, c.scale);
        const GreyImage whole = resample_bilinear(src, ow, oh);
        SCOPED_TRACE("src " + std::to_string(c.src_w) + "x" + std::to_string(c.src_h) +
                     " scale " + std::to_string(c.scale));
        // Windows at corners, edges, the middle and single pixels.
        const PixelRect windows[] = {
            {0, 0, ow, oh},
            {0, 0, std::max(1, ow / 2), std::max(1, oh / 3)},
            {ow / 3, oh / 4, std::max(1, ow / 2), std::max(1, oh / 2)},
            {ow - 1, oh - 1, 1, 1},
            {ow / 2, 0, ow - ow / 2, oh},
            {0, oh / 2, ow, oh - oh / 2},
        };
        for (const auto& r : windows) {
            ASSERT_TRUE(PixelRect({0, 0, ow, oh}).contains(r));
            EXPECT_EQ(window_of(src, ow, oh, r).pixels, crop(whole, r).pixels)
                << "window " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        }
    }
}

TEST(Resampler, VectorAndPortableLoopsGiveTheSameBytes) {
    for (const auto& c : SCALE_CASES) {
        const GreyImage src = noise_image(c.src_w * 3 + 5, c.src_h * 3 + 1, 5u);
        const int ow = scaled_extent(src.width, c.scale);
        const int oh = scaled_extent(src.height, c.scale);
        resampler_allow_simd(false);
        const GreyImage portable = resample_bilinear(src, ow, oh);
        resampler_allow_simd(true);
        EXPECT_EQ(resample_bilinear(src, ow, oh).pixels, portable.pixels) << "scale " << c.scale;
    }
    // Same height, other width: the column pass alone.
    const GreyImage src = noise_image(301, 40, 9u);
    resampler_allow_simd(false);
    const GreyImage portable = resample_bilinear(src, 29, 40);
    resampler_allow_simd(true);
    EXPECT_EQ(resample_bilinear(src, 29, 40).pixels, portable.pixels);
}

TEST(Resampler, FollowsTheTriangleFilterWithinOneGreyLevel) {
    for (const auto& c : SCALE_CASES) {
        const GreyImage src = noise_image(c.src_w, c.src_h, 3u + c.src_h);
        const int ow = scaled_extent(c.src_w, c.scale);
        const int oh = scaled_extent(c.src_h, c.scale);
        const GreyImage out = resample_bilinear(src, ow, oh);
        for (int y = 0; y < oh; ++y)
            for (int x = 0; x < ow; ++x)
                ASSERT_LE(std::fabs(out.at(x, y) - reference_pixel(src, ow, oh, x, y)), 1.0)
                    << "scale " << c.scale << " at " << x << "," << y;
    }
}

TEST(Resampler, ShrinkingCountsEverySourcePixel) {
    // A single bright pixel must survive a tenfold reduction wherever it
    // lies: a filter limited to the four nearest pixels would drop most.
    for (int pos = 0; pos < 10; ++pos) {
        GreyImage src(100, 100);
        src.row(50)[40 + pos] = 255;
        const GreyImage out = resample_bilinear(src, 10, 10);
        int total = 0;
        for (auto p : out.pixels) total += p;
        EXPECT_GT(total, 0) << "pixel at column " << 40 + pos;
    }
    // Stripes one pixel wide average out to mid grey instead of aliasing.
    GreyImage stripes(200, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; x += 2) stripes.row(y)[x] = 255;
    const GreyImage out = resample_bilinear(stripes, 20, 2);
    for (int x = 1; x < 19; ++x) EXPECT_NEAR(out.at(x, 0), 127, 2) << x;
}

TEST(Resampler, FlatPictureStaysFlatAndSameSizeIsACopy) {
    GreyImage flat(23, 17);
    std::fill(flat.pixels.begin(), flat.pixels.end(), std::uint8_t{200});
    for (double s : {0.1, 0.5, 1.0, 2.5, 10.0}) {
        const GreyImage out = resample_bilinear(flat, scaled_extent(23, s), scaled_extent(17, s));
        for (auto p : out.pixels) ASSERT_EQ(p, 200) << s;
    }
    const GreyImage src = noise_image(23, 17, 1);
    EXPECT_EQ(resample_bilinear(src, 23, 17).pixels, src.pixels);
}

TEST(Resampler, ScaledExtentAndVisibleWindow) {
    EXPECT_EQ(scaled_extent(1, 0.1), 1);
    EXPECT_EQ(scaled_extent(6437, 0.1), 643);
    EXPECT_EQ(scaled_extent(100, 10.0), 1000);
    EXPECT_EQ(scaled_extent(3, 0.33), 1);  // 0.99 truncates to 0, raised to 1

    struct Case {
        int ow, oh, x, y, cw, ch;
        PixelRect expected;
    };
    const Case cases[] = {
        {500, 400, 10, 20, 1000, 760, {0, 0, 500, 400}},         // wholly inside
        {5000, 4000, -1200, -300, 1000, 760, {1200, 300, 1000, 760}},  // canvas inside picture
        {500, 400, 900, 700, 1000, 760, {0, 0, 100, 60}},        // partly off the lower right
        {500, 400, -450, -390, 1000, 760, {450, 390, 50, 10}},   // partly off the upper left
        {500, 400, 1000, 0, 1000, 760, {}},                      // just right of the canvas
        {500, 400, -500, 0, 1000, 760, {}},                      // just left of it
        {500, 400, -2000000000, 0, 1000, 760, {}},               // dragged very far
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible_window(c.ow, c.oh, c.x, c.y, c.cw, c.ch), c.expected)
            << c.x << "," << c.y;
    }
}

TEST(FitView, FitsWithAMarginWithinTheScaleBounds) {
    struct Case {
        int iw, ih, cw, ch;
        double scale, ox, oy;
    };
    const Case cases[] = {
        {1000, 500, 1000, 760, 0.95, 25.0, 142.5},        // width is the tighter side
        {100, 200, 1000, 760, 3.61, 319.5, 19.0},         // height is the tighter side
        {100, 100, 1, 1, 5.7, 115.0, 15.0},                // not laid out: as if 800 x 600
        {100, 100, 500, 1, 5.7, 115.0, 15.0},              // one side of 1 is enough
        {100, 100, 300, 200, 2.85, 57.5, 7.5},             // small canvas: as if 400 x 300
        {1, 1, 1000, 760, 10.0, 495.0, 375.0},             // clamped to max_scale
        {100000, 100000, 1000, 760, 0.1, -4500.0, -4620.0},  // clamped to min_scale
    };
    for (const auto& c : cases) {
        const ViewFit f = fit_view(c.iw, c.ih, c.cw, c.ch, 0.1, 10.0);
        EXPECT_NEAR(f.scale, c.scale, 1e-12) << c.iw << "x" << c.ih << " in " << c.cw << "x" << c.ch;
        EXPECT_NEAR(f.offset_x, c.ox, 1e-9);
        EXPECT_NEAR(f.offset_y, c.oy, 1e-9);
    }
}

TEST(ViewTile, PanningRendersOnlyNewlyExposedStripsAndMatchesTheWholePicture) {
    const GreyImage src = noise_image(120, 90, 11);
    const int ow = scaled_extent(120, 3.3), oh = scaled_extent(90, 3.3);
    const GreyImage whole = resample_bilinear(src, ow, oh);
    const int cw = 100, ch = 80;

    int ox = -50, oy = -40;
    ViewTile tile;
    tile.render(src, ow, oh, visible_window(ow, oh, ox, oy, cw, ch));
    EXPECT_EQ(tile.last_rendered_pixels(), std::size_t(cw) * ch);

    // Drags of a few pixels, a diagonal one, one that leaves the picture and
    // one that jumps past the old view altogether.
    const std::pair<int, int> drags[] = {{-3, 0}, {0, 5}, {7, -4}, {2, 2}, {-400, 0}, {380, 0}, {-250, -100}};
    for (auto [dx, dy] : drags) {
        const PixelRect before = tile.rect();
        ox += dx;
        oy += dy;
        const PixelRect vis = visible_window(ow, oh, ox, oy, cw, ch);
        tile.extend(src, vis);
        ASSERT_EQ(tile.rect(), vis);
        EXPECT_EQ(tile.pixels().pixels, crop(whole, vis).pixels) << "after drag " << dx << "," << dy;
        const std::size_t kept = std::size_t(before.intersected(vis).w) * before.intersected(vis).h;
        EXPECT_EQ(tile.last_rendered_pixels(), std::size_t(vis.w) * vis.h - kept);
        EXPECT_LE(tile.pixels().pixels.size(), std::size_t(cw) * ch);
    }
}

}  // namespace
}  // namespace ombrivo
