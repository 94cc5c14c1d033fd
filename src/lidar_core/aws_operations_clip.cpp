// Clipping the ground points of one collection into a LAZ file with
// `pdal pipeline`, and judging the density of the result with `pdal info`.
#include <cerrno>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <proj.h>

#include "lidar_core/aws_operations.h"
#include "lidar_core/library_data.h"
#include "lidar_core/pdal_cli.h"
#include "utils/config.h"
#include "base/failures.h"
#include "base/files.h"
#include "system/http.h"
#include "system/platform.h"
#include "system/tool_lookup.h"
#include "utils/binary_paths.h"
#include "utils/subprocess_utils.h"
#include "base/text_format.h"

namespace ombrivo {
namespace {

// Free room under which a disk counts as full when a file on it came out cut
// short: less than a LAZ tile's worth.
constexpr std::uintmax_t NEARLY_FULL_BYTES = 1 << 20;

// Cuts the ground points of the selected collection out to a LAZ file and judges how dense they
// are. The clip selects first, because the reader's address and the system the area must be
// projected into both come from the selection; it then writes the pipeline document, runs pdal on
// it and checks the size of the result. PROJ objects are held by owning pointers, with a new
// context for each transformation. The density check is a separate call on a finished file, and it
// reports trouble through the log and its return value instead of exceptions.
struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
// Transformations belong to a context and must be destroyed before it. That holds here because
// they live in transform_with_context while its caller owns the context.
struct PjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// Empty when PROJ has recorded no error, in which case the caller leaves out the bracketed reason.
std::string proj_error_text(PJ* pj) {
    const int code = proj_errno(pj);
    if (code == 0) return {};
    const char* text = proj_errno_string(code);
    return text ? std::string(text) : std::string();
}

BBox transform_with_context(PJ_CONTEXT* ctx, const BBox& bbox4326, int epsg) {
    const std::string target = "EPSG:" + std::to_string(epsg);
    // The result carries the official axis order, latitude first for EPSG:4326. It serves only as
    // input to the normalising call, which returns a second object with its own lifetime.
    PjPtr raw(proj_create_crs_to_crs(ctx, "EPSG:4326", target.c_str(), nullptr));
    if (!raw) throw RuntimeFailure("Could not create a coordinate transformation from EPSG:4326 to " + target);
    // Longitude/easting first for both systems, whatever their official axis order.
    PjPtr pj(proj_normalize_for_visualization(ctx, raw.get()));
    if (!pj) throw RuntimeFailure("Could not create a coordinate transformation from EPSG:4326 to " + target);
    auto apply = [&](double lon, double lat) {
        PJ_COORD in = proj_coord(lon, lat, 0, 0);
        PJ_COORD out = proj_trans(pj.get(), PJ_FWD, in);
        // PROJ marks a failed point with infinite coordinates instead of throwing; isfinite
        // catches those and NaN before they can reach the bounds text.
        if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) {
            const std::string why = proj_error_text(pj.get());
            throw RuntimeFailure("Could not transform the area of interest to " + target +
                                 (why.empty() ? "" : " (" + why + ")"));
        }
        return out;
    };
    const PJ_COORD lo = apply(bbox4326.minx, bbox4326.miny);
    const PJ_COORD hi = apply(bbox4326.maxx, bbox4326.maxy);
    BBox b{lo.xy.x, lo.xy.y, hi.xy.x, hi.xy.y};
    // Systems whose axes run west or south give the corners reversed.
    if (b.minx > b.maxx) std::swap(b.minx, b.maxx);
    // Afterwards each range runs from smaller to larger, the order in which pdal_bounds_text
    // writes it.
    if (b.miny > b.maxy) std::swap(b.miny, b.maxy);
    return b;
}

BBox transform_aoi(const BBox& bbox4326, int epsg, const std::optional<std::string>& data_dir) {
    ContextPtr ctx(proj_context_create());
    if (!ctx) throw RuntimeFailure("Could not create a PROJ context");
    // The search path has to be set before a transformation is created, since PROJ looks up the
    // EPSG codes in the database it finds there. Without a folder, PROJ's own search applies.
    if (data_dir) {
        const char* paths[] = {data_dir->c_str()};
        proj_context_set_search_paths(ctx.get(), 1, paths);
    }
    return transform_with_context(ctx.get(), bbox4326, epsg);
}

// Watches, on a thread of its own while pdal reads a collection, whether the
// store still delivers the collection's data: every STORE_PROBE_PERIOD it
// asks for the root of the collection's hierarchy and for its root data
// tile, taking only their first bytes, so that a large or slow answer
// counts as soon as it begins. A round counts as delivered when both began
// to arrive, or the store said no with a 4xx status (pdal meets that itself);
// no answer, or a 5xx status, is a round that did not deliver. check() fails
// once no round has delivered for STORE_SILENCE_LIMIT, naming the host and
// what did not answer. Stopping ends a request under way at once.
class StoreWatch {
public:
    StoreWatch(const std::string& ept_url, std::optional<std::string> ca_bundle)
        : state_(std::make_shared<State>()) {
        state_->last_delivery = std::chrono::steady_clock::now();
        thread_ = std::thread([state = state_, ept_url, ca = std::move(ca_bundle)] { probe(*state, ept_url, ca); });
    }
    ~StoreWatch() {
        state_->stopping = true;
        state_->wake.notify_all();
        thread_.join();
    }
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    void check() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->gone) throw CollectionIndependentFailure(*state_->gone);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> stopping{false};
        std::chrono::steady_clock::time_point last_delivery;
        std::optional<RuntimeFailure> gone;
    };

    // The collection's folder, ".../{collection}/", from its ept.json address.
    static std::string collection_folder(const std::string& ept_url) {
        return ept_url.substr(0, ept_url.rfind('/') + 1);
    }

    // The root data tile's name by the collection's data type.
    static std::string root_tile(const std::string& ept_url, double seconds, const std::optional<std::string>& ca,
                                 const CancelCheck& stopping) {
        try {
            const ordered_json doc = parse_json_document(http_get(ept_url, seconds, ca, seconds, stopping));
            const auto type = doc.is_object() ? doc.find("dataType") : doc.end();
            if (doc.is_object() && type != doc.end() && type->is_string()) {
                if (*type == "binary") return "ept-data/0-0-0-0.bin";
                if (*type == "zstandard") return "ept-data/0-0-0-0.zst";
            }
        } catch (const std::exception&) {
            // The rounds below tell what the store does.
        }
        return "ept-data/0-0-0-0.laz";
    }

    static void probe(State& state, const std::string& ept_url, const std::optional<std::string>& ca) {
        const CatalogueTimeouts times = _catalogue_timeouts();
        const CancelCheck stopping = [&state] { return state.stopping.load(); };
        const std::string folder = collection_folder(ept_url);
        const std::string host = host_of(ept_url);
        std::vector<std::string> objects = {"ept-hierarchy/0-0-0-0.json"};
        bool tile_known = false;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(state.mutex);
                if (state.wake.wait_for(lock, times.watch_period, [&] { return state.stopping.load(); })) return;
            }
            if (!tile_known) {
                objects.push_back(root_tile(ept_url, times.watch_request_seconds, ca, stopping));
                tile_known = true;
            }
            // What did not deliver in this round, as the failure would tell it.
            std::optional<RuntimeFailure> missed;
            for (const std::string& object : objects) {
                const std::string url = folder + object;
                try {
                    const long status = http_touch(url, times.watch_request_seconds, ca, stopping);
                    if (status >= 500 && !missed) {
                        missed = RuntimeFailure(FailureKind::store_error,
                                                "the store " + host + " answered " + std::to_string(status) +
                                                    " for " + url,
                                                FailureConcern::server(host, url, status));
                    }
                } catch (const CancelledFailure&) {
                    return;
                } catch (const Failure& e) {
                    if (!missed) {
                        missed = RuntimeFailure(FailureKind::store_unreachable,
                                                e.message() + " (" + object + " of the collection)",
                                                FailureConcern::server(host, url));
                    }
                }
                if (state.stopping) return;
            }
            std::lock_guard<std::mutex> lock(state.mutex);
            const auto now = std::chrono::steady_clock::now();
            if (!missed) {
                state.last_delivery = now;
            } else if (now - state.last_delivery >= times.watch_silence_limit) {
                const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - state.last_delivery);
                const std::string how = missed->kind() == FailureKind::store_error
                                            ? "; the store has sent none of the collection's data for "
                                            : "; the store has not answered for ";
                state.gone = RuntimeFailure(missed->kind(),
                                            missed->message() + how + std::to_string(silent.count()) +
                                                " s while pdal was reading from it",
                                            missed->concern());
                return;
            }
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// PDAL names the object it could not read as "Could not read from
// {host}/{path}", without the scheme. The address, with the scheme of the
// collection's ept.json, or nothing when the output names none.
std::optional<std::string> unread_object(const std::string& tool_output, const std::string& ept_url) {
    static const std::string lead = "Could not read from ";
    const auto at = tool_output.find(lead);
    if (at == std::string::npos) return std::nullopt;
    const auto begin = at + lead.size();
    const auto end = tool_output.find_first_of(" \n\r\t", begin);
    std::string object = tool_output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (object.empty()) return std::nullopt;
    if (object.find("://") == std::string::npos) {
        const auto scheme_end = ept_url.find("://");
        if (scheme_end == std::string::npos) return std::nullopt;
        object = ept_url.substr(0, scheme_end + 3) + object;
    }
    return object;
}

