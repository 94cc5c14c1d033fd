// DEM generation: resolution from point spacing, PDAL inverse-distance
// gridding, GDAL hole filling.
#include "lidar_core/dem_generator.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_alg.h>
#include <gdal_priv.h>

#include "lidar_core/aws_operations.h"  // find_pdal
#include "lidar_core/pdal_cli.h"
#include "utils/config.h"
#include "base/console.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text.h"
#include "raster/gdal_support.h"
#include "system/tool_lookup.h"
#include "utils/subprocess_utils.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// The whole number a `dem_fill` member holds before clamping: an integer, a
// real cut toward zero (saturated at the ends of long long) or an integer
// text; absent for anything else.
std::optional<long long> dem_fill_whole(const ordered_json& v) {
    if (v.is_number_unsigned()) {
        // The parser stores every non-negative integer as unsigned.
        const auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d)) return std::nullopt;
        if (d <= static_cast<double>(std::numeric_limits<long long>::min())) return std::numeric_limits<long long>::min();
        if (d >= static_cast<double>(std::numeric_limits<long long>::max())) return std::numeric_limits<long long>::max();
        return static_cast<long long>(d);
    }
    if (v.is_string()) return parse_whole(v.get<std::string>(), WholeOverflow::saturate);
    return std::nullopt;
}

// One numeric `dem_fill` member, clamped into its range; a value of another
// kind (null, boolean, other text, list, object) gives the default. Both are
// told on the console with the member's name and the value used, since the
// DEM then differs from what the file asks for. A missing member quietly
// takes its default.
int dem_fill_int(const ordered_json& fill, const DemFillField& field) {
    if (!fill.is_object()) return field.default_value;
    auto it = fill.find(field.member);
    if (it == fill.end()) return field.default_value;
    const std::string key = std::string("dem_fill.") + field.member;
    const std::string shown = setting_shown(*it);
    const std::optional<long long> whole = dem_fill_whole(*it);
    if (!whole) {
        console_line("Warning: setting " + key + " is " + shown + ", which is not a whole number; using " +
                     std::to_string(field.default_value));
        return field.default_value;
    }
    const int used = _clamp_int(*whole, field.min_value, field.max_value);
    if (used != *whole) {
        console_line("Warning: setting " + key + " is " + shown + ", outside " + std::to_string(field.min_value) +
                     "–" + std::to_string(field.max_value) + "; using " + std::to_string(used));
    }
    return used;
}


}  // namespace

int _clamp_int(long long value, int min_v, int max_v) {
    if (value < min_v) return min_v;
    if (value > max_v) return max_v;
    return static_cast<int>(value);
}

double resolution_for_spacing(double spacing) {
    if (spacing < 0.3) return 0.25;
    if (spacing < 0.75) return 0.5;
    return 1.0;
}

std::string dem_base_name(const fs::path& lidar_path) {
    std::string base = path_text(lidar_path.stem());
    const std::string suffix = "_ground";
    if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
        base.erase(base.size() - suffix.size());
    }
    return base;
}

std::string dem_file_name(const fs::path& lidar_path) { return dem_base_name(lidar_path) + ".tif"; }

std::string dem_pipeline_file_name(const fs::path& lidar_path) {
    return dem_base_name(lidar_path) + "_dem_pipeline.json";
}

DemFillSettings read_dem_fill_settings(const ordered_json& config) {
    static const ordered_json absent;
    const ordered_json* fill = &absent;
    if (config.is_object()) {
        auto it = config.find("dem_fill");
        if (it != config.end()) fill = &*it;
    }
    DemFillSettings s;
    for (const DemFillField& field : DEM_FILL_FIELDS) {
        s.*field.setting = dem_fill_int(*fill, field);
    }
    s.deterministic = settings_flag_member(*fill, "deterministic", "dem_fill.deterministic");
    return s;
}

ordered_json dem_pipeline_document(const fs::path& lidar_path, const fs::path& dem_path, double resolution,
                                   int window_size) {
    return pipeline_document({las_reader_stage(lidar_path), ground_filter_stage(),
                              idw_geotiff_writer_stage(dem_path, resolution, window_size, DEM_NODATA),
                              count_geotiff_writer_stage(ground_count_file(dem_path), resolution)});
}

