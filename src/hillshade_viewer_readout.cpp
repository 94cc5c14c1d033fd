// The viewer's ground readout: the status line under the canvas that says
// where the pointer is (WGS 84), the ground's height there and its slope;
// Ctrl+C copies that position; and the scale bar and north arrow drawn over
// the picture. The readout changes the line's text only: the canvas is not
// drawn again when the pointer moves.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>

#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "gui/map_marks.h"
#include "gui/widgets.h"
#include "lidar_core/dem_generator.h"
#include "models/field_readout.h"

namespace ombrivo {

using namespace viewer_panel;

namespace {

constexpr const char* READOUT_HINT = "Point at the picture for its position, height and slope.";

}  // namespace

QWidget* HillshadeViewer::_make_readout_bar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName("readout_bar");
    bar->setStyleSheet("QWidget#readout_bar { background: #333333; } QLabel, QCheckBox { color: white; }");
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(5, 3, 5, 3);
    readout_label_ = new QLabel(READOUT_HINT, bar);
    readout_label_->setObjectName("readout_label");
    readout_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A narrow canvas wraps the line rather than cutting it.
    readout_label_->setWordWrap(true);
    readout_label_->setMinimumWidth(120);
    row->addWidget(readout_label_, 1);
    dms_check_ = new QCheckBox("DMS", bar);
    dms_check_->setToolTip("Degrees, minutes and seconds");
    dms_check_->setObjectName("dms_check");
    dms_check_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(dms_check_);
    QObject::connect(dms_check_, &QCheckBox::toggled, window_, [this](bool) { _show_readout(); });
    // Ctrl+C anywhere in the window but where an entry copies its own text.
    auto* copy = new QShortcut(QKeySequence::Copy, window_);
    copy->setContext(Qt::WindowShortcut);
    QObject::connect(copy, &QShortcut::activated, window_, [this] { _copy_position(); });
    return bar;
}

void HillshadeViewer::_load_ground() {
    ground_.reset();
    try {
        TerrainDem dem = read_terrain_dem(dem_path);
        const int w = dem.grid.width, h = dem.grid.height;
        ground_.emplace(std::move(dem), read_filled_cells(dem_path, w, h));
    } catch (const std::exception& e) {
        // The picture still shows; the readout and the scale stay away.
        log_line(std::string("Warning: the ground readout cannot read the DEM: ") + e.what());
    }
}

std::optional<std::array<double, 2>> HillshadeViewer::_dem_point(double px, double py) const {
    if (!ground_ || !grey_image || grey_image->width <= 0 || grey_image->height <= 0) return std::nullopt;
    // Every picture of a run shares the DEM's grid; a picture of another
    // size is mapped by proportion.
    return std::array<double, 2>{px * ground_->width() / grey_image->width,
                                 py * ground_->height() / grey_image->height};
}

void HillshadeViewer::_on_pointer_move(const QPointF& pos) {
    const ViewPoint image = view_.canvas_to_image(pos.x(), pos.y());
    pointer_cell_ = _dem_point(image.x, image.y);
    pointer_canvas_ = pos;
    _show_readout();
    _mark_profile_from_map(pos);
    // Only a line being drawn follows the pointer on the canvas.
    if (line_start_ && !line_end_ && canvas) canvas->update();
}

void HillshadeViewer::_on_pointer_leave() {
    pointer_cell_.reset();
    pointer_canvas_.reset();
    _show_readout();
}

void HillshadeViewer::_show_readout() {
    if (!readout_label_) return;
    if (!pointer_cell_ || !ground_) {
        readout_label_->setText(READOUT_HINT);
        return;
    }
    const auto [x, y] = *pointer_cell_;
    const GroundSample ground = ground_->nearest(x, y);
    // The position of the cell's centre, whose height is shown.
    std::optional<LatLon> at = ground_->to_lat_lon(std::floor(x) + 0.5, std::floor(y) + 0.5);
    if (ground.kind == GroundSample::Kind::outside) at = ground_->to_lat_lon(x, y);
    const AngleForm form = dms_check_ && dms_check_->isChecked() ? AngleForm::dms : AngleForm::decimal;
    readout_label_->setText(qs(pointer_readout_text(at, ground, form)));
}

std::optional<LatLon> HillshadeViewer::_pointer_position() const {
    if (!pointer_cell_ || !ground_) return std::nullopt;
    const auto [x, y] = *pointer_cell_;
    if (ground_->nearest(x, y).kind == GroundSample::Kind::outside) return ground_->to_lat_lon(x, y);
    return ground_->to_lat_lon(std::floor(x) + 0.5, std::floor(y) + 0.5);
}

void HillshadeViewer::_copy_position() {
    const std::optional<LatLon> at = _pointer_position();
    if (!at) return;
    // Always the decimal pair: the form the coordinate entry reads back.
    QGuiApplication::clipboard()->setText(qs(format_position(*at, AngleForm::decimal)));
    _set_status("Copied " + format_position(*at, AngleForm::decimal));
}

double HillshadeViewer::_metres_per_canvas_pixel() const {
    if (!ground_ || !grey_image || grey_image->width <= 0 || view_.scale() <= 0) return 0.0;
    // At the latitude of the square asked for (its centre), else of the DEM's centre.
    double row = ground_->height() / 2.0;
    if (square_) row = square_->centre[1] * ground_->height() / grey_image->height;
    const double cells_per_picture_pixel = static_cast<double>(ground_->width()) / grey_image->width;
    return ground_->ground_cell_size(row) * cells_per_picture_pixel / view_.scale();
}

void HillshadeViewer::_paint_field_marks(QPainter& p, const QRectF& area) const {
    if (!ground_ || !grey_image) return;
    if (const auto bar = scale_bar_for(_metres_per_canvas_pixel(), SCALE_BAR_ROOM)) paint_scale_bar(p, *bar, area);
    const ViewPoint centre = view_.canvas_to_image(area.center().x(), area.center().y());
    const auto at = _dem_point(centre.x, centre.y);
    paint_north_arrow(p, at ? ground_->north_angle((*at)[0], (*at)[1]) : 0.0, area);
}

}  // namespace ombrivo
