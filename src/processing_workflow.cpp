// The one-button run: area of interest, up to five attempts at clipping the
// ground points of ever older collections, then the DEM and the classic
// hillshade. Every line of the run goes through one log function.
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <optional>

#include "processing.h"
#include "base/files.h"
#include "lidar_core/run_record.h"
#include "base/console.h"
#include "base/failures.h"
#include "base/files.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

// Counts the stages the user sees: finding datasets, downloading, terrain model, hillshade. Every
// download attempt reports step 2 again, so retries do not push the step past this total.
constexpr int TOTAL_STEPS = 4;
// The starting limit for smart selection, not a hard one: a jump to ground points at hand can
// raise the limit of a run by one attempt at a time.
constexpr int SMART_ATTEMPTS = 5;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Runs the stages in order, each fed by the file of the one before: clip gives the LAZ, build_dem
// the DEM, render_hillshade the picture. Only the clip stage is retried, with a higher rank each
// time; a failure in a later stage ends the run. passed_over_ is a member, so the list of rejected
// collections outlives a run that throws, while a successful run also copies it into the result.
RunResult ProcessingOrchestrator::run_workflow(double lat, double lon, double size_sqmi, bool smart_select,
                                                  const ProgressFunc& progress_callback,
                                                  const CancelCheck& cancel_check, int selected_dataset_rank,
                                                  const LogFunc& log_callback) {
    // The line is stored before it is printed and handed to the callback, so log_messages has it
    // even if the callback throws.
    const LogFunc log = [this, &log_callback](const std::string& line) {
        log_messages.push_back(line);
        console_stream() << line << std::endl;
        if (log_callback) log_callback(line);
    };
    auto progress = [&](int step, const std::string& message) {
        if (progress_callback) progress_callback(step, TOTAL_STEPS, message);
    };
    // Polled between stages and before each attempt. The long stages also receive cancel_check
    // itself, because this lambda cannot interrupt them once they run.
    auto check_cancel = [&] {
        if (cancel_check && cancel_check()) throw CancelledFailure();
    };

    // Cleared before anything can fail, so a second run on the same object does not report
    // collections passed over by the first.
    passed_over_.clear();
    try {
        progress(1, "Finding LiDAR datasets...");
        check_cancel();

        const BBox bbox = _compute_bbox(lat, lon, size_sqmi);
        log("AOI bbox: " + bbox_text(bbox));

        int rank = selected_dataset_rank;
        std::optional<ClipResult> clip;
        std::string used;  // the collection of the attempt the run goes on with
        // Without smart selection the chosen rank gets one attempt and its density is not checked,
        // so whatever clip returns is used.
        int attempts = smart_select ? SMART_ATTEMPTS : 1;
        // What the attempts have learnt: how many collections the listing
        // holds, whether one was passed over for too few points, and the
        // last failure of an attempt.
        std::optional<size_t> listing_size;
        bool too_few_points = false;
        std::exception_ptr last_failure;

        // Smart selection without the store: on to a later collection whose
        // ground points are at hand, when there is one (the attempt it
        // takes is one more). Called in the handler of the failure.
        auto on_to_points_at_hand = [&](const Failure& e, const std::string& collection, int n) {
            // A false return leaves all state untouched and the handler must deal with the failure
            // itself. After true, the rank has moved on and the handler must continue the loop.
            if (!smart_select || e.kind() != FailureKind::store_unreachable || !stages_.rank_at_hand) return false;
            const std::optional<int> later = stages_.rank_at_hand(bbox, lat, lon, size_sqmi, rank);
            // The new rank must be strictly higher. Since each jump may also extend the attempts,
            // accepting the same or a lower rank could keep the loop going forever.
            if (!later || *later <= rank) return false;
            log("The store cannot be reached (" + e.message() + "); going on with ground points at hand.");
            passed_over_.push_back({rank, collection, e.message(), std::nullopt, false});
            // current_exception gives the failure only while a handler is active, which is why
            // this lambda has to be called from inside the catch blocks.
            last_failure = std::current_exception();
            // Guarantees one more turn without shortening the loop: a jump at attempt 5 of 5
            // raises the limit to 6, one at attempt 2 leaves it at 5.
            attempts = std::max(attempts, n + 1);
            rank = *later;
            return true;
        };

        for (int n = 1; n <= attempts; ++n) {
            check_cancel();
            // The size is known only after an attempt has reported it, so the first attempt never
            // stops here. With 3 collections the ranks are 0 to 2, and rank 3 means all are used
            // up. The rank >= 0 test comes before the cast because -1 would turn into a huge
            // size_t. The throws below lie outside the inner try, so no handler there takes them
            // for one more failed attempt.
            if (listing_size && rank >= 0 && static_cast<size_t>(rank) >= *listing_size) {
                // Every collection has been tried. Too few points somewhere
                // is the finding; otherwise the cause they shared is.
                if (too_few_points || !last_failure)
                    throw RuntimeFailure(FailureKind::insufficient_coverage,
                                         std::string(ALL_INSUFFICIENT_TEXT) + "\n\n" + ALL_INSUFFICIENT_HINT);
                // Keeps the type and message of the original failure. The pointer cannot be null
                // here, as the !last_failure test above has already thrown in that case.
                std::rethrow_exception(last_failure);
            }
            log("\nAttempt " + std::to_string(n) + ": Trying dataset rank " + std::to_string(rank) + "...");
            progress(2, "Downloading LiDAR data (attempt " + std::to_string(n) + ")...");
            std::string collection;  // once the attempt has chosen one
            try {
                // The callback fills collection and listing_size while clip is still working. If
                // clip throws after that, the handlers can still name the collection and the next
                // turn knows how long the listing is.
                clip = stages_.clip(bbox, lat, lon, size_sqmi, rank, log, cancel_check,
                                    [&collection, &listing_size](const std::string& id, size_t size) {
                                        collection = id;
                                        listing_size = size;
                                    });
                // Set together with clip, before the density check, so the two still describe the
                // same collection when the last attempt turns out too thin.
                used = collection;
                if (smart_select) {
                    log("Validating point density...");
                    const DensityVerdict verdict = stages_.validate_density(clip->laz_path, size_sqmi, log);
                    if (!verdict.sufficient) {
                        log("Point density insufficient, trying next dataset...");
                        // The figure is stored beside the reason text because
                        // insufficient_coverage_text prints the number and not the reason.
                        passed_over_.push_back({rank, collection, density_reason(verdict.points_per_sq_mi),
                                                verdict.points_per_sq_mi, true});
                        too_few_points = true;
                        ++rank;
                        // On the last attempt this ends the loop with clip still set, so the
                        // collection then appears both in passed_over_ and as the one used.
                        continue;
                    }
                }
                log("Successfully obtained LiDAR data: " + path_text(clip->laz_path.filename()));
                break;
            } catch (const CollectionIndependentFailure& e) {
                // Another collection would meet the same cause, unless its
                // points need no store.
                if (on_to_points_at_hand(e, collection, n)) continue;
                throw;
            } catch (const RuntimeFailure& e) {
                const std::string& message = e.message();
                if (on_to_points_at_hand(e, collection, n)) continue;
                // Ends the run at once, even when smart selection has attempts left.
                if (e.kind() == FailureKind::no_coverage) throw;
                // This case is recognised by its wording, not by its kind: both fragments must
                // occur in the message, so a change to that text has to keep them in step. Smart
                // selection reports that the collections ran out; a rank picked by hand gets the
                // original failure.
                if (contains(message, RANK_BEYOND_TEXT) && contains(message, RANK_BEYOND_COUNT_TEXT)) {
                    if (smart_select)
                        throw RuntimeFailure(FailureKind::insufficient_coverage,
                                         std::string(ALL_INSUFFICIENT_TEXT) + "\n\n" + ALL_INSUFFICIENT_HINT);
                    throw;
                }
                // On the last attempt the failure itself leaves the loop, so the caller sees its
                // real cause. With smart selection off this branch is never taken.
                if (smart_select && n < attempts) {
                    log("Error with dataset " + std::to_string(rank) + ": " + message);
                    const bool too_small = e.kind() == FailureKind::insufficient_coverage;
                    // No density figure exists when clip failed, so only the flag tells a thin
                    // collection from one that could not be read.
                    passed_over_.push_back({rank, collection, message, std::nullopt, too_small});
                    too_few_points = too_few_points || too_small;
                    last_failure = std::current_exception();
                    ++rank;
                    continue;
                }
                throw;
            }
        }
        // Only a density failure on the last attempt gets here without a
        // success line; the run then goes on with that attempt's file.

        check_cancel();
        progress(3, "Creating terrain model...");
        log("\n=== DEM Generation ===");
        // clip holds a value here: the loop ends only by the break or by a density failure on the
        // last attempt, both after a successful clip. All other endings throw.
        const DemResult dem = stages_.build_dem(clip->laz_path, log, cancel_check);
        log("DEM created: " + shown_path(dem.dem_path));
        std::optional<double> coverage;
        std::optional<double> ground_density;
        // A size of zero or less would make the share below meaningless or divide by zero, so both
        // ground figures then stay unset.
        if (stages_.measure_ground && size_sqmi > 0) {
            if (const std::optional<double> area = stages_.measure_ground(dem.dem_path)) {
                // Data on 1.5 of 2 requested square miles gives 0.75. The cap is needed because
                // the DEM may reach beyond the requested square.
                coverage = std::min(1.0, *area / (size_sqmi * SQUARE_METRES_PER_SQUARE_MILE));
                log("Ground coverage: " + format_fixed(*coverage * 100, 1) + "% of the requested area");
                // Divides by the measured area, not the requested one, so a half-empty square does
                // not lower the figure: 3,000,000 points on 1,500,000 square metres give 2 per
                // square metre.
                if (dem.ground_points && *area > 0) ground_density = static_cast<double>(*dem.ground_points) / *area;
            }
        }
        const double scale = stages_.ground_scale ? stages_.ground_scale(dem.dem_path) : 1.0;
        // NaN, infinite and non-positive scales are ignored, and a difference of up to 1e-9 counts
        // as no difference.
        if (scale > 0 && std::isfinite(scale) && std::fabs(scale - 1.0) > 1e-9) {
            // The spacing above is in the collection's map units: the same
            // figures on the ground, as the viewer gives them.
            const ordered_json measures = {{"metadata",
                                            {{"point_spacing", dem.point_spacing},
                                             {"dem_resolution", dem.dem_resolution},
                                             {"ground_metres_per_unit", scale}}}};
            for (const std::string& line : run_summary_lines(measures)) log(line);
        }

        check_cancel();
        progress(4, "Generating hillshade...");
        log("\n=== Hillshade Generation ===");
        const std::filesystem::path hillshade = stages_.render_hillshade(dem.dem_path, log, cancel_check);
        log("Hillshade created: " + shown_path(hillshade));

        progress(4, "Complete!");

        RunResult result;
        result.hillshade = hillshade;
        result.dem = dem.dem_path;
        result.laz = clip->laz_path;
        result.bbox = bbox;
        result.metadata.center_lat = lat;
        result.metadata.center_lon = lon;
        result.metadata.size_sqmi = size_sqmi;
        // Becomes a JSON null when the properties have no id; to_json writes the key in either
        // case.
        result.metadata.dataset_id = clip->props.contains("id") ? clip->props.at("id") : ordered_json();
        result.metadata.epsg = clip->epsg;
        result.metadata.point_spacing = dem.point_spacing;
        result.metadata.dem_resolution = dem.dem_resolution;
        result.metadata.ground_coverage = coverage;
        result.metadata.collection = used;
        // Year and share are set only when clip reported a collection; otherwise to_json leaves
        // those keys out.
        if (!used.empty()) {
            const CollectionYears years = collection_years(clip->props);
            result.metadata.collection_year = years.flown;
            // The delivery year is kept only where it says something the flight year does not.
            if (years.delivered != years.flown) result.metadata.collection_delivered = years.delivered;
            result.metadata.collection_share = clip->square_share;
        }
        result.metadata.passed_over = passed_over_;
        result.metadata.ground_points = dem.ground_points;
        result.metadata.ground_density = ground_density;
        // An unusable scale is stored as 1.0, the value to_json omits.
        result.metadata.ground_metres_per_unit = scale > 0 && std::isfinite(scale) ? scale : 1.0;
        return result;
    } catch (const std::exception& e) {
        // Logs the failure as the last line of the run, then the bare throw passes on the same
        // exception object, so callers can still tell the failure types apart.
        log(std::string("ERROR: ") + e.what());
        throw;
    }
}

