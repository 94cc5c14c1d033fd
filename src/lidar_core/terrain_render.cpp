// Rendering a terrain view of a run's DEM into output/hillshades: the file
// name of each view, the horizons and local relief computed in the
// application, and slope through `gdaldem slope`.
#include "lidar_core/terrain_render.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"
#include "lidar_core/hillshade_engine.h"
#include "raster/grey_raster.h"
#include "raster/terrain_files.h"
#include "system/tool_lookup.h"
#include "utils/binary_paths.h"
#include "utils/config.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {

namespace fs = std::filesystem;

// The name depends on the DEM and the style but not on the radius, so a second run with another
// radius targets the same file.
std::string terrain_file_name(const fs::path& dem_path, TerrainStyle style) {
    return hillshade_stem(dem_path) + std::string(terrain_style_info(style).file_suffix) + ".tif";
}

std::optional<TerrainStyle> terrain_style_of_file(const fs::path& path) {
    const std::string stem = path_text(path.stem());
    for (const auto& info : TERRAIN_STYLES) {
        const std::string_view suffix = info.file_suffix;
        if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
            return info.style;
    }
    return std::nullopt;
}

std::optional<std::pair<double, double>> terrain_display_range_of_file(const fs::path& path) {
    const auto style = terrain_style_of_file(path);
    if (!style) return std::nullopt;
    const TerrainStyleInfo& info = terrain_style_info(*style);
    return std::make_pair(info.display_min, info.display_max);
}

GreyImage read_display_picture(const fs::path& path, std::optional<GreyImage>* nodata) {
    const auto terrain = terrain_style_of_file(path);
    return terrain ? read_terrain_grey(path, *terrain, nodata) : read_grey_raster(path, nodata);
}

namespace {

fs::path render_slope(const fs::path& dem_path, const fs::path& output, const TerrainRunHooks& hooks,
                      const LogFunc& log) {
    const std::string gdaldem = find_for_run(find_gdaldem, load_config());
    fs::path part = output;
    part += ".part.tif";
    // A failed or cancelled run leaves no part behind, which would pass for a layer.
    PartFile guard{part};
    _log(log, "Running gdaldem...");
    // In ground metres: gdaldem takes the ground metres per horizontal unit
    // as the ratio of vertical to horizontal units (heights are metres).
    std::vector<std::string> args{gdaldem, "slope", "-compute_edges"};
    const double scale = ground_metres_per_unit_of(dem_path);
    if (scale != 1.0) {
        args.push_back("-s");
        args.push_back(format_number(scale));
    }
    args.push_back(path_text(dem_path));
    args.push_back(path_text(part));
    run_tool_cancellable(args,
                         get_bundled_lib_env(), hooks.cancel_check, "Slope generation failed", part,
                         "Slope file was not created: " + path_text(part));
    // A run no longer wanted (its viewer has gone) never puts its file in place.
    if (hooks.cancel_check && hooks.cancel_check()) throw CancelledFailure();
    fs::rename(part, output);
    guard.keep();
    return output;
}

// A layer of the blend: the file already rendered with this radius when
// there is one (read back), else none.
std::vector<float> rendered_layer(const fs::path& dem_path, TerrainStyle style, double radius_m, const LogFunc& log) {
    const fs::path file = get_hillshades_dir() / terrain_file_name(dem_path, style);
    if (!terrain_render_is_current(file, style, radius_m)) return {};
    _log(log, "Using " + std::string(terrain_style_info(style).label) + ": " + path_text(file.filename()));
    return read_terrain_values(file);
}

// The blend: the sky-view factor and positive openness reused when rendered
// with this radius, else computed together (one pass over the shared
// directions); slope and hillshade are computed while blending.
std::vector<std::uint8_t> render_vat(const fs::path& dem_path, const TerrainDem& dem, TerrainStyle style,
                                     double radius_m, const TerrainRunHooks& hooks, const LogFunc& log) {
    std::vector<float> svf = rendered_layer(dem_path, TerrainStyle::SkyView, radius_m, log);
    std::vector<float> open = rendered_layer(dem_path, TerrainStyle::OpennessPositive, radius_m, log);
    const size_t n = dem.grid.cells.size();
    if (svf.size() != n || open.size() != n) {
        HorizonOptions options;
        options.radius_m = radius_m;
        HorizonRequest want;
        want.sky_view = svf.size() != n;
        want.openness_positive = open.size() != n;
        HorizonProducts p = compute_horizon_products(dem.grid, want, options, hooks);
        if (want.sky_view) svf = std::move(p.sky_view);
        if (want.openness_positive) open = std::move(p.openness_positive);
    }
    if (hooks.cancel_check && hooks.cancel_check()) throw CancelledFailure();
    return compute_vat(dem.grid, vat_recipe(style), svf, open, {});
}

}  // namespace

fs::path generate_terrain(const fs::path& dem_path, TerrainStyle style, double radius_m, const LogFunc& log,
                          const TerrainRunHooks& hooks) {
    const TerrainStyleInfo& info = terrain_style_info(style);
    const fs::path dir = get_hillshades_dir();
    const fs::path output = dir / terrain_file_name(dem_path, style);

    _log(log, "=== Generating Terrain View: " + std::string(info.label) + " ===");
    if (style == TerrainStyle::Slope) {
        render_slope(dem_path, output, hooks, log);
    } else {
        if (!(radius_m > 0)) throw InvalidValueFailure("Radius must be greater than 0: " + format_number(radius_m));
        _log(log, "Radius: " + format_number(radius_m) + " m on the ground");
        TerrainDem dem = read_terrain_dem(dem_path);
        if (dem.ground_scale != 1.0)
            _log(log, "Cells of " + format_fixed(dem.grid.res_x, 3) + " m on the ground (" +
                          format_fixed(dem.ground_scale, 3) + " m per unit)");
        std::vector<float> values;
        if (is_vat_style(style)) {
            write_terrain_bytes(output, dem, render_vat(dem_path, dem, style, radius_m, hooks, log), style, radius_m,
                                hooks.cancel_check);
        } else if (style == TerrainStyle::LocalRelief) {
            LocalReliefOptions options;
            options.window_m = 2.0 * radius_m;
            values = compute_local_relief(dem.grid, options, hooks);
        } else {
            HorizonOptions options;
            options.radius_m = radius_m;
            HorizonRequest want;
            want.sky_view = style == TerrainStyle::SkyView;
            want.openness_positive = style == TerrainStyle::OpennessPositive;
            want.openness_negative = style == TerrainStyle::OpennessNegative;
            HorizonProducts p = compute_horizon_products(dem.grid, want, options, hooks);
            values = std::move(want.sky_view ? p.sky_view
                               : want.openness_positive ? p.openness_positive
                                                        : p.openness_negative);
        }
        if (!is_vat_style(style)) write_terrain_file(output, dem, values, style, radius_m, hooks.cancel_check);
    }
    _log(log, "Terrain view created: " + format_thousands(static_cast<std::int64_t>(fs::file_size(output))) +
                  " bytes");
    return output;
}

}  // namespace ombrivo
