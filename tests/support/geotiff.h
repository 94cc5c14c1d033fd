#pragma once
// Small one-band GeoTIFFs for tests: DEMs, hillshades and rasters of any
// cell type, written through GDAL from a table of cells.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gdal.h>

namespace ombrivo::testing {

namespace fs = std::filesystem;

struct GeoTiff {
    int width = 0;
    int height = 0;
    GDALDataType type = GDT_Float32;
    std::vector<double> cells;                        // row by row, converted to `type`
    std::optional<std::array<double, 6>> transform;  // none: no georeferencing
    std::optional<double> nodata;
    int epsg = 0;                                     // 0: no spatial reference
    std::vector<std::string> options;                 // creation options, "COMPRESS=LZW"
};

// Cells of a width x height raster, row by row, from `at(column, row)`.
std::vector<double> cells_of(int width, int height, const std::function<double(int, int)>& at);

// Writes `tif` at `path` (its folder is made when missing); returns the path.
// Throws std::runtime_error when GDAL cannot make or write it.
fs::path write_geotiff(const fs::path& path, const GeoTiff& tif);

// A UTM-like georeferenced one-band raster of `value(column, row)` with 1 m
// cells, as the viewer's tests open it; `nodata` when given.
fs::path write_test_raster(const fs::path& path, int width, int height, GDALDataType type,
                           const std::function<double(int, int)>& value, std::optional<double> nodata = {});

}  // namespace ombrivo::testing
