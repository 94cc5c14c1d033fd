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
#include "raster/terrain_files.h"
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
        // An unsigned value above the largest long long would turn negative in the cast and then
        // clamp to the minimum. Cutting it to the largest long long makes it clamp to the maximum
        // instead.
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    // The JSON library answers true here for unsigned values too, so the unsigned test has to come
    // first. What reaches this line from parsed text is negative.
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        // 7.9 becomes 7 and -7.9 becomes -7. Infinities pass through trunc unchanged and are
        // caught by the two range tests below, while NaN counts as no number.
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d)) return std::nullopt;
        if (d <= static_cast<double>(std::numeric_limits<long long>::min())) return std::numeric_limits<long long>::min();
        // As a double the largest long long rounds up to 2^63, which no long long can hold.
        // Testing with >= therefore also stops 2^63 itself, and whatever reaches the cast below
        // fits.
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
    // A null value takes this silent way out too, which is how read_dem_fill_settings passes on a
    // configuration without `dem_fill`.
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
    // The comparison is with the cut number, not with what the file says. 7.9 in a range that
    // holds 7 is used as 7 without a warning; a warning appears only when clamping changed the
    // number.
    if (used != *whole) {
        console_line("Warning: setting " + key + " is " + shown + ", outside " + std::to_string(field.min_value) +
                     "–" + std::to_string(field.max_value) + "; using " + std::to_string(used));
    }
    return used;
}


}  // namespace

// Takes a long long so that the range test comes before narrowing. By the time of the cast the
// value lies between two ints and cannot lose digits.
int _clamp_int(long long value, int min_v, int max_v) {
    if (value < min_v) return min_v;
    if (value > max_v) return max_v;
    return static_cast<int>(value);
}

// The limits belong to the coarser step: exactly 0.3 gives 0.5 and exactly 0.75 gives 1.0. NaN
// fails both tests and ends at 1.0.
double resolution_for_spacing(double spacing) {
    if (spacing < 0.3) return 0.25;
    if (spacing < 0.75) return 0.5;
    return 1.0;
}

// "tile_ground.laz" gives "tile", and so does "tile.laz", so the two share their output names.
// Only one suffix goes: "a_ground_ground.laz" gives "a_ground".
std::string dem_base_name(const fs::path& lidar_path) {
    std::string base = path_text(lidar_path.stem());
    const std::string suffix = "_ground";
    if (base.size() >= suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
        base.erase(base.size() - suffix.size());
    }
    return base;
}

// make_dem puts the same name together itself from dem_base_name when it is given no base, as it
// does for the pipeline file below. A change to either pattern must be made in both places.
std::string dem_file_name(const fs::path& lidar_path) { return dem_base_name(lidar_path) + ".tif"; }

std::string dem_pipeline_file_name(const fs::path& lidar_path) {
    return dem_base_name(lidar_path) + "_dem_pipeline.json";
}

DemFillSettings read_dem_fill_settings(const ordered_json& config) {
    static const ordered_json absent;
    // Points at a null value until a `dem_fill` member is found, so the code below needs no
    // separate case for a missing one: each numeric field then falls back to its default in
    // dem_fill_int.
    const ordered_json* fill = &absent;
    if (config.is_object()) {
        auto it = config.find("dem_fill");
        if (it != config.end()) fill = &*it;
    }
    DemFillSettings s;
    for (const DemFillField& field : DEM_FILL_FIELDS) {
        // field.setting is a pointer to a member of DemFillSettings, so the table row itself says
        // which integer is written. A further numeric setting needs its member and a row, but no
        // change to this loop.
        s.*field.setting = dem_fill_int(*fill, field);
    }
    s.deterministic = settings_flag_member(*fill, "deterministic", "dem_fill.deterministic");
    return s;
}

