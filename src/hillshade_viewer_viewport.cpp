// The viewport: the canvas that shows the loaded hillshade, with zoom at a
// point, gathered wheel steps, panning and the redraw after size changes.
//
// The canvas never holds the whole scaled picture. A redraw resamples only
// the part of it that falls inside the canvas (the result is the same as
// that part of a whole-picture resample); a drag moves what is drawn and
// renders only the strips it uncovers. So redraw time and memory follow the
// canvas size, not the zoom or the size of the hillshade.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "gui/filled_cells_overlay.h"
#include "gui/terrain_legend.h"
#include "lidar_core/run_record.h"
#include "gui/widgets.h"
#include "raster/grey_raster.h"
#include "raster/height_change.h"
#include "raster/terrain.h"
#include "lidar_core/terrain_render.h"
#include "raster/terrain_files.h"
#include "system/platform.h"

namespace ombrivo {

namespace {

const QColor CANVAS_BACKGROUND("#222222");
const QColor SIDE_BY_SIDE_DIVIDER("#cccccc");

// A press and release less than this apart (canvas pixels) is a click, more
// is a drag.
constexpr double CLICK_SLOP = 4.0;

// The requested square as an outline and the entered point as a cross, at
// the picture's placement on the canvas (they follow zoom and pan).
void paint_square(QPainter& p, const SquareOnGrid& square, const Viewport& view) {
    p.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF outline;
    for (const auto& c : square.corners) {
        const ViewPoint at = view.image_to_canvas(c[0], c[1]);
        outline << QPointF(at.x, at.y);
    }
    QPen pen(SQUARE_OUTLINE_COLOUR, 2);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(outline);
    const ViewPoint c = view.image_to_canvas(square.centre[0], square.centre[1]);
    const QPointF centre(c.x, c.y);
    pen.setColor(ENTERED_POINT_COLOUR);
    p.setPen(pen);
    constexpr double ARM = 7;
    p.drawLine(centre - QPointF(ARM, 0), centre + QPointF(ARM, 0));
    p.drawLine(centre - QPointF(0, ARM), centre + QPointF(0, ARM));
    p.setRenderHint(QPainter::Antialiasing, false);
}

}  // namespace

// The canvas widget: paints what the viewer has drawn and passes pointer,
// wheel and size events to the viewer's handlers.
class ViewportCanvas : public QWidget {
public:
    ViewportCanvas(HillshadeViewer* viewer, QWidget* parent) : QWidget(parent), viewer_(viewer) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        setMinimumSize(1, 1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMouseTracking(true);  // the ground readout follows the pointer
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), CANVAS_BACKGROUND);
        const HillshadeViewer& v = *viewer_;
        if (v.grey_image) {
            if (!v._side_by_side()) return paint_view(p, rect(), false);
            // The run on the left, the second flight on the right: the same
            // view drawn twice, each half clipped to itself.
            const QRect half(0, 0, v._view_width(), height());
            paint_view(p, half, false);
            p.fillRect(QRect(half.right() + 1, 0, v._right_half_x() - half.width(), height()), SIDE_BY_SIDE_DIVIDER);
            p.save();
            p.translate(v._right_half_x(), 0);
            paint_view(p, half, true);
            p.restore();
            return;
        }
        p.setPen(Qt::white);
        p.setFont(QFont("Helvetica", 18));
        const QPointF c(v.view_.placeholder().x, v.view_.placeholder().y);
        p.drawText(QRectF(c.x() - 1000, c.y() - 100, 2000, 200), Qt::AlignCenter, "Loading hillshade...");
    }

    // Pointer positions reach the viewer as points of the view: the right
    // half's as the left's, and a drag's in the half where it began.
    void mousePressEvent(QMouseEvent* e) override {
        press_shift_ = e->position() - viewer_->_view_point(e->position());
        if (e->button() == Qt::LeftButton) viewer_->_on_left_press(e->position() - press_shift_);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) viewer_->_on_left_drag(e->position() - press_shift_);
        viewer_->_on_pointer_move(viewer_->_view_point(e->position()));
    }
    void leaveEvent(QEvent*) override { viewer_->_on_pointer_leave(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            viewer_->_on_left_release(e->position() - press_shift_, e->modifiers().testFlag(Qt::ShiftModifier));
    }
    void wheelEvent(QWheelEvent* e) override {
        // X11 reports the wheel as buttons that zoom at once; Qt turns them
        // into wheel events, so on Linux a notch (120) zooms like a button,
        // and a fraction of a notch by the same fraction of that factor.
        const QPointF at = viewer_->_view_point(e->position());
        if (wheel_is_buttons_) {
            viewer_->_on_wheel_notches(e->angleDelta().y(), at);
        } else {
            viewer_->_on_mousewheel(e->angleDelta().y(), at);
        }
        e->accept();
    }
    void resizeEvent(QResizeEvent*) override { viewer_->_on_canvas_configure(); }

private:
    // The view in `area`: the run's picture with what lies over it, or the
    // second flight's (`second`) with the same marks.
    void paint_view(QPainter& p, const QRect& area, bool second) const {
        const HillshadeViewer& v = *viewer_;
        const ViewTile& tile = second ? v.shown_overlay_ : v.shown_image;
        if (tile.rect().empty()) return;
        p.save();
        p.setClipRect(area);
        const GreyImage& px = tile.pixels();
        const bool change = v.change_range_ && !second;
        QImage img(px.pixels.data(), px.width, px.height, px.width,
                   change ? QImage::Format_Indexed8 : QImage::Format_Grayscale8);
        if (change) img.setColorTable(viewer_panel::change_colour_table(*v.change_range_));
        const Viewport& view = v.view_;
        p.drawImage(QPoint(view.origin_x() + tile.rect().x, view.origin_y() + tile.rect().y), img);
        // The second flight's hillshade over the first, as much as the
        // slider says: both on one grid, so one pan and zoom hold for both.
        const ViewTile& over = v.shown_overlay_;
        if (!second && v._overlay_shown() && !over.rect().empty()) {
            const GreyImage& sp = over.pixels();
            p.setOpacity(v.overlay_opacity_);
            p.drawImage(QPoint(view.origin_x() + over.rect().x, view.origin_y() + over.rect().y),
                        QImage(sp.pixels.data(), sp.width, sp.height, sp.width, QImage::Format_Grayscale8));
            p.setOpacity(1.0);
        }
        // The run's own cells: the tint first and no data over it, so that a
        // cell without data stays blue whether or not it has a ground point.
        const ViewTile& filled = v.shown_filled_cells;
        if (!second && v.filled_cells && !filled.rect().empty())
            paint_filled_cells(p, filled.pixels(), QPoint(view.origin_x() + filled.rect().x,
                                                          view.origin_y() + filled.rect().y));
        // Each picture's own cells without data.
        const ViewTile& empty = second ? v.shown_overlay_nodata_ : v.shown_nodata_cells_;
        if ((second ? v.overlay_nodata_.has_value() : v.nodata_cells_.has_value()) && !empty.rect().empty())
            paint_cover(p, empty.pixels(), QPoint(view.origin_x() + empty.rect().x, view.origin_y() + empty.rect().y),
                        change ? CHANGE_NODATA_COLOUR : NODATA_COLOUR);
        if (v.square_) paint_square(p, *v.square_, view);
        v._paint_profile_line(p);
        v._paint_pins(p);
        v._paint_field_marks(p, QRectF(area));
        p.restore();
    }

    HillshadeViewer* viewer_;
    const bool wheel_is_buttons_ = current_platform()->is_linux();
    QPointF press_shift_;  // from the canvas to the view, for the drag under way
};

