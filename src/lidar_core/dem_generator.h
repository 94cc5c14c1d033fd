#pragma once
// The elevation model: resolution chosen from the point spacing (the area the
// ground points cover over their number, from a coarse count of them with
// `pdal pipeline`), inverse-distance gridding with `pdal pipeline`
// (writers.gdal), and filling the remaining holes with GDAL.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/callbacks.h"
#include "base/json_text.h"
#include "lidar_core/pdal_cli.h"
#include "utils/dem_fill_fields.h"

namespace ombrivo {

// Point spacing (units of the point cloud's coordinate system, logged as
// metres) and the DEM cell size chosen from it.
struct ResolutionChoice {
    double point_spacing = 1.0;
    double dem_resolution = 1.0;
    // The ground points counted on the way; none when they were not counted.
    std::optional<long long> ground_points;
};

// What run_tin_dem hands back to the workflow.
struct DemResult {
    std::filesystem::path dem_path;
    double point_spacing = 1.0;
    double dem_resolution = 1.0;
    // The ground points gridded, as the spacing count found them; none when
    // they were not counted.
    std::optional<long long> ground_points;
};

inline constexpr int DEM_NODATA = -9999;

// ---- operations ----

// The point spacing of the LAZ file's ground points, sqrt(covered area /
// count), and the DEM resolution chosen from it. `pdal info --metadata`
// gives the header's extent and count, from which a coarse cell size is
// chosen (spacing_cell_size); a count pipeline (readers.las, filters.range,
// writers.gdal "count" in bin mode on a fixed grid over that extent) counts
// the ground points per cell; the covered area is the area of the cells
// holding points. The result does not depend on the order of the points.
// Its files ("{base}_spacing_pipeline.json", and the count raster, removed
// afterwards) go to output/dem. Every problem (pdal not found, a failed run,
// no points) is a logged warning and gives spacing 1.0 / resolution 1.0.
// Throws RuntimeFailure "Cancelled by user" when the cancel check turns true
// during the count, and std::system_error when the pdal found cannot be
// started at all.
ResolutionChoice auto_resolution_for_file(const std::filesystem::path& lidar_path, const LogFunc& log = {},
                                          const CancelCheck& cancel_check = {});

// Grids the ground points of the LAZ file with one writers.gdal ("idw,count":
// heights and, from the same pass, the points near each cell) into
// dem_grid_file, writes the filled-cell mask from its count band, and writes
// band 1, its holes filled, as output/dem/{base}.tif: one Float32 band, LZW,
// tiled, no data -9999. Failures: RuntimeFailure "Cancelled by user",
// "DEM generation failed:\n{text}", "DEM file was not created: {path}" and the
// pdal not-found message; std::system_error when pdal cannot be started;
// filesystem errors when the dem folder or the pipeline file cannot be written.
DemResult run_tin_dem(const std::filesystem::path& lidar_path, const LogFunc& log = {},
                      const CancelCheck& cancel_check = {});

// The grid of a DEM: the frame of its cells and their size, as writers.gdal
// takes them, so that another DEM can be made cell for cell on it.
struct DemGrid {
    GridFrame frame;
    double resolution = 1.0;
};
// The grid of the DEM GeoTIFF at `dem_path`, from its geotransform.
// RuntimeFailure when it cannot be read or its cells are not square and
// north-up.
DemGrid dem_grid_of(const std::filesystem::path& dem_path);

// run_tin_dem on a given grid instead of one grown from the points: the cell
// size is the grid's (the point spacing is still measured and returned), and
// points outside the grid reach only its cells within the gridding radius.
// Unlike a grown grid, which a streaming pdal builds point by point so that
// a cell misses the points that came before it existed, every cell takes
// every point near it, whatever their order. The files are named after
// `dem_base` ("{dem_base}.tif", ...), or after the LAZ file as run_tin_dem
// names them when it is empty. The same failures.
DemResult run_tin_dem_on_grid(const std::filesystem::path& lidar_path, const DemGrid& grid,
                              const std::string& dem_base, const LogFunc& log = {},
                              const CancelCheck& cancel_check = {});

// Fills the DEM's no-data cells in place with GDALFillNodata on band 1 (the
// band's own validity mask). A file GDAL cannot open for update is logged
// and left alone; this never throws for that. The dataset is flushed and
// closed before returning.
void _fill_dem_nodata(const std::filesystem::path& dem_path, int max_search_dist, int smoothing,
                      const LogFunc& log = {});

// What the DEM pipeline's writer leaves: "{stem}_grid.tif" beside the DEM,
// band 1 the heights ("idw"), band 2 the points within the inverse-distance
// radius of each cell ("count"). The DEM and the mask are made from it, and
// it is removed.
std::filesystem::path dem_grid_file(const std::filesystem::path& dem_path);

// The filled-cell mask of a DEM: "{stem}_filled_cells.tif" in the DEM's
// folder, a Byte GeoTIFF with the DEM's georeferencing, 1 where no ground
// point lies within the inverse-distance radius of the cell's centre (its
// height is not an average of points but PDAL's window fill, GDAL's fill, or
// nothing) and 0 where one does (measured). It has no no-data value: 0 is a
// value.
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

// Writes the filled-cell mask of `dem_path` from the count band (band 2) of
// the grid at `grid_path` (a cell counting no point, or none at all, is 1).
// Written under a part name and renamed. A count that cannot be read is
// logged as a warning and gives no mask; the result says whether one was
// written.
bool write_filled_cells(const std::filesystem::path& dem_path, const std::filesystem::path& grid_path,
                        const LogFunc& log = {});
// Writes band 1 of the grid at `grid_path` as the DEM at `dem_path` (one
// Float32 band, LZW, tiled, with the grid's georeferencing, no-data value and
// band description), its holes filled in memory as _fill_dem_nodata fills
// (same log line), under a part name renamed into place. False when the grid
// cannot be read or the DEM not written.
bool write_filled_dem(const std::filesystem::path& grid_path, const std::filesystem::path& dem_path,
                      int max_search_dist, int smoothing, const LogFunc& log = {});
// The mask as one byte per cell (1: filled), row by row; empty when there is
// no mask or it does not match `width` x `height`.
std::vector<std::uint8_t> read_filled_cells(const std::filesystem::path& dem_path, int width, int height);

// Below min_v gives min_v, above max_v gives max_v, else the value itself.
int _clamp_int(long long value, int min_v, int max_v);

// ---- pure pieces, shared with tests and the settings dialog ----

// The spacing count's pipeline: readers.las -> filters.range ->
// writers.gdal (count, bin mode, fixed grid).
ordered_json spacing_pipeline_document(const std::filesystem::path& lidar_path,
                                       const std::filesystem::path& count_path, double cell,
                                       const GridFrame& frame);

// Resolution rule: below 0.3 -> 0.25, below 0.75 -> 0.5, else 1.0.
double resolution_for_spacing(double spacing);

// The cell of the spacing count: SPACING_POINTS_PER_CELL points each where
// the header's points spread evenly over its extent, so that a covered cell
// is never empty by chance and a cell on the edge of the points adds little;
// never so small that the grid has more than SPACING_MAX_CELLS cells. 1.0 for
// an extent or count of nothing.
inline constexpr double SPACING_POINTS_PER_CELL = 16.0;
inline constexpr double SPACING_MAX_CELLS = 4e6;
double spacing_cell_size(double count, double extent_area);
// The fixed grid of cells of `cell` that holds the extent.
GridFrame spacing_grid_frame(const HeaderExtent& extent, double cell);
// sqrt(cells holding points * cell^2 / points) from points per cell (no
// data and NaN count as none); nothing when no cell holds a point. `points`
// gets their sum.
std::optional<double> spacing_from_counts(const std::vector<double>& counts, double cell, long long* points = nullptr);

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

// The pipeline document: readers.las -> filters.range -> writers.gdal
// ("idw,count" into dem_grid_file of the DEM), on `frame` when one is given.
ordered_json dem_pipeline_document(const std::filesystem::path& lidar_path,
                                   const std::filesystem::path& dem_path, double resolution,
                                   int window_size, const std::optional<GridFrame>& frame = {});

}  // namespace ombrivo
