// Clipping the ground points of one collection into a LAZ file with
// `pdal pipeline`, and judging the density of the result with `pdal info`.
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct PjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

std::string proj_error_text(PJ* pj) {
    const int code = proj_errno(pj);
    if (code == 0) return {};
    const char* text = proj_errno_string(code);
    return text ? std::string(text) : std::string();
}

BBox transform_with_context(PJ_CONTEXT* ctx, const BBox& bbox4326, int epsg) {
    const std::string target = "EPSG:" + std::to_string(epsg);
    PjPtr raw(proj_create_crs_to_crs(ctx, "EPSG:4326", target.c_str(), nullptr));
    if (!raw) throw RuntimeFailure("Could not create a coordinate transformation from EPSG:4326 to " + target);
    // Longitude/easting first for both systems, whatever their official axis order.
    PjPtr pj(proj_normalize_for_visualization(ctx, raw.get()));
    if (!pj) throw RuntimeFailure("Could not create a coordinate transformation from EPSG:4326 to " + target);
    auto apply = [&](double lon, double lat) {
        PJ_COORD in = proj_coord(lon, lat, 0, 0);
        PJ_COORD out = proj_trans(pj.get(), PJ_FWD, in);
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
    if (b.miny > b.maxy) std::swap(b.miny, b.maxy);
    return b;
}

BBox transform_aoi(const BBox& bbox4326, int epsg, const std::optional<std::string>& data_dir) {
    ContextPtr ctx(proj_context_create());
    if (!ctx) throw RuntimeFailure("Could not create a PROJ context");
    if (data_dir) {
        const char* paths[] = {data_dir->c_str()};
        proj_context_set_search_paths(ctx.get(), 1, paths);
    }
    return transform_with_context(ctx.get(), bbox4326, epsg);
}

// Asks the store for a collection's ept.json on a thread of its own while
// pdal reads from it, and remembers when the store last answered. Any answer
// counts, an HTTP error too: the store is there. check() fails once the store
// has answered nothing for STORE_SILENCE_LIMIT.
class StoreWatch {
public:
    StoreWatch(std::string url, std::optional<std::string> ca_bundle) : state_(std::make_shared<State>()) {
        state_->last_answer = std::chrono::steady_clock::now();
        thread_ = std::thread([state = state_, url = std::move(url), ca = std::move(ca_bundle)] {
            probe(*state, url, ca);
        });
    }
    ~StoreWatch() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->stopping = true;
        }
        state_->wake.notify_all();
        // A request under way ends within its own bound.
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
        bool stopping = false;
        std::chrono::steady_clock::time_point last_answer;
        std::optional<std::string> gone;
    };

    static void probe(State& state, const std::string& url, const std::optional<std::string>& ca) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(state.mutex);
                if (state.wake.wait_for(lock, STORE_PROBE_PERIOD, [&] { return state.stopping; })) return;
            }
            std::optional<std::string> failure;
            try {
                http_get(url, STORE_PROBE_SECONDS, ca, STORE_PROBE_SECONDS);
            } catch (const HttpStatusFailure&) {
                // Answered: the store is there.
            } catch (const std::exception& e) {
                failure = e.what();
            }
            std::lock_guard<std::mutex> lock(state.mutex);
            const auto now = std::chrono::steady_clock::now();
            if (!failure) {
                state.last_answer = now;
            } else if (now - state.last_answer >= STORE_SILENCE_LIMIT) {
                const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - state.last_answer);
                state.gone = *failure + "; the store has not answered for " + std::to_string(silent.count()) +
                             " s while pdal was reading from it";
                return;
            }
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace

std::string ground_laz_file_name(double center_lat, double center_lon, double square_miles) {
    std::string sqmi = format_fixed(square_miles, 2);
    while (!sqmi.empty() && sqmi.back() == '0') sqmi.pop_back();
    while (!sqmi.empty() && sqmi.back() == '.') sqmi.pop_back();
    return format_fixed(center_lat, 4) + "_" + format_fixed(center_lon, 4) + "_" + sqmi + "sqmi_ground.laz";
}

BBox transform_aoi_to_epsg(const BBox& bbox4326, int epsg) {
    return transform_aoi(bbox4326, epsg, proj_data_folder());
}

std::string pdal_bounds_text(const BBox& b) {
    return "([" + format_number(b.minx) + "," + format_number(b.maxx) + "],[" + format_number(b.miny) + "," +
           format_number(b.maxy) + "])";
}

ordered_json clip_pipeline_document(const std::string& ept_url, const std::string& bounds_text,
                                    const fs::path& laz_path) {
    return pipeline_document(
        {ept_reader_stage(ept_url, bounds_text), ground_filter_stage(), laz_writer_stage(laz_path)});
}

ClipResult clip_aws_aoi_to_ground_laz(const BBox& bbox4326, double center_lat, double center_lon,
                                      double square_miles, int dataset_rank, const LogFunc& log,
                                      const CancelCheck& cancel_check, const SelectedFunc& on_selected) {
    const fs::path laz_dir = get_output_dir() / "laz";
    fs::create_directories(laz_dir);

    _log(log, "=== Downloading LiDAR data ===");
    _log(log, "AOI bbox: " + bbox_text(bbox4326));
    _log(log, "Dataset rank: " + std::to_string(dataset_rank));

    const DatasetSelection selection = select_dataset_for_bbox(bbox4326, dataset_rank, log);
    if (on_selected) on_selected(selection.id, selection.listing_size);
    // pdal would retry a store that does not answer for minutes: the store
    // is asked first, with the catalogue's own bounds. A store not reached at
    // all fails every collection alike; an HTTP error is this collection's.
    if (const auto& failure = selection.ept_failure) {
        if (!failure->store_reached) throw CollectionIndependentFailure(failure->message);
        throw RuntimeFailure(failure->message);
    }

    const std::string laz_name = ground_laz_file_name(center_lat, center_lon, square_miles);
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
        throw CollectionIndependentFailure(e.message());
    }

    _log(log, "Running PDAL pipeline...");
    try {
        const StoreWatch store(selection.ept_url, ca_bundle_for(load_config()));
        run_pipeline(pdal, pipeline_path, get_bundled_lib_env(), cancel_check, "PDAL pipeline failed", laz_path,
                     "Clipped LAZ was not created", [&store] { store.check(); });
    } catch (const CollectionIndependentFailure&) {
        throw;
    } catch (const RuntimeFailure& e) {
        // Where the file cannot be written, no collection can be clipped.
        if (says_disk_full(e.message()) || says_not_writable(e.message()))
            throw CollectionIndependentFailure(e.message());
        throw;
    }

    const auto size = static_cast<std::int64_t>(fs::file_size(laz_path));
    _log(log, "Clipped LAZ size: " + format_thousands(size) + " bytes");
    if (size < MIN_LAZ_SIZE) {
        throw RuntimeFailure(std::string(TOO_SMALL_TEXT) + " (" + std::to_string(size) +
                             " bytes). There may be insufficient LiDAR coverage for this area.");
    }
    return ClipResult{laz_path, selection.props, selection.epsg};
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