// The failure of a pipeline whose pdal could not read an object of the
// store: the store is asked for that object itself, so that the failure
// carries what the store did (no answer, an HTTP error) rather than pdal's
// words alone. The pdal failure as it was when the store delivers it.
[[noreturn]] void fail_with_store_answer(const RuntimeFailure& pdal_failure, const std::string& ept_url,
                                         const std::optional<std::string>& ca, const CancelCheck& cancel_check) {
    const auto object = unread_object(pdal_failure.concern().last_lines, ept_url);
    if (!object) throw pdal_failure;
    const CatalogueTimeouts timeouts = _catalogue_timeouts();
    long status = 0;
    try {
        status = http_touch(*object, timeouts.answer_seconds, ca, cancel_check);
    } catch (const CancelledFailure&) {
        throw;
    } catch (const Failure& e) {
        // Not reached: no collection of this store can be read.
        throw CollectionIndependentFailure(FailureKind::store_unreachable,
                                           pdal_failure.message() + "\n" + e.message(), e.concern());
    }
    if (status < 400) throw pdal_failure;
    throw RuntimeFailure(FailureKind::store_error,
                         pdal_failure.message() + "\nthe server answered " + std::to_string(status) + " for " + *object,
                         FailureConcern::server(host_of(*object), *object, status));
}