ordered_json dem_pipeline_document(const fs::path& lidar_path, const fs::path& dem_path, double resolution,
                                   int window_size, const std::optional<GridFrame>& frame) {
    // The writer's target is the intermediate grid, not the DEM. The order "idw,count" fixes the
    // band numbers: write_filled_dem reads heights from band 1 and write_filled_cells reads counts
    // from band 2, so all three must change together.
    return pipeline_document({las_reader_stage(lidar_path), ground_filter_stage(),
                              idw_geotiff_writer_stage(dem_grid_file(dem_path), resolution, window_size, DEM_NODATA,
                                                       "idw,count", frame)});
}

DemGrid dem_grid_of(const fs::path& dem_path) {
    register_gdal_drivers();
    // Set up before the file is opened, so that it is in place for both the open and the
    // geotransform call whose failure it reports below.
    GdalErrorCapture trap;
    GDALDatasetUniquePtr ds = open_raster(dem_path);
    double t[6];
    if (!ds || ds->GetGeoTransform(t) != CE_None) trap.fail("Cannot read the grid of the DEM " + path_text(dem_path));
    // writers.gdal makes square, north-up cells only.
    if (!(t[1] > 0) || t[2] != 0 || t[4] != 0 || std::fabs(t[5] + t[1]) > 1e-9 * t[1])
        throw RuntimeFailure("The DEM " + path_text(dem_path) + " has no grid of square north-up cells");
    DemGrid grid;
    grid.resolution = t[1];
    grid.frame.width = ds->GetRasterXSize();
    grid.frame.height = ds->GetRasterYSize();
    grid.frame.origin_x = t[0];
    // A geotransform starts at the upper left corner, while the frame starts at the lower left
    // one. With a top edge at 1000, t[5] = -0.5 and 200 rows, the origin is 1000 - 0.5 * 200 =
    // 900.
    grid.frame.origin_y = t[3] + t[5] * grid.frame.height;
    return grid;
}

ordered_json spacing_pipeline_document(const fs::path& lidar_path, const fs::path& count_path, double cell,
                                       const GridFrame& frame) {
    // Uses the same ground filter stage as the DEM pipeline, so the spacing is measured on the
    // kind of points that are later gridded.
    return pipeline_document(
        {las_reader_stage(lidar_path), ground_filter_stage(), count_geotiff_writer_stage(count_path, cell, frame)});
}

double spacing_cell_size(double count, double extent_area) {
    // The comparisons are negated so that NaN is refused along with zero and negative values. An
    // area of zero is possible with real points, for example when they all share one x.
    if (!(count > 0) || !(extent_area > 0) || !std::isfinite(extent_area)) return 1.0;
    // The larger of two sizes wins. For 1,000,000 points over 1,000,000 square units this is
    // sqrt(16) = 4 and the lower bound is sqrt(0.25) = 0.5, giving 4. With 1,000,000,000 points it
    // falls to about 0.126, and the bound of 0.5 applies.
    const double even = std::sqrt(SPACING_POINTS_PER_CELL * extent_area / count);
    const double least = std::sqrt(extent_area / SPACING_MAX_CELLS);
    return std::max(even, least);
}

GridFrame spacing_grid_frame(const HeaderExtent& extent, double cell) {
    auto cells = [cell](double from, double to) {
        // The added cell gives points on the far edge a place. With cells of 4, a length of 10
        // gives 2 + 1 = 3 cells, and a length of exactly 8 also gives 3, the last one starting at
        // the edge.
        const double n = std::floor(std::max(0.0, to - from) / cell) + 1;
        // The cap keeps the conversion within an int. It matters for a long extent of no width,
        // where spacing_cell_size returns 1.0 and so does not limit the number of cells.
        return static_cast<int>(std::min(n, 1e9));
    };
    return {extent.minx, extent.miny, cells(extent.minx, extent.maxx), cells(extent.miny, extent.maxy)};
}

