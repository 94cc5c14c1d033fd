// The viewer's cross-section tool: while Draw Line is on, two clicks on the
// picture draw a line and open the cross-section window on it (a further
// click starts a new line). The point under the pointer on the chart is
// marked on the map, and the pointer near the line on the map marks its
// point on the chart.
#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "hillshade_viewer.h"
#include "hillshade_viewer_panel.h"
#include "gui/profile_window.h"
#include "gui/widgets.h"

namespace ombrivo {

using namespace viewer_panel;

namespace {

const QColor LINE_ON_MAP(0, 200, 255);
// The pointer this near the line (canvas pixels) marks its point on the chart.
constexpr double NEAR_LINE = 10.0;

}  // namespace

void HillshadeViewer::_build_profile_section(QWidget* panel, QVBoxLayout* pl) {
    pl->addWidget(make_heading("Cross-Section", panel));
    profile_button_ = make_push_button("Draw Line", panel, 14);
    profile_button_->setObjectName("profile_button");
    profile_button_->setCheckable(true);
    profile_button_->setToolTip("While on, two clicks on the picture draw a line and show the ground along it.");
    pl->addWidget(profile_button_, 0, Qt::AlignLeft);
    // One tool at a time: drawing a line and marking spots share the click.
    QObject::connect(profile_button_, &QPushButton::toggled, window_, [this](bool on) {
        if (on && mark_button_) mark_button_->setChecked(false);
        line_start_.reset();
        if (canvas) canvas->update();
    });
    QObject::connect(mark_button_, &QPushButton::toggled, window_, [this](bool on) {
        if (on) profile_button_->setChecked(false);
    });
}

QPointF HillshadeViewer::_dem_to_canvas(const std::array<double, 2>& cell) const {
    const double px = cell[0] * grey_image->width / ground_->width();
    const double py = cell[1] * grey_image->height / ground_->height();
    const ViewPoint at = view_.image_to_canvas(px, py);
    return {at.x, at.y};
}

void HillshadeViewer::_profile_click(const QPointF& pos) {
    const ViewPoint image = view_.canvas_to_image(pos.x(), pos.y());
    const auto cell = _dem_point(image.x, image.y);
    if (!cell) return;
    if (!line_start_ || line_end_) {
        line_start_ = cell;
        line_end_.reset();
        profile_mark_.reset();
        canvas->update();
        return;
    }
    line_end_ = cell;
    Profile profile = sample_profile(*ground_, *line_start_, *line_end_);
    if (!profile_window_ || !profile_window_->window()) {
        profile_window_ = std::make_unique<ProfileWindow>(window_, std::move(profile), [this](std::optional<double> d) {
            _on_profile_hover(d);
        });
    } else {
        profile_window_->show_profile(std::move(profile));
    }
    profile_window_->window()->show();
    profile_window_->window()->raise();
    canvas->update();
}

void HillshadeViewer::_on_profile_hover(std::optional<double> distance_m) {
    profile_mark_.reset();
    if (distance_m && profile_window_)
        if (const ProfileSample* s = profile_window_->profile().nearest(*distance_m))
            profile_mark_ = std::array<double, 2>{s->x, s->y};
    if (canvas) canvas->update();
}

void HillshadeViewer::_mark_profile_from_map(const QPointF& pos) {
    if (!profile_window_ || !profile_window_->window() || !line_start_ || !line_end_ || !ground_ || !grey_image)
        return;
    const QPointF a = _dem_to_canvas(*line_start_), b = _dem_to_canvas(*line_end_);
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    if (len2 <= 0) return;
    const double t = std::clamp(QPointF::dotProduct(pos - a, ab) / len2, 0.0, 1.0);
    const QPointF foot = a + t * ab;
    const bool near = std::hypot(pos.x() - foot.x(), pos.y() - foot.y()) <= NEAR_LINE;
    profile_window_->mark(near ? std::optional<double>(t * profile_window_->profile().length_m) : std::nullopt);
}

void HillshadeViewer::_paint_profile_line(QPainter& p) const {
    if (!line_start_ || !ground_ || !grey_image) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF a = _dem_to_canvas(*line_start_);
    QPen pen(LINE_ON_MAP, 2);
    p.setPen(pen);
    p.setBrush(LINE_ON_MAP);
    p.drawEllipse(a, 3, 3);
    std::optional<QPointF> b;
    if (line_end_) b = _dem_to_canvas(*line_end_);
    else if (pointer_canvas_) b = *pointer_canvas_;  // the line being drawn follows the pointer
    if (b) {
        p.drawLine(a, *b);
        p.drawEllipse(*b, 3, 3);
    }
    if (profile_mark_) {
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(QColor(200, 30, 30));
        p.drawEllipse(_dem_to_canvas(*profile_mark_), 5, 5);
    }
    p.restore();
}

}  // namespace ombrivo