// Watches the viewer's window: when it is maximised, made full screen or
// restored, the picture is fitted to the new canvas once it has its size.
class WindowStateWatch : public QObject {
public:
    WindowStateWatch(HillshadeViewer* viewer, QObject* parent) : QObject(parent), viewer_(viewer) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) {
            const auto* change = static_cast<QWindowStateChangeEvent*>(e);
            const Qt::WindowStates sized = Qt::WindowMaximized | Qt::WindowFullScreen;
            const auto* w = static_cast<QWidget*>(watched);
            if ((change->oldState() & sized) != (w->windowState() & sized)) viewer_->_fit_after_resize();
        }
        return false;
    }

private:
    HillshadeViewer* viewer_;
};

void HillshadeViewer::_watch_window_state() { window_->installEventFilter(new WindowStateWatch(this, window_)); }

void HillshadeViewer::_fit_after_resize() {
    fit_after_resize_ = true;
    if (_resize_after_id) _resize_after_id->start(100);
}

void HillshadeViewer::_on_resize_settled() {
    if (fit_after_resize_) {
        fit_after_resize_ = false;
        _reset_view_to_fit();
        return;
    }
    // A canvas made too small for a picture shown whole fits it again.
    if (canvas) view_.resize_canvas(_view_width(), canvas->height());
    redraw();
}

