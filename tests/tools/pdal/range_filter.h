#pragma once
#include <string>

#include "point_cloud.h"

namespace standin {

// filters.range: keeps the points that pass the limits, a comma-separated
// list of "Dimension[min:max]" (edges kept), "Dimension(min:max)" (edges
// dropped) or either form behind "!" (points inside dropped). An empty bound
// is open. Ranges on one dimension are alternatives; different dimensions
// must all pass. Fails on text it cannot read before touching any point.
void apply_range(const std::string& limits, PointCloud& cloud);

}  // namespace standin
