#pragma once
// The public USGS LiDAR store: coverage index, listing and selection of
// collections, clipping ground points, density check, and finding pdal.
#include <optional>
#include <string>
#include <vector>

#include "utils/callbacks.h"
#include "utils/json_text.h"

namespace ombrivo {

// (minx, miny, maxx, maxy); for an AOI: (lon_min, lat_min, lon_max, lat_max) in degrees.
struct BBox {
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
};

struct DatasetEntry {
    std::string id;      // the collection's identifier
    ordered_json props;  // copy of the feature's properties
};
using DatasetListing = std::vector<DatasetEntry>;

struct DatasetSelection {
    std::string ept_url;
    int epsg = 3857;
    ordered_json props;  // holds a member `id`
};

inline constexpr int CACHE_EXPIRY_DAYS = 30;
inline constexpr const char* AWS_INDEX_URL =
    "https://raw.githubusercontent.com/hobuinc/usgs-lidar/master/boundaries/resources.geojson";
inline constexpr const char* AWS_BASE_URL = "https://s3-us-west-2.amazonaws.com";

// ---- catalogue ----
ordered_json ensure_aws_index(const LogFunc& log = {});
DatasetListing list_intersecting_datasets(const BBox& bbox4326, const LogFunc& log = {});
DatasetSelection select_dataset_for_bbox(const BBox& bbox4326, int rank = 0, const LogFunc& log = {});
int _get_ept_srs_epsg(const std::string& ept_url);
std::optional<std::string> _extract_dataset_id(const ordered_json& props);
double _extract_year(const ordered_json& props);
BBox _bbox_from_geometry(const ordered_json& geometry);
bool _bbox_intersects(const BBox& a, const BBox& b);

// ---- tool lookup ----
// Path text of the pdal program to run; NotFoundFailure when there is none.
// `config` may be null (absent).
std::string find_pdal(const ordered_json& config);

}  // namespace ombrivo
