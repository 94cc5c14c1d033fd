#pragma once
// The viewer's viewport without the window: the canvas and picture sizes,
// the display scale within its bounds, and where the scaled picture sits on
// the canvas. Fitting, zooming at a canvas point, panning, and the mapping
// between canvas and picture pixels live here; the viewer's canvas draws
// what this says.
#include <optional>

#include "raster/resampler.h"

namespace ombrivo {

// A point in canvas or picture pixels (fractions allowed).
struct ViewPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const ViewPoint& o) const = default;
};

class Viewport {
public:
    static constexpr double MIN_SCALE = 0.1;
    static constexpr double MAX_SCALE = 10.0;

    // The canvas as laid out now; a side of 1 pixel or less means not laid
    // out yet (see fit()).
    void set_canvas_size(int width, int height);
    int canvas_width() const { return canvas_w_; }
    int canvas_height() const { return canvas_h_; }

    // The picture shown (its size in picture pixels); none until a picture
    // has been set. Keeps scale and offsets: fit() places a new picture.
    void set_picture_size(int width, int height);
    bool has_picture() const { return picture_w_ > 0 && picture_h_ > 0; }
    int picture_width() const { return picture_w_; }
    int picture_height() const { return picture_h_; }

    double scale() const { return scale_; }
    double min_scale() const { return MIN_SCALE; }
    double max_scale() const { return MAX_SCALE; }
    // Canvas position of the picture's top-left corner, unrounded.
    double offset_x() const { return offset_x_; }
    double offset_y() const { return offset_y_; }

    // The whole picture on the canvas with a 5 % margin on its tighter side,
    // centred (see fit_view: a canvas not laid out counts as 800 × 600).
    // Nothing without a picture.
    void fit();
    // Zooms by `factor` so that the picture point under canvas point (cx,
    // cy) stays there. The result is held within the scale bounds, and
    // zooming out stops once the whole picture fits a quarter of the canvas
    // (least_scale; a view already smaller, after the canvas grew, is never
    // made larger by zooming out). False, and nothing changes, without a
    // picture or when the scale would not change.
    bool zoom_at(double cx, double cy, double factor);
    // The smallest scale zooming out reaches on this canvas (see
    // least_view_scale), or lower where the reach needs it; MIN_SCALE
    // without a picture.
    double least_scale() const;
    // A region around the picture, in picture pixels, that zooming out must
    // be able to show whole (the square the user asked for, which may reach
    // far beyond the data): the least scale is then also low enough for the
    // box holding both the picture and that region to fit the canvas as
    // fit() fits a picture. clear_reach() forgets it.
    void set_reach(double left, double top, double right, double bottom);
    void clear_reach() { reach_w_ = reach_h_ = 0.0; }
    // The canvas after a size change. A view as fit() left it (not zoomed
    // or panned since) is fitted again, to a larger canvas as to a smaller
    // one. Otherwise it keeps its scale and placement, unless the whole
    // picture was in view and the smaller canvas would cut it, or part of it
    // was in view and the smaller canvas shows none: then it is fitted
    // again, so it stays in view. True when it was fitted.
    bool resize_canvas(int width, int height);
    // Moves the picture (and the placeholder) by (dx, dy) canvas pixels; no
    // bounds, the picture may leave the canvas.
    void pan_by(double dx, double dy);

    ViewPoint canvas_to_image(double cx, double cy) const;
    ViewPoint image_to_canvas(double px, double py) const;

    // The size of the whole scaled picture (see scaled_extent); 0 × 0
    // without a picture.
    int scaled_width() const;
    int scaled_height() const;
    // The canvas pixel where the scaled picture's top-left corner is drawn:
    // the offset rounded half up, kept within int range however far the
    // picture has been dragged or zoomed.
    int origin_x() const;
    int origin_y() const;
    // The part of the scaled picture that falls inside the canvas, in
    // scaled-picture pixels; empty when none does or without a picture.
    PixelRect visible_part() const;

    // Centre of the "Loading hillshade..." text while there is no picture:
    // centre_placeholder() puts it at the canvas centre (400, 300 on a canvas not laid
    // out); a pan moves it with the view.
    ViewPoint placeholder() const { return placeholder_; }
    void centre_placeholder();

private:
    int canvas_w_ = 0;
    int canvas_h_ = 0;
    int picture_w_ = 0;
    int picture_h_ = 0;
    double scale_ = 1.0;
    double offset_x_ = 0.0;
    double offset_y_ = 0.0;
    double reach_w_ = 0.0;
    double reach_h_ = 0.0;
    bool fitted_ = false;  // as fit() left it, on a canvas of fitted_w_ x fitted_h_
    int fitted_w_ = 0;
    int fitted_h_ = 0;
    ViewPoint placeholder_;
};

// Wheel steps gathered into one zoom (where the wheel is not a pair of
// buttons): each step up multiplies by 1.15, each step down divides by it,
// whatever its size; the zoom happens once the steps pause, at the pointer's
// latest position, by the product held within 0.25 … 4.
class WheelGathering {
public:
    // A step of `delta` (sign only) at canvas point `at`; false, and no
    // step, for a delta of 0.
    bool step(int delta, ViewPoint at);
    // The zoom the gathered steps make, and starts again; none when they
    // cancel out (or there were none).
    struct Zoom {
        double factor;
        ViewPoint at;
    };
    std::optional<Zoom> take();

private:
    double factor_ = 1.0;
    ViewPoint at_;
};

}  // namespace ombrivo
