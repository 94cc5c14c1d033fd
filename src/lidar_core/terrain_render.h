#pragma once
// Rendering a terrain view of a run's DEM into output/hillshades, and the
// names of the files it writes.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/callbacks.h"
#include "raster/resampler.h"
#include "raster/terrain.h"

namespace ombrivo {

// "{stem}{suffix}.tif", stem = the DEM's file name without its last extension.
std::string terrain_file_name(const std::filesystem::path& dem_path, TerrainStyle style);
// The style a file name belongs to, from its suffix; none for other files.
std::optional<TerrainStyle> terrain_style_of_file(const std::filesystem::path& path);

// The fixed display stretch of a rendered terrain file (by its name), for
// the KMZ pictures; none for other files.
std::optional<std::pair<double, double>> terrain_display_range_of_file(const std::filesystem::path& path);

// A rendered picture (a hillshade or a terrain view, by its name) as the
// viewer shows it: a terrain view at its fixed stretch, a hillshade's grey as
// it is; `nodata` as read_grey_raster fills it.
GreyImage read_display_picture(const std::filesystem::path& path, std::optional<GreyImage>* nodata = nullptr);

// Renders the style of the DEM into output/hillshades (created if missing)
// as Float32 GeoTIFF with the DEM's georeferencing and no-data value, and
// returns the path. Cell sizes, the radius and the local relief window are in
// ground metres (see TerrainDem::ground_scale). Local relief uses a window of
// twice the radius; slope runs `gdaldem slope` (scaled to ground metres) and
// ignores the radius. The blends (VAT) are 8-bit; they reuse the sky-view
// factor and positive openness already rendered with this radius. Failures: RuntimeFailure with
// GDAL's message, "Cancelled by user", and for slope those of the tool run;
// none leaves a file behind.
std::filesystem::path generate_terrain(const std::filesystem::path& dem_path, TerrainStyle style, double radius_m,
                                       const LogFunc& log = {}, const TerrainRunHooks& hooks = {});

}  // namespace ombrivo
