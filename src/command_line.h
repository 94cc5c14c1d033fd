#pragma once
// Ombrivo without its window: one place (`ombrivo run`) or a list of places
// (`ombrivo batch`), through the same workflow as the Generate button.
// Progress and the run's log go to the error stream, results to the output
// stream (one JSON record for a run, one JSON line per place for a batch),
// and the exit status tells the kind of failure, so that a script can act on
// it without reading any text.
#include <exception>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "processing.h"
#include "base/callbacks.h"
#include "base/json_text.h"
#include "lidar_core/gpx_export.h"

namespace ombrivo {

// One status per kind of failure a script may act on.
enum class ExitStatus : int {
    ok = 0,
    failed = 1,                 // any failure of no kind below
    usage = 2,                  // options or input refused before anything ran
    no_coverage = 3,            // no collection covers the place (or not the one named)
    insufficient_coverage = 4,  // collections cover it, none with enough ground points
    store = 5,                  // the store or the index not reached, answering an error or unreadable data
    tool_missing = 6,           // pdal or gdaldem not found or not startable
    tool_failed = 7,            // pdal or gdaldem ran and failed
    disk = 8,                   // the disk is full, or a folder cannot be written
    cancelled = 130,            // ended by Ctrl+C or a termination signal
};

struct ExitStatusRow {
    ExitStatus status;
    const char* name;     // as the JSON records give it ("status")
    const char* meaning;  // as --help lists it
};
inline constexpr ExitStatusRow EXIT_STATUSES[] = {
    {ExitStatus::ok, "ok", "the run finished"},
    {ExitStatus::failed, "failed", "another failure"},
    {ExitStatus::usage, "usage", "options or input refused"},
    {ExitStatus::no_coverage, "no_coverage", "no LiDAR collection covers the place"},
    {ExitStatus::insufficient_coverage, "insufficient_coverage", "too few ground points in every collection"},
    {ExitStatus::store, "store", "the point-cloud store or its index could not be used"},
    {ExitStatus::tool_missing, "tool_missing", "pdal or gdaldem not found"},
    {ExitStatus::tool_failed, "tool_failed", "pdal or gdaldem failed"},
    {ExitStatus::disk, "disk", "the disk is full or a folder cannot be written"},
    {ExitStatus::cancelled, "cancelled", "interrupted (Ctrl+C)"},
};
const char* exit_status_name(ExitStatus status);

// The status of a failure, chosen by its kind.
ExitStatus exit_status_of(const std::exception& failure);

// The views a run can render, named as their file names mark them:
// "classic", the terrain views ("svf", "openness_pos", ..., "vat_flat") and
// the archaeology presets ("arch_" and the preset's safe name).
std::vector<std::string> view_names();
// The views of a comma-separated list, in its order, each once. An unknown
// name is an InvalidValueFailure that names it.
std::vector<std::string> parse_view_list(const std::string& text);

struct PlaceRequest {
    double lat = 0.0;
    double lon = 0.0;
    double size_sqmi = 0.25;
    std::string collection;  // empty: smart selection picks it
};

// What a run leaves behind; its working files go when it ends.
struct RunOutputs {
    std::vector<std::string> views{"classic"};
    std::optional<std::filesystem::path> kmz;          // one KMZ with every view
    std::optional<std::filesystem::path> geotiff_dir;  // a GeoTIFF copy of every view
    std::optional<std::filesystem::path> keep_in;      // the run library to keep the run in
    std::optional<std::filesystem::path> gpx;          // the square's centre and corners as waypoints
    // A second collection of the place: its flight on the run's grid and the
    // height change, copied and put into the KMZ beside the views.
    std::optional<std::string> compare_with;
};

// The checks Generate makes, with its sentences ("Latitude must be between
// -90 and 90"): an InvalidValueFailure when they fail.
PlaceRequest checked_place(const std::string& lat, const std::string& lon, const std::string& size,
                           const std::string& collection = {});

// The waypoints of a finished run's record, to find the place in the field:
// "Centre" and the square's corners ("South-west corner", ...), each with the
// height of the DEM's cell there (none where it has no data or lies beyond
// the DEM), the collection and its flight year as the description, and the
// time `made_at` (UTC text).
std::vector<Waypoint> run_waypoints(const ordered_json& record, const std::string& made_at);

// One place: the workflow (smart selection, or the named collection alone),
// the views, then the copies. Returns the workflow's record with "views"
// (name -> file), "exports" ({"geotiff": [files], "kmz": file}, each when
// asked for, and "gpx": file), "kept" (the kept run's folder) and "comparison" (the second
// flight and the height change, FlightComparison::to_json with the legend)
// added. Throws what the workflow throws; a named collection that
// the listing does not hold is a failure of kind no_coverage.
ordered_json run_place(ProcessingOrchestrator& orchestrator, const PlaceRequest& place, const RunOutputs& outputs,
                       const CancelCheck& cancelled, const LogFunc& log, const ProgressFunc& progress);

// `ombrivo run`: run_place with the log and progress on `err`, and on `out`
// the record ({"status": "ok", "bbox", "metadata", "views": [names],
// "exports", "comparison": {collection, [collection_year,] cells_measured,
// low, high, display_range, legend}}) or the failure ({"status", "kind",
// "message"}). A comparison that fails fails the command with its kind.
// The working files are removed at the end. Returns the exit status.
// With a `library`, ground points kept there are used instead of a download.
int command_run(const PlaceRequest& place, const RunOutputs& outputs, std::ostream& out, std::ostream& err,
                const CancelCheck& cancelled, const std::optional<std::filesystem::path>& library = {},
                WorkflowStages stages = {});

// A line of a places file: "lat,lon[,size[,collection]]"; blank lines, lines
// starting with "#" and a first line whose first field is not a number (a
// header) are no places. A line that cannot be read keeps its message.
struct PlaceLine {
    int line_number = 0;
    std::optional<PlaceRequest> place;
    std::string error;
};
std::vector<PlaceLine> parse_places_csv(const std::string& text, double default_size_sqmi);

// `ombrivo batch`: each place of the file in turn, its views as GeoTIFFs and
// one KMZ in a folder of its own under `out_dir` ("{lat}_{lon}_{size}sqmi"),
// one JSON line per place on `out` (the lines that cannot be read too, with
// their line numbers; they stop nothing). A cancel ends the place under way
// (its folder removed) and runs no further line; the finished places stay.
// Returns ok when every place finished, cancelled when cancelled, else failed.
int command_batch(const std::filesystem::path& places_file, const std::filesystem::path& out_dir,
                  const std::vector<std::string>& views, double default_size_sqmi, std::ostream& out,
                  std::ostream& err, const CancelCheck& cancelled,
                  const std::optional<std::filesystem::path>& library = {}, WorkflowStages stages = {});

}  // namespace ombrivo