std::optional<double> spacing_from_counts(const std::vector<double>& counts, double cell, long long* points) {
    long long total = 0, covered = 0;
    for (const double c : counts) {
        // Written as a negated test so that NaN is skipped as well as 0 and a negative no-data
        // value. Infinity must go too, since it cannot be converted to a whole number.
        if (!(c >= 1) || !std::isfinite(c)) continue;
        total += static_cast<long long>(c);
        ++covered;
    }
    // Set before the early return, so the caller gets 0 rather than an untouched variable when no
    // cell holds a point.
    if (points) *points = total;
    if (total == 0) return std::nullopt;
    // Only cells with points count as area, so gaps such as water do not widen the spacing. 100
    // covered cells of size 4 holding 1600 points give sqrt(100 * 16 / 1600) = 1.0.
    return std::sqrt(static_cast<double>(covered) * cell * cell / static_cast<double>(total));
}

namespace {

// The points per cell of band 1 of a count raster, and the ground metres per
// unit of its coordinate system; nothing when GDAL cannot read it.
std::optional<std::pair<std::vector<double>, double>> read_counts(const fs::path& path) {
    register_gdal_drivers();
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GDALDatasetUniquePtr ds = open_raster(path);
    if (!ds || ds->GetRasterCount() < 1) return std::nullopt;
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    GDALRasterBand* band = ds->GetRasterBand(1);
    // Widening before the multiplication keeps the product of two ints from overflowing on a large
    // raster.
    std::vector<double> counts(static_cast<size_t>(w) * h);
    if (band->RasterIO(GF_Read, 0, 0, w, h, counts.data(), w, h, GDT_Float64, 0, 0, nullptr) != CE_None)
        return std::nullopt;
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    // Cells without data become 0 here. A no-data value of NaN never equals itself and stays as it
    // is, but spacing_from_counts skips NaN anyway.
    if (has_nodata)
        for (double& c : counts)
            if (c == nodata) c = 0;
    ds.reset();
    return std::make_pair(std::move(counts), ground_metres_per_unit_of(path));
}

}  // namespace

ResolutionChoice auto_resolution_for_file(const fs::path& lidar_path, const LogFunc& log,
                                          const CancelCheck& cancel_check) {
    _log(log, "Analyzing LiDAR point spacing...");
    const std::string could_not = "Warning: Could not analyze point spacing, defaulting to 1.0m resolution";
    const std::string undetermined = "Could not determine point spacing, using 1.0m resolution";

    std::string pdal;
    try {
        pdal = find_pdal(load_config());
    } catch (const std::exception& e) {
        _log(log, std::string("Warning: Could not find PDAL (") + e.what() + "), defaulting to 1.0m resolution");
        return {1.0, 1.0, std::nullopt};
    }

    // The header's extent and count choose the cell of the count. A pdal
    // that cannot be started throws std::system_error, which is passed on.
    const CapturedRun header = run_info(pdal, InfoKind::metadata, lidar_path);
    if (header.exit_code != 0) {
        _log(log, could_not);
        return {1.0, 1.0, std::nullopt};
    }
    const std::optional<HeaderExtent> extent = info_header_extent(header.out);
    // The count is a double and the test is negated, so NaN is turned away together with zero.
    // Past this point spacing_cell_size gets a positive count.
    if (!extent || !(extent->count > 0)) {
        _log(log, undetermined);
        return {1.0, 1.0, std::nullopt};
    }
    const double cell =
        spacing_cell_size(extent->count, (extent->maxx - extent->minx) * (extent->maxy - extent->miny));

    const fs::path dem_dir = get_output_dir() / "dem";
    const std::string base = dem_base_name(lidar_path);
    const fs::path pipeline_path = dem_dir / path_from_text(base + "_spacing_pipeline.json");
    const fs::path count_path = dem_dir / path_from_text(base + "_spacing_count.tif");
    std::optional<std::pair<std::vector<double>, double>> counts;
    try {
        fs::create_directories(dem_dir);
        std::error_code ignored;
        // A count raster left by an earlier run must not be read as this run's result. The error
        // code overload is used because a file that does not exist is the normal case.
        fs::remove(count_path, ignored);
        write_pipeline(pipeline_path,
                       spacing_pipeline_document(lidar_path, count_path, cell, spacing_grid_frame(*extent, cell)));
        run_pipeline(pdal, pipeline_path, get_bundled_lib_env(), cancel_check, "Point spacing count failed",
                     count_path, "Point count file was not created: " + path_text(count_path));
        counts = read_counts(count_path);
        fs::remove(count_path, ignored);
    } catch (const RuntimeFailure& e) {
        // Cancelling arrives as the same exception type as a failed run and is told apart by its
        // message alone. It has to be passed on, or the DEM would go on being made at 1.0 after
        // the user stopped it.
        if (e.message() == CANCELLED_BY_USER) throw;
        _log(log, could_not);
        return {1.0, 1.0, std::nullopt};
    } catch (const std::filesystem::filesystem_error&) {
        _log(log, could_not);
        return {1.0, 1.0, std::nullopt};
    }
    long long points = 0;
    // An unreadable raster and a raster without ground points both end as an empty value here and
    // share the message below.
    const std::optional<double> spacing = counts ? spacing_from_counts(counts->first, cell, &points) : std::nullopt;
    if (!spacing) {
        _log(log, undetermined);
        return {1.0, 1.0, std::nullopt};
    }

    // The choice uses the spacing in map units, because the cells are laid out in those units too;
    // the ground figure is only for the log. With 0.4 units at 0.65 m each, the log says 0.260m on
    // the ground and the resolution is 0.5.
    const double resolution = resolution_for_spacing(*spacing);
    const double ground = counts->second;
    // Web Mercator units are shorter on the ground: say both.
    const std::string shown = std::fabs(ground - 1.0) > 1e-9
                                  ? format_fixed(*spacing * ground, 3) + "m on the ground (" +
                                        format_fixed(*spacing, 3) + " map units)"
                                  : format_fixed(*spacing, 3) + "m";
    _log(log, "Point spacing: " + shown + " \u2192 DEM resolution: " + format_number(resolution) + "m");
    return {*spacing, resolution, points};
}

