// The viewer's viewport without the window: fitting, zooming at a point with
// the scale bounds, panning, the canvas <-> picture mapping and the rounding
// of the drawn picture's place and size.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "models/viewport.h"

namespace ombrivo {
namespace {

// fit() comes last because it works out scale and offsets from the two sizes set before it. Tests
// that need an unfitted scale of 1 build a Viewport directly.
Viewport viewport(int canvas_w, int canvas_h, int picture_w, int picture_h) {
    Viewport v;
    v.set_canvas_size(canvas_w, canvas_h);
    v.set_picture_size(picture_w, picture_h);
    v.fit();
    return v;
}

// The offsets are the canvas position of the scaled picture's top-left corner, and turn negative
// once the picture is larger than the canvas.
struct FitCase {
    const char* name;
    int canvas_w, canvas_h, picture_w, picture_h;
    double scale, offset_x, offset_y;
};

// The expected scale is 95% of the tighter canvas/picture ratio, held within 0.1 to 10, and the
// rest of the canvas is split evenly. For 1600 x 400 on 1000 x 800: 0.95 * 1000 / 1600 = 0.59375,
// so the picture is 950 x 237.5 and the offsets are (1000 - 950) / 2 = 25 and (800 - 237.5) / 2 =
// 281.25.
TEST(Viewport, FitShowsTheWholePictureCentredWithinTheBounds) {
    const FitCase cases[] = {
        {"wide picture: the width decides", 1000, 800, 1600, 400, 0.59375, 25.0, 281.25},
        {"tall picture: the height decides", 1000, 800, 400, 1600, 0.475, 405.0, 20.0},
        {"small picture: held at the largest scale", 800, 600, 64, 48, 10.0, 80.0, 60.0},
        {"one pixel: the largest scale", 995, 770, 1, 1, 10.0, 492.5, 380.0},
        {"huge picture: held at the smallest scale", 1000, 800, 100000, 100000, 0.1, -4500.0, -4600.0},
        {"canvas not laid out counts as 800 x 600", 1, 1, 1600, 1200, 0.475, 20.0, 15.0},
        {"a small canvas counts as at least 400 x 300", 200, 100, 800, 600, 0.475, 10.0, 7.5},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Viewport v = viewport(c.canvas_w, c.canvas_h, c.picture_w, c.picture_h);
        EXPECT_DOUBLE_EQ(v.scale(), c.scale);
        EXPECT_DOUBLE_EQ(v.offset_x(), c.offset_x);
        EXPECT_DOUBLE_EQ(v.offset_y(), c.offset_y);
        // The same as the viewport arithmetic the resampler documents.
        const ViewFit f = fit_view(c.picture_w, c.picture_h, c.canvas_w, c.canvas_h, 0.1, 10.0);
        // Compared exactly, unlike the literals above, so the viewport and fit_view must agree to
        // the last bit.
        EXPECT_EQ(v.scale(), f.scale);
        EXPECT_EQ(v.offset_x(), f.offset_x);
        EXPECT_EQ(v.offset_y(), f.offset_y);
    }
}

TEST(Viewport, ZoomingOutStopsWhenThePictureFitsAQuarterOfTheCanvas) {
    const struct {
        const char* name;
        int canvas_w, canvas_h, picture_w, picture_h;
        double least;
    } cases[] = {
        {"the width decides", 1000, 800, 1600, 400, 0.3125},  // 500 pixels wide: half the canvas
        {"the height decides", 1000, 800, 400, 1600, 0.25},
        {"small picture", 995, 770, 64, 48, 995 / 64.0 / 2},
        {"huge picture: the smallest scale", 1000, 800, 100000, 100000, 0.1},
        {"one pixel: no zoom out at all", 995, 770, 1, 1, 10.0},
        {"canvas not laid out counts as 800 x 600", 1, 1, 1600, 1200, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Viewport v = viewport(c.canvas_w, c.canvas_h, c.picture_w, c.picture_h);
        EXPECT_DOUBLE_EQ(v.least_scale(), c.least);
        v.zoom_at(10, 20, 1e-6);
        EXPECT_DOUBLE_EQ(v.scale(), c.least);
        if (c.least > Viewport::MIN_SCALE && c.least < Viewport::MAX_SCALE && c.canvas_w > 1) {
            // Within a quarter of the canvas, touching it on one side.
            EXPECT_LE(v.scaled_width(), c.canvas_w / 2);
            EXPECT_LE(v.scaled_height(), c.canvas_h / 2);
            EXPECT_TRUE(v.scaled_width() >= c.canvas_w / 2 - 1 || v.scaled_height() >= c.canvas_h / 2 - 1);
        }
    }
    // Zoomed out fully, then the canvas doubles: zooming out never zooms in.
    Viewport v = viewport(1000, 800, 1600, 400);
    v.zoom_at(0, 0, 1e-6);
    v.set_canvas_size(2000, 1600);
    EXPECT_FALSE(v.zoom_at(0, 0, 1.0 / 1.2));
    EXPECT_EQ(v.scale(), 0.3125);
    EXPECT_TRUE(v.zoom_at(0, 0, 1.2));
}

// The square the user asked for may reach far beyond the data (points that
// cover a tenth of it): zooming out must still be able to show it whole.
TEST(Viewport, ZoomingOutReachesTheWholeRequestedSquare) {
    // A 500 x 225 picture on a 1000 x 800 canvas: the quarter floor is 1.0.
    Viewport v = viewport(1000, 800, 500, 225);
    ASSERT_DOUBLE_EQ(v.least_scale(), 1.0);
    // A square from (-300, -500) to (820, 620) around it: 1120 x 1120 with the
    // picture, fitted at 800 * 0.95 / 1120.
    v.set_reach(-300, -500, 820, 620);
    EXPECT_DOUBLE_EQ(v.least_scale(), 800 * 0.95 / 1120);
    v.zoom_at(500, 400, 1e-6);
    EXPECT_DOUBLE_EQ(v.scale(), 800 * 0.95 / 1120);
    const ViewPoint a = v.image_to_canvas(-300, -500), b = v.image_to_canvas(820, 620);
    EXPECT_LE(b.x - a.x, 1000);
    EXPECT_LE(b.y - a.y, 800);
    // A square inside the picture changes nothing; nor does one far off
    // (never below the smallest scale); clear_reach() forgets it.
    v.set_reach(10, 10, 100, 100);
    EXPECT_DOUBLE_EQ(v.least_scale(), 1.0);
    v.set_reach(-1e12, -1e12, 1e12, 1e12);
    EXPECT_DOUBLE_EQ(v.least_scale(), Viewport::MIN_SCALE);
    v.clear_reach();
    EXPECT_DOUBLE_EQ(v.least_scale(), 1.0);
}

TEST(Viewport, AFittedViewFollowsTheCanvasAndAWholePictureStaysInView) {
    // Fitted, it is fitted again to a canvas made smaller or larger.
    Viewport v = viewport(1600, 800, 1000, 500);
    for (const auto& [cw, ch] : {std::pair{700, 800}, std::pair{1900, 1000}, std::pair{690, 800}}) {
        SCOPED_TRACE(std::to_string(cw) + " x " + std::to_string(ch));
        EXPECT_TRUE(v.resize_canvas(cw, ch));
        const ViewFit f = fit_view(1000, 500, cw, ch, 0.1, 10.0);
        EXPECT_EQ(v.scale(), f.scale);
        EXPECT_EQ(v.offset_x(), f.offset_x);
        EXPECT_EQ(v.offset_y(), f.offset_y);
    }
    EXPECT_FALSE(v.resize_canvas(690, 800));  // the same size: nothing to do
    // Zoomed out a little, the whole picture in view: a canvas that still
    // holds it keeps the view as it is, a larger one too.
    v.zoom_at(345, 400, 0.9);
    const double s = v.scale(), ox = v.offset_x();
    EXPECT_FALSE(v.resize_canvas(680, 800));
    EXPECT_FALSE(v.resize_canvas(1200, 900));
    EXPECT_EQ(v.scale(), s);
    EXPECT_EQ(v.offset_x(), ox);
    // A canvas too small for it fits it again.
    EXPECT_TRUE(v.resize_canvas(400, 800));
    EXPECT_EQ(v.scale(), fit_view(1000, 500, 400, 800, 0.1, 10.0).scale);
    // Zoomed in (or panned) beyond the canvas, the user's view is kept.
    v.zoom_at(300, 300, 3.0);
    const double zs = v.scale(), zx = v.offset_x(), zy = v.offset_y();
    EXPECT_FALSE(v.resize_canvas(500, 400));
    EXPECT_EQ(v.scale(), zs);
    EXPECT_EQ(v.offset_x(), zx);
    EXPECT_EQ(v.offset_y(), zy);
    // Zoomed and panned so that only its far corner is seen: a canvas too
    // small to show any of it fits it again.
    v.pan_by(-zx + 450, -zy + 350);  // the top-left corner at (450, 350) of the 500 x 400 canvas
    EXPECT_FALSE(v.resize_canvas(480, 400));
    EXPECT_TRUE(v.resize_canvas(400, 300));
    EXPECT_EQ(v.scale(), fit_view(1000, 500, 400, 300, 0.1, 10.0).scale);
    // Dragged out of sight by the user, it stays there.
    v.pan_by(5000, 0);
    EXPECT_FALSE(v.resize_canvas(300, 200));
    // Without a picture nothing is fitted.
    Viewport none;
    none.set_canvas_size(800, 600);
    EXPECT_FALSE(none.resize_canvas(300, 200));
}

// The factor multiplies the scale left by the case before it, so the order of the cases matters.
struct ZoomCase {
    double cx, cy, factor;
};

TEST(Viewport, ZoomKeepsThePointUnderThePointerAndClamps) {
    // A picture so large that zooming out stops at the smallest scale.
    Viewport v = viewport(995, 770, 30000, 24000);
    v.zoom_at(0, 0, 0.5 / v.scale());
    const ZoomCase cases[] = {{100, 80, 1.2}, {500, 300, 2.0}, {7, 600, 0.5}, {300, 300, 1000.0}, {0, 0, 1e-6},
                              {-40, 2000, 3.0}, {640.5, 12.25, 1.0 / 1.2}};
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " x" << c.factor);
        const ViewPoint before = v.canvas_to_image(c.cx, c.cy);
        const double expected = std::clamp(v.scale() * c.factor, 0.1, 10.0);
        EXPECT_TRUE(v.zoom_at(c.cx, c.cy, c.factor));
        EXPECT_EQ(v.scale(), expected);
        const ViewPoint after = v.canvas_to_image(c.cx, c.cy);
        EXPECT_NEAR(after.x, before.x, 1e-9);
        EXPECT_NEAR(after.y, before.y, 1e-9);
        const ViewPoint back = v.image_to_canvas(after.x, after.y);
        EXPECT_NEAR(back.x, c.cx, 1e-9);
        EXPECT_NEAR(back.y, c.cy, 1e-9);
    }
}

TEST(Viewport, ZoomAtABoundOrWithoutAPictureChangesNothing) {
    Viewport v = viewport(995, 770, 64, 48);
    ASSERT_EQ(v.scale(), 10.0);
    const double ox = v.offset_x(), oy = v.offset_y();
    EXPECT_FALSE(v.zoom_at(10, 10, 1.2));
    EXPECT_FALSE(v.zoom_at(10, 10, 1.0 + 1e-12));  // a change below 1e-9 is none
    EXPECT_EQ(v.scale(), 10.0);
    EXPECT_EQ(v.offset_x(), ox);
    EXPECT_EQ(v.offset_y(), oy);
    EXPECT_TRUE(v.zoom_at(10, 10, 1e-6));
    EXPECT_EQ(v.scale(), v.least_scale());
    EXPECT_FALSE(v.zoom_at(10, 10, 1.0 / 1.2));
    EXPECT_EQ(v.scale(), v.least_scale());

    Viewport none;
    none.set_canvas_size(995, 770);
    none.fit();
    EXPECT_FALSE(none.zoom_at(1, 1, 2.0));
    EXPECT_EQ(none.scale(), 1.0);
    EXPECT_EQ(none.offset_x(), 0.0);
    EXPECT_EQ(none.scaled_width(), 0);
    EXPECT_TRUE(none.visible_part().empty());
}

TEST(Viewport, PanMovesThePictureAndThePlaceholderWithoutBounds) {
    Viewport v = viewport(995, 770, 64, 48);
    v.centre_placeholder();
    EXPECT_EQ(v.placeholder(), (ViewPoint{497.5, 385.0}));
    const double ox = v.offset_x(), oy = v.offset_y(), s = v.scale();
    v.pan_by(-5, 0);
    v.pan_by(12.5, -7);
    // Exact comparison works here because the offsets and pan steps are multiples of one half,
    // which doubles hold without rounding.
    EXPECT_EQ(v.offset_x(), ox + 7.5);
    EXPECT_EQ(v.offset_y(), oy - 7);
    EXPECT_EQ(v.scale(), s);
    EXPECT_EQ(v.placeholder(), (ViewPoint{505.0, 378.0}));
    // Far off the canvas: nothing of the picture is in view.
    v.pan_by(100000, 0);
    EXPECT_TRUE(v.visible_part().empty());

    Viewport unplaced;
    // A 1 x 1 canvas is taken as 800 x 600, as in fitting, so the placeholder goes to its middle.
    unplaced.set_canvas_size(1, 1);
    unplaced.centre_placeholder();
    EXPECT_EQ(unplaced.placeholder(), (ViewPoint{400.0, 300.0}));
}

struct OriginCase {
    double offset;
    int origin;
};

// Half up means towards positive infinity, so -10.5 gives -10 while -10.6 gives -11. Offsets
// beyond a thousand million are clamped, since converting 1e12 straight to int would be undefined.
TEST(Viewport, TheDrawnOriginRoundsHalfUpAndStaysInIntRange) {
    const OriginCase cases[] = {{0.0, 0},   {10.4, 10},  {10.5, 11},       {-10.5, -10},
                                {-10.6, -11}, {1e12, 1000000000}, {-1e12, -1000000000}};
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.offset);
        Viewport v;
        v.pan_by(c.offset, c.offset);
        EXPECT_EQ(v.origin_x(), c.origin);
        EXPECT_EQ(v.origin_y(), c.origin);
    }
}

