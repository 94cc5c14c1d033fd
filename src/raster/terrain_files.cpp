// The GeoTIFF files of the terrain views: the DEM read into a grid with its
// georeferencing, a result written beside it, the check whether a file holds
// a render of a style and radius, and the picture of a rendered file.
#include "raster/terrain_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_spatialref.h>

#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"
#include "raster/gdal_support.h"
#include "system/platform.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// NaN compares unequal to everything, itself included, so cells without data have to be found with
// std::isnan, not with ==.
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();
// write_render stores these two items and terrain_render_is_current looks them up; if either key
// changes, files already written for a style with a radius no longer count as current.
constexpr const char* META_STYLE = "OMBRIVO_TERRAIN_STYLE";
constexpr const char* META_RADIUS = "OMBRIVO_TERRAIN_RADIUS_M";

}  // namespace

PartFile::~PartFile() {
    if (path_.empty()) return;
    // The overload with an error code is used because a destructor must not throw, least of all
    // while a failed write is already unwinding.
    std::error_code ignored;
    fs::remove(path_, ignored);
}

TerrainDem read_terrain_dem(const fs::path& dem_path) {
    GdalErrorCapture errors;
    // An uncompressed DEM is read straight into the grid, not through
    // GDAL's block cache (a second copy of it); the driver takes the option
    // when it opens the file.
    CPLConfigOptionSetter direct_io("GTIFF_DIRECT_IO", "YES", true);
    auto ds = open_raster(dem_path);
    if (!ds) errors.fail("Could not open " + path_text(dem_path));
    if (ds->GetRasterCount() < 1) throw RuntimeFailure("The raster has no band: " + path_text(dem_path));
    TerrainDem dem;
    dem.has_transform = ds->GetGeoTransform(dem.transform.data()) == CE_None;
    if (const char* wkt = ds->GetProjectionRef()) dem.projection = wkt;
    GDALRasterBand* band = ds->GetRasterBand(1);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    // Without a value of its own the DEM keeps the default of TerrainDem, so a result always has a
    // number to write for its empty cells.
    if (has_nodata) dem.nodata = nodata;

    TerrainGrid& g = dem.grid;
    g.width = ds->GetRasterXSize();
    g.height = ds->GetRasterYSize();
    // The row step is negative in a north-up raster, so the sizes are taken as magnitudes.
    g.res_x = std::fabs(dem.transform[1]);
    g.res_y = std::fabs(dem.transform[5]);
    // Written as a negated test so that NaN falls back to 1 as well as 0 does; later code divides
    // by these sizes.
    if (!(g.res_x > 0)) g.res_x = 1.0;
    if (!(g.res_y > 0)) g.res_y = 1.0;
    if (dem.has_transform) {
        // The northing of the middle row: a top edge at 5,000,000 with a step of -10 and 1000 rows
        // gives 4,995,000.
        dem.ground_scale = ground_metres_per_unit(dem.projection, dem.transform[3] + dem.transform[5] * g.height / 2.0);
        g.res_x *= dem.ground_scale;
        g.res_y *= dem.ground_scale;
    }
    // The cast makes the product a size_t: 50,000 by 50,000 cells would overflow an int.
    g.cells = large_filled(static_cast<size_t>(g.width) * g.height, 0.0f);
    if (band->RasterIO(GF_Read, 0, 0, g.width, g.height, g.cells.data(), g.width, g.height, GDT_Float32, 0, 0,
                       nullptr) != CE_None)
        errors.fail("Could not read " + path_text(dem_path));
    if (has_nodata) {
        // The cells were read as float, so the no-data value is narrowed the same way; a double
        // such as 0.1 would never equal its float copy. A NaN no-data value matches nothing here,
        // but those cells are NaN already.
        const float nd = static_cast<float>(nodata);
        for (float& v : g.cells)
            if (v == nd) v = NO_VALUE;
    }
    return dem;
}

TerrainGrid read_terrain_grid(const fs::path& dem_path) { return read_terrain_dem(dem_path).grid; }

double ground_metres_per_unit(const std::string& wkt, double northing) {
    if (wkt.empty()) return 1.0;
    OGRSpatialReference srs;
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return 1.0;
    // The result does not matter: an unidentified system simply goes on to the tests below, which
    // also look at its name.
    if (srs.AutoIdentifyEPSG() != OGRERR_NONE) (void)0;
    const char* code = srs.GetAuthorityCode(nullptr);
    const char* name = srs.GetAuthorityName(nullptr);
    // Both pointers are tested before the comparison because either may be null. The text search
    // catches definitions that carry the name but no EPSG code.
    const bool web_mercator = (code && name && std::string_view(name) == "EPSG" && std::string_view(code) == "3857") ||
                              wkt.find("Pseudo-Mercator") != std::string::npos ||
                              wkt.find("Pseudo_Mercator") != std::string::npos;
    if (!web_mercator) return 1.0;
    // Spherical Mercator on the WGS 84 semi-major axis.
    constexpr double R = 6378137.0;
    // The inverse Mercator formula: northing 0 gives latitude 0 and a factor of 1, while northing
    // 8,399,738 gives about 60 degrees and 0.5, so a cell of 10 units is 5 m on the ground.
    const double lat = 2.0 * std::atan(std::exp(northing / R)) - 3.14159265358979323846 / 2.0;
    return std::cos(lat);
}

