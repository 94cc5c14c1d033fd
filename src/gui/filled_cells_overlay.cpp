/*
 * Turns a DEM's filled-cell mask into a grey picture and paints such masks as a coloured tint over
 * a canvas.
 */
#include "gui/filled_cells_overlay.h"

#include <QImage>

#include "lidar_core/dem_generator.h"

namespace ombrivo {

std::optional<GreyImage> filled_cells_picture(const std::filesystem::path& dem_path, int width, int height) {
    std::vector<std::uint8_t> cells = read_filled_cells(dem_path, width, height);
    if (cells.empty()) return std::nullopt;
    GreyImage img;
    img.width = width;
    img.height = height;
    // 255 means full cover to paint_cover, which divides by 255.
    for (auto& v : cells) v = v ? 255 : 0;
    img.pixels = std::move(cells);
    return img;
}

void paint_cover(QPainter& painter, const GreyImage& tile, QPoint at, const QColor& colour) {
    if (tile.empty()) return;
    // Premultiplied: each channel scaled by the cover times the colour's alpha.
    QImage tint(tile.width, tile.height, QImage::Format_ARGB32_Premultiplied);
    const int a = colour.alpha();
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    for (int y = 0; y < tile.height; ++y) {
        const std::uint8_t* m = tile.row(y);
        auto* out = reinterpret_cast<QRgb*>(tint.scanLine(y));
        for (int x = 0; x < tile.width; ++x) {
            // With colour (255, 120, 0) and alpha 128, a mask value of 255 gives alpha 128 and
            // stored channels (128, 60, 0); a value of 128 gives alpha 64 and (64, 30, 0).
            const int alpha = m[x] * a / 255;
            out[x] = qRgba(r * alpha / 255, g * alpha / 255, b * alpha / 255, alpha);
        }
    }
    painter.drawImage(at, tint);
}

}  // namespace ombrivo
