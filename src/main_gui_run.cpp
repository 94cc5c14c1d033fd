// OmbrivoApp: one run of the processing workflow, from the launch to its end
// on the GUI thread, the choice of the error box for a failed run, and the
// viewer that a successful run opens.
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "gui/kept_runs_dialog.h"
#include "gui/prompts.h"
#include "hillshade_viewer.h"
#include "main_gui.h"
#include "base/files.h"
#include "base/text.h"
#include "base/text_format.h"
#include "utils/cleanup.h"
#include "utils/progress.h"

namespace ombrivo {

namespace fs = std::filesystem;

// ---- error classification ------------------------------------------------------

namespace {

// One row of the table: the words that select it and the box it shows.
// `pipeline_words` count only in the failure of the clipping pipeline (the
// download of the points): PDAL reports a store that cannot be reached, or
// that lacks the collection, as "Could not read from ..." and never names a
// network or a connection.
struct ErrorRow {
    std::vector<std::string> words;
    bool case_sensitive;
    const char* title;
    const char* text;
    std::vector<std::string> pipeline_words = {};
};

constexpr const char* CLIP_PIPELINE_FAILED = "PDAL pipeline failed:";

// Boxes tried before the table below, for failures whose kind the table's
// words would hide: a full disk or a folder that cannot be written shows in a
// tool's output too ("DEM generation failed: ... No space left on device"),
// and a collection the store lacks names no network.
const ErrorBox DISK_FULL{"Disk Full",
                         "The disk that holds Ombrivo's working files is full, so the run could not write its "
                         "files.\n\nFree some space on that disk and try again."};
const ErrorBox CANNOT_WRITE{"Cannot Write Output",
                            "Ombrivo could not write its working files: the folder cannot be written.\n\n"
                            "Check that the folder is writable (not read-only) and try again."};
const ErrorRow CAUSE_ROWS[] = {
    {{"the server answered 404 for"}, false, "Collection Not Found",
     "The point-cloud store does not have this collection.\n\n"
     "Choose another collection, or turn Smart Selection on to let Ombrivo try the others."},
};

const ErrorRow ERROR_ROWS[] = {
    {{"No LiDAR coverage", "No data"}, true, "No Data Available",
     "No LiDAR data available for this location.\n\nTry a different area or check that you're within the "
     "United States."},
    {{"network", "connection"}, false, "Network Error",
     "Cannot download data. Please check your internet connection and try again.", {"could not read from"}},
};

// A pdal that ran and failed is no missing pdal: what it reported is in the details.
const char* const PDAL_RUN_FAILURES[] = {CLIP_PIPELINE_FAILED, "DEM generation failed:"};
const ErrorBox PDAL_FAILED{"PDAL Failed",
                           "PDAL ran but could not finish its work.\n\nThe details show what it reported. If a "
                           "pdal program is set in Advanced Settings, check that it is a working PDAL."};

const ErrorRow TOOL_ROWS[] = {
    {{"pdal"}, false, "PDAL Not Found",
     "PDAL is required but not found.\n\nPlease install PDAL (for example via QGIS or Homebrew) and set it in "
     "Advanced Settings if needed."},
    {{"gdal"}, false, "GDAL Not Found",
     "GDAL is required but not found.\n\nPlease install GDAL (typically via QGIS installation)."},
};

bool contains_any(const std::string& text, const std::vector<std::string>& words, bool case_sensitive) {
    const std::string haystack = case_sensitive ? text : ascii_lower(text);
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
        return haystack.find(case_sensitive ? word : ascii_lower(word)) != std::string::npos;
    });
}

bool row_matches(const ErrorRow& row, const std::string& message) {
    if (contains_any(message, row.words, row.case_sensitive)) return true;
    return message.rfind(CLIP_PIPELINE_FAILED, 0) == 0 &&
           contains_any(message, row.pipeline_words, row.case_sensitive);
}

