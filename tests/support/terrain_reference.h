#pragma once
// Brute-force terrain visualisations, the reference the sweeps are checked
// and timed against: every cell, every direction, every sample out to the
// radius; and the local relief mean summed box by box.
#include <vector>

#include "raster/terrain.h"

namespace ombrivo::testing {

// Largest slope from (col, row) to the samples ahead in `dir` within
// `radius` metres (the samples of HorizonDirection), skipping no-data;
// false when there is none.
bool brute_force_horizon(const TerrainGrid& dem, const HorizonDirection& dir, double radius, int col, int row,
                         bool inverted, double& slope);

// The three products, with std::atan and the same skipping rules as the
// sweep: directions with no sample are left out of the mean; cells with no
// data or no direction are NaN.
HorizonProducts brute_force_horizon_products(const TerrainGrid& dem, const HorizonRequest& want,
                                             const HorizonOptions& options);

std::vector<float> brute_force_local_relief(const TerrainGrid& dem, double window_m);

}  // namespace ombrivo::testing
