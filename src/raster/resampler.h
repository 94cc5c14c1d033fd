#pragma once
// The viewport's picture arithmetic: an 8-bit grey picture, the bilinear
// (triangle) resampling that scales it for display, and the drawn tile that
// holds only the part of the scaled picture a canvas can show.
//
// The filter follows the usual "bilinear resize" of image libraries: a
// triangle of radius 1 when enlarging, widened by the reduction factor when
// shrinking so that every source pixel under an output pixel counts; weights
// are normalised per output pixel and applied in 22-bit fixed point, one axis
// at a time (columns first, then rows), each pass rounded to 8 bits.
//
// Any window of the output can be computed on its own and is bit for bit the
// same as the corresponding part of the whole resampled picture: the weights
// of an output pixel depend only on its index and the two sizes. Redraw time
// and memory therefore follow the window, not the zoom or the picture size.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrivo {

// One byte per pixel, rows top to bottom, no padding.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    GreyImage() = default;
    GreyImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
    const std::uint8_t* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }
};

// Integer rectangle: [x, x + w) × [y, y + h).
struct PixelRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool empty() const { return w <= 0 || h <= 0; }
    int right() const { return x + w; }   // one past the last column
    int bottom() const { return y + h; }  // one past the last row
    PixelRect intersected(const PixelRect& o) const;
    bool contains(const PixelRect& o) const;
    bool operator==(const PixelRect& o) const = default;
};

// The size a picture side takes at a display scale: max(1, trunc(size × scale)).
int scaled_extent(int size, double scale);

// Writes the part `window` of the picture that resampling `src` to
// out_w × out_h gives into dst (window.w × window.h bytes, rows dst_stride
// apart). `window` must lie inside [0, out_w) × [0, out_h).
void resample_bilinear_window(const GreyImage& src, int out_w, int out_h, const PixelRect& window,
                              std::uint8_t* dst, std::size_t dst_stride);

// The part `window` of the scaled picture as a picture of its own
// (window.w × window.h), its rows shared among `threads` threads (at least
// one). The same bytes as resample_bilinear_window.
GreyImage resample_window(const GreyImage& src, int out_w, int out_h, const PixelRect& window, int threads = 1);

// Whether the AVX2 versions of the inner loops may run where the processor
// has AVX2 (the default). Both versions give the same bytes; tests compare them.
void resampler_allow_simd(bool allow);

// The whole picture resampled to out_w × out_h.
GreyImage resample_bilinear(const GreyImage& src, int out_w, int out_h);

// The part of an out_w × out_h scaled picture, placed with its top-left
// corner at canvas pixel (origin_x, origin_y), that falls inside a
// canvas_w × canvas_h canvas; in scaled-picture pixels. Empty when none does.
PixelRect visible_window(int out_w, int out_h, int origin_x, int origin_y, int canvas_w, int canvas_h);

// Fitting a picture to a canvas: the scale that shows all of it with a 5 %
// margin on its tighter side, centred. A canvas of 1 pixel or less in either
// direction is not laid out yet and counts as 800 × 600; any canvas counts as
// at least 400 × 300. The scale is held within min_scale … max_scale.
struct ViewFit {
    double scale = 1.0;
    double offset_x = 0.0;
    double offset_y = 0.0;
};
ViewFit fit_view(int image_w, int image_h, int canvas_w, int canvas_h, double min_scale, double max_scale);
// The smallest scale zooming out goes to: the whole picture fits a quarter
// of the canvas (half its width and half its height, the canvas counted as
// fit_view counts it), held within min_scale … max_scale. Never above the
// scale fit_view gives.
double least_view_scale(int image_w, int image_h, int canvas_w, int canvas_h, double min_scale, double max_scale);

// What the viewport has drawn: the resampled pixels of one rectangle of the
// scaled picture. A redraw renders the visible window afresh; a pan extends
// the tile to the new visible window by keeping the pixels already drawn and
// rendering only the newly exposed strips, and drops what went out of view,
// so the tile never outgrows the canvas.
class ViewTile {
public:
    // Drops everything and renders `visible` of src scaled to out_w × out_h.
    void render(const GreyImage& src, int out_w, int out_h, const PixelRect& visible);
    // Makes the tile cover `visible` (same picture and scaled size as the
    // last render): the overlap is copied, the rest rendered.
    void extend(const GreyImage& src, const PixelRect& visible);
    void clear();

    const PixelRect& rect() const { return rect_; }  // in scaled-picture pixels
    const GreyImage& pixels() const { return pixels_; }
    int out_width() const { return out_w_; }
    int out_height() const { return out_h_; }

    // Pixels rendered by the last render or extend (for measurements).
    std::size_t last_rendered_pixels() const { return last_rendered_; }

private:
    void render_part(const GreyImage& src, const PixelRect& part);

    int out_w_ = 0;
    int out_h_ = 0;
    PixelRect rect_;
    GreyImage pixels_;
    std::size_t last_rendered_ = 0;
};

}  // namespace ombrivo
