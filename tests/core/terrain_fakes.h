#pragma once
// Helpers shared by the DEM and hillshade tests: small GeoTIFF DEMs made with
// GDAL and read back, quoting for the shell scripts that stand in for pdal and
// gdaldem, and a log that keeps its lines.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdal.h>

#include "geotiff.h"
#include "test_support.h"
#include "base/callbacks.h"
#include "utils/config.h"
#include "base/json_text.h"

namespace ombrivo::testing {

inline constexpr float TEST_NODATA = -9999.0f;

// A float32 GeoTIFF in EPSG:3857-like metres, 1 m cells, nodata -9999,
// LZW-compressed and tiled like the DEMs PDAL writes. `height_at(col, row)`
// gives each cell; return TEST_NODATA for a hole.
inline void make_dem(const fs::path& path, int width, int height,
                     const std::function<float(int, int)>& height_at) {
    GeoTiff dem;
    dem.width = width;
    dem.height = height;
    dem.type = GDT_Float32;
    dem.cells = cells_of(width, height, [&](int c, int r) { return double(height_at(c, r)); });
    dem.transform = {500000.0, 1.0, 0.0, 4000000.0, 0.0, -1.0};
    dem.nodata = TEST_NODATA;
    dem.options = {"COMPRESS=LZW", "TILED=YES"};
    write_geotiff(path, dem);
}

struct Raster {
    int width = 0;
    int height = 0;
    GDALDataType type = GDT_Unknown;
    std::vector<double> cells;
    double at(int c, int r) const { return cells[static_cast<size_t>(r) * width + c]; }
};

inline Raster read_raster(const fs::path& path) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path_text(path).c_str(), GA_ReadOnly);
    if (!ds) throw std::runtime_error("cannot open " + path.string());
    Raster r;
    r.width = GDALGetRasterXSize(ds);
    r.height = GDALGetRasterYSize(ds);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    r.type = GDALGetRasterDataType(band);
    r.cells.resize(static_cast<size_t>(r.width) * r.height);
    CPLErr err = GDALRasterIO(band, GF_Read, 0, 0, r.width, r.height, r.cells.data(), r.width, r.height,
                              GDT_Float64, 0, 0);
    GDALClose(ds);
    if (err != CE_None) throw std::runtime_error("cannot read " + path.string());
    return r;
}

// A log callback that keeps every line.
struct LogLines {
    std::vector<std::string> lines;
    LogFunc func() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

}  // namespace ombrivo::testing
