/*
 * Turns a table of doubles into a one-band GeoTIFF on disk through GDAL's C interface.
 * write_test_raster fills a GeoTiff from a cell function and a fixed position, then leaves the
 * writing to write_geotiff. Both rely on the row-by-row order that cells_of produces, because
 * GDALRasterIO reads the table as one packed block.
 */
#include "geotiff.h"

#include "base/files.h"

#include <stdexcept>

#include <ogr_srs_api.h>

namespace ombrivo::testing {

std::vector<double> cells_of(int width, int height, const std::function<double(int, int)>& at) {
    std::vector<double> cells(static_cast<std::size_t>(width) * height);
    // Cell (c, r) lands at r * width + c: with width 4, column 1 of row 2 is element 9.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) cells[static_cast<std::size_t>(r) * width + c] = at(c, r);
    return cells;
}

fs::path write_geotiff(const fs::path& path, const GeoTiff& tif) {
    // GDALRasterIO gets only a bare pointer and would read past the end of a table that is too
    // short.
    if (tif.cells.size() != static_cast<std::size_t>(tif.width) * tif.height)
        throw std::runtime_error("cell count does not match the size of " + path.string());
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver) throw std::runtime_error("no GTiff driver");
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The list borrows the strings of tif.options and ends with the null pointer GDAL expects.
    std::vector<char*> options;
    for (const std::string& o : tif.options) options.push_back(const_cast<char*>(o.c_str()));
    options.push_back(nullptr);
    GDALDatasetH ds =
        GDALCreate(driver, path_text(path).c_str(), tif.width, tif.height, 1, tif.type, options.data());
    if (!ds) throw std::runtime_error("cannot create " + path.string());
    if (tif.transform) {
        std::array<double, 6> transform = *tif.transform;
        GDALSetGeoTransform(ds, transform.data());
    }
    if (tif.epsg) {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, tif.epsg);
        GDALSetSpatialRef(ds, srs);
        OSRDestroySpatialReference(srs);
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (tif.nodata) GDALSetRasterNoDataValue(band, *tif.nodata);
    // The buffer is declared as doubles, so GDAL converts to the band's type: 300 in a byte raster
    // becomes 255.
    const CPLErr err = GDALRasterIO(band, GF_Write, 0, 0, tif.width, tif.height,
                                    const_cast<double*>(tif.cells.data()), tif.width, tif.height, GDT_Float64, 0, 0);
    // Closed before the error is checked, so the dataset is released on both paths.
    GDALClose(ds);
    if (err != CE_None) throw std::runtime_error("cannot write " + path.string());
    return path;
}

fs::path write_test_raster(const fs::path& path, int width, int height, GDALDataType type,
                           const std::function<double(int, int)>& value, std::optional<double> nodata) {
    GeoTiff tif;
    tif.width = width;
    tif.height = height;
    tif.type = type;
    tif.cells = cells_of(width, height, value);
    // Cell (3, 2) has its upper left corner at x 500003, y 4399998: rows run south.
    tif.transform = {500000.0, 1.0, 0.0, 4400000.0, 0.0, -1.0};
    tif.nodata = nodata;
    return write_geotiff(path, tif);
}

}  // namespace ombrivo::testing
