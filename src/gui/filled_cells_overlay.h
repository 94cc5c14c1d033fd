#pragma once
// The viewer's "Show filled cells": the DEM's filled-cell mask (see
// lidar_core/dem_generator.h) as a picture the size of the shown one, and
// its tint painted over the part of the picture on the canvas.
#include <filesystem>
#include <optional>

#include <QColor>
#include <QPainter>
#include <QPoint>

#include "raster/resampler.h"

namespace ombrivo {

inline constexpr const char* SHOW_FILLED_CELLS_TEXT = "Show filled cells";
// Orange, half covering: the grey picture stays readable under it.
inline const QColor FILLED_CELLS_TINT(255, 120, 0, 128);

// The mask of the DEM as grey 255 (filled) and 0, when the DEM has one of
// exactly `width` x `height` cells (every picture of a run shares the DEM's
// grid); none otherwise.
std::optional<GreyImage> filled_cells_picture(const std::filesystem::path& dem_path, int width, int height);

// Paints the tint over the canvas at `at`, the mask's rendered tile (grey:
// how much of a canvas pixel is filled) giving its cover.
void paint_filled_cells(QPainter& painter, const GreyImage& tile, QPoint at);

}  // namespace ombrivo