QWidget* HillshadeViewer::_make_canvas(QWidget* parent) { return new ViewportCanvas(this, parent); }

void HillshadeViewer::_load_and_display_hillshade(const std::filesystem::path& path) {
    try {
        const auto terrain = terrain_style_of_file(path);  // terrain views keep a fixed stretch
        std::optional<GreyImage> empty_cells;
        // The height change is read as steps of its colour scale, painted in
        // their colours; its cells without a change are no data.
        std::optional<double> change_range;
        GreyImage img;
        if (is_height_change_file(path)) {
            HeightChangePicture change = read_height_change_picture(path);
            img = std::move(change.levels);
            empty_cells = std::move(change.nodata);
            change_range = change.display_range;
        } else {
            img = read_display_picture(path, &empty_cells);
        }
        grey_image = std::move(img);
        change_range_ = change_range;
        if (change_legend_) {
            change_legend_->setText(change_range ? qs("Height change (second flight minus first): " +
                                                      height_change_legend(*change_range) +
                                                      "; grey: no ground point in either flight")
                                                 : QString());
            change_legend_->setVisible(change_range.has_value());
        }
        view_.set_picture_size(grey_image->width, grey_image->height);
        nodata_cells_ = std::move(empty_cells);
        shown_nodata_cells_.clear();
        // The change's legend tells its own no-data colour.
        if (nodata_note_) nodata_note_->setVisible(nodata_cells_.has_value() && !change_range_);
        filled_cells.reset();  // made again at this picture's size
        // The square asked for, placed on this picture's grid.
        square_.reset();
        const ordered_json* bbox = metadata.is_object() && metadata.contains("bbox") ? &metadata["bbox"] : nullptr;
        const ordered_json* lat = run_metadata_number(metadata, "center_lat");
        const ordered_json* lon = run_metadata_number(metadata, "center_lon");
        if (bbox && bbox->is_array() && bbox->size() == 4 && lat && lon &&
            std::all_of(bbox->begin(), bbox->end(), [](const ordered_json& n) { return n.is_number(); })) {
            square_ = square_on_grid(path, {(*bbox)[0].get<double>(), (*bbox)[1].get<double>(),
                                            (*bbox)[2].get<double>(), (*bbox)[3].get<double>()},
                                     lat->get<double>(), lon->get<double>());
        }
        // Zooming out can always show the whole square, however little of it the data cover.
        view_.clear_reach();
        if (square_) {
            double l = 0, t = 0, r = 0, b = 0;
            for (const auto& c : square_->corners) {
                l = std::min(l, c[0]);
                t = std::min(t, c[1]);
                r = std::max(r, c[0]);
                b = std::max(b, c[1]);
            }
            view_.set_reach(l, t, r, b);
        }
        if (square_note_) {
            bool beyond = false;
            if (square_)
                for (const auto& c : square_->corners)
                    beyond = beyond || c[0] < 0 || c[1] < 0 || c[0] > grey_image->width || c[1] > grey_image->height;
            square_note_->setText(QString(SQUARE_NOTE_TEXT) + (beyond ? SQUARE_BEYOND_TEXT : ""));
            square_note_->setVisible(square_.has_value());
        }
        // A terrain view says what its black and white mean.
        show_terrain_legend(terrain_legend, terrain ? &terrain_style_info(*terrain) : nullptr);
    } catch (const std::exception& e) {
        // The previous picture, zoom and pan stay as they were.
        _message(MessageKind::error, "Display Error",
                 QString::fromStdString(std::string("Could not display hillshade:\n\n") + e.what()));
        return;
    }
    _reset_view_to_fit();
    _show_filled_cells();
}

void HillshadeViewer::_show_filled_cells() {
    const bool on = filled_cells_check && filled_cells_check->isChecked() && grey_image;
    if (!on) {
        filled_cells.reset();
    } else if (!filled_cells || filled_cells->width != grey_image->width ||
               filled_cells->height != grey_image->height) {
        filled_cells = filled_cells_picture(dem_path, grey_image->width, grey_image->height);
    }
    if (filled_cells_note_) filled_cells_note_->setVisible(filled_cells.has_value());
    shown_filled_cells.clear();
    redraw();
}

void HillshadeViewer::_reset_view_to_fit() {
    if (!grey_image || !canvas) return;
    // Let pending layout work finish so that the canvas reports its real size.
    if (window_ && window_->layout()) window_->layout()->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    int cw = _view_width();
    int ch = canvas->height();
    if (!canvas->isVisible()) cw = ch = 1;  // not laid out: fit_view uses 800 × 600
    view_.set_canvas_size(cw, ch);
    view_.fit();
    redraw();
}

