#pragma once
// The viewer's overlays: "Show filled cells" (the DEM's filled-cell mask, see
// lidar_core/dem_generator.h, as a picture the size of the shown one) and the
// shown picture's cells without data, each painted in its colour over the
// part of the picture on the canvas.
#include <filesystem>
#include <optional>

#include <QColor>
#include <QPainter>
#include <QPoint>

#include "lidar_core/dem_generator.h"
#include "raster/resampler.h"

namespace ombrivo {

inline constexpr const char* SHOW_FILLED_CELLS_TEXT = "Show filled cells";
inline const QColor FILLED_CELLS_TINT(FILLED_CELLS_COLOUR.red, FILLED_CELLS_COLOUR.green, FILLED_CELLS_COLOUR.blue,
                                      FILLED_CELLS_COLOUR.alpha);
// The legend of the tint, written in its colour while it is shown.
inline constexpr const char* FILLED_CELLS_NOTE_TEXT = "Orange: no ground point near the cell (height filled in)";
// The requested square drawn over the picture, and the entered point.
inline const QColor SQUARE_OUTLINE_COLOUR(255, 215, 0);
inline const QColor ENTERED_POINT_COLOUR(255, 48, 48);
inline constexpr const char* SQUARE_NOTE_TEXT = "Yellow: the square asked for; red cross: the entered point";
// Added when the square reaches beyond the picture (the points cover less).
inline constexpr const char* SQUARE_BEYOND_TEXT = " (the square reaches beyond the data: zoom out to see it whole)";

// The mask of the DEM as grey 255 (filled) and 0, when the DEM has one of
// exactly `width` x `height` cells (every picture of a run shares the DEM's
// grid); none otherwise.
std::optional<GreyImage> filled_cells_picture(const std::filesystem::path& dem_path, int width, int height);

// Where the shown picture has no data (NO_DATA_COLOUR), drawn over it whole.
inline const QColor NODATA_COLOUR(NO_DATA_COLOUR.red, NO_DATA_COLOUR.green, NO_DATA_COLOUR.blue, NO_DATA_COLOUR.alpha);
inline constexpr const char* NODATA_NOTE_TEXT = "Blue: no data";
// In the height change, whose scale has blue for lowering, the cells without
// a change (no ground point in either flight) are grey instead.
inline const QColor CHANGE_NODATA_COLOUR(128, 128, 128);

// Paints `colour` over the canvas at `at`, the mask's rendered tile (grey:
// how much of a canvas pixel the mask covers) scaling its alpha.
void paint_cover(QPainter& painter, const GreyImage& tile, QPoint at, const QColor& colour);

// The filled-cell tint: paint_cover with FILLED_CELLS_TINT.
inline void paint_filled_cells(QPainter& painter, const GreyImage& tile, QPoint at) {
    paint_cover(painter, tile, at, FILLED_CELLS_TINT);
}

}  // namespace ombrivo
