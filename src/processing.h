#pragma once
// One run from coordinates to classic hillshade, with smart selection falling
// back to older collections.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lidar_core/aws_operations.h"
#include "lidar_core/dem_generator.h"
#include "lidar_core/hillshade_engine.h"
#include "base/callbacks.h"
#include "base/json_text.h"

namespace ombrivo {

// The four stages a run calls. The defaults are the real operations; tests
// replace single stages to drive the attempts and fallback rules.
struct WorkflowStages {
    std::function<ClipResult(const BBox&, double, double, double, int, const LogFunc&, const CancelCheck&)> clip =
        clip_aws_aoi_to_ground_laz;
    std::function<bool(const std::filesystem::path&, double, const LogFunc&)> validate_density =
        validate_laz_point_density;
    std::function<DemResult(const std::filesystem::path&, const LogFunc&, const CancelCheck&)> build_dem =
        run_tin_dem;
    std::function<std::filesystem::path(const std::filesystem::path&, const LogFunc&, const CancelCheck&)>
        render_hillshade = generate_classic_hillshade;
};

class ProcessingOrchestrator {
public:
    ProcessingOrchestrator() = default;
    explicit ProcessingOrchestrator(WorkflowStages stages) : stages_(std::move(stages)) {}

    // Every line logged by any run of this object, in order; never cleared.
    std::vector<std::string> log_messages;

    BBox _compute_bbox(double lat, double lon, double square_miles) const;
    DatasetListing get_available_datasets(double lat, double lon, double size_sqmi) const;

    // Blocks until the run ends. Returns the result record:
    // {"hillshade", "dem", "laz", "bbox": [4 reals], "metadata": {center_lat,
    //  center_lon, size_sqmi, dataset_id, epsg, point_spacing, dem_resolution}}.
    ordered_json run_workflow(double lat, double lon, double size_sqmi, bool smart_select,
                              const ProgressFunc& progress_callback, const CancelCheck& cancel_check,
                              int selected_dataset_rank = 0, const LogFunc& log_callback = {});

private:
    WorkflowStages stages_;
};

}  // namespace ombrivo
