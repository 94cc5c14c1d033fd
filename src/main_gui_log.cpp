// OmbrivoApp: the log buffer and the log window (gui/log_window), which shows
// the buffer and every new line as it arrives.
#include <QCheckBox>
#include <QPlainTextEdit>

#include "gui/log_window.h"
#include "main_gui.h"

namespace ombrivo {

// Keeps the flag and the checkbox in the advanced settings, if that exists, in step.
void OmbrivoApp::_set_show_log(bool on) {
    show_log_var = on;
    if (advanced.show_log && advanced.show_log->isChecked() != on) {
        // Without the blocker, setChecked would emit its signals and run the checkbox's handlers
        // for a change made by code.
        const QSignalBlocker quiet(advanced.show_log);
        advanced.show_log->setChecked(on);
    }
}

// Acts on show_log_var, so the flag must be set before the call.
void OmbrivoApp::_toggle_log_window() {
    if (show_log_var) {
        _show_log_window();
    } else {
        _hide_log_window();
    }
}

void OmbrivoApp::_show_log_window() {
    if (log_window) {
        log_window->raise();
        log_window->activateWindow();
        return;
    }
    const LogWindow opened =
        open_log_window(root, log_messages, [this] { _clear_log(); }, [this] { _on_log_window_close(); });
    log_window = opened.window;
    log_text = opened.text;
}

void OmbrivoApp::_hide_log_window() {
    if (log_window) {
        log_window->hide();
        log_window->deleteLater();
    }
    // deleteLater removes the window only later; clearing the pointers now makes a following
    // _show_log_window build a new one from the kept buffer instead of raising the old.
    log_window = nullptr;
    log_text = nullptr;
}

void OmbrivoApp::_on_log_window_close() {
    _set_show_log(false);
    _hide_log_window();
}

// GUI thread only: the console listener and the run's log callback post their lines here. Lines
// are buffered even with no window open.
void OmbrivoApp::_add_log_message(const std::string& message) {
    log_messages.push_back(message);
    if (log_window && log_text) append_log_line(log_text, message);
}

void OmbrivoApp::_clear_log() {
    log_messages.clear();
    if (log_text) log_text->clear();
}

}  // namespace ombrivo
