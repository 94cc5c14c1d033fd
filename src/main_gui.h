#pragma once
// OmbrivoApp: the main window for the whole life of the process. It holds the
// application's state, builds the input form, restores the last area size,
// pastes coordinates from the clipboard, validates the input, lets the user
// pick a collection when smart selection is off, and handles quitting. It
// also owns the log window and the advanced settings dialog.
//
// Files by concern: main_gui.cpp (state, form, quit), main_gui_input.cpp
// (location, paste, Generate, collection choice), main_gui_run.cpp (the
// run), main_gui_log.cpp (log buffer and window), main_gui_settings.cpp
// (advanced settings). The dialogs themselves are built in gui/
// (dataset_choice, log_window, advanced_settings).
//
// What it holds is private. Its controls carry object names, by which tests
// find them as a user finds them by sight: lat_entry, lon_entry, paste_btn,
// size_small, size_medium, size_large, smart_select_check, generate_btn,
// advanced_btn, donation_label, donation_strip, donation_strip_label; the
// dialogs name theirs (advanced_settings, progress_dialog, log_window).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>
#include <QString>

#include "gui/advanced_settings.h"
#include "gui/posting.h"
#include "gui/prompts.h"
#include "processing.h"
#include "base/failures.h"
#include "base/json_text.h"
#include "models/main_input.h"

class QButtonGroup;
class QCheckBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace ombrivo {

class ProgressDialog;
struct StartupSettings;

// What a run's worker holds: the run's progress dialog, the orchestrator and
// the way to the GUI thread. The worker keeps them alive for as long as it
// runs; its last post hands them to the GUI thread, where they are released.
struct RunLink {
    std::shared_ptr<ProgressDialog> dialog;
    std::shared_ptr<ProcessingOrchestrator> orchestrator;
    WindowPoster post;
    // Raised when the application quits: the run's cancel check then answers
    // true as well, so an abandoned run starts no further tool.
    std::shared_ptr<std::atomic<bool>> quitting;
};

// The message box for a failed run, chosen by the words of its message.
// Ends that are no error (no collection covers the place, too few ground
// points) are told in an information or warning box.
struct ErrorBox {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::error;
};
// By the words of a message that comes without a kind (a tool's own words,
// a library's).
ErrorBox classify_processing_error(const std::string& message);
// By the failure's kind, with what it concerns (the host, the address, the
// folder, the tool and its last words); nothing for a failure without a kind
// (other) or a cancel, which go by their words.
std::optional<ErrorBox> error_box_for_kind(FailureKind kind, const FailureConcern& concern, const std::string& message);

// What the run was asked for, for the boxes that give its figures.
struct RunRequest {
    double lat = 0.0;
    double lon = 0.0;
    double size_sqmi = 0.0;
};

// The box and its details for a run that failed with `failure`: a tool that
// could not be started, an end that is no error (with its figures), else the
// table of classify_processing_error. The details hold the failure's own
// text and what else explains it (the collections passed over, the area).
struct RunFailureBox {
    ErrorBox box;
    std::string details;
};
RunFailureBox run_failure_box(const std::exception& failure, const std::vector<PassedOver>& passed_over,
                              const RunRequest& request);

// What callers outside the window replace: the listing behind Generate with
// smart selection off, the start of a run at its end, the viewer a finished
// run opens, and the orchestrator runs go through. Each empty member means
// the real one.
struct AppHooks {
    // Lists the collections for (lat, lon, size); the default asks the orchestrator.
    std::function<DatasetListing(double, double, double)> list_datasets;
    // Starts a run with (lat, lon, size, smart selection, collection rank);
    // the default starts the workflow on a worker thread.
    std::function<void(double, double, double, bool, int)> launch;
    // Creates the viewer over a result (the default makes a HillshadeViewer
    // that lives until its window is gone); a failure propagates, and
    // `on_close` is called once the viewer has gone.
    std::function<void(const std::filesystem::path& dem, const std::filesystem::path& hillshade,
                       const ordered_json& result, std::function<void()> on_close)>
        create_viewer;
    // The orchestrator of every run and listing; shared with a run's worker,
    // which may outlive the window when the application quits during a run.
    std::shared_ptr<ProcessingOrchestrator> orchestrator;
};

// The viewer a finished run opens: a HillshadeViewer over `owner` that lives
// until its window is gone, then calls `on_close`. What AppHooks'
// create_viewer does when left empty.
void create_hillshade_viewer(QWidget* owner, const std::filesystem::path& dem, const std::filesystem::path& hillshade,
                             const ordered_json& result, std::function<void()> on_close);

class OmbrivoApp {
public:
    // Builds the form into `root`, restores the last area size, and takes
    // over the window's close requests and the termination signals (both quit).
    explicit OmbrivoApp(QWidget* root, AppHooks hooks = {});
    ~OmbrivoApp();
    OmbrivoApp(const OmbrivoApp&) = delete;
    OmbrivoApp& operator=(const OmbrivoApp&) = delete;

private:
    // ---- state ----
    QPointer<QWidget> root;
    AppHooks hooks;
    ordered_json config;
    bool is_processing = false;
    std::shared_ptr<ProgressDialog> progress_dialog;
    QPointer<QWidget> log_window;
    bool show_log_var = false;
    std::vector<std::string> log_messages;
    QString size_var = QStringLiteral("0.25");
    std::optional<std::thread::id> worker_thread;  // the run's worker; never joined
    // Lives as long as this object: console lines posted to the log window
    // check it before they touch this object.
    std::shared_ptr<int> _console_token = std::make_shared<int>(0);
    // Set once the application quits (shared with every run's worker).
    std::shared_ptr<std::atomic<bool>> _quitting = std::make_shared<std::atomic<bool>>(false);
    QPointer<QDialog> selection_dialog;
    // Set once quitting has begun: no dialog result may start anything then.
    bool _closing = false;
    // While the quit question of a run is open, the run's end waits here
    // (the question is answered for the state the application is in then).
    bool _quit_question_open = false;
    std::function<void()> _held_end;

