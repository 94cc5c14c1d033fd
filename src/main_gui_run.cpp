// OmbrivoApp: one run of the processing workflow, from the launch to its end
// on the GUI thread, the choice of the error box for a failed run, and the
// viewer that a successful run opens.
#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "gui/prompts.h"
#include "hillshade_viewer.h"
#include "main_gui.h"
#include "base/text.h"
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

const ErrorRow ERROR_ROWS[] = {
    {{"No LiDAR coverage", "No data"}, true, "No Data Available",
     "No LiDAR data available for this location.\n\nTry a different area or check that you're within the "
     "United States."},
    {{"network", "connection"}, false, "Network Error",
     "Cannot download data. Please check your internet connection and try again.", {"could not read from"}},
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

}  // namespace

ErrorBox classify_processing_error(const std::string& message) {
    for (const ErrorRow& row : ERROR_ROWS) {
        if (row_matches(row, message)) return {row.title, row.text};
    }
    return {"Processing Error", "An error occurred during processing:\n\n" + message};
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
        end = [app, message = std::string(e.what()),
               details = run_failure_details(e.what(), run.orchestrator->last_run_passed_over())] {
            app->_on_processing_error(message, details);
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

void OmbrivoApp::_on_processing_error(const std::string& error, const std::string& details) {
    if (_hold_end_while_quit_is_asked([this, error, details] { _on_processing_error(error, details); })) return;
    _end_run();
    // The box keeps its fixed title and text; the details show what actually
    // failed, so that a box chosen by a word of the failure can be read for
    // what it is.
    const ErrorBox box = classify_processing_error(error);
    show_message(MessageKind::error, root, box.title, box.text, details.empty() ? error : details);
}

// ---- the viewer -------------------------------------------------------------------

void create_hillshade_viewer(QWidget* owner, const fs::path& dem, const fs::path& hillshade, const ordered_json& result,
                             std::function<void()> on_close) {
    auto viewer = std::make_unique<HillshadeViewer>(owner, dem, hillshade, result, std::move(on_close));
    // Nobody holds the viewer: it goes once its window is gone (closed by the
    // user, or taken along by the main window). The deletion waits for the
    // next turn of the event loop, when the window has finished going.
    HillshadeViewer* owned = viewer.release();
    QObject::connect(owned->window(), &QObject::destroyed, qApp,
                     [owned] { QTimer::singleShot(0, qApp, [owned] { delete owned; }); });
}

void OmbrivoApp::_open_viewer(const RunResult& result) {
    if (root) root->hide();
    try {
        QPointer<QWidget> window = root;
        hooks.create_viewer(result.dem, result.hillshade, result.to_json(), [this, window] {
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