struct ScaledCase {
    int picture_w, picture_h;
    double zoom_from_one;
    int scaled_w, scaled_h;
};

TEST(Viewport, ScaledSizeTruncatesAndIsAtLeastOnePixel) {
    const ScaledCase cases[] = {
        {6401, 4799, 0.1, 640, 479}, {64, 48, 10.0, 640, 480}, {1, 1, 0.1, 1, 1}, {1600, 1200, 0.475, 760, 570}};
    for (const ScaledCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture_w << "x" << c.picture_h << " at " << c.zoom_from_one);
        Viewport v;
        v.set_canvas_size(800, 600);
        v.set_picture_size(c.picture_w, c.picture_h);
        v.zoom_at(0, 0, c.zoom_from_one);
        EXPECT_EQ(v.scaled_width(), c.scaled_w);
        EXPECT_EQ(v.scaled_height(), c.scaled_h);
    }
}

TEST(Viewport, VisiblePartIsTheCanvasInScaledPicturePixels) {
    Viewport v;
    v.set_canvas_size(100, 80);
    v.set_picture_size(50, 40);
    v.zoom_at(0, 0, 4.0);  // 200 x 160 scaled
    v.pan_by(-30.4, 20.5);  // drawn at (-30, 21)
    EXPECT_EQ(v.origin_x(), -30);
    EXPECT_EQ(v.origin_y(), 21);
    // Left, top, width, height: 30 scaled columns are cut off at the left and 100 of the remaining
    // 170 fit, while the picture starts 21 rows down, leaving 80 - 21 = 59.
    EXPECT_EQ(v.visible_part(), (PixelRect{30, 0, 100, 59}));
}