namespace {

DemResult make_dem(const fs::path& lidar_path, const std::optional<DemGrid>& grid, const std::string& base,
                   const LogFunc& log, const CancelCheck& cancel_check) {
    fs::path dem_dir = get_output_dir() / "dem";
    fs::create_directories(dem_dir);
    const std::string name = base.empty() ? dem_base_name(lidar_path) : base;
    fs::path dem_path = dem_dir / path_from_text(name + ".tif");
    fs::path pipeline_path = dem_dir / path_from_text(name + "_dem_pipeline.json");

    _log(log, "=== Creating DEM ===");
    _log(log, "Input: " + path_text(lidar_path.filename()));
    _log(log, "Output: " + path_text(dem_path.filename()));

    // Runs even when a grid is given, because the result reports the spacing and the number of
    // ground points. Only the resolution is then replaced by the grid's.
    ResolutionChoice choice = auto_resolution_for_file(lidar_path, log, cancel_check);
    std::optional<GridFrame> frame;
    if (grid) {
        // The cells are the given grid's, whatever the spacing would choose.
        choice.dem_resolution = grid->resolution;
        frame = grid->frame;
        _log(log, "DEM grid: " + std::to_string(frame->width) + " x " + std::to_string(frame->height) +
                      " cells of " + format_number(grid->resolution) + "m from (" + format_number(frame->origin_x) +
                      ", " + format_number(frame->origin_y) + ")");
    }

    const ordered_json config = load_config();
    const std::string pdal = find_for_run(find_pdal, config);
    _log(log, "Using PDAL: " + path_text(path_from_text(pdal).filename()));

    DemFillSettings fill = read_dem_fill_settings(config);
    _log(log, "DEM settings: idw_window=" + std::to_string(fill.idw_window_size) +
                  ", fill_max=" + std::to_string(fill.fill_max_search) +
                  ", fill_smoothing=" + std::to_string(fill.fill_smoothing) +
                  ", deterministic=" + (fill.deterministic ? "True" : "False"));

    ordered_json pipeline =
        dem_pipeline_document(lidar_path, dem_path, choice.dem_resolution, fill.idw_window_size, frame);
    write_pipeline(pipeline_path, pipeline);

    // A DEM, grid or mask of an earlier run of the same name must not pass
    // for this one's.
    const fs::path grid_path = dem_grid_file(dem_path);
    {
        std::error_code ignored;
        fs::remove(filled_cells_file(dem_path), ignored);
        fs::remove(grid_path, ignored);
        fs::remove(dem_path, ignored);
    }

    _log(log, "Running PDAL DEM pipeline...");

    EnvMap env = get_bundled_lib_env();
    // Changes only the environment handed to the pdal run. The hole filling happens later in this
    // process and does not see it.
    if (fill.deterministic) env["GDAL_NUM_THREADS"] = "1";

    // Used for two failures: a pdal run that leaves no grid, and a grid from which the DEM could
    // not be written.
    const std::string not_created = "DEM file was not created: " + path_text(dem_path);
    run_pipeline(pdal, pipeline_path, env, cancel_check, "DEM generation failed", grid_path, not_created);

    // One writer gave both rasters: the mask from its count band, the DEM
    // from its height band, filled on the way.
    write_filled_cells(dem_path, grid_path, log);
    // Both this and the mask need the grid file, so it is removed only afterwards. A mask that
    // could not be written is a logged warning and the run goes on, whereas a missing DEM ends it
    // below, once the grid is cleared away.
    const bool written = write_filled_dem(grid_path, dem_path, fill.fill_max_search, fill.fill_smoothing, log);
    {
        std::error_code ignored;
        fs::remove(grid_path, ignored);
    }
    if (!written) throw RuntimeFailure(not_created);

    auto size = static_cast<std::int64_t>(fs::file_size(dem_path));
    _log(log, "DEM created: " + format_thousands(size) + " bytes");

    return {dem_path, choice.point_spacing, choice.dem_resolution, choice.ground_points};
}

}  // namespace

