/*
 * Answers two questions about a raster through GDAL: how many square metres of it hold data, and
 * where a square given in degrees falls on its pixel grid. Both functions open the file afresh,
 * keep GDAL's messages quiet and share no state. Both depend on the geotransform, the first for
 * the size of a cell and the second, inverted, to turn map coordinates into pixels. Any failure
 * comes back as an empty optional, not as an exception.
 */
#include "raster/coverage.h"

#include <cmath>
#include <memory>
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
        // Reading one row at a time keeps memory small. A failed read discards the count, since a
        // partial one would pass for a smaller area.
        if (band->RasterIO(GF_Read, 0, y, width, 1, row.data(), width, 1, GDT_Float64, 0, 0) != CE_None)
            return std::nullopt;
        for (const double v : row) {
            // has_nodata must be tested because GDAL returns a number even when none is set. A NaN
            // no-data value never equals anything, so isnan catches it.
            if (std::isnan(v) || (has_nodata && v == nodata)) continue;
            ++cells;
        }
    }
    return static_cast<double>(cells) * cell_area;
}

std::optional<SquareOnGrid> square_on_grid(const std::filesystem::path& raster, const std::array<double, 4>& bbox,
                                           double centre_lat, double centre_lon) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    const GDALDatasetUniquePtr ds = open_raster(raster);
    if (!ds) return std::nullopt;
    double t[6];
    if (ds->GetGeoTransform(t) != CE_None) return std::nullopt;
    const OGRSpatialReference* srs = ds->GetSpatialRef();
    if (!srs || srs->IsEmpty()) return std::nullopt;
    OGRSpatialReference source;
    if (source.importFromEPSG(4326) != OGRERR_NONE) return std::nullopt;
    OGRSpatialReference target(*srs);
    // EPSG:4326 is defined with latitude first; this order makes x the longitude, as the arrays
    // below are filled.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&source, &target));
    if (!ct) return std::nullopt;
    double x[5] = {bbox[0], bbox[2], bbox[2], bbox[0], centre_lon};
    double y[5] = {bbox[1], bbox[1], bbox[3], bbox[3], centre_lat};
    if (!ct->Transform(5, x, y)) return std::nullopt;
    // The inverse of the geotransform (rotation terms included).
    const double det = t[1] * t[5] - t[2] * t[4];
    if (det == 0) return std::nullopt;
    auto pixel = [&](double gx, double gy) -> std::array<double, 2> {
        const double dx = gx - t[0], dy = gy - t[3];
        // With origin (500000, 4000000) and 2-unit cells, t[5] is -2 and det is -4, so the point
        // (500010, 3999990) lands on pixel (5, 5).
        return {(t[5] * dx - t[2] * dy) / det, (-t[4] * dx + t[1] * dy) / det};
    };
    SquareOnGrid g;
    // The results are not clipped, so corners may lie outside the raster.
    for (int i = 0; i < 4; ++i) g.corners[static_cast<size_t>(i)] = pixel(x[i], y[i]);
    g.centre = pixel(x[4], y[4]);
    return g;
}

}  // namespace ombrivo
