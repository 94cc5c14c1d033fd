#include "raster/coverage.h"

#include <cmath>
#include <vector>

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include "raster/gdal_support.h"
#include "raster/terrain_files.h"

namespace ombrivo {

std::optional<double> data_area_square_metres(const std::filesystem::path& dem) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    const GDALDatasetUniquePtr ds = open_raster(dem);
    if (!ds || ds->GetRasterCount() < 1) return std::nullopt;
    double transform[6];
    if (ds->GetGeoTransform(transform) != CE_None) return std::nullopt;
    double metres_per_unit = 1.0;
    if (const OGRSpatialReference* srs = ds->GetSpatialRef(); srs && !srs->IsEmpty()) {
        if (srs->IsGeographic()) return std::nullopt;
        metres_per_unit = srs->GetLinearUnits();
        if (!(metres_per_unit > 0)) return std::nullopt;
    }
    // Web Mercator's unit is a ground metre only at the equator: the cell is
    // measured on the ground with the rule the terrain views use (the unit
    // times the cosine of the latitude at the DEM's centre).
    const char* wkt = ds->GetProjectionRef();
    metres_per_unit *= ground_metres_per_unit(wkt ? wkt : "",
                                              transform[3] + transform[5] * ds->GetRasterYSize() / 2.0);
    // The area of one cell, also for a rotated grid.
    const double cell_area =
        std::fabs(transform[1] * transform[5] - transform[2] * transform[4]) * metres_per_unit * metres_per_unit;

    GDALRasterBand* band = ds->GetRasterBand(1);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    const int width = band->GetXSize();
    const int height = band->GetYSize();
    std::vector<double> row(static_cast<size_t>(width));
    long long cells = 0;
    for (int y = 0; y < height; ++y) {
        if (band->RasterIO(GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0) != CE_None)
            return std::nullopt;
        for (const double v : row) {
            if (std::isnan(v) || (has_nodata && v == nodata)) continue;
            ++cells;
        }
    }
    return static_cast<double>(cells) * cell_area;
}

}  // namespace ombrivo
