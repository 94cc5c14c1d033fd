#pragma once
#include <optional>
#include <string>

#include "point_cloud.h"

namespace standin {

// A box in the dataset's coordinate system; z is open unless given.
struct Bounds {
    double minx, maxx, miny, maxy;
    std::optional<double> minz, maxz;
};

// Parses PDAL's bounds text "([minx,maxx],[miny,maxy])" (or with a third
// [minz,maxz] range).
std::optional<Bounds> parse_bounds(const std::string& text);

// readers.ept for datasets whose dataType is "binary": reads ept.json, walks
// the hierarchy and decodes every tile that meets the bounds, keeping the
// points inside them (edges included).
PointCloud read_ept(const std::string& filename, const std::optional<Bounds>& bounds);

}  // namespace standin