DemResult run_tin_dem(const fs::path& lidar_path, const LogFunc& log, const CancelCheck& cancel_check) {
    return make_dem(lidar_path, std::nullopt, {}, log, cancel_check);
}

DemResult run_tin_dem_on_grid(const fs::path& lidar_path, const DemGrid& grid, const std::string& dem_base,
                              const LogFunc& log, const CancelCheck& cancel_check) {
    // make_dem first deletes the DEM, mask and grid that carry the chosen name. A `dem_base` equal
    // to the name of the DEM the grid was read from therefore replaces that DEM.
    return make_dem(lidar_path, grid, dem_base, log, cancel_check);
}

fs::path filled_cells_file(const fs::path& dem_path) {
    return dem_path.parent_path() / path_from_text(path_text(dem_path.stem()) + "_filled_cells.tif");
}

fs::path dem_of_filled_cells_file(const fs::path& mask_path) {
    std::string stem = path_text(mask_path.stem());
    const std::string suffix = "_filled_cells";
    // The test is > and not >=, so a name made up of the suffix alone keeps it rather than
    // becoming empty. A name without the suffix comes back with its stem unchanged.
    if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return mask_path.parent_path() / path_from_text(stem + ".tif");
}

std::vector<std::uint8_t> read_filled_cells(const fs::path& dem_path, int width, int height) {
    register_gdal_drivers();
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    auto ds = open_raster(filled_cells_file(dem_path));
    // The size must match because callers index the bytes by the DEM's own rows and columns; a
    // mask of another size would mark the wrong cells. It counts as no mask at all.
    if (!ds || ds->GetRasterCount() < 1 || ds->GetRasterXSize() != width || ds->GetRasterYSize() != height) return {};
    std::vector<std::uint8_t> cells(static_cast<size_t>(width) * height);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, width, height, cells.data(), width, height, GDT_Byte, 0, 0,
                                       nullptr) != CE_None)
        return {};
    return cells;
}

