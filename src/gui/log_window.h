#pragma once
// The "Processing Log" window: an ordinary top-level window (neither modal
// nor transient) beside the main window, showing log lines in Courier with
// Clear Log and Close buttons.
#include <functional>
#include <string>
#include <vector>

#include <QPointer>

class QPlainTextEdit;
class QWidget;

namespace ombrivo {

struct LogWindow {
    QPointer<QWidget> window;
    QPointer<QPlainTextEdit> text;
};

// Builds and shows the window 10 pixels right of `owner` with `lines`
// already in it. `on_clear` runs for Clear Log; `on_close` for Close and for
// the window manager's close request.
LogWindow open_log_window(QWidget* owner, const std::vector<std::string>& lines, std::function<void()> on_clear,
                          std::function<void()> on_close);

// Adds one line at the end and scrolls to it.
void append_log_line(QPlainTextEdit* text, const std::string& line);

}  // namespace ombrivo