TEST(Viewport, MappingRoundTrips) {
    Viewport v = viewport(995, 770, 1600, 1200);
    v.zoom_at(123.25, 77.5, 3.7);
    v.pan_by(-41.5, 13.0);
    // The third point lies outside the picture: the mapping does not clamp to its edges.
    for (const ViewPoint p : {ViewPoint{0, 0}, ViewPoint{1599.5, 1199.5}, ViewPoint{-20, 5000}, ViewPoint{0.125, 3}}) {
        const ViewPoint c = v.image_to_canvas(p.x, p.y);
        const ViewPoint back = v.canvas_to_image(c.x, c.y);
        EXPECT_NEAR(back.x, p.x, 1e-9);
        EXPECT_NEAR(back.y, p.y, 1e-9);
    }
    // The picture's top-left corner is at the offset, its far corner one scaled picture away.
    EXPECT_EQ(v.image_to_canvas(0, 0), (ViewPoint{v.offset_x(), v.offset_y()}));
    const ViewPoint far = v.image_to_canvas(1600, 1200);
    // Measured with the unrounded scale, not with the truncated scaled_width().
    EXPECT_NEAR(far.x - v.offset_x(), 1600 * v.scale(), 1e-9);
    EXPECT_NEAR(far.y - v.offset_y(), 1200 * v.scale(), 1e-9);
}

}  // namespace
}  // namespace ombrivo