fs::path dem_grid_file(const fs::path& dem_path) {
    return dem_path.parent_path() / path_from_text(path_text(dem_path.stem()) + "_grid.tif");
}

bool write_filled_cells(const fs::path& dem_path, const fs::path& grid_path, const LogFunc& log) {
    register_gdal_drivers();
    const fs::path mask_path = filled_cells_file(dem_path);
    // Logs and returns false, so each way out below can be a single `return warn()`.
    auto warn = [&] {
        _log(log, "Warning: Could not write the filled-cell mask " + path_text(mask_path.filename()));
        return false;
    };
    CPLErrorHandlerPusher quiet(CPLQuietErrorHandler);
    GDALDatasetUniquePtr grid = open_raster(grid_path);
    // A grid with heights alone cannot give a mask, since band 2 carries the counts.
    if (!grid || grid->GetRasterCount() < 2) return warn();
    const int w = grid->GetRasterXSize(), h = grid->GetRasterYSize();
    double transform[6];
    if (grid->GetGeoTransform(transform) != CE_None) return warn();

    // Band 2 holds the points within the inverse-distance radius of each
    // cell's centre; PDAL leaves 0 where there were none.
    GDALRasterBand* band = grid->GetRasterBand(2);
    int has_nodata = 0;
    const double nodata = band->GetNoDataValue(&has_nodata);
    std::vector<double> counts(static_cast<size_t>(w) * h);
    if (band->RasterIO(GF_Read, 0, 0, w, h, counts.data(), w, h, GDT_Float64, 0, 0, nullptr) != CE_None)
        return warn();
    std::vector<std::uint8_t> cells(counts.size());
    size_t empty = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const double v = counts[i];
        // The no-data value is compared only when the band declares one, because GDAL returns a
        // number either way. A count of 3 gives 0 (measured); 0, NaN or the no-data value gives 1
        // (filled).
        const bool measured = std::isfinite(v) && !(has_nodata && v == nodata) && v >= 1;
        cells[i] = measured ? 0 : 1;
        if (!measured) ++empty;
    }

    fs::path part = mask_path;
    // Keeps the .tif ending and stays in the same folder, so the rename below is a plain move
    // within one file system.
    part += ".part.tif";
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    const char* options[] = {"COMPRESS=DEFLATE", "TILED=YES", nullptr};
    GDALDatasetUniquePtr out(
        driver ? driver->Create(path_text(part).c_str(), w, h, 1, GDT_Byte, const_cast<char**>(options)) : nullptr);
    bool ok = static_cast<bool>(out);
    if (ok) {
        out->SetGeoTransform(transform);
        if (const char* wkt = grid->GetProjectionRef(); wkt && *wkt) out->SetProjection(wkt);
        // No no-data value: a measured cell (0) is a value, not a hole.
        ok = out->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, w, h, cells.data(), w, h, GDT_Byte, 0, 0, nullptr) ==
             CE_None;
        // Closing the dataset writes out what GDAL still holds in its cache. It must happen before
        // the rename, or the final name could stand for an incomplete file.
        out.reset();
    }
    std::error_code ec;
    if (ok) fs::rename(part, mask_path, ec);
    if (!ok || ec) {
        // Reuses `ec`, which is harmless as it has already been tested. The result of the removal
        // itself is not looked at.
        fs::remove(part, ec);
        return warn();
    }
    _log(log, "Cells without a ground point: " + format_thousands(static_cast<std::int64_t>(empty)) + " of " +
                  format_thousands(static_cast<std::int64_t>(cells.size())) + " (mask " +
                  path_text(mask_path.filename()) + ")");
    return true;
}

namespace {

// GDALFillNodata on `band` with its own validity mask, logged as the DEM
// step logs it; work files beside the DEM.
void fill_band(GDALRasterBand* band, const fs::path& dem_path, int max_search_dist, int smoothing,
               const LogFunc& log) {
    // GDAL measures the search distance in cells, not metres: 100 reaches 50 m at a resolution of
    // 0.5 and 100 m at 1.0.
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
}

}  // namespace

