// A second flight of a finished run's place, on the first run's grid, and
// the height change between the two.
#include "flight_compare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "processing.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// Measures how the ground at a finished run's place differs in another collection's flight.
// compare_flights takes the place, the grid and the first flight's points from the run's record,
// fetches the second flight through the stages it is given, builds both DEMs on that one grid and
// writes second minus first. File names join the place with a cleaned collection name, which keeps
// the flights' files apart. Each step relies on the checks before it, and a failure is logged and
// passed on to the caller.
std::string safe_name_part(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Keeps ASCII letters, digits, "-" and "_", so "Site A/2018" becomes "Site_A_2018". The
        // test below 0x80 also shuts out bytes that a locale might count as letters, so a two-byte
        // UTF-8 letter turns into two underscores.
        if (!(std::isalnum(u) && u < 0x80) && c != '-' && c != '_') c = '_';
    }
    return out;
}

double metadata_real(const ordered_json& record, const char* key) {
    const ordered_json& md = record.at("metadata");
    // A whole number passes too: a size stored as 1 is read as 1.0. Text such as "1" is refused.
    if (!md.contains(key) || !md.at(key).is_number())
        throw InvalidValueFailure(std::string("The run's record has no ") + key);
    return md.at(key).get<double>();
}

bool same_grid(const DemGrid& a, const DemGrid& b) {
    // A millionth of a cell, so 0.000001 m for 1 m cells. That absorbs rounding in stored
    // coordinates but no real shift; width and height must match exactly.
    const double tolerance = a.resolution * 1e-6;
    return a.frame.width == b.frame.width && a.frame.height == b.frame.height &&
           std::abs(a.frame.origin_x - b.frame.origin_x) <= tolerance &&
           std::abs(a.frame.origin_y - b.frame.origin_y) <= tolerance &&
           std::abs(a.resolution - b.resolution) <= tolerance;
}

}  // namespace

std::string flight_dem_base(double center_lat, double center_lon, double square_miles,
                            const std::string& collection) {
    const std::string first = ground_laz_file_name(center_lat, center_lon, square_miles);
    const std::string ground = "_ground.laz";
    // Cuts by length alone, so it relies on ground_laz_file_name ending in "_ground.laz". From
    // "X_ground.laz" and the collection "Site A" it makes "X_Site_A".
    return first.substr(0, first.size() - ground.size()) + "_" + safe_name_part(collection);
}

std::string second_flight_laz_name(double center_lat, double center_lon, double square_miles,
                                   const std::string& collection) {
    // Gives "X_Site_A_ground.laz" where the first run has "X_ground.laz", so the second download
    // does not replace the first flight's points.
    return flight_dem_base(center_lat, center_lon, square_miles, collection) + "_ground.laz";
}

DatasetListing comparison_choices(const DatasetListing& listing, const std::string& first_collection) {
    DatasetListing others;
    for (const DatasetEntry& entry : listing) {
        if (entry.id != first_collection) others.push_back(entry);
    }
    return others;
}

ordered_json FlightComparison::to_json() const {
    ordered_json c = ordered_json::object();
    c["collection"] = second_collection;
    // The key is left out when the year is unknown, so readers must test for it.
    if (second_year) c["collection_year"] = *second_year;
    c["cells_measured"] = summary.measured_cells;
    c["low"] = summary.low;
    c["high"] = summary.high;
    c["display_range"] = summary.display_range;
    c["height_change"] = path_text(height_change);
    c["first_dem"] = path_text(first_dem);
    c["dem"] = path_text(dem);
    c["hillshade"] = path_text(hillshade);
    return c;
}

