#pragma once
// The public USGS LiDAR store: coverage index, listing and selection of
// collections, clipping ground points, density check, and finding pdal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/callbacks.h"
#include "base/failures.h"
#include "base/json_text.h"

namespace ombrivo {

// (minx, miny, maxx, maxy); for an AOI: (lon_min, lat_min, lon_max, lat_max) in degrees.
struct BBox {
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
};

// "({minx}, {miny}, {maxx}, {maxy})" in the number text form, as log lines show a box.
std::string bbox_text(const BBox& b);

// The years of a collection, from its properties: the year it was flown
// and, for a name of the form "..._2012_LAS_2018", the year its LAS files
// were delivered. Either may be unknown.
struct CollectionYears {
    std::optional<int> flown;
    std::optional<int> delivered;
    bool operator==(const CollectionYears&) const = default;
};

struct DatasetEntry {
    std::string id;      // the collection's identifier
    ordered_json props;  // copy of the feature's properties
    CollectionYears years;
    // The share of the square (0 to 1) that the collection's outline covers,
    // or its box when the index gives no usable outline; nothing for a
    // square without area.
    std::optional<double> square_share;
};
using DatasetListing = std::vector<DatasetEntry>;

// Why a collection's ept.json could not be fetched: the store was not
// reached at all (no connection, no answer: "connection to {host} failed:
// ..."), or it answered with an HTTP error ("the server answered {status}
// for {url}").
struct StoreFetchFailure {
    std::string message;
    bool store_reached = false;
    // store_unreachable, store_error (404, 500, ...) or store_unreadable (the
    // store answered with something that is not an EPT description).
    FailureKind kind = FailureKind::store_unreachable;
    FailureConcern concern;
};

struct DatasetSelection {
    std::string id;  // the collection's identifier, as the listing has it
    std::string ept_url;
    int epsg = 3857;
    ordered_json props;  // holds a member `id`
    // Set when ept.json could not be fetched (the code is then 3857): the
    // selection itself stays lenient, the clip does not hand such a store to pdal.
    std::optional<StoreFetchFailure> ept_failure;
    size_t listing_size = 0;  // how many collections the listing held
    std::optional<double> square_share;  // as the listing gives it
};

inline constexpr int CACHE_EXPIRY_DAYS = 30;
inline constexpr const char* AWS_INDEX_URL =
    "https://raw.githubusercontent.com/hobuinc/usgs-lidar/master/boundaries/resources.geojson";
inline constexpr const char* AWS_BASE_URL = "https://s3-us-west-2.amazonaws.com";


// Parts of the selection's failure texts by which the workflow tells them
// from other failures: no collection covers the area at all, and a rank
// beyond the listing ("Requested dataset rank {r} but only {n} dataset(s) available.").
inline constexpr const char* NO_DATASETS_TEXT = "No USGS/AWS LiDAR datasets";
inline constexpr const char* RANK_BEYOND_TEXT = "Requested dataset rank";
inline constexpr const char* RANK_BEYOND_COUNT_TEXT = "but only";

// ---- catalogue ----
// The settings may replace both addresses with the optional keys
// `aws_index_url` and `aws_base_url`.
// Their downloads end at once, with CancelledFailure, when `cancel_check`
// says yes.
ordered_json ensure_aws_index(const LogFunc& log = {}, const CancelCheck& cancel_check = {});
DatasetListing list_intersecting_datasets(const BBox& bbox4326, const LogFunc& log = {},
                                          const CancelCheck& cancel_check = {});
DatasetSelection select_dataset_for_bbox(const BBox& bbox4326, int rank = 0, const LogFunc& log = {},
                                         const CancelCheck& cancel_check = {});
int _get_ept_srs_epsg(const std::string& ept_url);
std::optional<std::string> _extract_dataset_id(const ordered_json& props);
// The year the listing orders by: the year of the flight, else that of the
// delivery, else 1900.
double _extract_year(const ordered_json& props);
CollectionYears collection_years(const ordered_json& props);

// "flown 2012, delivered 2018", "2015" (one year, or both the same),
// "delivered 2017" (no flight year known), "year unknown".
std::string collection_years_text(const CollectionYears& years);
// "64% of the square", as a whole percentage; "less than 1% of the square"
// for a share above 0 that rounds to 0.
std::string square_share_text(double share);
BBox _bbox_from_geometry(const ordered_json& geometry);
bool _bbox_intersects(const BBox& a, const BBox& b);

// While pdal reads a collection, the store is asked every STORE_PROBE_PERIOD
// for the collection's data objects (the root of its hierarchy and its root
// data tile), each request bounded by STORE_PROBE_SECONDS and ended at its
// first bytes, so that a slow store that still sends counts as delivering.
// PDAL retries a request that fails for minutes (8 times with doubling
// waits, 255 s for a refused connection; 300 s for one that never answers)
// and no reader option bounds that; a store that has delivered neither
// object for STORE_SILENCE_LIMIT cannot deliver the tiles the clip still
// needs, so the clip is ended then. The limit spans at least two failed
// rounds, so one lost request on a working network does not end a long
// download, and with the request bound it keeps the report within about
// 15 s of the store going silent.
inline constexpr std::chrono::milliseconds STORE_PROBE_PERIOD{2000};
inline constexpr double STORE_PROBE_SECONDS = 4.0;
inline constexpr std::chrono::milliseconds STORE_SILENCE_LIMIT{10000};

// Download time-outs of the catalogue: 30 s for the index, 10 s for ept.json,
// each bounding every wait of its transfer; and for both, 10 s until the
// server has been reached and begins its answer, so that a host that cannot
// be reached, or that accepts and never answers, is given up early.
// Tests shorten them; the application never changes them.
// The store watch's times (STORE_*) are kept with them, for tests alike.
struct CatalogueTimeouts {
    double index_seconds = 30.0;
    double ept_seconds = 10.0;
    double answer_seconds = 10.0;
    std::chrono::milliseconds watch_period = STORE_PROBE_PERIOD;
    double watch_request_seconds = STORE_PROBE_SECONDS;
    std::chrono::milliseconds watch_silence_limit = STORE_SILENCE_LIMIT;
};
CatalogueTimeouts _catalogue_timeouts();
void _set_catalogue_timeouts(const CatalogueTimeouts& timeouts);

// ---- tool lookup ----
// Path text of the pdal program to run; NotFoundFailure when there is none.
// `config` may be null (absent).
std::string find_pdal(const ordered_json& config);

}  // namespace ombrivo