bool write_filled_dem(const fs::path& grid_path, const fs::path& dem_path, int max_search_dist, int smoothing,
                      const LogFunc& log) {
    register_gdal_drivers();
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!memory || !gtiff) return false;
    // Declared outside the block so that the copy in memory outlives the grid dataset, which
    // closes at the block's end. The fill then works on memory and the grid file stays as PDAL
    // wrote it.
    GDALDatasetUniquePtr work;
    {
        const GdalErrorCapture quiet;
        GDALDatasetUniquePtr grid = open_raster(grid_path);
        if (!grid || grid->GetRasterCount() < 1) return false;
        const int w = grid->GetRasterXSize(), h = grid->GetRasterYSize();
        GDALRasterBand* heights = grid->GetRasterBand(1);
        work.reset(memory->Create("", w, h, 1, GDT_Float32, nullptr));
        if (!work) return false;
        double transform[6];
        // A grid without a geotransform or projection is still copied; only unreadable heights
        // make the function fail.
        if (grid->GetGeoTransform(transform) == CE_None) work->SetGeoTransform(transform);
        if (const char* wkt = grid->GetProjectionRef(); wkt && *wkt) work->SetProjection(wkt);
        GDALRasterBand* band = work->GetRasterBand(1);
        int has_nodata = 0;
        const double nodata = heights->GetNoDataValue(&has_nodata);
        // Must be set before the fill, which finds the holes through this value. Without it every
        // cell would count as valid and nothing would be filled.
        band->SetNoDataValue(has_nodata ? nodata : DEM_NODATA);
        band->SetDescription(heights->GetDescription());
        std::vector<float> values(static_cast<size_t>(w) * h);
        if (heights->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h, GDT_Float32, 0, 0, nullptr) != CE_None ||
            band->RasterIO(GF_Write, 0, 0, w, h, values.data(), w, h, GDT_Float32, 0, 0, nullptr) != CE_None)
            return false;
    }
    fill_band(work->GetRasterBand(1), dem_path, max_search_dist, smoothing, log);

    fs::path part = dem_path;
    part += ".part.tif";
    const char* options[] = {"COMPRESS=LZW", "TILED=YES", nullptr};
    bool ok = false;
    {
        // Spans both the copy and the closing, because a write error such as a full disk may show
        // only when the last blocks are flushed. That is why success is judged after the reset and
        // not by the pointer CreateCopy returns.
        const GdalErrorCapture errors;
        GDALDatasetUniquePtr out(gtiff->CreateCopy(path_text(part).c_str(), work.get(), FALSE, const_cast<char**>(options), nullptr, nullptr));
        // Everything must be on disk before gdaldem reads the file.
        out.reset();
        ok = !errors.failed() && fs::exists(part);
    }
    std::error_code ec;
    // The DEM's name appears only once the file is complete, so a reader never finds a
    // half-written one under it.
    if (ok) fs::rename(part, dem_path, ec);
    if (!ok || ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

// Works directly on the file, unlike write_filled_dem, which fills a copy in memory and renames
// the result. Both go through fill_band, so the fill options and the log line stay the same.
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
        // A null band stands for both a file that did not open and one without a first band, so
        // one test below covers the two.
        band = ds ? ds->GetRasterBand(1) : nullptr;
    }
    if (band == nullptr) {
        _log(log, "Warning: Could not open DEM for fill; skipping");
        return;
    }

    fill_band(band, dem_path, max_search_dist, smoothing, log);

    // Everything must be on disk before gdaldem reads the file.
    band->FlushCache();
    // The band goes first, then the dataset, then the close. The pointer in `band` belongs to the
    // dataset and must not be used after the reset.
    ds->FlushCache();
    ds.reset();
}

}  // namespace ombrivo
