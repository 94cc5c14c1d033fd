#pragma once
// One run from coordinates to classic hillshade, with smart selection falling
// back to older collections.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lidar_core/aws_operations.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "raster/coverage.h"
#include "raster/terrain_files.h"
#include "base/callbacks.h"
#include "base/json_text.h"

namespace ombrivo {

// The four stages a run calls. The defaults are the real operations; tests
// replace single stages to drive the attempts and fallback rules.
struct WorkflowStages {
    std::function<ClipResult(const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&,
                             const SelectedFunc&)>
        clip = clip_aws_aoi_to_ground_laz;
    std::function<DensityVerdict(const std::filesystem::path&, double, const LogFunc&)> validate_density =
        check_laz_point_density;
    std::function<DemResult(const std::filesystem::path&, const LogFunc&, const CancelCheck&)> build_dem =
        run_tin_dem;
    std::function<std::filesystem::path(const std::filesystem::path&, const LogFunc&, const CancelCheck&)>
        render_hillshade = generate_classic_hillshade;
    // The ground the DEM holds data for, in square metres.
    std::function<std::optional<double>(const std::filesystem::path&)> measure_ground = data_area_square_metres;
    // Ground metres per unit of the DEM's coordinate system (1, or for Web
    // Mercator the cosine of the latitude at its centre).
    std::function<double(const std::filesystem::path&)> ground_scale = ground_metres_per_unit_of;
    // For smart selection when the store cannot be reached: the rank of a
    // later collection of the listing (after the given rank) whose ground
    // points are at hand without it, if any. None here: the run ends.
    std::function<std::optional<int>(const BBox&, double, double, double, int)> rank_at_hand;
};

// A collection that smart selection passed over in a run, and why: the
// failure's message, or the density check's verdict. `collection` is the
// identifier once the attempt had chosen one, else empty.
struct PassedOver {
    int rank = 0;
    std::string collection;
    std::string reason;
    // For a collection passed over for too few ground points: its density,
    // when the points were counted.
    std::optional<double> points_per_sq_mi;
    bool too_few_points = false;
};

// The record of one finished run: the files it made and what it was made
// from. to_json() is its one JSON form, the record the viewer and its export
// dialogs read (they read the "metadata" member through lidar_core/run_record.h).
struct RunMetadata {
    double center_lat = 0.0;
    double center_lon = 0.0;
    double size_sqmi = 0.0;
    ordered_json dataset_id;  // the collection's "id" as the index has it; null without one
    int epsg = 0;
    double point_spacing = 1.0;
    double dem_resolution = 1.0;
    // The share of the requested square (0..1) that the ground points cover,
    // when it could be measured.
    std::optional<double> ground_coverage;
    // The collection used (its identifier, empty when the clip named none),
    // the year it was flown and the year it was delivered (each none when its
    // properties do not give it; the delivery only when it differs), and the
    // share of the square its outline covers.
    std::string collection;
    std::optional<int> collection_year;
    std::optional<int> collection_delivered;
    std::optional<double> collection_share;
    // The newer collections smart selection passed over first, and why.
    std::vector<PassedOver> passed_over;
    // The ground points in the DEM and their number per ground square metre
    // of the area the DEM holds data for, when known.
    std::optional<long long> ground_points;
    std::optional<double> ground_density;
    // Ground metres per unit of the DEM's coordinate system.
    double ground_metres_per_unit = 1.0;
};

struct RunResult {
    std::filesystem::path hillshade;
    std::filesystem::path dem;
    std::filesystem::path laz;
    BBox bbox;
    RunMetadata metadata;

    // {"hillshade", "dem", "laz" (path texts), "bbox": [minx, miny, maxx,
    //  maxy], "metadata": {center_lat, center_lon, size_sqmi, dataset_id,
    //  epsg, point_spacing, dem_resolution[, ground_coverage][, collection]
    //  [, collection_year][, collection_delivered][, collection_share]
    //  [, passed_over: [{rank, collection, reason}]]
    //  [, ground_points][, ground_density][, ground_metres_per_unit]}},
    //  members in this order; each bracketed member only when known
    //  (ground_metres_per_unit when it is not 1, passed_over when not empty).
    ordered_json to_json() const;
};

// Below this share of the requested square the points cover clearly less
// than was asked for, and the viewer says so.
inline constexpr double PARTIAL_COVERAGE_BELOW = 0.9;
inline constexpr double SQUARE_METRES_PER_SQUARE_MILE = 2589988.110336;

// "Ground points cover about 11% of the requested 0.25 sq mi.": the share
// as a whole percentage ("less than 1%" below it). Nothing when the share is
// not below PARTIAL_COVERAGE_BELOW or not known.
std::optional<std::string> partial_coverage_note(std::optional<double> coverage, double size_sqmi);
// The same from a result record's "metadata" (ground_coverage, size_sqmi).
std::optional<std::string> partial_coverage_note(const ordered_json& record);

// What ends a smart selection that ran out of collections: the fixed first
// sentence and a suggestion of what to try instead.
inline constexpr const char* ALL_INSUFFICIENT_TEXT =
    "All available datasets have insufficient LiDAR coverage for this area.";
inline constexpr const char* ALL_INSUFFICIENT_HINT =
    "Try a smaller area, or turn Smart Selection off to choose a collection from the list.";


// "Point density insufficient (10,688 points per sq mi; at least 100,000
// needed)", or the first three words alone without a figure.
std::string density_reason(std::optional<double> points_per_sq_mi);

// The text of a smart selection that ran out of collections with too few
// ground points: each collection passed over with its density or its
// failure, the least density needed, and what to try instead.
std::string insufficient_coverage_text(const std::vector<PassedOver>& passed_over, double size_sqmi);

// The details of a failed run's error box: the failure's own text and, when
// collections were passed over first, each of them with its reason:
//   {message}
//
//   Collections passed over:
//   - rank 0 (USGS_LPC_X): Point density insufficient
//   - rank 1: {message of that attempt}
std::string run_failure_details(const std::string& message, const std::vector<PassedOver>& passed_over);

class ProcessingOrchestrator {
public:
    ProcessingOrchestrator() = default;
    explicit ProcessingOrchestrator(WorkflowStages stages) : stages_(std::move(stages)) {}

    // Every line logged by any run of this object, in order; never cleared.
    std::vector<std::string> log_messages;

    BBox _compute_bbox(double lat, double lon, double square_miles) const;
    DatasetListing get_available_datasets(double lat, double lon, double size_sqmi) const;

    // Blocks until the run ends. Returns the result record.
    RunResult run_workflow(double lat, double lon, double size_sqmi, bool smart_select,
                              const ProgressFunc& progress_callback, const CancelCheck& cancel_check,
                              int selected_dataset_rank = 0, const LogFunc& log_callback = {});

    // The collections the latest run_workflow passed over, in order; read on
    // the thread that ran it, after it ended.
    const std::vector<PassedOver>& last_run_passed_over() const { return passed_over_; }

private:
    WorkflowStages stages_;
    std::vector<PassedOver> passed_over_;
};

}  // namespace ombrivo