// Whether the disk of `folder` has almost no room left.
bool nearly_full(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    return !ec && space.available < NEARLY_FULL_BYTES;
}

// A clip counts only when pdal's file is whole: a disk that fills up while
// pdal writes leaves a file cut short, and pdal may still exit with 0. Such a
// file is removed; the failure is a full disk when the folder's disk has
// almost no room left (what the cut tells of), else pdal's.
void accept_whole_point_file(const fs::path& laz_path, const LogFunc& log) {
    const std::optional<std::string> shortfall = point_file_shortfall(laz_path);
    if (!shortfall) return;
    const fs::path folder = laz_path.parent_path();
    const bool full = nearly_full(folder);
    std::error_code ec;
    fs::remove(laz_path, ec);
    _log(log, "Clipped LAZ is incomplete (" + *shortfall + "); removed it");
    const std::string message = "The clipped LAZ file " + path_text(laz_path.filename()) + " is incomplete: " +
                                *shortfall + ".";
    if (full) {
        throw CollectionIndependentFailure(FailureKind::disk_full,
                                           message + " The disk of " + shown_path(folder) + " is full.",
                                           FailureConcern::file(folder));
    }
    FailureConcern concern;
    concern.tool = "pdal";
    concern.exit_status = 0;
    concern.path = laz_path;
    throw RuntimeFailure(FailureKind::tool_failed, message, concern);
}

}  // namespace

