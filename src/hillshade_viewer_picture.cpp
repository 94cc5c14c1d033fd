// Save Picture: the view as it is (style, zoom, pan, overlays, pins) as a
// PNG with the scale bar, the north arrow and a caption with the centre's
// position, the collection and its year, and the attribution; at the
// canvas's size or at a print width, where the picture is resampled from the
// hillshade itself at the larger scale, not a screenshot made larger.
#include <cmath>

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "base/files.h"
#include "gui/filled_cells_overlay.h"
#include "gui/map_marks.h"
#include "gui/save_picture_dialog.h"
#include "gui/widgets.h"
#include "models/saved_picture.h"

namespace ombrivo {

namespace fs = std::filesystem;
using namespace viewer_panel;

namespace {

// The threads a picture's resampling shares.
constexpr int PICTURE_THREADS = 2;

void paint_caption(QPainter& p, const std::vector<std::string>& lines, const QRectF& area, double unit) {
    QFont font("Helvetica");
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(11 * unit))));
    const QFontMetricsF metrics(font);
    double width = 0;
    for (const std::string& line : lines) width = std::max(width, metrics.horizontalAdvance(qs(line)));
    const double pad = 6 * unit, margin = 12 * unit;
    const double height = lines.size() * metrics.height();
    const QRectF box(area.right() - margin - width - 2 * pad, area.bottom() - margin - height - 2 * pad,
                     width + 2 * pad, height + 2 * pad);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawRoundedRect(box, 3 * unit, 3 * unit);
    p.setPen(Qt::black);
    p.setFont(font);
    for (std::size_t i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(box.left() + pad, box.top() + pad + i * metrics.height(), width, metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, qs(lines[i]));
    p.restore();
}

}  // namespace

QImage HillshadeViewer::_render_picture(const PictureSize& size) const {
    QImage out(size.width, size.height, QImage::Format_RGB32);
    out.fill(QColor("#222222"));
    QPainter p(&out);
    const double k = size.factor;
    if (grey_image) {
        // The view at k times its scale, placed k times as far: the same
        // ground in every corner, with k times the pixels.
        const double scale = view_.scale() * k;
        const int sw = scaled_extent(grey_image->width, scale), sh = scaled_extent(grey_image->height, scale);
        const int ox = static_cast<int>(std::lround(view_.offset_x() * k));
        const int oy = static_cast<int>(std::lround(view_.offset_y() * k));
        const PixelRect window = visible_window(sw, sh, ox, oy, size.width, size.height);
        if (!window.empty()) {
            const QPoint at(ox + window.x, oy + window.y);
            const GreyImage part = resample_window(*grey_image, sw, sh, window, PICTURE_THREADS);
            // The height change in its colours, as the canvas paints it.
            QImage img(part.pixels.data(), part.width, part.height, part.width,
                       change_range_ ? QImage::Format_Indexed8 : QImage::Format_Grayscale8);
            if (change_range_) img.setColorTable(viewer_panel::change_colour_table(*change_range_));
            p.drawImage(at, img);
            if (filled_cells) paint_filled_cells(p, resample_window(*filled_cells, sw, sh, window, PICTURE_THREADS), at);
            if (nodata_cells_)
                paint_cover(p, resample_window(*nodata_cells_, sw, sh, window, PICTURE_THREADS), at,
                            change_range_ ? CHANGE_NODATA_COLOUR : NODATA_COLOUR);
        }
    }
    // The marks where the canvas has them, k times larger.
    p.save();
    p.scale(k, k);
    _paint_profile_line(p);
    p.restore();
    for (const Pin& pin : pins_.pins())
        if (const auto at = _pin_on_canvas(pin))
            paint_pin(p, *at * k, pin.number, qs(pin.name), pins_.chosen() == pin.number, k);
    const QRectF area(0, 0, size.width, size.height);
    if (const auto bar = scale_bar_for(_metres_per_canvas_pixel() / k, SCALE_BAR_ROOM * k))
        paint_scale_bar(p, *bar, area, k);
    std::optional<LatLon> centre;
    double north = 0.0;
    if (canvas) {
        const ViewPoint c = view_.canvas_to_image(_view_width() / 2.0, canvas->height() / 2.0);
        if (const auto cell = _dem_point(c.x, c.y)) {
            centre = ground_->to_lat_lon((*cell)[0], (*cell)[1]);
            north = ground_->north_angle((*cell)[0], (*cell)[1]);
        }
    }
    if (ground_) paint_north_arrow(p, north, area, k);
    paint_caption(p, picture_caption(metadata, centre), area, k);
    return out;
}

void HillshadeViewer::_on_save_picture() {
    if (!grey_image || !canvas) return;
    const QPointer<QWidget> viewer_window = window_;
    const std::optional<PictureChoice> choice = ask_picture_size(window_, canvas->size(), export_dialog_);
    if (!choice || !viewer_window) return;
    const SaveAsRequest request{window_,
                                "Save Picture",
                                ".png",
                                {{"PNG pictures", "*.png"}, {"All files", "*.*"}},
                                qs(path_text(current_hillshade_.stem()) + ".png")};
    const std::optional<fs::path> target = ask_save_as(request);
    if (!target || !viewer_window) return;
    const PictureSize size = picture_size(canvas->width(), canvas->height(), choice->print_width);
    std::optional<std::string> failure;
    try {
        const QImage picture = _render_picture(size);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!picture.save(&buffer, "PNG")) throw std::runtime_error("The picture could not be made.");
        write_file_atomically(*target, bytes.toStdString());
    } catch (const std::system_error& e) {
        failure = write_failure_sentence(*target, e.what(), e.code());
    } catch (const std::exception& e) {
        failure = write_failure_sentence(*target, e.what());
    }
    if (failure) {
        _message(MessageKind::error, "Export Failed", qs("Failed to save the picture:\n\n" + *failure));
    } else {
        _message(MessageKind::information, "Success",
                 qs("Picture of " + std::to_string(size.width) + " \u00d7 " + std::to_string(size.height) +
                    " pixels saved to:\n" + path_text(*target)));
    }
}

}  // namespace ombrivo