    // ---- the form's widgets ----
    QPointer<QLabel> donation_label;
    QPointer<QFrame> donation_strip;
    QPointer<QLabel> donation_strip_label;
    QPointer<QLineEdit> lat_entry;
    QPointer<QLineEdit> lon_entry;
    QPointer<QPushButton> paste_btn;
    std::vector<QPointer<QRadioButton>> size_buttons;  // Small, Medium, Large
    QPointer<QButtonGroup> size_group;
    QPointer<QCheckBox> smart_select_check;
    QPointer<QPushButton> generate_btn;
    QPointer<QPushButton> advanced_btn;
    QPointer<QPushButton> kept_runs_btn;
    QPointer<QDialog> kept_runs_dialog;
    QPointer<QPushButton> about_btn;
    QPointer<QDialog> about_dialog;

    QString lat_var() const;
    QString lon_var() const;
    bool smart_select_var() const;
    // Sets the area-size value; the radio button with that value (if any) is selected.
    void _set_size_var(const QString& value);

    // ---- form, location, paste, Generate, quit ----
    void _build_ui();
    void _load_last_location();
    void _save_current_location();
    void _paste_coordinates();
    // A paste into a coordinate field; false when the field pastes as usual.
    bool _paste_into_field(const QString& text);
    std::optional<int> _show_dataset_selection_dialog(const DatasetListing& datasets);
    void _on_generate_clicked();
    void _on_close();
    // At start, when the settings file could not be read: says so and where
    // it was kept, then writes the defaults (only once it was kept).
    void _tell_unreadable_settings(const StartupSettings& start);
    // The quit itself, without the question about a run in progress: settings
    // stored, tools ended, output folder removed, windows destroyed. The end
    // of _on_close, and what a termination signal does.
    void _quit();

    // ---- the run ----
    // With smart selection off, Generate lists the collections on a worker
    // behind the progress dialog; _on_collections_listed takes up its end on
    // the GUI thread (the listing, or the failure's message when `listing`
    // is null): it ends the wait, then says why nothing starts, lets the
    // user choose, or launches the run.
    void _list_collections(double lat, double lon, double size_sqmi);
    void _on_collections_listed(double lat, double lon, double size_sqmi, const DatasetListing* listing,
                                const std::string& failure);
    // Last step of Generate: starts a run with the five values.
    void _launch_run(double lat, double lon, double size_sqmi, bool smart_select, int selected_dataset_rank);
    // Body of the worker thread. It reaches the windows only through `run`:
    // the run's own progress dialog (start, is_cancelled, update_step) and
    // posting to the GUI thread; `app` is used only inside posted work.
    static void _worker_process(OmbrivoApp* app, RunLink run, double lat, double lon, double size_sqmi,
                                bool smart_select, int selected_dataset_rank = 0);
    // The workflow's progress and log callbacks (worker thread).
    static void _progress_callback(const RunLink& run, int step, int total_steps, const std::string& message);
    static void _log_callback(OmbrivoApp* app, const RunLink& run, const std::string& message);
    // The ends of a run (GUI thread).
    void _end_run();
    void _on_processing_complete(const RunResult& result);
    void _on_processing_cancelled();
    // Shows the box that the failure's words choose; `details` (the failure's
    // own text when empty) go behind its details button.
    void _on_processing_error(const std::string& error, const std::string& details = {},
                              const std::optional<ErrorBox>& box = std::nullopt);
    void _open_viewer(const RunResult& result);
    // "Open a kept run…": the list of the run library, then the viewer over
    // the chosen run's copies in the working folder (no network).
    void _open_kept_run();
    void _open_viewer_on(const ordered_json& record);
    void _on_viewer_closed();
    bool _hold_end_while_quit_is_asked(std::function<void()> end);

    // ---- log window ----
    QPointer<QPlainTextEdit> log_text;
    void _toggle_log_window();
    void _add_log_message(const std::string& message);
    void _show_log_window();
    void _hide_log_window();
    void _on_log_window_close();
    void _clear_log();
    void _set_show_log(bool on);

    // ---- advanced settings ----
    AdvancedSettingsForm advanced;
    void _show_advanced_settings();
    void _reset_dem_fill_defaults();
    void _store_advanced_settings();
    void _on_advanced_save();
    void _on_advanced_close();
    void _on_advanced_cancel();
};

}  // namespace ombrivo
