#pragma once
// Reading the record a finished run hands to the viewer and its export
// dialogs (RunResult::to_json of the workflow): {"hillshade", "dem", "laz",
// "bbox", "metadata": {center_lat, center_lon, size_sqmi, dataset_id, epsg,
// point_spacing, dem_resolution}}. Its "metadata" numbers are read here,
// below the windows and the workflow, so that neither reader needs the other.
#include <string>
#include <vector>

#include "base/json_text.h"

namespace ombrivo {

// The member `key` of a record's "metadata" object when it is a number;
// null when the record, its metadata or the member is missing or not so.
const ordered_json* run_metadata_number(const ordered_json& record, const char* key);

// The same member as a double; 0 when run_metadata_number finds none.
double run_metadata_real(const ordered_json& record, const char* key);

// What the viewer says about the run a record describes, one line each, in
// this order, each only when the record holds it:
//   "Collection: {collection} ({years})", the years as collection_years_text
//     gives them ("flown 2012, delivered 2018", "2015", "year unknown")
//   "Its outline covers {share}" (square_share_text) when the record holds
//     collection_share
//   "Newer collections passed over:" and "• {collection}: {reason}" for each
//     (the reason on one line, cut after 90 characters with "…"; "rank {n}"
//     when the attempt named none)
//   "Ground points: {ground_points:,} ({ground_density:.2f} per m²)"
//   "Point spacing: {point_spacing:.3f}m", "DEM resolution: {dem_resolution:.2f}m"
//     (when greater than 0)
// Lengths are ground metres: with a ground_metres_per_unit other than 1
// (Web Mercator) they are converted and say so ("Point spacing: 1.339m on the
// ground (1.864 map units)", "DEM resolution: 0.72m on the ground (1.00 map
// units)").
std::vector<std::string> run_summary_lines(const ordered_json& record);

}  // namespace ombrivo