template <size_t N>
std::optional<ErrorBox> first_match(const ErrorRow (&rows)[N], const std::string& message) {
    for (const ErrorRow& row : rows) {
        if (row_matches(row, message)) return ErrorBox{row.title, row.text};
    }
    return std::nullopt;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

namespace {

// The box of the row with `title`, for a kind the row was made for.
template <size_t N>
ErrorBox row_box(const ErrorRow (&rows)[N], const std::string& title) {
    for (const ErrorRow& row : rows) {
        if (title == row.title) return {row.title, row.text};
    }
    return {title, ""};
}

// The disk and folder boxes, naming the folder when the failure knows it.
ErrorBox naming_folder(const ErrorBox& box, const fs::path& folder) {
    if (folder.empty()) return box;
    const std::string shown = shown_path(folder.lexically_normal());
    if (&box == &DISK_FULL) {
        return {box.title, "The disk that holds Ombrivo's working files is full, so the run could not write its "
                           "files in\n" + shown + "\n\nFree some space on that disk and try again."};
    }
    return {box.title, "Ombrivo could not write its working files: the folder\n" + shown +
                           "\ncannot be written.\n\nCheck that the folder is writable (not read-only) and try again."};
}

// The box of a store that answered an HTTP error: a collection it lacks, a
// part of one it lacks, or a server that failed (500, 503, ...), named with
// its host.
ErrorBox store_error_box(const FailureConcern& c) {
    const bool description = c.url.size() >= 9 && c.url.compare(c.url.size() - 9, 9, "/ept.json") == 0;
    if (c.status == 404 && description) return row_box(CAUSE_ROWS, "Collection Not Found");
    if (c.status == 404) {
        return {"Collection Incomplete",
                "The point-cloud store " + c.host + " lacks part of this collection: it answered 404 (Not Found) "
                "for\n" + c.url + "\n\nChoose another collection, or turn Smart Selection on to let Ombrivo try the "
                "others."};
    }
    return {"Server Error", "The server " + c.host + " answered HTTP " + std::to_string(c.status) + " for\n" + c.url +
                                "\n\nThe service may be having trouble. Try again later."};
}

// The box of a tool that ran and failed: its own last words may tell the
// cause (a full disk, a lost connection); else the tool is named.
ErrorBox tool_failed_box(const FailureConcern& c, const std::string& message) {
    const std::string& said = c.last_lines;
    const fs::path folder = c.path.empty() ? fs::path() : c.path.parent_path();
    if (says_disk_full(said)) return naming_folder(DISK_FULL, folder);
    if (says_not_writable(said)) return naming_folder(CANNOT_WRITE, folder);
    const bool clip = message.rfind(CLIP_PIPELINE_FAILED, 0) == 0;
    for (const ErrorRow& row : ERROR_ROWS) {
        if (contains_any(said, row.words, row.case_sensitive) ||
            (clip && contains_any(said, row.pipeline_words, row.case_sensitive)))
            return {row.title, row.text};
    }
    if (c.tool == "pdal") return PDAL_FAILED;
    return {"Tool Failed", (c.tool.empty() ? std::string("A tool") : c.tool) +
                               " ran but could not finish its work.\n\nThe details show what it reported. If a "
                               "program is set in Advanced Settings, check that it is a working one."};
}

}  // namespace

std::optional<ErrorBox> error_box_for_kind(FailureKind kind, const FailureConcern& c, const std::string& message) {
    switch (kind) {
        case FailureKind::other:
        case FailureKind::cancelled: return std::nullopt;
        case FailureKind::store_unreachable: return row_box(ERROR_ROWS, "Network Error");
        case FailureKind::store_error: return store_error_box(c);
        case FailureKind::store_unreadable:
            return ErrorBox{"Unreadable Answer",
                            "The server " + c.host + " sent something Ombrivo cannot read for\n" + c.url +
                                "\n\nThe service may be having trouble, or the address set for it may be wrong. "
                                "Try again later."};
        case FailureKind::tool_missing:
            return row_box(TOOL_ROWS, c.tool == "gdaldem" ? "GDAL Not Found" : "PDAL Not Found");
        case FailureKind::tool_failed: return tool_failed_box(c, message);
        case FailureKind::disk_full: return naming_folder(DISK_FULL, c.path);
        case FailureKind::folder_not_writable: return naming_folder(CANNOT_WRITE, c.path);
        case FailureKind::no_coverage:
        case FailureKind::insufficient_coverage: return classify_processing_error(message);
    }
    return std::nullopt;
}

ErrorBox classify_processing_error(const std::string& message) {
    if (says_disk_full(message)) return DISK_FULL;
    if (says_not_writable(message)) return CANNOT_WRITE;
    if (auto box = first_match(CAUSE_ROWS, message)) return *box;
    if (auto box = first_match(ERROR_ROWS, message)) return *box;
    for (const char* prefix : PDAL_RUN_FAILURES) {
        if (message.rfind(prefix, 0) == 0) return PDAL_FAILED;
    }
    if (auto box = first_match(TOOL_ROWS, message)) return *box;
    if (contains(message, NO_DATASETS_TEXT)) {
        return {"No LiDAR Coverage",
                "No USGS LiDAR collection covers this place.\n\nTry a different area within the United States.",
                MessageKind::information};
    }
    if (contains(message, ALL_INSUFFICIENT_TEXT) || contains(message, TOO_SMALL_TEXT)) {
        const bool hinted = contains(message, ALL_INSUFFICIENT_HINT);
        return {"Insufficient LiDAR Coverage", hinted ? message : message + "\n\n" + ALL_INSUFFICIENT_HINT,
                MessageKind::warning};
    }
    return {"Processing Error", "An error occurred during processing:\n\n" + message};
}

RunFailureBox run_failure_box(const std::exception& failure, const std::vector<PassedOver>& passed_over,
                              const RunRequest& request) {
    const std::string message = failure.what();
    // The kind chooses the box; words choose it only for text without one.
    const std::optional<ErrorBox> by_kind =
        error_box_for_kind(failure_kind_of(failure), failure_concern_of(failure), message);
    RunFailureBox out{by_kind ? *by_kind : classify_processing_error(message), run_failure_details(message, passed_over)};
    const auto* start_failure = dynamic_cast<const std::system_error*>(&failure);
    if (start_failure && !dynamic_cast<const fs::filesystem_error*>(&failure)) {
        // A program that could not be started at all: the operating system's
        // reason, after the program's path.
        const bool pdal = ascii_lower(message).find("pdal") != std::string::npos;
        out.box = {pdal ? "PDAL Failed" : "Tool Failed",
                   std::string(pdal ? "PDAL" : "A tool") + " could not be started:\n\n" + message +
                       "\n\nCheck the program set in Advanced Settings, or leave it empty to use the one Ombrivo "
                       "finds itself."};
        return out;
    }
    const std::string place = format_number(request.size_sqmi) + " sq mi around " +
                              format_number(request.lat) + ", " + format_number(request.lon);
    if (contains(message, NO_DATASETS_TEXT)) {
        out.box.text = "No USGS LiDAR collection covers the " + place +
                       ".\n\nTry a different area within the United States.";
        out.details = message + "\n\nThe coverage index lists no collection whose extent meets the square of " +
                      place + ".";
    } else if (contains(message, ALL_INSUFFICIENT_TEXT) && !passed_over.empty()) {
        out.box.text = insufficient_coverage_text(passed_over, request.size_sqmi);
    } else if (contains(message, TOO_SMALL_TEXT)) {
        out.details = message + "\n\nA clip of the " + place + " under " + format_thousands(MIN_LAZ_SIZE) +
                      " bytes holds too few ground points to make a terrain model; at least " +
                      format_thousands(MIN_POINTS_PER_SQ_MI) + " ground points per sq mi are needed.";
    }
    return out;
}

// ---- launch and worker ---------------------------------------------------------

void OmbrivoApp::_launch_run(double lat, double lon, double size_sqmi, bool smart_select,
                             int selected_dataset_rank) {
    is_processing = true;
    if (generate_btn) generate_btn->setEnabled(false);
    progress_dialog = std::make_shared<ProgressDialog>(root, "Generating Hillshade", 1, 4, "Finding LiDAR datasets...");

    RunLink run{progress_dialog, hooks.orchestrator, WindowPoster(root), _quitting};
    try {
        std::thread worker(&OmbrivoApp::_worker_process, this, std::move(run), lat, lon, size_sqmi, smart_select,
                           selected_dataset_rank);
        worker_thread = worker.get_id();
        // Never joined: quitting does not wait for a run.
        worker.detach();
    } catch (const std::exception& e) {
        // No thread could be made: the run ends here as a failed one.
        _on_processing_error(e.what());
    }
}

void OmbrivoApp::_list_collections(double lat, double lon, double size_sqmi) {
    is_processing = true;
    if (generate_btn) generate_btn->setEnabled(false);
    progress_dialog = std::make_shared<ProgressDialog>(root, "Generating Hillshade", 1, 4, "Finding LiDAR datasets...");

    // The listing may download the index (up to its time-out), so it runs on
    // a worker behind the progress dialog; what it found is taken up on the
    // GUI thread. A listing the user cancelled, or abandoned by quitting,
    // ends without a box or a choice.
    RunLink link{progress_dialog, hooks.orchestrator, WindowPoster(root), _quitting};
    auto listing_work = [app = this, link = std::move(link), list = hooks.list_datasets, lat, lon, size_sqmi] {
        link.dialog->start();
        std::function<void()> end;
        try {
            DatasetListing listing = list(lat, lon, size_sqmi);
            end = [app, listing = std::move(listing), lat, lon, size_sqmi] {
                app->_on_collections_listed(lat, lon, size_sqmi, &listing, {});
            };
        } catch (const std::exception& e) {
            end = [app, message = std::string(e.what()), lat, lon, size_sqmi] {
                app->_on_collections_listed(lat, lon, size_sqmi, nullptr, message);
            };
        }
        if (link.dialog->is_cancelled()) end = [app] { app->_on_processing_cancelled(); };
        const WindowPoster post = link.post;
        post([end = std::move(end), keep = std::make_shared<RunLink>(link)] {
            if (!*keep->quitting) end();
        });
    };
    try {
        std::thread(std::move(listing_work)).detach();  // never joined, as a run's worker
    } catch (const std::exception& e) {
        _end_run();
        _on_collections_listed(lat, lon, size_sqmi, nullptr, e.what());
    }
}

void OmbrivoApp::_worker_process(OmbrivoApp* app, RunLink run, double lat, double lon, double size_sqmi,
                                 bool smart_select, int selected_dataset_rank) {
    run.dialog->start();
    // The log buffer belongs to the GUI thread; it is emptied there, before
    // the first line of this run arrives (posts run in order).
    run.post([app] { app->log_messages.clear(); });

    // Which end handler the run gets.
    std::function<void()> end;
    try {
        RunResult result = run.orchestrator->run_workflow(
            lat, lon, size_sqmi, smart_select,
            [&run](int step, int total_steps, const std::string& message) {
                _progress_callback(run, step, total_steps, message);
            },
            [&run] { return run.dialog->is_cancelled() || *run.quitting; }, selected_dataset_rank,
            [app, &run](const std::string& message) { _log_callback(app, run, message); });
        end = [app, result = std::move(result)] { app->_on_processing_complete(result); };
    } catch (const std::exception& e) {
        // The orchestrator is read here, on the thread that ran it.
        RunFailureBox shown =
            run_failure_box(e, run.orchestrator->last_run_passed_over(), RunRequest{lat, lon, size_sqmi});
        end = [app, message = std::string(e.what()), shown = std::move(shown)] {
            app->_on_processing_error(message, shown.details, shown.box);
        };
    } catch (...) {
        end = [app] { app->_on_processing_error("Unknown error"); };
    }
    // A run the user cancelled ends quietly, however its end came about: a
    // result finished after the last check is dropped, and a failure (the
    // cancel noticed by a check, or a download that failed meanwhile) stays
    // in the log only.
    if (run.dialog->is_cancelled()) end = [app] { app->_on_processing_cancelled(); };

    // The last post takes the worker's share of the run with it, so that the
    // progress dialog and the relay are released on the GUI thread. A run
    // abandoned by quitting ends without a box or a viewer, also while the
    // main window is still on its way out.
    const WindowPoster post = run.post;
    post([end = std::move(end), keep = std::make_shared<RunLink>(std::move(run))] {
        if (!*keep->quitting) end();
    });
}

void OmbrivoApp::_progress_callback(const RunLink& run, int step, int total_steps, const std::string& message) {
    if (run.dialog) run.dialog->update_step(step, total_steps, message);
}

void OmbrivoApp::_log_callback(OmbrivoApp* app, const RunLink& run, const std::string& message) {
    run.post([app, message] { app->_add_log_message(message); });
}

// ---- the three ends ---------------------------------------------------------------

void OmbrivoApp::_end_run() {
    if (progress_dialog) {
        progress_dialog->close();
        progress_dialog.reset();
    }
    is_processing = false;
    if (generate_btn) generate_btn->setEnabled(true);
}

bool OmbrivoApp::_hold_end_while_quit_is_asked(std::function<void()> end) {
    if (!_quit_question_open) return false;
    _held_end = std::move(end);
    // The open question must not go on claiming that processing runs.
    retitle_open_message(QStringLiteral("Processing Finished"),
                         QStringLiteral("Processing has finished. Are you sure you want to quit?"));
    return true;
}

void OmbrivoApp::_on_processing_complete(const RunResult& result) {
    if (_hold_end_while_quit_is_asked([this, result] { _on_processing_complete(result); })) return;
    _end_run();
    _open_viewer(result);
}

void OmbrivoApp::_on_processing_cancelled() {
    if (_hold_end_while_quit_is_asked([this] { _on_processing_cancelled(); })) return;
    // The user confirmed a cancel after the last check: the result is dropped.
    _end_run();
}

void OmbrivoApp::_on_processing_error(const std::string& error, const std::string& details,
                                      const std::optional<ErrorBox>& chosen) {
    if (_hold_end_while_quit_is_asked(
            [this, error, details, chosen] { _on_processing_error(error, details, chosen); }))
        return;
    _end_run();
    // The box keeps its fixed title and text; the details show what actually
    // failed, so that a box chosen by a word of the failure can be read for
    // what it is.
    const ErrorBox box = chosen ? *chosen : classify_processing_error(error);
    show_message(box.kind, root, box.title, box.text, details.empty() ? error : details);
}

// ---- the viewer -------------------------------------------------------------------

void create_hillshade_viewer(QWidget* owner, const fs::path& dem, const fs::path& hillshade, const ordered_json& result,
                             std::function<void()> on_close) {
    auto viewer = std::make_unique<HillshadeViewer>(owner, dem, hillshade, result, std::move(on_close),
                                                    real_viewer_comparison());
    // Nobody holds the viewer: it goes once its window is gone (closed by the
    // user, or taken along by the main window). The deletion waits for the
    // next turn of the event loop, when the window has finished going.
    if (!viewer->window()) return;  // closed while a box of its start was open
    HillshadeViewer* owned = viewer.release();
    QObject::connect(owned->window(), &QObject::destroyed, qApp,
                     [owned] { QTimer::singleShot(0, qApp, [owned] { delete owned; }); });
}

void OmbrivoApp::_open_viewer(const RunResult& result) { _open_viewer_on(result.to_json()); }

void OmbrivoApp::_open_kept_run() {
    if (is_processing || _closing) return;
    const std::optional<KeptRun> kept = choose_kept_run(root, run_library_folder(), kept_runs_dialog);
    if (!kept || _closing) return;
    ordered_json record;
    try {
        record = open_kept_run(*kept);
    } catch (const std::exception& e) {
        show_message(MessageKind::error, root, "Cannot Open Kept Run", std::string(e.what()));
        return;
    }
    _add_log_message("Opened the kept run " + path_text(kept->folder));
    _open_viewer_on(record);
}

void OmbrivoApp::_open_viewer_on(const ordered_json& record) {
    if (root) root->hide();
    try {
        QPointer<QWidget> window = root;
        hooks.create_viewer(path_from_text(record.at("dem").get<std::string>()),
                            path_from_text(record.at("hillshade").get<std::string>()), record, [this, window] {
                                if (window) _on_viewer_closed();
                            });
    } catch (const std::exception& e) {
        if (root) root->show();
        show_message(MessageKind::error, root, "Viewer Error", std::string("Could not open viewer:\n\n") + e.what());
    }
}

void OmbrivoApp::_on_viewer_closed() {
    cleanup_output_folder();
    if (root) root->show();
}

}  // namespace ombrivo
