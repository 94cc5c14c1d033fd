#pragma once
#include <string>
#include <vector>

#include "point_cloud.h"

namespace standin {

struct GdalWriterOptions {
    std::string filename;
    std::string driver = "GTiff";
    double resolution = 0;
    double radius = 0;  // 0: resolution * sqrt(2)
    int window_size = 0;
    std::string data_type = "float32";  // float32 or float64
    double nodata = -9999;
    std::vector<std::string> creation_options;  // NAME=VALUE
    std::vector<std::string> output_types = {"idw"};  // idw, count, or both: a band each
    bool binmode = false;                       // each point to its own cell only
    // A fixed grid (origin_x, origin_y: the south-west corner; width and
    // height in cells) instead of one grown from the points.
    bool fixed_grid = false;
    double origin_x = 0, origin_y = 0;
    int width = 0, height = 0;
};

// writers.gdal with output_type "idw" as `pdal pipeline` runs it, streaming:
// a grid grown point by point from the first point, whose cells take the
// inverse-distance average (power 1) of the points closer than the radius to
// the cell centre that reached them; cells left empty take the average of the
// filled cells in the (2 * window_size + 1) square around them, weighted by
// 1 / their distance in cells along the longer axis; what is still empty is
// nodata.
// With output_type "count" the band holds the number of points that reached
// each cell the same way (0 where none did; the window fill leaves counts
// alone). In bin mode a point reaches only the cell it lies in, whatever
// the radius. With several types ("idw,count") the file has a band for each,
// in PDAL's order (idw before count), each named after its type. On a fixed
// grid nothing depends on the order of the points, and points outside it
// reach only the grid's cells within the radius (in bin mode none).
void write_gdal(const GdalWriterOptions& options, const PointCloud& cloud);

}  // namespace standin
