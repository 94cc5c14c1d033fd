// Rendering a terrain view of a run's DEM into output/hillshades: the file
// name of each view, the horizons and local relief computed in the
// application, and slope through `gdaldem slope`.
#include "lidar_core/terrain_render.h"

#include <cstdint>

#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"
#include "lidar_core/hillshade_engine.h"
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

// The first entry of TERRAIN_STYLES whose suffix ends the stem decides.
std::optional<TerrainStyle> terrain_style_of_file(const fs::path& path) {
    const std::string stem = path.stem().string();
    for (const auto& info : TERRAIN_STYLES) {
        const std::string_view suffix = info.file_suffix;
        // The strict comparison demands at least one character before the suffix: with "_svf",
        // "a_svf" matches but a stem of just "_svf" does not. It also keeps the subtraction from
        // wrapping below zero.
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

namespace {

// Writes to a temporary file beside the output and renames it at the end, so the final name never
// holds a half-written slope.
fs::path render_slope(const fs::path& dem_path, const fs::path& output, const TerrainRunHooks& hooks,
                      const LogFunc& log) {
    const std::string gdaldem = find_for_run(find_gdaldem, load_config());
    fs::path part = output;
    // Appends to the whole name, so "x.tif" becomes "x.tif.part.tif" in the same folder, where a
    // rename needs no copy.
    part += ".part.tif";
    // A failed or cancelled run leaves no part behind, which would pass for a layer.
    PartFile guard{part};
    _log(log, "Running gdaldem...");
    run_tool_cancellable({gdaldem, "slope", "-compute_edges", path_text(dem_path), path_text(part)},
                         get_bundled_lib_env(), hooks.cancel_check, "Slope generation failed", part,
                         "Slope file was not created: " + path_text(part));
    // A run no longer wanted (its viewer has gone) never puts its file in place.
    if (hooks.cancel_check && hooks.cancel_check()) throw RuntimeFailure(CANCELLED_BY_USER);
    // The guard is released only after the rename; if the rename throws, the guard still covers
    // the part file.
    fs::rename(part, output);
    guard.keep();
    return output;
}

}  // namespace

// Slope goes to gdaldem and ignores radius_m; the other styles are computed here from the DEM grid
// and need a positive radius. Both routes end at the same output path.
fs::path generate_terrain(const fs::path& dem_path, TerrainStyle style, double radius_m, const LogFunc& log,
                          const TerrainRunHooks& hooks) {
    const TerrainStyleInfo& info = terrain_style_info(style);
    const fs::path dir = get_output_dir() / "hillshades";
    fs::create_directories(dir);
    const fs::path output = dir / terrain_file_name(dem_path, style);

    _log(log, "=== Generating Terrain View: " + std::string(info.label) + " ===");
    if (style == TerrainStyle::Slope) {
        render_slope(dem_path, output, hooks, log);
    } else {
        // Written as a negated comparison so that NaN is refused too; `radius_m <= 0` would let it
        // through.
        if (!(radius_m > 0)) throw InvalidValueFailure("Radius must be greater than 0: " + format_number(radius_m));
        _log(log, "Radius: " + format_number(radius_m) + " m");
        TerrainDem dem = read_terrain_dem(dem_path);
        std::vector<float> values;
        if (style == TerrainStyle::LocalRelief) {
            LocalReliefOptions options;
            // The window is a full width, so a radius of 20 m gives a window of 40 m.
            options.window_m = 2.0 * radius_m;
            values = compute_local_relief(dem.grid, options, hooks);
        } else {
            HorizonOptions options;
            options.radius_m = radius_m;
            HorizonRequest want;
            // Each flag tests for a different style, so at most one product is requested.
            want.sky_view = style == TerrainStyle::SkyView;
            want.openness_positive = style == TerrainStyle::OpennessPositive;
            want.openness_negative = style == TerrainStyle::OpennessNegative;
            HorizonProducts p = compute_horizon_products(dem.grid, want, options, hooks);
            // Takes the product that was requested, in the same order as the flags; negative
            // openness is what remains when the first two are false.
            values = std::move(want.sky_view ? p.sky_view
                               : want.openness_positive ? p.openness_positive
                                                        : p.openness_negative);
        }
        // The radius is passed along with the values, and the cancel check still applies during
        // writing.
        write_terrain_file(output, dem, values, style, radius_m, hooks.cancel_check);
    }
    // file_size throws when the output does not exist, so this message appears only for a file
    // that is really there.
    _log(log, "Terrain view created: " + format_thousands(static_cast<std::int64_t>(fs::file_size(output))) +
                  " bytes");
    return output;
}

}  // namespace ombrivo