std::string density_reason(std::optional<double> points_per_sq_mi) {
    std::string reason = "Point density insufficient";
    if (points_per_sq_mi) {
        reason += " (" + format_thousands_fixed(*points_per_sq_mi, 0) + " points per sq mi; at least " +
                  format_thousands(MIN_POINTS_PER_SQ_MI) + " needed)";
    }
    return reason;
}

// Gives one line per collection, chosen in this order: the measured density, the bare too-few
// flag, or unreadable. The stored reason is left to run_failure_details.
std::string insufficient_coverage_text(const std::vector<PassedOver>& passed_over, double size_sqmi) {
    std::string text = "The LiDAR collections that cover this place hold too few ground points for " +
                       format_number(size_sqmi) + " sq mi:\n";
    for (const PassedOver& p : passed_over) {
        text += "\n- " + (p.collection.empty() ? "rank " + std::to_string(p.rank) : p.collection) + ": ";
        if (p.points_per_sq_mi) {
            text += format_thousands_fixed(*p.points_per_sq_mi, 0) + " ground points per sq mi";
        } else if (p.too_few_points) {
            text += "too few ground points";
        } else {
            text += "could not be read (see the details)";
        }
    }
    text += "\n\nAt least " + format_thousands(MIN_POINTS_PER_SQ_MI) +
            " ground points per sq mi are needed.\n\n" + ALL_INSUFFICIENT_HINT;
    return text;
}

