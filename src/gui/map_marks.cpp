// The scale bar and the north arrow (see map_marks.h).
#include "gui/map_marks.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>

#include "gui/widgets.h"

namespace ombrivo {

namespace {

// Mostly opaque, so the picture still shows faintly through the backing.
const QColor BACKING(255, 255, 255, 210);
const QColor INK(0, 0, 0);

// Sized in pixels rather than points, so the text grows with the shapes around it: unit 2.5 gives
// 30 pixels. The floor of 1 matters for tiny units, as Qt accepts only pixel sizes above zero.
QFont mark_font(double unit) {
    QFont f("Helvetica");
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(12 * unit))));
    f.setBold(true);
    return f;
}

}  // namespace

// Margins, ticks and text scale with unit, but bar.pixels is drawn as given, so the caller must
// already have worked it out for the size being painted.
void paint_scale_bar(QPainter& p, const ScaleBar& bar, const QRectF& area, double unit) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFont font = mark_font(unit);
    const QFontMetricsF metrics(font);
    const QString label = qs(bar.label);
    const double margin = 12 * unit, pad = 6 * unit, thick = 4 * unit, tick = 8 * unit;
    // A label longer than the bar widens the backing, not the bar, whose length is the
    // measurement.
    const double width = std::max(bar.pixels, metrics.horizontalAdvance(label));
    const double height = metrics.height() + tick + pad;
    const QRectF backing(area.left() + margin, area.bottom() - margin - height - 2 * pad, width + 2 * pad,
                         height + 2 * pad);
    p.setPen(Qt::NoPen);
    p.setBrush(BACKING);
    p.drawRoundedRect(backing, 3 * unit, 3 * unit);
    // Everything stands on base: with unit 1 and an area bottom of 600, the backing ends at 588,
    // base is 582, the bar fills 578 to 582 and the ticks start at 574.
    const double x0 = backing.left() + pad, base = backing.bottom() - pad;
    p.setBrush(INK);
    p.drawRect(QRectF(x0, base - thick, bar.pixels, thick));
    p.drawRect(QRectF(x0, base - tick, 1.5 * unit, tick));
    // Set inward by its own width, so the outer edges of the two ticks are exactly bar.pixels
    // apart.
    p.drawRect(QRectF(x0 + bar.pixels - 1.5 * unit, base - tick, 1.5 * unit, tick));
    p.setPen(INK);
    p.setFont(font);
    // The point is the text's baseline; taking off the descent keeps letters such as g clear of
    // the ticks.
    p.drawText(QPointF(x0, base - tick - metrics.descent() - 2 * unit), label);
    p.restore();
}

void paint_north_arrow(QPainter& p, double angle, const QRectF& area, double unit) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double radius = 18 * unit, margin = 12 * unit;
    const QPointF centre(area.right() - margin - radius, area.top() + margin + radius);
    p.setPen(Qt::NoPen);
    p.setBrush(BACKING);
    p.drawEllipse(centre, radius, radius);
    // The N under the disc, upright, on a small backing of its own.
    QFont font = mark_font(unit);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(10 * unit))));
    const QFontMetricsF metrics(font);
    const double lw = metrics.horizontalAdvance("N") + 6 * unit;
    const QRectF letter(centre.x() - lw / 2, centre.y() + radius + unit, lw, metrics.height());
    p.drawRoundedRect(letter, 2 * unit, 2 * unit);
    p.setFont(font);
    p.setPen(INK);
    p.drawText(letter, Qt::AlignCenter, "N");
    // A dart along the meridian: the northern half black, the southern half
    // outlined.
    p.translate(centre);
    // The turn comes after the N is drawn, which keeps the letter upright. With y pointing down, a
    // positive angle turns clockwise: pi / 2 becomes 90 degrees and the black tip points right.
    // The restore at the end also undoes this shift and turn.
    p.rotate(angle * 180.0 / 3.14159265358979323846);
    const double tail = radius * 0.75, half = radius * 0.32;
    QPainterPath north;
    north.moveTo(0, -tail);
    north.lineTo(half, 0);
    north.lineTo(-half, 0);
    north.closeSubpath();
    QPainterPath south;
    south.moveTo(half, 0);
    south.lineTo(0, tail);
    south.lineTo(-half, 0);
    south.closeSubpath();
    p.setPen(QPen(INK, 1.2 * unit));
    p.setBrush(INK);
    p.drawPath(north);
    p.setBrush(Qt::white);
    p.drawPath(south);
    p.restore();
}

void paint_pin(QPainter& p, const QPointF& at, int number, const QString& name, bool chosen, double unit) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const double radius = 9 * unit;
    // The ring straddles the disc's edge, so the chosen one reaches 9 + 1.5 = 10.5 units from the
    // centre, still short of the name's backing at 12.
    p.setPen(QPen(chosen ? QColor(255, 215, 0) : QColor(Qt::white), (chosen ? 3 : 2) * unit));
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(at, radius, radius);
    QFont font = mark_font(unit);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(10 * unit))));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
               QString::number(number));
    // The name on a light backing to the right of the disc.
    const QFontMetricsF metrics(font);
    const QRectF label(at.x() + radius + 3 * unit, at.y() - metrics.height() / 2 - unit,
                       metrics.horizontalAdvance(name) + 6 * unit, metrics.height() + 2 * unit);
    p.setPen(Qt::NoPen);
    p.setBrush(BACKING);
    p.drawRoundedRect(label, 2 * unit, 2 * unit);
    p.setPen(INK);
    p.drawText(label, Qt::AlignCenter, name);
    p.restore();
}

// These sums repeat the margins and sizes used in paint_scale_bar and paint_north_arrow, so change
// them together. At unit 1 the bar's corner is 176 by 66 and the arrow's 50 by 70. The bar's width
// holds only while bar.pixels stays within SCALE_BAR_ROOM * unit.
std::array<QRectF, 2> mark_areas(const QRectF& area, double unit) {
    // Margin, backing and the room of the bar or the disc with its N, with
    // a pixel to spare for antialiasing.
    const double bar_w = 12 * unit + SCALE_BAR_ROOM * unit + 12 * unit + 2, bar_h = 12 * unit + 12 * unit + 40 * unit + 2;
    const double arrow_w = 12 * unit + 36 * unit + 2, arrow_h = 12 * unit + 36 * unit + 20 * unit + 2;
    return {QRectF(area.left(), area.bottom() - bar_h, bar_w, bar_h),
            QRectF(area.right() - arrow_w, area.top(), arrow_w, arrow_h)};
}

}  // namespace ombrivo
