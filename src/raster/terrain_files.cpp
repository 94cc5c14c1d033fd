// The GeoTIFF files of the terrain views: the DEM read into a grid with its
// georeferencing, a result written beside it, the check whether a file holds
// a render of a style and radius, and the picture of a rendered file.
#include "raster/terrain_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"
#include "raster/gdal_support.h"
#include "system/platform.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
constexpr const char* META_STYLE = "OMBRIVO_TERRAIN_STYLE";
constexpr const char* META_RADIUS = "OMBRIVO_TERRAIN_RADIUS_M";

}  // namespace

PartFile::~PartFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
}

TerrainDem read_terrain_dem(const fs::path& dem_path) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    // An uncompressed DEM is read straight into the grid, not through
    // GDAL's block cache (a second copy of it); the driver takes the option
    // when it opens the file.
    CPLConfigOptionSetter direct_io("GTIFF_DIRECT_IO", "YES", true);
    auto ds = open_raster(dem_path);
    if (!ds) throw RuntimeFailure(gdal_error_or("Could not open " + path_text(dem_path)));
    if (ds->GetRasterCount() < 1) throw RuntimeFailure("The raster has no band: " + path_text(dem_path));
    TerrainDem dem;
    dem.has_transform = ds->GetGeoTransform(dem.transform.data()) == CE_None;
    if (const char* wkt = ds->GetProjectionRef()) dem.projection = wkt;
    GDALRasterBand* band = ds->GetRasterBand(1);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    if (has_nodata) dem.nodata = nodata;

    TerrainGrid& g = dem.grid;
    g.width = ds->GetRasterXSize();
    g.height = ds->GetRasterYSize();
    g.res_x = std::fabs(dem.transform[1]);
    g.res_y = std::fabs(dem.transform[5]);
    if (!(g.res_x > 0)) g.res_x = 1.0;
    if (!(g.res_y > 0)) g.res_y = 1.0;
    g.cells = large_filled(static_cast<size_t>(g.width) * g.height, 0.0f);
    if (band->RasterIO(GF_Read, 0, 0, g.width, g.height, g.cells.data(), g.width, g.height, GDT_Float32, 0, 0,
                       nullptr) != CE_None)
        throw RuntimeFailure(gdal_error_or("Could not read " + path_text(dem_path)));
    if (has_nodata) {
        const float nd = static_cast<float>(nodata);
        for (float& v : g.cells)
            if (v == nd) v = NO_VALUE;
    }
    return dem;
}

TerrainGrid read_terrain_grid(const fs::path& dem_path) { return read_terrain_dem(dem_path).grid; }

// Writes `values` (NaN = no data) as a Float32 GeoTIFF with the DEM's
// georeferencing, first under a temporary name, then renamed, so that a
// cancelled or failed render never leaves a file that looks finished.
void write_terrain_file(const fs::path& path, const TerrainDem& dem, const std::vector<float>& values,
                        TerrainStyle style, double radius_m, const CancelCheck& cancel_check) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    fs::path part = path;
    part += ".part.tif";
    // A write that fails leaves no part behind, which would pass for a layer.
    PartFile guard{part};
    {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!driver) throw RuntimeFailure("The GeoTIFF driver of GDAL is not available");
        GDALDatasetUniquePtr ds(driver->Create(path_text(part).c_str(), dem.grid.width, dem.grid.height, 1,
                                               GDT_Float32, nullptr));
        if (!ds) throw RuntimeFailure(gdal_error_or("Could not create " + path_text(part)));
        if (dem.has_transform) ds->SetGeoTransform(const_cast<double*>(dem.transform.data()));
        if (!dem.projection.empty()) ds->SetProjection(dem.projection.c_str());
        ds->SetMetadataItem(META_STYLE, std::string(terrain_style_info(style).file_suffix).c_str());
        ds->SetMetadataItem(META_RADIUS, format_number(radius_m).c_str());
        GDALRasterBand* band = ds->GetRasterBand(1);
        band->SetNoDataValue(dem.nodata);
        // Strips of rows, each written in one call.
        const int w = dem.grid.width, strip = std::max(1, (1 << 22) / std::max(1, w));
        std::vector<float> rows = large_filled(static_cast<size_t>(strip) * w, 0.0f);
        const float nd = static_cast<float>(dem.nodata);
        for (int r0 = 0; r0 < dem.grid.height; r0 += strip) {
            const int n = std::min(strip, dem.grid.height - r0);
            const float* src = &values[static_cast<size_t>(r0) * w];
            for (size_t i = 0; i < static_cast<size_t>(n) * w; ++i) rows[i] = std::isnan(src[i]) ? nd : src[i];
            if (band->RasterIO(GF_Write, 0, r0, w, n, rows.data(), w, n, GDT_Float32, 0, 0, nullptr) != CE_None)
                throw RuntimeFailure(gdal_error_or("Could not write " + path_text(part)));
            // Each strip leaves GDAL's block cache at once, so the next one
            // reuses its memory instead of touching as much again.
            ds->FlushCache();
        }
        if (CPLGetLastErrorType() >= CE_Failure) throw RuntimeFailure(gdal_error_or("Could not write " + path_text(part)));
    }
    if (cancel_check && cancel_check()) throw RuntimeFailure(CANCELLED_BY_USER);
    fs::rename(part, path);
    guard.keep();
}

bool terrain_render_is_current(const fs::path& path, TerrainStyle style, double radius_m) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const TerrainStyleInfo& info = terrain_style_info(style);
    if (!info.uses_radius) return true;
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    auto ds = open_raster(path);
    if (!ds) return false;
    const char* kind = ds->GetMetadataItem(META_STYLE);
    const char* radius = ds->GetMetadataItem(META_RADIUS);
    return kind && radius && std::string_view(kind) == info.file_suffix && format_number(radius_m) == radius;
}

GreyImage read_terrain_grey(const fs::path& path, TerrainStyle style) {
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    CPLErrorReset();
    auto ds = open_raster(path);
    if (!ds) throw RuntimeFailure(gdal_error_or("Could not open " + path_text(path)));
    if (ds->GetRasterCount() < 1) throw RuntimeFailure("The raster has no band: " + path_text(path));
    GDALRasterBand* band = ds->GetRasterBand(1);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    const TerrainStyleInfo& info = terrain_style_info(style);
    const double scale = 255.0 / (info.display_max - info.display_min);

    GreyImage img(w, h);
    std::vector<float> row(static_cast<size_t>(w));
    for (int r = 0; r < h; ++r) {
        if (band->RasterIO(GF_Read, 0, r, w, 1, row.data(), w, 1, GDT_Float32, 0, 0, nullptr) != CE_None)
            throw RuntimeFailure(gdal_error_or("Could not read " + path_text(path)));
        std::uint8_t* px = img.row(r);
        for (int c = 0; c < w; ++c) {
            const float v = row[c];
            if (std::isnan(v) || (has_nodata && v == static_cast<float>(nodata))) {
                px[c] = 0;
                continue;
            }
            const double g = std::round((v - info.display_min) * scale);
            px[c] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
        }
    }
    return img;
}

}  // namespace ombrivo