// ---- ground points and their density ----
namespace ombrivo {

// Smallest acceptable clipped LAZ file, in bytes.
inline constexpr std::int64_t MIN_LAZ_SIZE = 2000;
// How the failure of a clip with too few points begins.
inline constexpr const char* TOO_SMALL_TEXT = "Clipped LAZ file is too small";
// Least ground-point density that passes the check, in points per square mile.
inline constexpr std::int64_t MIN_POINTS_PER_SQ_MI = 100000;


// What a clip hands back to the workflow.
struct ClipResult {
    std::filesystem::path laz_path;
    ordered_json props;  // the selected collection's properties (holds `id`)
    int epsg = 3857;
    std::optional<double> square_share;  // of the selected collection, as listed
};

// Clips the ground points (classification 2) of the collection at
// `dataset_rank` inside the AOI into output/laz/{lat}_{lon}_{sqmi}sqmi_ground.laz
// with `pdal pipeline`. `on_selected`, when given, hears the identifier of
// the collection as soon as it is chosen, and how many collections the
// listing holds, so that a failure after that can be told against it and a
// fallback never asks for a rank beyond the listing. Before pdal runs, the
// collection's ept.json must have been fetched: a store that was not reached
// ends the clip with CollectionIndependentFailure("connection to {host}
// failed: ..."), an HTTP error with RuntimeFailure("the server answered
// {status} for {url}"). While pdal reads from the store, the store is
// watched: when it answers nothing for STORE_SILENCE_LIMIT, pdal is stopped
// and the clip fails with CollectionIndependentFailure("connection to
// {host} failed: ..."). Failures: CollectionIndependentFailure (no coverage index,
// pdal not found), RuntimeFailure (selection, coordinate transformation,
// "Cancelled by user", "PDAL pipeline failed:\n...", "Clipped LAZ was not
// created", too small); filesystem errors while writing pipeline.json and
// std::system_error when pdal cannot be started pass through.
using SelectedFunc = std::function<void(const std::string& collection, size_t listing_size)>;
ClipResult clip_aws_aoi_to_ground_laz(const BBox& bbox4326, double center_lat, double center_lon,
                                      double square_miles, int dataset_rank = 0,
                                      const LogFunc& log = {}, const CancelCheck& cancel_check = {},
                                      const SelectedFunc& on_selected = {});
// The same clip into output/laz/{laz_name} (a second flight of the place
// beside the first one's file).
ClipResult clip_ground_laz_as(const BBox& bbox4326, const std::string& laz_name, int dataset_rank,
                              const LogFunc& log = {}, const CancelCheck& cancel_check = {},
                              const SelectedFunc& on_selected = {});

// The density check's verdict, with the density it rests on when the points
// were counted. Made from a bare verdict too, for checks that give no figure.
struct DensityVerdict {
    bool sufficient = true;
    std::optional<double> points_per_sq_mi;
    DensityVerdict(bool ok = true) : sufficient(ok) {}  // NOLINT: a bare verdict converts
    DensityVerdict(bool ok, double density) : sufficient(ok), points_per_sq_mi(density) {}
};

// Sufficient when the ground-point density reaches MIN_POINTS_PER_SQ_MI or
// cannot be judged; insufficient when `pdal info` reports no points (density
// 0) or too few. Never throws.
DensityVerdict check_laz_point_density(const std::filesystem::path& laz_path, double square_miles,
                                       const LogFunc& log = {});
// The verdict alone.
bool validate_laz_point_density(const std::filesystem::path& laz_path, double square_miles,
                                const LogFunc& log = {});

// ---- pieces of the clip, shared with tests ----

// "{lat:.4f}_{lon:.4f}_{sqmi}sqmi_ground.laz", sqmi with two decimals and
// trailing zeros (then a trailing point) removed.
std::string ground_laz_file_name(double center_lat, double center_lon, double square_miles);

// The AOI corners (lon_min, lat_min) and (lon_max, lat_max) transformed from
// EPSG:4326 into EPSG:{epsg}, x = easting, each range ordered smaller first.
// RuntimeFailure naming the code when PROJ cannot create or apply the
// transformation.
BBox transform_aoi_to_epsg(const BBox& bbox4326, int epsg);

// "([{minx},{maxx}],[{miny},{maxy}])" in the number text form.
std::string pdal_bounds_text(const BBox& bounds);

// readers.ept -> filters.range (ground) -> writers.las (laszip).
ordered_json clip_pipeline_document(const std::string& ept_url, const std::string& bounds_text,
                                    const std::filesystem::path& laz_path);

}  // namespace ombrivo