// Zeros and the point are stripped in two separate loops, so the first stops at the point: "10.00"
// becomes "10." and then "10", not "1", and "1.50" becomes "1.5". The dataset rank is not part of
// the name, so clips of the same centre and size at different ranks share one file name.
std::string ground_laz_file_name(double center_lat, double center_lon, double square_miles) {
    std::string sqmi = format_fixed(square_miles, 2);
    while (!sqmi.empty() && sqmi.back() == '0') sqmi.pop_back();
    while (!sqmi.empty() && sqmi.back() == '.') sqmi.pop_back();
    return format_fixed(center_lat, 4) + "_" + format_fixed(center_lon, 4) + "_" + sqmi + "sqmi_ground.laz";
}

BBox transform_aoi_to_epsg(const BBox& bbox4326, int epsg) {
    return transform_aoi(bbox4326, epsg, proj_data_folder());
}

// The order differs from BBox's own: both x values come first, then both y values, so {1, 2, 3, 4}
// is written as "([1,3],[2,4])".
std::string pdal_bounds_text(const BBox& b) {
    return "([" + format_number(b.minx) + "," + format_number(b.maxx) + "],[" + format_number(b.miny) + "," +
           format_number(b.maxy) + "])";
}

// The bounds must already be in the collection's own system; nothing in this function converts
// them.
ordered_json clip_pipeline_document(const std::string& ept_url, const std::string& bounds_text,
                                    const fs::path& laz_path) {
    return pipeline_document(
        {ept_reader_stage(ept_url, bounds_text), ground_filter_stage(), laz_writer_stage(laz_path)});
}

ClipResult clip_aws_aoi_to_ground_laz(const BBox& bbox4326, double center_lat, double center_lon,
                                      double square_miles, int dataset_rank, const LogFunc& log,
                                      const CancelCheck& cancel_check, const SelectedFunc& on_selected) {
    return clip_ground_laz_as(bbox4326, ground_laz_file_name(center_lat, center_lon, square_miles), dataset_rank,
                              log, cancel_check, on_selected);
}

