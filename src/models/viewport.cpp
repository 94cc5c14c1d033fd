/*
 * Keeps one mapping between picture and canvas, canvas = offset + picture * scale, and changes it
 * by fitting, zooming and panning. fit() marks the view as fitted, and a zoom or pan clears that
 * mark; resize_canvas reads it to choose between fitting again and leaving the view alone. Offsets
 * stay fractional and are rounded only for drawing. WheelGathering separately collects wheel steps
 * into one factor and point, in the form zoom_at takes.
 */
#include "models/viewport.h"

#include <algorithm>
#include <cmath>

namespace ombrivo {

namespace {

// Halves go up: 2.5 gives 3 and -2.5 gives -2. The clamp comes before the cast because converting
// a double beyond int range is undefined.
int to_pixel(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int>(std::clamp(r, -1.0e9, 1.0e9));
}

}  // namespace

void Viewport::set_canvas_size(int width, int height) {
    canvas_w_ = width;
    canvas_h_ = height;
}

void Viewport::set_picture_size(int width, int height) {
    picture_w_ = std::max(0, width);
    picture_h_ = std::max(0, height);
}

// Remembers the canvas size too, so resize_canvas can tell a real change from a repeated size.
void Viewport::fit() {
    if (!has_picture()) return;
    const ViewFit f = fit_view(picture_w_, picture_h_, canvas_w_, canvas_h_, MIN_SCALE, MAX_SCALE);
    scale_ = f.scale;
    offset_x_ = f.offset_x;
    offset_y_ = f.offset_y;
    fitted_ = true;
    fitted_w_ = canvas_w_;
    fitted_h_ = canvas_h_;
}

// The reach can only lower the result, through the final min. A cleared reach is 0 x 0 and takes
// the early return.
double Viewport::least_scale() const {
    if (!has_picture()) return MIN_SCALE;
    const double least = least_view_scale(picture_w_, picture_h_, canvas_w_, canvas_h_, MIN_SCALE, MAX_SCALE);
    if (reach_w_ <= picture_w_ && reach_h_ <= picture_h_) return least;
    // The box of picture and reach, fitted as a picture of that size would be.
    const int w = static_cast<int>(std::ceil(std::max<double>(reach_w_, picture_w_)));
    const int h = static_cast<int>(std::ceil(std::max<double>(reach_h_, picture_h_)));
    return std::min(least, fit_view(w, h, canvas_w_, canvas_h_, MIN_SCALE, MAX_SCALE).scale);
}

// Call it after set_picture_size, whose size it reads. With a picture 1000 wide, left -500 and
// right 800 give a reach width of 1500. Only the extent is kept, not its position.
void Viewport::set_reach(double left, double top, double right, double bottom) {
    // Far-off corners (a grid that misplaces the square) cannot push the
    // floor below MIN_SCALE anyway; the extent is capped to stay finite.
    constexpr double LIMIT = 1.0e7;
    const double l = std::clamp(std::min(left, 0.0), -LIMIT, 0.0);
    const double t = std::clamp(std::min(top, 0.0), -LIMIT, 0.0);
    const double r = std::clamp(std::max<double>(right, picture_w_), 0.0, LIMIT);
    const double b = std::clamp(std::max<double>(bottom, picture_h_), 0.0, LIMIT);
    reach_w_ = r - l;
    reach_h_ = b - t;
}

// The half pixel of slack keeps rounding from counting as a cut.
bool Viewport::resize_canvas(int width, int height) {
    const double right = offset_x_ + picture_w_ * scale_, bottom = offset_y_ + picture_h_ * scale_;
    const auto whole_in = [&](int cw, int ch) {
        return cw > 1 && ch > 1 && offset_x_ >= -0.5 && offset_y_ >= -0.5 && right <= cw + 0.5 && bottom <= ch + 0.5;
    };
    const auto seen_in = [&](int cw, int ch) {
        return cw > 1 && ch > 1 && right > 0 && bottom > 0 && offset_x_ < cw && offset_y_ < ch;
    };
    // The old size must be saved before it is overwritten, since both tests below compare old with
    // new.
    const int old_w = canvas_w_, old_h = canvas_h_;
    set_canvas_size(width, height);
    if (!has_picture()) return false;
    if (fitted_) {
        if (width == fitted_w_ && height == fitted_h_) return false;
        fit();
        return true;
    }
    // Shown whole and now cut, or seen and now gone: fitted again. A picture
    // the user zoomed or dragged beyond the canvas keeps its place.
    const bool cut = whole_in(old_w, old_h) && !whole_in(width, height);
    // A picture spanning 700 to 1100 on a canvas 1000 wide is gone at width 600, so it is fitted
    // again.
    const bool gone = seen_in(old_w, old_h) && !seen_in(width, height);
    if (!cut && !gone) return false;
    fit();
    return true;
}

// At scale 1 and offset 100, doubling at 300 holds picture point 200: the new offset is 300 - 200
// * 2 = -100. That point must be read before the scale changes.
bool Viewport::zoom_at(double cx, double cy, double factor) {
    if (!has_picture()) return false;
    const double lowest = std::min(least_scale(), scale_);
    const double next = std::clamp(scale_ * factor, lowest, MAX_SCALE);
    if (std::fabs(next - scale_) < 1e-9) return false;
    const ViewPoint p = canvas_to_image(cx, cy);
    scale_ = next;
    offset_x_ = cx - p.x * next;
    offset_y_ = cy - p.y * next;
    fitted_ = false;
    return true;
}

// A drag of zero length leaves the view fitted, so it still follows later resizes.
void Viewport::pan_by(double dx, double dy) {
    if (dx != 0 || dy != 0) fitted_ = false;
    offset_x_ += dx;
    offset_y_ += dy;
    placeholder_.x += dx;
    placeholder_.y += dy;
}

ViewPoint Viewport::canvas_to_image(double cx, double cy) const {
    return {(cx - offset_x_) / scale_, (cy - offset_y_) / scale_};
}

ViewPoint Viewport::image_to_canvas(double px, double py) const {
    return {offset_x_ + px * scale_, offset_y_ + py * scale_};
}

int Viewport::scaled_width() const { return has_picture() ? scaled_extent(picture_w_, scale_) : 0; }
int Viewport::scaled_height() const { return has_picture() ? scaled_extent(picture_h_, scale_) : 0; }

int Viewport::origin_x() const { return to_pixel(offset_x_); }
int Viewport::origin_y() const { return to_pixel(offset_y_); }

// Works from the rounded origin and size, the same whole pixels used for drawing.
PixelRect Viewport::visible_part() const {
    if (!has_picture()) return {};
    return visible_window(scaled_width(), scaled_height(), origin_x(), origin_y(), canvas_w_, canvas_h_);
}

void Viewport::centre_placeholder() {
    placeholder_ = {canvas_w_ > 1 ? canvas_w_ / 2.0 : 400.0, canvas_h_ > 1 ? canvas_h_ / 2.0 : 300.0};
}

bool WheelGathering::step(int delta, ViewPoint at) {
    if (delta == 0) return false;
    factor_ *= delta > 0 ? 1.15 : 1.0 / 1.15;
    at_ = at;
    return true;
}

// Resets before the test, so cancelled steps leave no residue. The tolerance is there because a
// step up and one down may not multiply to exactly 1. Ten steps up make about 4.05, held to 4.
std::optional<WheelGathering::Zoom> WheelGathering::take() {
    const double f = factor_;
    factor_ = 1.0;
    if (std::fabs(f - 1.0) < 1e-9) return std::nullopt;
    return Zoom{std::clamp(f, 0.25, 4.0), at_};
}

}  // namespace ombrivo
