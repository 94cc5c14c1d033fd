#pragma once
// Message boxes and file choosers: every prompt of the application goes
// through here, so each reads the same and tests can answer it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>

class QWidget;

namespace ombrivo {

enum class MessageKind { information, warning, error, yes_no };

struct ShownMessage {
    MessageKind kind;
    QPointer<QWidget> owner;
    QString title;
    QString text;
};

// Shows a modal message box over `owner` and waits for it with the event loop
// still running. Returns true for "Yes" (yes_no) and true for the plain kinds
// once they are dismissed.
bool show_message(MessageKind kind, QWidget* owner, const QString& title, const QString& text);
bool show_message(MessageKind kind, QWidget* owner, const std::string& title, const std::string& text);

// Changes the title and text of the message box that show_message has open
// now (the innermost one), for a question whose premise changed while it
// waits for its answer. False when no box is open.
bool retitle_open_message(const QString& title, const QString& text);

// Tests answer message boxes here: while a hook is installed, every box is
// handed to it instead of being shown, and its result is the answer (true =
// "Yes"). An empty function restores the real boxes.
using MessageHook = std::function<bool(const ShownMessage&)>;
void set_message_hook(MessageHook hook);

// Asks the user for an existing file with the toolkit's open dialog over
// `owner`; empty when the user cancels.
QString choose_open_file(QWidget* owner, const QString& title);

// Tests answer file choosers here: while a hook is installed it gets the
// owner and title instead of a dialog being shown, and its result is the
// chosen path (empty = cancelled).
using OpenFileHook = std::function<QString(QWidget* owner, const QString& title)>;
void set_open_file_hook(OpenFileHook hook);

// What a save-as dialog is asked to show.
struct SaveAsRequest {
    QWidget* owner = nullptr;
    QString title;
    QString default_extension;                          // with its dot: ".tif"
    std::vector<std::pair<QString, QString>> filetypes;  // label, pattern
    QString initial_file;
};

// Asks for a file to write with the toolkit's save dialog; absent when the
// user cancels (or the owner goes away meanwhile).
std::optional<std::filesystem::path> ask_save_as(const SaveAsRequest& request);

// Tests answer save-as questions here: while a hook is set it answers with a
// path (or absent, for Cancel) instead of a dialog being shown.
using SaveAsHook = std::function<std::optional<std::filesystem::path>(const SaveAsRequest&)>;
inline SaveAsHook save_as_hook;

}  // namespace ombrivo