// Returns the message unchanged when nothing was passed over; otherwise appends each rank with its
// full reason.
std::string run_failure_details(const std::string& message, const std::vector<PassedOver>& passed_over) {
    std::string text = message;
    if (passed_over.empty()) return text;
    text += "\n\nCollections passed over:";
    for (const PassedOver& p : passed_over) {
        text += "\n- rank " + std::to_string(p.rank);
        if (!p.collection.empty()) text += " (" + p.collection + ")";
        text += ": " + p.reason;
    }
    return text;
}

// Optional values that are unset get no key at all rather than a null, so readers must test for
// the key. ordered_json keeps the keys in the order they are added here.
ordered_json RunResult::to_json() const {
    ordered_json md = ordered_json::object();
    md["center_lat"] = metadata.center_lat;
    md["center_lon"] = metadata.center_lon;
    md["size_sqmi"] = metadata.size_sqmi;
    md["dataset_id"] = metadata.dataset_id;
    md["epsg"] = metadata.epsg;
    md["point_spacing"] = metadata.point_spacing;
    md["dem_resolution"] = metadata.dem_resolution;
    if (metadata.ground_coverage) md["ground_coverage"] = *metadata.ground_coverage;
    if (!metadata.collection.empty()) md["collection"] = metadata.collection;
    if (metadata.collection_year) md["collection_year"] = *metadata.collection_year;
    if (metadata.collection_delivered) md["collection_delivered"] = *metadata.collection_delivered;
    if (metadata.collection_share) md["collection_share"] = *metadata.collection_share;
    // Only rank, collection and reason are written; the density figure and the too-few flag stay
    // in memory, and collection may be an empty string.
    if (!metadata.passed_over.empty()) {
        ordered_json list = ordered_json::array();
        for (const PassedOver& p : metadata.passed_over)
            list.push_back(ordered_json{{"rank", p.rank}, {"collection", p.collection}, {"reason", p.reason}});
        md["passed_over"] = std::move(list);
    }
    if (metadata.ground_points) md["ground_points"] = *metadata.ground_points;
    if (metadata.ground_density) md["ground_density"] = *metadata.ground_density;
    if (metadata.ground_metres_per_unit != 1.0) md["ground_metres_per_unit"] = metadata.ground_metres_per_unit;

    ordered_json record = ordered_json::object();
    record["hillshade"] = path_text(hillshade);
    record["dem"] = path_text(dem);
    record["laz"] = path_text(laz);
    record["bbox"] = ordered_json::array({bbox.minx, bbox.miny, bbox.maxx, bbox.maxy});
    record["metadata"] = std::move(md);
    return record;
}

std::optional<std::string> partial_coverage_note(std::optional<double> coverage, double size_sqmi) {
    // The comparisons are negated so that NaN, which fails both, yields no note, like a missing or
    // negative coverage.
    if (!coverage || !(*coverage < PARTIAL_COVERAGE_BELOW) || !(*coverage >= 0)) return std::nullopt;
    // A coverage of 0.004 rounds to 0 and reads "less than 1%", as does 0 itself; 0.426 would read
    // "about 43%".
    const double percent = std::round(*coverage * 100);
    const std::string share = percent < 1 ? "less than 1%" : "about " + format_fixed(percent, 0) + "%";
    return "Ground points cover " + share + " of the requested " + format_number(size_sqmi) + " sq mi.";
}

// Works on a saved record: to_json omits ground_coverage when it was not measured, and such a
// record gives no note.
std::optional<std::string> partial_coverage_note(const ordered_json& record) {
    const ordered_json* coverage = run_metadata_number(record, "ground_coverage");
    const ordered_json* size = run_metadata_number(record, "size_sqmi");
    if (!coverage || !size) return std::nullopt;
    return partial_coverage_note(coverage->get<double>(), size->get<double>());
}

}  // namespace ombrivo
