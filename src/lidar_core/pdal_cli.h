#pragma once
// The pdal command line as the application uses it: the pipeline stages,
// each named and optioned as PDAL users write them, writing and running a
// pipeline, and reading what `pdal info` prints.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "base/callbacks.h"
#include "base/json_text.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {

// ---- stages ----

// readers.ept: an EPT dataset (its ept.json address) cut to `bounds`, the
// "([minx,maxx],[miny,maxy])" text of pdal_bounds_text.
ordered_json ept_reader_stage(const std::string& ept_url, const std::string& bounds);
// readers.las: a LAS or LAZ file.
ordered_json las_reader_stage(const std::filesystem::path& path);
// filters.range keeping the ground points (classification 2).
ordered_json ground_filter_stage();
// writers.las with laszip compression.
ordered_json laz_writer_stage(const std::filesystem::path& path);
// A fixed grid for writers.gdal: the south-west corner of its first cell and
// its size in cells. Without one the writer grows its grid from the points.
struct GridFrame {
    double origin_x = 0, origin_y = 0;
    int width = 0, height = 0;
};

// writers.gdal: inverse-distance gridding to a tiled, LZW-compressed float32
// GeoTIFF with the given cell size, window size and no-data value; on
// `frame` when given (PDAL's origin_x, origin_y, width and height).
// `output_type` "idw" gives one band; "idw,count" gives a second band, the
// number of points within the inverse-distance radius (the cell size times
// the square root of 2) of each cell's centre, from the same pass.
ordered_json idw_geotiff_writer_stage(const std::filesystem::path& path, double resolution, int window_size,
                                      int nodata, const char* output_type = "idw",
                                      const std::optional<GridFrame>& frame = {});

// writers.gdal counting the points that fall inside each cell ("count" in
// bin mode: no radius, no window); a cell without a point holds 0. On
// `frame` when given, where the counts do not depend on the order of the
// points; otherwise on the same grid as an idw writer of the same
// resolution in the same pipeline.
ordered_json count_geotiff_writer_stage(const std::filesystem::path& path, double resolution,
                                        const std::optional<GridFrame>& frame = {});

// {"pipeline": [stages...]}
ordered_json pipeline_document(std::initializer_list<ordered_json> stages);

// ---- runs ----

// Writes the pipeline file as pdal reads it: two-space JSON, every character
// outside ASCII as \u escapes. Filesystem errors pass through.
void write_pipeline(const std::filesystem::path& pipeline_path, const ordered_json& pipeline);

// `pdal pipeline {pipeline_path}`, cancellable, with the failure texts of
// run_tool_cancellable: "{failure_prefix}:\n{output}" and
// `missing_output_message` when `expected_output` is not there afterwards.
void run_pipeline(const std::string& pdal, const std::filesystem::path& pipeline_path, const EnvMap& env,
                  const CancelCheck& cancel_check, const std::string& failure_prefix,
                  const std::filesystem::path& expected_output, const std::string& missing_output_message,
                  const RunWatch& watch = {});

// What `pdal info` is asked for.
enum class InfoKind { metadata, all };  // --metadata, --all

// `pdal info --metadata|--all {file}`, run to its end; the exit status is not judged.
CapturedRun run_info(const std::string& pdal, InfoKind kind, const std::filesystem::path& file);

// ---- what `pdal info` prints ----

// The point count and the extent (minx, miny, maxx, maxy) of the header
// that `pdal info --metadata` prints; nothing when the output holds no such
// numbers.
struct HeaderExtent {
    double count = 0;
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
};
std::optional<HeaderExtent> info_header_extent(const std::string& info_output);

// The point count of `pdal info --metadata` output (`metadata.count`), as the
// JSON number it is; 0 when the metadata holds none. RuntimeFailure naming
// the fault when the output has another shape; output that is not one JSON
// value, or nests deeper than JSON_MAX_DEPTH, throws nlohmann::json::parse_error.
ordered_json info_point_count(const std::string& info_output);

// ---- the point files pdal writes ----

// Why a LAS or LAZ file is not whole, or nothing when it is: its header must
// be readable (the "LASF" signature, the point count, where the points
// begin) and the file must hold what the header announces: for LAS every
// point record, for LAZ the chunk table that laszip writes after the last
// point (a file cut short by a full disk ends before it).
std::optional<std::string> point_file_shortfall(const std::filesystem::path& file);

}  // namespace ombrivo
