#pragma once
// Reading the record a finished run hands to the viewer and its export
// dialogs (RunResult::to_json of the workflow): {"hillshade", "dem", "laz",
// "bbox", "metadata": {center_lat, center_lon, size_sqmi, dataset_id, epsg,
// point_spacing, dem_resolution}}. Its "metadata" numbers are read here,
// below the windows and the workflow, so that neither reader needs the other.
#include "base/json_text.h"

namespace ombrivo {

// The member `key` of a record's "metadata" object when it is a number;
// null when the record, its metadata or the member is missing or not so.
const ordered_json* run_metadata_number(const ordered_json& record, const char* key);

// The same member as a double; 0 when run_metadata_number finds none.
double run_metadata_real(const ordered_json& record, const char* key);

}  // namespace ombrivo
