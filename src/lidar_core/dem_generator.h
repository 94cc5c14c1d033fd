#pragma once
// The elevation model: resolution chosen from the point spacing that
// `pdal info --all` reports, inverse-distance gridding with `pdal pipeline`
// (writers.gdal), and filling the remaining holes in place with GDAL.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/callbacks.h"
#include "base/json_text.h"
#include "utils/dem_fill_fields.h"

namespace ombrivo {

// Point spacing (units of the point cloud's coordinate system, logged as
// metres) and the DEM cell size chosen from it.
struct ResolutionChoice {
    double point_spacing = 1.0;
    double dem_resolution = 1.0;
};

// What run_tin_dem hands back to the workflow.
struct DemResult {
    std::filesystem::path dem_path;
    double point_spacing = 1.0;
    double dem_resolution = 1.0;
    // The ground points gridded, as the count writer found them; none when
    // it left no count.
    std::optional<long long> ground_points;
};

inline constexpr int DEM_NODATA = -9999;

// ---- operations ----

// Runs `pdal info --all` on the LAZ file and picks the DEM resolution.
// Every problem (pdal not found, non-zero exit, no usable spacing line) is a
// logged warning and gives spacing 1.0 / resolution 1.0. Throws only
// std::system_error when the pdal found cannot be started at all.
ResolutionChoice auto_resolution_for_file(const std::filesystem::path& lidar_path,
                                          const LogFunc& log = {});

// Grids the ground points of the LAZ file into output/dem/{base}.tif, counts
// them per cell in the same pipeline (ground_count_file), records the cells
// without a point as the filled-cell mask, and fills the DEM's holes. Failures: RuntimeFailure "Cancelled by user",
// "DEM generation failed:\n{text}", "DEM file was not created: {path}" and the
// pdal not-found message; std::system_error when pdal cannot be started;
// filesystem errors when the dem folder or the pipeline file cannot be written.
DemResult run_tin_dem(const std::filesystem::path& lidar_path, const LogFunc& log = {},
                      const CancelCheck& cancel_check = {});

// Fills the DEM's no-data cells in place with GDALFillNodata on band 1 (the
// band's own validity mask). A file GDAL cannot open for update is logged
// and left alone; this never throws for that. The dataset is flushed and
// closed before returning.
void _fill_dem_nodata(const std::filesystem::path& dem_path, int max_search_dist, int smoothing,
                      const LogFunc& log = {});

// The points per cell that the DEM pipeline's count writer leaves beside the
// DEM: "{stem}_ground_count.tif", on the DEM's grid. It is read into the
// filled-cell mask and removed.
std::filesystem::path ground_count_file(const std::filesystem::path& dem_path);

// The filled-cell mask of a DEM: "{stem}_filled_cells.tif" in the DEM's
// folder, a Byte GeoTIFF with the DEM's georeferencing, 1 where no ground
// point lies inside the cell (its height is interpolated: by PDAL's window,
// by the fill, or not at all) and 0 where one does (measured). It has no
// no-data value: 0 is a value.
std::filesystem::path filled_cells_file(const std::filesystem::path& dem_path);

// The DEM a filled-cell mask belongs to: "{stem}.tif" beside
// "{stem}_filled_cells.tif".
std::filesystem::path dem_of_filled_cells_file(const std::filesystem::path& mask_path);

// The colours of the two masks, on screen and in a KMZ alike. Filled cells:
// orange, half covering, so the grey picture stays readable under it. Cells
// without data: a muted blue, covering, so an empty cell is never taken for
// the darkest value (black); drawn over the filled cells.
struct MaskColour {
    std::uint8_t red, green, blue, alpha;
};
inline constexpr MaskColour FILLED_CELLS_COLOUR{255, 120, 0, 128};
inline constexpr MaskColour NO_DATA_COLOUR{46, 84, 128, 255};

// Writes the filled-cell mask of `dem_path` from the count raster at
// `count_path` (a cell counting no point, or none at all, is 1) and returns
// the number of points counted. Written under a part name and renamed. A
// count that cannot be read, or whose grid is not the DEM's, is logged as a
// warning and gives no mask and nothing.
std::optional<long long> write_filled_cells(const std::filesystem::path& dem_path,
                                            const std::filesystem::path& count_path, const LogFunc& log = {});
// The mask as one byte per cell (1: filled), row by row; empty when there is
// no mask or it does not match `width` x `height`.
std::vector<std::uint8_t> read_filled_cells(const std::filesystem::path& dem_path, int width, int height);

// Below min_v gives min_v, above max_v gives max_v, else the value itself.
int _clamp_int(long long value, int min_v, int max_v);

// ---- pure pieces, shared with tests and the settings dialog ----

// Resolution rule: below 0.3 -> 0.25, below 0.75 -> 0.5, else 1.0.
double resolution_for_spacing(double spacing);

// The LAZ file's name without its last extension, minus one trailing "_ground".
std::string dem_base_name(const std::filesystem::path& lidar_path);
// "{base}.tif" and "{base}_dem_pipeline.json".
std::string dem_file_name(const std::filesystem::path& lidar_path);
std::string dem_pipeline_file_name(const std::filesystem::path& lidar_path);

// `dem_fill` of the loaded settings, each member made an integer (fractions cut
// toward zero, whole-number texts read) and clamped; a member that is missing
// or of another kind (or a `dem_fill` that is not an object) takes its default.
// `deterministic` is taken by its truth value.
DemFillSettings read_dem_fill_settings(const ordered_json& config);

// The pipeline document: readers.las -> filters.range -> writers.gdal (idw,
// the DEM) -> writers.gdal (count, bin mode, ground_count_file of the DEM).
ordered_json dem_pipeline_document(const std::filesystem::path& lidar_path,
                                   const std::filesystem::path& dem_path, double resolution,
                                   int window_size);

}  // namespace ombrivo
