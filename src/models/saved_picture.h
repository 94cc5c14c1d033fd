#pragma once
// A saved picture of the viewer without the window: its size (the canvas's,
// or a print width with the canvas's proportions) and the lines of its
// caption.
#include <optional>
#include <string>
#include <vector>

#include "base/coordinate_text.h"
#include "base/json_text.h"

namespace ombrivo {

struct PictureSize {
    int width = 0;
    int height = 0;
    double factor = 1.0;  // picture pixels per canvas pixel
};

// The canvas's size, or `print_width` pixels wide with its height in the
// canvas's proportion (at least 1 pixel each way).
PictureSize picture_size(int canvas_width, int canvas_height, std::optional<int> print_width);

// The widest a print may be, and the width offered first.
inline constexpr int PRINT_WIDTH_MAX = 12000;
inline constexpr int PRINT_WIDTH_DEFAULT = 3000;

// "Centre: 44.050712, -123.071234" (the view's centre, when known), the
// collection and the year of its flight as the viewer's panel names them
// ("Collection: ... (2019)", when the record names it), and
// "USGS 3D Elevation Program".
std::vector<std::string> picture_caption(const ordered_json& record, const std::optional<LatLon>& centre);

inline constexpr const char* ATTRIBUTION = "USGS 3D Elevation Program";

}  // namespace ombrivo
