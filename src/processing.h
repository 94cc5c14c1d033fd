#pragma once
// One run from coordinates to classic hillshade, with smart selection falling
// back to older collections.
#include <string>
#include <vector>

#include "lidar_core/aws_operations.h"
#include "utils/callbacks.h"
#include "utils/json_text.h"

namespace ombrivo {

class ProcessingOrchestrator {
public:
    ProcessingOrchestrator() = default;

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
};

}  // namespace ombrivo
