#pragma once
// What the grey of a terrain view means: the two ends of its fixed display
// stretch (TERRAIN_STYLES), in the view's own units and words; for a blend
// (VAT), what makes it dark and what makes it light.
#include <string>

#include "raster/terrain.h"

namespace ombrivo {

struct TerrainLegend {
    std::string black;  // "black = 0.65 or less (enclosed)"
    std::string white;  // "white = 1.0 (open sky)"
};

TerrainLegend terrain_legend(const TerrainStyleInfo& style);

}  // namespace ombrivo
