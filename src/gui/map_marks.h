#pragma once
// The marks the viewer draws over the picture and into a saved picture: the
// scale bar, the north arrow. Each takes a size unit (1 on the screen,
// larger for a print-size picture) so they read the same at any size.
#include <array>

#include <QPainter>
#include <QRectF>

#include "models/field_readout.h"

namespace ombrivo {

// The room the scale bar may take, in units (see scale_bar_for).
inline constexpr double SCALE_BAR_ROOM = 150.0;

// The bar at the bottom-left corner of `area`, on a light backing so that
// it reads over a dark or a light picture: a black bar with end ticks and
// its length above it.
void paint_scale_bar(QPainter& p, const ScaleBar& bar, const QRectF& area, double unit = 1.0);

// The north arrow at the top-right corner of `area`, turned by `angle`
// radians clockwise from up (see GroundProbe::north_angle), with an N.
void paint_north_arrow(QPainter& p, double angle, const QRectF& area, double unit = 1.0);

// A numbered pin at `at`: a red disc with its number, a white ring (a
// yellow one for the chosen pin) and its name beside it.
void paint_pin(QPainter& p, const QPointF& at, int number, const QString& name, bool chosen, double unit = 1.0);

// The two corners of `area` the marks may cover, whatever the bar's length:
// the scale bar's at the bottom left, the north arrow's at the top right.
std::array<QRectF, 2> mark_areas(const QRectF& area, double unit = 1.0);

}  // namespace ombrivo