ResolutionChoice auto_resolution_for_file(const fs::path& lidar_path, const LogFunc& log) {
    _log(log, "Analyzing LiDAR point spacing...");

    std::string pdal;
    try {
        pdal = find_pdal(load_config());
    } catch (const std::exception& e) {
        _log(log, std::string("Warning: Could not find PDAL (") + e.what() + "), defaulting to 1.0m resolution");
        return {1.0, 1.0};
    }

    // A pdal that cannot be started throws std::system_error, which is passed on.
    CapturedRun run = run_info(pdal, InfoKind::all, lidar_path);
    if (run.exit_code != 0) {
        _log(log, "Warning: Could not analyze point spacing, defaulting to 1.0m resolution");
        return {1.0, 1.0};
    }

    std::optional<double> spacing = parse_avg_pt_spacing(run.out);
    if (!spacing) {
        _log(log, "Could not determine point spacing, using 1.0m resolution");
        return {1.0, 1.0};
    }

    double resolution = resolution_for_spacing(*spacing);
    _log(log, "Point spacing: " + format_fixed(*spacing, 3) + "m \u2192 DEM resolution: " +
                  format_number(resolution) + "m");
    return {*spacing, resolution};
}

DemResult run_tin_dem(const fs::path& lidar_path, const LogFunc& log, const CancelCheck& cancel_check) {
    fs::path dem_dir = get_output_dir() / "dem";
    fs::create_directories(dem_dir);
    fs::path dem_path = dem_dir / dem_file_name(lidar_path);
    fs::path pipeline_path = dem_dir / dem_pipeline_file_name(lidar_path);

    _log(log, "=== Creating DEM ===");
    _log(log, "Input: " + path_text(lidar_path.filename()));
    _log(log, "Output: " + path_text(dem_path.filename()));

    ResolutionChoice choice = auto_resolution_for_file(lidar_path, log);

    const ordered_json config = load_config();
    const std::string pdal = find_for_run(find_pdal, config);
    _log(log, "Using PDAL: " + path_text(path_from_text(pdal).filename()));

    DemFillSettings fill = read_dem_fill_settings(config);
    _log(log, "DEM settings: idw_window=" + std::to_string(fill.idw_window_size) +
                  ", fill_max=" + std::to_string(fill.fill_max_search) +
                  ", fill_smoothing=" + std::to_string(fill.fill_smoothing) +
                  ", deterministic=" + (fill.deterministic ? "True" : "False"));

    ordered_json pipeline =
        dem_pipeline_document(lidar_path, dem_path, choice.dem_resolution, fill.idw_window_size);
    write_pipeline(pipeline_path, pipeline);

    // A mask or count of an earlier DEM of the same name must not pass for
    // this one's.
    const fs::path count_path = ground_count_file(dem_path);
    {
        std::error_code ignored;
        fs::remove(filled_cells_file(dem_path), ignored);
        fs::remove(count_path, ignored);
    }

    _log(log, "Running PDAL DEM pipeline...");

    EnvMap env = get_bundled_lib_env();
    if (fill.deterministic) env["GDAL_NUM_THREADS"] = "1";

    run_pipeline(pdal, pipeline_path, env, cancel_check, "DEM generation failed", dem_path,
                 "DEM file was not created: " + path_text(dem_path));

    auto size = static_cast<std::int64_t>(fs::file_size(dem_path));
    _log(log, "DEM created: " + format_thousands(size) + " bytes");

    std::optional<long long> ground_points;
    if (fs::exists(count_path)) {
        ground_points = write_filled_cells(dem_path, count_path, log);
        std::error_code ignored;
        fs::remove(count_path, ignored);
    } else {
        _log(log, "Warning: PDAL left no point count; no filled-cell mask");
    }

    _fill_dem_nodata(dem_path, fill.fill_max_search, fill.fill_smoothing, log);

    return {dem_path, choice.point_spacing, choice.dem_resolution, ground_points};
}

fs::path filled_cells_file(const fs::path& dem_path) {
    return dem_path.parent_path() / path_from_text(path_text(dem_path.stem()) + "_filled_cells.tif");
}

fs::path dem_of_filled_cells_file(const fs::path& mask_path) {
    std::string stem = path_text(mask_path.stem());
    const std::string suffix = "_filled_cells";
    if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return mask_path.parent_path() / path_from_text(stem + ".tif");
}

std::vector<std::uint8_t> read_filled_cells(const fs::path& dem_path, int width, int height) {
    register_gdal_drivers();
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    auto ds = open_raster(filled_cells_file(dem_path));
    if (!ds || ds->GetRasterCount() < 1 || ds->GetRasterXSize() != width || ds->GetRasterYSize() != height) return {};
    std::vector<std::uint8_t> cells(static_cast<size_t>(width) * height);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, width, height, cells.data(), width, height, GDT_Byte, 0, 0,
                                       nullptr) != CE_None)
        return {};
    return cells;
}

fs::path ground_count_file(const fs::path& dem_path) {
    return dem_path.parent_path() / path_from_text(path_text(dem_path.stem()) + "_ground_count.tif");
}