void HillshadeViewer::redraw() {
    if (!canvas) return;
    ++redraw_count_;
    view_.set_canvas_size(_view_width(), canvas->height());
    if (!grey_image) {
        shown_image.clear();
        view_.centre_placeholder();
        canvas->update();
        return;
    }
    const int scaled_width = view_.scaled_width();
    const int scaled_height = view_.scaled_height();
    shown_image.render(*grey_image, scaled_width, scaled_height, view_.visible_part());
    if (nodata_cells_) shown_nodata_cells_.render(*nodata_cells_, scaled_width, scaled_height, view_.visible_part());
    if (filled_cells) shown_filled_cells.render(*filled_cells, scaled_width, scaled_height, view_.visible_part());
    if (_overlay_shown() || _side_by_side()) shown_overlay_.render(*overlay_image_, scaled_width, scaled_height, view_.visible_part());
    if (_side_by_side() && overlay_nodata_)
        shown_overlay_nodata_.render(*overlay_nodata_, scaled_width, scaled_height, view_.visible_part());
    canvas->update();
}

void HillshadeViewer::zoom_at(double cx, double cy, double factor) {
    if (!grey_image || !canvas) return;
    if (view_.zoom_at(cx, cy, factor)) redraw();
}

void HillshadeViewer::_zoom_button(double factor) {
    if (!canvas || !grey_image) return;
    zoom_at(_view_width() / 2.0, canvas->height() / 2.0, factor);
}

void HillshadeViewer::_on_mousewheel(int delta, const QPointF& pos) {
    if (!wheel_steps_.step(delta, {pos.x(), pos.y()})) return;
    if (_pending_zoom_id) _pending_zoom_id->start(50);  // restarting cancels the pending one
}

void HillshadeViewer::_execute_accumulated_zoom() {
    if (_pending_zoom_id) _pending_zoom_id->stop();
    if (const auto zoom = wheel_steps_.take()) zoom_at(zoom->at.x, zoom->at.y, zoom->factor);
}

void HillshadeViewer::_on_wheel_notches(int delta, const QPointF& pos) {
    if (delta == 0) return;
    zoom_at(pos.x(), pos.y(), std::pow(1.2, delta / 120.0));
}

void HillshadeViewer::_on_left_press(const QPointF& pos) {
    if (!canvas) return;
    press_at_ = pos;
    _left_drag_start = pos;
    _panning = true;
    canvas->setCursor(Qt::SizeAllCursor);
}

void HillshadeViewer::_on_left_drag(const QPointF& pos) {
    if (!_panning || !_left_drag_start || !canvas) return;
    const QPointF d = pos - *_left_drag_start;
    _left_drag_start = pos;
    _pan_by(d);
}

void HillshadeViewer::_pan_by(const QPointF& d) {
    if (!canvas) return;
    view_.pan_by(d.x(), d.y());
    view_.set_canvas_size(_view_width(), canvas->height());
    if (grey_image) {
        // Keep what is drawn, render only what the move uncovers.
        shown_image.extend(*grey_image, view_.visible_part());
        if (nodata_cells_) shown_nodata_cells_.extend(*nodata_cells_, view_.visible_part());
        if (filled_cells) shown_filled_cells.extend(*filled_cells, view_.visible_part());
        if (_overlay_shown() || _side_by_side()) shown_overlay_.extend(*overlay_image_, view_.visible_part());
        if (_side_by_side() && overlay_nodata_) shown_overlay_nodata_.extend(*overlay_nodata_, view_.visible_part());
    }
    canvas->update();
}

void HillshadeViewer::_on_left_release(const QPointF& pos, bool shift) {
    if (!canvas) return;
    canvas->unsetCursor();
    _left_drag_start.reset();
    _panning = false;
    const std::optional<QPointF> pressed = std::exchange(press_at_, std::nullopt);
    if (!pressed) return;
    const QPointF moved = pos - *pressed;
    const bool click = std::hypot(moved.x(), moved.y()) < CLICK_SLOP;
    if (click && profile_button_ && profile_button_->isChecked()) {
        _profile_click(pos);
    } else if (click && (shift || (mark_button_ && mark_button_->isChecked()))) {
        _mark_at(pos);
    }
}

void HillshadeViewer::_on_canvas_configure() {
    if (_resize_after_id) _resize_after_id->start(100);  // restarting cancels the earlier one
}

}  // namespace ombrivo
