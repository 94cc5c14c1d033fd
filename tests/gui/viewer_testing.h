#pragma once
// Driving the hillshade viewer as a user does: its controls by name, the
// wheel and drags on its canvas, and what its canvas shows.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest/QTest>

#include "gui_testing.h"
#include "gui/filled_cells_overlay.h"
#include "gui/map_marks.h"
#include "hillshade_viewer.h"
#include "raster/resampler.h"
#include "system/platform.h"

namespace ombrivo::testing {

inline QWidget* canvas_of(const HillshadeViewer& v) { return named<QWidget>(v.window(), "canvas"); }

// A wheel turn of `delta` (120 a notch) with the pointer at canvas point `pos`.
inline void wheel(const HillshadeViewer& v, QPointF pos, int delta) {
    QWidget* c = canvas_of(v);
    QWheelEvent e(pos, c->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(c, &e);
}

// The pointer moved to canvas point `p` with the buttons `held`.
inline void move_pointer(const HillshadeViewer& v, QPoint p, Qt::MouseButtons held = Qt::LeftButton) {
    QWidget* c = canvas_of(v);
    QMouseEvent move(QEvent::MouseMove, p, c->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(c, &move);
}

// A drag with the left button: pressed at the first point, moved through
// the others, released at the last.
inline void drag(const HillshadeViewer& v, const std::vector<QPoint>& points) {
    QWidget* c = canvas_of(v);
    QTest::mousePress(c, Qt::LeftButton, {}, points.front());
    for (std::size_t i = 1; i < points.size(); ++i) move_pointer(v, points[i]);
    QTest::mouseRelease(c, Qt::LeftButton, {}, points.back());
}

// A turn of the wheel at `at` that brings the scale as near to `target` as
// the wheel can: on Linux one event, whose notches (and fractions of one)
// zoom at once by 1.2 each; elsewhere (Windows, macOS) one event per step of
// 1.15, gathered into one zoom after a pause, which is waited for.
inline void zoom_near(const HillshadeViewer& v, double target, QPointF at = {0, 0}) {
    const double s = v.viewport().scale();
    if (current_platform()->is_linux()) {
        const int delta = static_cast<int>(std::lround(120.0 * std::log(target / s) / std::log(1.2)));
        if (delta != 0) wheel(v, at, delta);
        return;
    }
    const long steps = std::lround(std::log(target / s) / std::log(1.15));
    for (long i = 0; i < std::labs(steps); ++i) wheel(v, at, steps > 0 ? 120 : -120);
    if (steps != 0 && !QTest::qWaitFor([&] { return v.viewport().scale() != s; }, 5000))
        qWarning("the wheel did not zoom");
}

// Replaces the text of an entry as typed: select all, then the keys.
inline void type_into(QLineEdit* e, const QString& text) {
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) {
        QTest::keyClick(e, Qt::Key_Backspace);
    } else {
        QTest::keyClicks(e, text);
    }
}

// The canvas as painted, compared with the same part of `picture` resampled
// at the view's scale and drawn at its origin (background around it): the
// first difference found, or an empty text. `in_view` says whether some of
// the picture is expected on the canvas. Where `nodata` (the picture's cells
// without data) covers a canvas pixel whole, the no-data colour is expected;
// where it covers one in part, the pixel is not compared; nor are the
// corners of the scale bar and the north arrow. With `part`, only that part
// of the canvas is compared, the view drawn at its top-left corner (a half
// of the canvas side by side). With `past_marks`, picture pixels in colour
// (the requested square's outline and cross over a grey picture) are passed
// over.
inline QString canvas_mismatch(const HillshadeViewer& v, const GreyImage& picture, bool in_view = true,
                               const std::optional<GreyImage>& nodata = std::nullopt,
                               std::optional<QRect> part = std::nullopt, bool past_marks = false) {
    const Viewport& view = v.viewport();
    const GreyImage whole = resample_bilinear(picture, view.scaled_width(), view.scaled_height());
    const std::optional<GreyImage> empty =
        nodata ? std::optional<GreyImage>(resample_bilinear(*nodata, view.scaled_width(), view.scaled_height()))
               : std::nullopt;
    const QImage shot = canvas_of(v)->grab().toImage();
    const QRect area = part ? *part : shot.rect();
    const int ox = area.x() + view.origin_x(), oy = area.y() + view.origin_y();
    int checked = 0;
    // A grid over the canvas, plus the picture's top-left and bottom-right pixels.
    std::vector<QPoint> points = {{ox, oy}, {ox + whole.width - 1, oy + whole.height - 1}};
    for (int y = area.top(); y <= area.bottom(); y += 7)
        for (int x = area.left(); x <= area.right(); x += 5) points.emplace_back(x, y);
    // The scale bar and the north arrow cover their corners.
    const auto marks = mark_areas(QRectF(area));
    for (QPoint q : points) {
        const int x = q.x(), y = q.y();
        if (!area.contains(q)) continue;
        if (marks[0].contains(q) || marks[1].contains(q)) continue;
        const int px = x - ox, py = y - oy;
        const QColor c = shot.pixelColor(x, y);
        if (px < 0 || py < 0 || px >= whole.width || py >= whole.height) {
            if (c != QColor("#222222"))
                return QStringLiteral("background at %1,%2 is %3").arg(x).arg(y).arg(c.name());
        } else if (empty && empty->at(px, py) == 255) {
            if (c != NODATA_COLOUR) return QStringLiteral("no data at %1,%2 is %3").arg(x).arg(y).arg(c.name());
            ++checked;
        } else if (!empty || empty->at(px, py) == 0) {
            if (past_marks && (c.red() != c.green() || c.green() != c.blue())) continue;
            if (qGray(c.rgb()) != int(whole.at(px, py)))
                return QStringLiteral("picture at %1,%2: %3, expected %4").arg(x).arg(y).arg(qGray(c.rgb())).arg(whole.at(px, py));
            ++checked;
        }
    }
    if ((checked > 0) != in_view) return QStringLiteral("%1 picture pixels in view").arg(checked);
    return {};
}

}  // namespace ombrivo::testing