FlightComparison compare_flights(const ordered_json& first_record, const std::string& second_collection,
                                 const LogFunc& log, const CancelCheck& cancel_check, const CompareStages& stages) {
    const auto check_cancel = [&] {
        // An empty cancel_check means the comparison cannot be cancelled. The stages get the same
        // callback, and these calls cover the gaps between them.
        if (cancel_check && cancel_check()) throw CancelledFailure();
    };
    try {
        // The order matters: each contains() has to come before the at() that relies on it, and
        // is_object() before them all.
        if (!first_record.is_object() || !first_record.contains("dem") || !first_record.at("dem").is_string() ||
            !first_record.contains("metadata") || !first_record.contains("bbox"))
            throw InvalidValueFailure("The run's record names no DEM to compare with");
        const fs::path first_dem = path_from_text(first_record.at("dem").get<std::string>());
        // A record without "laz" gives an empty path here, which is refused below together with a
        // missing collection.
        const fs::path first_laz = path_from_text(first_record.value("laz", ""));
        const double lat = metadata_real(first_record, "center_lat");
        const double lon = metadata_real(first_record, "center_lon");
        const double size = metadata_real(first_record, "size_sqmi");
        const std::string first_collection = first_record.at("metadata").value("collection", "");
        const ordered_json& b = first_record.at("bbox");
        const BBox bbox{b.at(0).get<double>(), b.at(1).get<double>(), b.at(2).get<double>(), b.at(3).get<double>()};
        if (first_laz.empty() || first_collection.empty())
            throw InvalidValueFailure("The run's record names no ground points or collection to compare with");
        if (second_collection.empty() || second_collection == first_collection)
            throw InvalidValueFailure("Choose another collection than the run's own (" + first_collection + ")");

        _log(log, "\n=== Comparing with " + second_collection + " ===");
        check_cancel();
        // The first DEM's grid before anything is fetched: no grid, no comparison.
        const DemGrid grid = dem_grid_of(first_dem);

        // Asked for the first run's own bbox, the same one the clip gets, so that a position in
        // this listing means the same thing there.
        const DatasetListing listing = stages.list(bbox, log, cancel_check);
        const auto it = std::find_if(listing.begin(), listing.end(),
                                     [&](const DatasetEntry& e) { return e.id == second_collection; });
        if (it == listing.end())
            throw RuntimeFailure(FailureKind::no_coverage,
                                 "The collection " + second_collection + " does not cover the " +
                                     format_number(size) + " sq mi around " + format_number(lat) + ", " +
                                     format_number(lon) + ".");
        // The clip stage takes a position, not a name. It counts from zero, so the third entry is
        // rank 2.
        const int rank = static_cast<int>(it - listing.begin());

        check_cancel();
        // Filled by the callback with the collection the clip really took. It stays empty if the
        // stage never calls back, and the comparison of names is then passed over.
        std::string chosen;
        const ClipResult clip = stages.clip(bbox, second_flight_laz_name(lat, lon, size, second_collection), rank, log,
                                            cancel_check, [&chosen](const std::string& id, size_t) { chosen = id; });
        // The listing is read again by the clip; a renewed index could put
        // another collection at that rank.
        if (!chosen.empty() && chosen != second_collection)
            throw RuntimeFailure("The listing changed while comparing: rank " + std::to_string(rank) + " is now " +
                                 chosen + ", not " + second_collection);

        _log(log, "Validating point density...");
        // Judged before any DEM is built, so a collection that is too thin costs no more than its
        // clip. The failure's kind tells this case from a place that is not covered at all.
        const DensityVerdict verdict = stages.validate_density(clip.laz_path, size, log);
        if (!verdict.sufficient)
            throw RuntimeFailure(FailureKind::insufficient_coverage,
                                 "The collection " + second_collection + " holds too few ground points here: " +
                                     density_reason(verdict.points_per_sq_mi) + ".");

        check_cancel();
        const DemResult dem = stages.build_dem(clip.laz_path, grid, flight_dem_base(lat, lon, size, second_collection),
                                               log, cancel_check);
        check_cancel();
        _log(log, "The first flight on the same grid:");
        // The first flight is built again from its points, so both surfaces in the subtraction
        // come from the same stage and grid. The run's own DEM supplies only the grid and the name
        // of the change file.
        const DemResult again = stages.build_dem(first_laz, grid, flight_dem_base(lat, lon, size, first_collection),
                                                 log, cancel_check);
        for (const fs::path& made : {dem.dem_path, again.dem_path}) {
            // The change is taken cell by cell, so an offset between the grids would show up on
            // any slope as a height change that never happened.
            if (!same_grid(dem_grid_of(made), grid))
                throw RuntimeFailure("The DEM " + path_text(made) + " is not on the first run's grid");
        }

        check_cancel();
        const fs::path hillshade = stages.render_hillshade(dem.dem_path, log, cancel_check);

        // One width and height serve both files, which the grid check above has just made certain.
        const int w = grid.frame.width, h = grid.frame.height;
        const fs::path change_path = get_hillshades_dir() / height_change_file_name(first_dem);
        const HeightChangeSummary summary =
            write_height_change(again.dem_path, dem.dem_path, read_filled_cells(again.dem_path, w, h),
                                read_filled_cells(dem.dem_path, w, h), change_path);
        _log(log, "Height change (" + second_collection + " minus " + first_collection + "): " +
                      format_thousands(static_cast<std::int64_t>(summary.measured_cells)) +
                      " cells measured in both, from " + format_fixed(summary.low, 2) + " m to " +
                      format_fixed(summary.high, 2) + " m");

        FlightComparison result;
        result.first_collection = first_collection;
        result.second_collection = second_collection;
        // A year of 1900 or earlier counts as unknown and leaves second_year unset.
        if (const double year = _extract_year(clip.props); year > 1900) result.second_year = static_cast<int>(year);
        // This is the rebuilt DEM, the one the change was computed from, not the one the run's
        // record names.
        result.first_dem = again.dem_path;
        result.laz = clip.laz_path;
        result.dem = dem.dem_path;
        result.hillshade = hillshade;
        result.height_change = change_path;
        result.point_spacing = dem.point_spacing;
        result.summary = summary;
        return result;
    } catch (const std::exception& e) {
        _log(log, std::string("ERROR: ") + e.what());
        // A bare throw passes on the original object, so the caller still sees its type and kind.
        throw;
    }
}

}  // namespace ombrivo