ClipResult clip_ground_laz_as(const BBox& bbox4326, const std::string& laz_name, int dataset_rank,
                              const LogFunc& log, const CancelCheck& cancel_check, const SelectedFunc& on_selected) {
    const fs::path laz_dir = get_output_dir() / "laz";
    fs::create_directories(laz_dir);

    _log(log, "=== Downloading LiDAR data ===");
    _log(log, "AOI bbox: " + bbox_text(bbox4326));
    _log(log, "Dataset rank: " + std::to_string(dataset_rank));

    const DatasetSelection selection = select_dataset_for_bbox(bbox4326, dataset_rank, log, cancel_check);
    if (on_selected) on_selected(selection.id, selection.listing_size);
    // pdal would retry a store that does not answer for minutes: the store
    // is asked first, with the catalogue's own bounds. A store not reached at
    // all fails every collection alike; an HTTP error, or an answer that is
    // no EPT description, is this collection's.
    if (const auto& failure = selection.ept_failure) {
        if (!failure->store_reached) throw CollectionIndependentFailure(failure->kind, failure->message, failure->concern);
        throw RuntimeFailure(failure->kind, failure->message, failure->concern);
    }

    const fs::path laz_path = laz_dir / laz_name;
    _log(log, "Output: " + laz_name);

    // A Homebrew PROJ folder is the context's data folder; the start-up has
    // already made it the process's (and so the tools') PROJ folder. Else the
    // process's own folder, handed over in UTF-8 (PROJ would read it from the
    // environment in the ANSI code page on Windows).
    std::optional<std::string> proj_folder = homebrew_proj_dir();
    if (!proj_folder) proj_folder = proj_data_folder();
    const BBox bounds = transform_aoi(bbox4326, selection.epsg, proj_folder);
    const std::string bounds_text = pdal_bounds_text(bounds);
    _log(log, "Bounds in EPSG:" + std::to_string(selection.epsg) + ": " + bounds_text);

    const fs::path pipeline_path = laz_dir / "pipeline.json";
    write_pipeline(pipeline_path, clip_pipeline_document(selection.ept_url, bounds_text, laz_path));

    // No collection can be clipped without pdal: its absence ends smart
    // selection at once rather than being tried against every collection.
    std::string pdal;
    try {
        pdal = find_pdal(load_config());
    } catch (const NotFoundFailure& e) {
        throw CollectionIndependentFailure(e);
    }

    _log(log, "Running PDAL pipeline...");
    const std::optional<std::string> ca = ca_bundle_for(load_config());
    try {
        const StoreWatch store(selection.ept_url, ca);
        run_pipeline(pdal, pipeline_path, get_bundled_lib_env(), cancel_check, "PDAL pipeline failed", laz_path,
                     "Clipped LAZ was not created", [&store] { store.check(); });
    } catch (const CollectionIndependentFailure&) {
        throw;
    } catch (const RuntimeFailure& e) {
        // Where the file cannot be written, no collection can be clipped;
        // what pdal left of it is removed. pdal may say only that it could
        // not write: a disk with no room left tells the cause.
        const bool full = says_disk_full(e.message()) || (e.kind() == FailureKind::tool_failed && nearly_full(laz_dir));
        if (full || says_not_writable(e.message())) {
            std::error_code ec;
            fs::remove(laz_path, ec);
        }
        if (full) {
            throw CollectionIndependentFailure(FailureKind::disk_full, e.message(), FailureConcern::file(laz_dir));
        }
        if (says_not_writable(e.message())) {
            throw CollectionIndependentFailure(FailureKind::folder_not_writable, e.message(),
                                               FailureConcern::file(laz_dir));
        }
        if (e.kind() == FailureKind::tool_failed) fail_with_store_answer(e, selection.ept_url, ca, cancel_check);
        throw;
    }
    accept_whole_point_file(laz_path, log);

    const auto size = static_cast<std::int64_t>(fs::file_size(laz_path));
    _log(log, "Clipped LAZ size: " + format_thousands(size) + " bytes");
    if (size < MIN_LAZ_SIZE) {
        throw RuntimeFailure(FailureKind::insufficient_coverage,
                             std::string(TOO_SMALL_TEXT) + " (" + std::to_string(size) +
                                 " bytes). There may be insufficient LiDAR coverage for this area.");
    }
    return ClipResult{laz_path, selection.props, selection.epsg, selection.square_share};
}

bool validate_laz_point_density(const fs::path& laz_path, double square_miles, const LogFunc& log) {
    return check_laz_point_density(laz_path, square_miles, log).sufficient;
}

DensityVerdict check_laz_point_density(const fs::path& laz_path, double square_miles, const LogFunc& log) {
    try {
        const std::string pdal = find_pdal(load_config());
        const CapturedRun run = run_info(pdal, InfoKind::metadata, laz_path);
        if (run.exit_code != 0) {
            _log(log, "Warning: Could not validate point density");
            return true;
        }

        const ordered_json count = info_point_count(run.out);
        const double points = count.get<double>();
        if (points == 0) {
            _log(log, "Warning: No points found in LAZ file");
            return DensityVerdict(false, 0.0);
        }
        if (square_miles == 0) throw RuntimeFailure("division by zero");

        const double density = points / square_miles;
        const std::string count_text =
            count.is_number_float() ? format_thousands_number(points)
            : count.is_number_unsigned() ? format_thousands(static_cast<std::int64_t>(count.get<std::uint64_t>()))
                                         : format_thousands(count.get<std::int64_t>());
        _log(log, "Point density: " + format_thousands_fixed(density, 0) + " points/sq mi (" + count_text +
                      " total points)");
        if (density < static_cast<double>(MIN_POINTS_PER_SQ_MI)) {
            _log(log, "Warning: Point density below minimum (" + format_thousands(MIN_POINTS_PER_SQ_MI) +
                          " pts/sq mi)");
            return DensityVerdict(false, density);
        }
        return DensityVerdict(true, density);
    } catch (const std::exception& e) {
        _log(log, std::string("Warning: Error validating point density: ") + e.what());
        return true;
    }
}

}  // namespace ombrivo
