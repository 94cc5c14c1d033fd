#pragma once
// Reference terrain visualisations written apart from the application's:
// continuous rays from each cell's centre with bilinear heights, every cell
// and direction on its own, in double precision with std::atan; and the
// local relief mean summed box by box.
#include <vector>

#include "raster/terrain.h"

namespace ombrivo::testing {

// Largest rise over distance from the centre of (col, row) along the
// azimuth (degrees clockwise from north) to the points of the ray every
// `step / substeps` metres from `step` out to `radius`, where step is the
// distance the ray needs to advance one cell along the axis it crosses cells
// faster (nearer than one cell the bilinear surface is the cell's own
// interpolation, which says nothing of the terrain around it). A
// point's height is bilinear among the four cells around it (a cell of
// weight 0 is not needed); a point that needs a cell outside the DEM or
// without data is skipped. False when no point was seen.
bool reference_horizon(const TerrainGrid& dem, double azimuth_deg, double radius, int substeps, int col, int row,
                       bool inverted, double& slope);

// The three products from those horizons: directions that saw nothing are
// left out of the mean; cells with no data or no direction are NaN.
HorizonProducts reference_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                           const HorizonOptions& options, int substeps = 1);

std::vector<float> brute_force_local_relief(const TerrainGrid& dem, double window_m);

}  // namespace ombrivo::testing
