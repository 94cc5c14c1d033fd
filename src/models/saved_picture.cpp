// A saved picture's size and caption (see saved_picture.h).
#include "models/saved_picture.h"

#include <algorithm>
#include <cmath>

#include "lidar_core/run_record.h"
#include "models/field_readout.h"

namespace ombrivo {

// The canvas is raised to at least 1 by 1 so the division by its width is defined. The factor
// comes from the clamped width, so height and scale agree: if the limit allows 1600, an 800 by 600
// canvas gives 1600 by 1200 at factor 2.
PictureSize picture_size(int canvas_width, int canvas_height, std::optional<int> print_width) {
    const int cw = std::max(1, canvas_width), ch = std::max(1, canvas_height);
    if (!print_width) return {cw, ch, 1.0};
    const int w = std::clamp(*print_width, 1, PRINT_WIDTH_MAX);
    const double factor = static_cast<double>(w) / cw;
    return {w, std::max(1, static_cast<int>(std::lround(ch * factor))), factor};
}

std::vector<std::string> picture_caption(const ordered_json& record, const std::optional<LatLon>& centre) {
    std::vector<std::string> lines;
    if (centre) lines.push_back("Centre: " + format_position(*centre, AngleForm::decimal));
    // Keeps only summary lines that start with this exact prefix, so the caption depends on the
    // wording run_summary_lines uses.
    for (const std::string& line : run_summary_lines(record))
        if (line.rfind("Collection: ", 0) == 0) lines.push_back(line);
    lines.emplace_back(ATTRIBUTION);
    return lines;
}

}  // namespace ombrivo