double ground_metres_per_unit_of(const fs::path& raster_path) {
    const GdalErrorCapture quiet;
    auto ds = open_raster(raster_path);
    if (!ds) return 1.0;
    double t[6];
    if (ds->GetGeoTransform(t) != CE_None) return 1.0;
    const char* wkt = ds->GetProjectionRef();
    // A missing projection is passed as empty text, for which the factor is 1.
    return ground_metres_per_unit(wkt ? wkt : "", t[3] + t[5] * ds->GetRasterYSize() / 2.0);
}

double ground_cell_size_of(const fs::path& raster_path) {
    const GdalErrorCapture quiet;
    auto ds = open_raster(raster_path);
    if (!ds) return 0.0;
    double t[6];
    if (ds->GetGeoTransform(t) != CE_None) return 0.0;
    const char* wkt = ds->GetProjectionRef();
    const double scale = ground_metres_per_unit(wkt ? wkt : "", t[3] + t[5] * ds->GetRasterYSize() / 2.0);
    const double side = std::max(std::fabs(t[1]), std::fabs(t[5]));
    return std::isfinite(side) ? side * scale : 0.0;
}

namespace {

// The GeoTIFF of a render, written under "<path>.part.tif" and renamed when
// complete; `fill(r0, n, buffer)` puts rows r0 .. r0 + n - 1 into the buffer
// in the band's type.
template <typename T>
void write_render(const fs::path& path, const TerrainDem& dem, GDALDataType type, double nodata, TerrainStyle style,
                  double radius_m, const CancelCheck& cancel_check, const std::function<void(int, int, T*)>& fill) {
    GdalErrorCapture errors;
    fs::path part = path;
    // The suffix is added to the whole name, so the part lies in the target's folder and the
    // rename needs no copy between file systems.
    part += ".part.tif";
    // A write that fails leaves no part behind, which would pass for a layer.
    PartFile guard{part};
    {
        // The dataset lives only in this block: it is closed before the rename, and on a failure
        // before the guard removes the part.
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!driver) throw RuntimeFailure("The GeoTIFF driver of GDAL is not available");
        GDALDatasetUniquePtr ds(
            driver->Create(path_text(part).c_str(), dem.grid.width, dem.grid.height, 1, type, nullptr));
        if (!ds) errors.fail("Could not create " + path_text(part));
        if (dem.has_transform) ds->SetGeoTransform(const_cast<double*>(dem.transform.data()));
        if (!dem.projection.empty()) ds->SetProjection(dem.projection.c_str());
        ds->SetMetadataItem(META_STYLE, std::string(terrain_style_info(style).file_suffix).c_str());
        ds->SetMetadataItem(META_RADIUS, format_number(radius_m).c_str());
        GDALRasterBand* band = ds->GetRasterBand(1);
        // This must be the value that `fill` puts into empty cells, or readers would take them for
        // data.
        band->SetNoDataValue(nodata);
        // Strips of rows, each written in one call.
        const int w = dem.grid.width, strip = std::max(1, (1 << 22) / std::max(1, w));
        std::vector<T> rows = large_filled(static_cast<size_t>(strip) * w, T{});
        for (int r0 = 0; r0 < dem.grid.height; r0 += strip) {
            // The last strip may be shorter: 1000 rows in strips of 419 are written as 419, 419
            // and 162.
            const int n = std::min(strip, dem.grid.height - r0);
            fill(r0, n, rows.data());
            if (band->RasterIO(GF_Write, 0, r0, w, n, rows.data(), w, n, type, 0, 0, nullptr) != CE_None)
                errors.fail("Could not write " + path_text(part));
            // Each strip leaves GDAL's block cache at once, so the next one
            // reuses its memory instead of touching as much again.
            ds->FlushCache();
        }
        // The result of FlushCache is not tested in the loop, so the captured errors are asked
        // once more before the file can take its final name.
        if (errors.failed()) errors.fail("Could not write " + path_text(part));
    }
    if (cancel_check && cancel_check()) throw CancelledFailure();
    // A rename that throws leaves the guard armed, so keep() has to come after it. An existing
    // file at `path` is replaced.
    fs::rename(part, path);
    guard.keep();
}

}  // namespace