namespace ombrivo {
namespace {

struct GatherCase {
    const char* name;
    std::vector<int> deltas;
    bool zooms;
    double factor;
};

// Only the sign of a delta counts, so {1, 0, -3, 5000} is up, down, up: 1.15. Twelve steps up
// would give about 5.35 and are held at 4.
TEST(WheelGathering, StepsMultiplyIntoOneClampedZoomAtTheLatestPoint) {
    const GatherCase cases[] = {
        {"no steps", {}, false, 1.0},
        {"a step up and one down cancel out", {120, -120}, false, 1.0},
        {"a delta of 0 is no step", {0, 0}, false, 1.0},
        {"one step up", {120}, true, 1.15},
        {"the size of a step does not count", {1, 0, -3, 5000}, true, 1.15},
        {"three down", {-120, -120, -120}, true, 1.0 / (1.15 * 1.15 * 1.15)},
        {"twelve up are held at 4", std::vector<int>(12, 120), true, 4.0},
        {"twelve down are held at 1/4", std::vector<int>(12, -1), true, 0.25},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        WheelGathering g;
        int i = 0;
        // Braces evaluate left to right, so both coordinates use the same i. It also advances on a
        // delta of 0, so the point tells which step was kept.
        for (int d : c.deltas) EXPECT_EQ(g.step(d, {double(10 + i), double(i++)}), d != 0);
        const auto zoom = g.take();
        ASSERT_EQ(zoom.has_value(), c.zooms);
        if (!zoom) continue;
        EXPECT_NEAR(zoom->factor, c.factor, 1e-12);
        // Where the pointer was at the last step that counted.
        int last = -1;
        for (std::size_t k = 0; k < c.deltas.size(); ++k)
            if (c.deltas[k] != 0) last = int(k);
        EXPECT_EQ(zoom->at, (ViewPoint{double(10 + last), double(last)}));
        EXPECT_FALSE(g.take().has_value());  // taken: the next zoom starts again
    }
}

}  // namespace
}  // namespace ombrivo