std::optional<long long> write_filled_cells(const fs::path& dem_path, const fs::path& count_path,
                                            const LogFunc& log) {
    register_gdal_drivers();
    const fs::path mask_path = filled_cells_file(dem_path);
    auto warn = [&] {
        _log(log, "Warning: Could not write the filled-cell mask " + path_text(mask_path.filename()));
        return std::nullopt;
    };
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GDALDatasetUniquePtr dem = open_raster(dem_path);
    GDALDatasetUniquePtr count = open_raster(count_path);
    if (!dem || !count || count->GetRasterCount() < 1) return warn();
    const int w = dem->GetRasterXSize(), h = dem->GetRasterYSize();
    double dem_t[6], count_t[6];
    // Both writers of the pipeline grid the same points at the same cell
    // size, so their grids are one; anything else is not this DEM's count.
    if (count->GetRasterXSize() != w || count->GetRasterYSize() != h || dem->GetGeoTransform(dem_t) != CE_None ||
        count->GetGeoTransform(count_t) != CE_None)
        return warn();
    for (int i = 0; i < 6; ++i)
        if (std::fabs(dem_t[i] - count_t[i]) > 1e-9 * std::max(1.0, std::fabs(dem_t[i]))) return warn();

    GDALRasterBand* band = count->GetRasterBand(1);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    std::vector<double> counts(static_cast<size_t>(w) * h);
    if (band->RasterIO(GF_Read, 0, 0, w, h, counts.data(), w, h, GDT_Float64, 0, 0, nullptr) != CE_None)
        return warn();
    std::vector<std::uint8_t> cells(counts.size());
    long long points = 0;
    size_t empty = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const double v = counts[i];
        const bool measured = std::isfinite(v) && !(has_nodata && v == nodata) && v >= 1;
        cells[i] = measured ? 0 : 1;
        if (measured) points += static_cast<long long>(v);
        else ++empty;
    }

    fs::path part = mask_path;
    part += ".part.tif";
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* options[] = {"COMPRESS=DEFLATE", "TILED=YES", nullptr};
    GDALDatasetUniquePtr out(
        driver ? driver->Create(path_text(part).c_str(), w, h, 1, GDT_Byte, const_cast<char**>(options)) : nullptr);
    bool ok = static_cast<bool>(out);
    if (ok) {
        out->SetGeoTransform(dem_t);
        if (const char* wkt = dem->GetProjectionRef(); wkt && *wkt) out->SetProjection(wkt);
        // No no-data value: a measured cell (0) is a value, not a hole.
        ok = out->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, cells.data(), w, h, GDT_Byte, 0, 0, nullptr) ==
             CE_None;
        out.reset();
    }
    std::error_code ec;
    if (ok) fs::rename(part, mask_path, ec);
    if (!ok || ec) {
        fs::remove(part, ec);
        return warn();
    }
    _log(log, "Cells without a ground point: " + format_thousands(static_cast<std::int64_t>(empty)) + " of " +
                  format_thousands(static_cast<std::int64_t>(cells.size())) + " (mask " +
                  path_text(mask_path.filename()) + ")");
    return points;
}

void _fill_dem_nodata(const fs::path& dem_path, int max_search_dist, int smoothing, const LogFunc& log) {
    register_gdal_drivers();
    if (GDALGetDriverByName("GTiff") == nullptr) {
        _log(log, "Warning: GDAL has no GTiff driver; skipping DEM fill");
        return;
    }

    GDALDatasetUniquePtr ds;
    GDALRasterBand* band = nullptr;
    {
        // GDAL's own complaints about a file it cannot open would go to standard
        // error; the warning line below says what happened.
        const GdalErrorCapture quiet;
        ds = open_raster(dem_path, GDAL_OF_UPDATE);
        band = ds ? ds->GetRasterBand(1) : nullptr;
    }
    if (band == nullptr) {
        _log(log, "Warning: Could not open DEM for fill; skipping");
        return;
    }

    _log(log, "Filling DEM nodata (max_search_dist=" + std::to_string(max_search_dist) +
                  ", smoothing=" + std::to_string(smoothing) + ")...");

    // GDAL keeps the fill's work files in its temporary folder, by default the
    // process's working folder, which need not be writable (an installed
    // program is often started from "/"): the DEM's own folder is.
    const CPLConfigOptionSetter work_files("CPL_TMPDIR", path_text(dem_path.parent_path()).c_str(), false);

    // No mask band: GDAL uses the band's validity mask from its no-data value.
    // The outcome is not examined; the DEM stays usable either way.
    (void)GDALFillNodata(GDALRasterBand::ToHandle(band), nullptr, static_cast<double>(max_search_dist), 0,
                         smoothing, nullptr, nullptr, nullptr);

    // Everything must be on disk before gdaldem reads the file.
    band->FlushCache();
    ds->FlushCache();
    ds.reset();
}

}  // namespace ombrivo