void write_terrain_file(const fs::path& path, const TerrainDem& dem, const std::vector<float>& values,
                        TerrainStyle style, double radius_m, const CancelCheck& cancel_check) {
    const float nd = static_cast<float>(dem.nodata);
    const int w = dem.grid.width;
    write_render<float>(path, dem, GDT_Float32, dem.nodata, style, radius_m, cancel_check,
                        [&](int r0, int n, float* rows) {
        // `values` must hold width times height cells, row by row like the DEM's grid; the size is
        // not checked here.
        const float* src = &values[static_cast<size_t>(r0) * w];
        for (size_t i = 0; i < static_cast<size_t>(n) * w; ++i) rows[i] = std::isnan(src[i]) ? nd : src[i];
    });
}

void write_terrain_bytes(const fs::path& path, const TerrainDem& dem, const std::vector<std::uint8_t>& values,
                         TerrainStyle style, double radius_m, const CancelCheck& cancel_check) {
    const int w = dem.grid.width;
    // A byte cannot hold a no-data value such as -9999, so the DEM's own is not used; a cell of
    // value 0 therefore reads back as empty.
    write_render<std::uint8_t>(path, dem, GDT_Byte, 0.0, style, radius_m, cancel_check,
                               [&](int r0, int n, std::uint8_t* rows) {
        const std::uint8_t* src = &values[static_cast<size_t>(r0) * w];
        std::copy(src, src + static_cast<size_t>(n) * w, rows);
    });
}

std::vector<float> read_terrain_values(const fs::path& path) { return read_terrain_grid(path).cells; }

bool terrain_render_is_current(const fs::path& path, TerrainStyle style, double radius_m) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const TerrainStyleInfo& info = terrain_style_info(style);
    // For a style without a radius the existence of the file is enough; it is not opened.
    if (!info.uses_radius) return true;
    const GdalErrorCapture quiet;
    auto ds = open_raster(path);
    if (!ds) return false;
    const char* kind = ds->GetMetadataItem(META_STYLE);
    const char* radius = ds->GetMetadataItem(META_RADIUS);
    // The radius is compared as text, so it must go through the same format_number as in
    // write_render. A file lacking either item is not current.
    return kind && radius && std::string_view(kind) == info.file_suffix && format_number(radius_m) == radius;
}

GreyImage read_terrain_grey(const fs::path& path, TerrainStyle style, std::optional<GreyImage>* nodata) {
    // Cleared first, so that a caller's old mask does not survive a read that throws.
    if (nodata) nodata->reset();
    GdalErrorCapture errors;
    auto ds = open_raster(path);
    if (!ds) errors.fail("Could not open " + path_text(path));
    if (ds->GetRasterCount() < 1) throw RuntimeFailure("The raster has no band: " + path_text(path));
    GDALRasterBand* band = ds->GetRasterBand(1);
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    int has_nodata = 0;
    const double nodata_value = band->GetNoDataValue(&has_nodata);
    const TerrainStyleInfo& info = terrain_style_info(style);
    // Needs display_max above display_min. With a stretch of 0 to 50 the scale is 5.1: a value of
    // 20 becomes 102, or 153 when inverted, and 60 is clipped to 255.
    const double scale = 255.0 / (info.display_max - info.display_min);

    GreyImage img(w, h);
    GreyImage empty_cells(nodata ? w : 0, nodata ? h : 0);
    bool any_empty = false;
    std::vector<float> row(static_cast<size_t>(w));
    for (int r = 0; r < h; ++r) {
        if (band->RasterIO(GF_Read, 0, r, w, 1, row.data(), w, 1, GDT_Float32, 0, 0, nullptr) != CE_None)
            errors.fail("Could not read " + path_text(path));
        std::uint8_t* px = img.row(r);
        for (int c = 0; c < w; ++c) {
            const float v = row[c];
            if (std::isnan(v) || (has_nodata && v == static_cast<float>(nodata_value))) {
                // Set before any inversion, so empty cells stay 0 in inverted styles too.
                px[c] = 0;
                if (nodata) empty_cells.row(r)[c] = 255;
                any_empty = true;
                continue;
            }
            // Clipped while still a double, because converting an out-of-range number to a byte is
            // undefined.
            const double g = std::clamp(std::round((v - info.display_min) * scale), 0.0, 255.0);
            px[c] = static_cast<std::uint8_t>(info.inverted ? 255.0 - g : g);
        }
    }
    if (nodata && any_empty) *nodata = std::move(empty_cells);
    return img;
}

}  // namespace ombrivo
