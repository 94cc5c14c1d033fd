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
    QString details = {};  // behind the box's "Show Details..." button; none when empty
};

// Shows a message box over `owner` that holds the input grab (see
// hold_input_grab: close requests to the owner still arrive) and waits for it
// with the event loop still running. Returns true for "Yes" (yes_no) and true
// for the plain kinds once they are dismissed; false when the box went with
// its owner before an answer (the owner may be gone then: guard it). Non-empty `details` are offered behind the box's
// details button, for the text that would crowd the message itself.
bool show_message(MessageKind kind, QWidget* owner, const QString& title, const QString& text,
                  const QString& details = {});
bool show_message(MessageKind kind, QWidget* owner, const std::string& title, const std::string& text,
                  const std::string& details = {});

// Changes the title and text of the message box that show_message has open
// now (the innermost one), for a question whose premise changed while it
// waits for its answer. False when no box is open.
bool retitle_open_message(const QString& title, const QString& text);
// Brings the innermost box that show_message has open to the front, for a
// request that would otherwise ask its question a second time. False when
// no box is open.
bool raise_open_message();

// Asks the user for an existing file with the toolkit's open dialog over
// `owner`; empty when the user cancels.
QString choose_open_file(QWidget* owner, const QString& title);

// What an open-file chooser is asked to show.
struct OpenFileRequest {
    QWidget* owner = nullptr;
    QString title;
};

// What a save-as dialog is asked to show.
struct SaveAsRequest {
    QWidget* owner = nullptr;
    QString title;
    QString default_extension;                          // with its dot: ".tif"
    std::vector<std::pair<QString, QString>> filetypes;  // label, pattern
    QString initial_file;
    // Where the dialog starts: filled in by ask_save_as with the folder of
    // the last file chosen in any save dialog of this run, before the first
    // with the user's documents folder (or home folder).
    std::filesystem::path folder = {};
};

// Asks for a file to write with the toolkit's save dialog; absent when the
// user cancels (or the owner goes away meanwhile). The dialog starts in the
// folder of the last file chosen, and a chosen file's folder is remembered.
std::optional<std::filesystem::path> ask_save_as(const SaveAsRequest& request);

// Tests answer prompts here, on the GUI thread. While a member is set, every
// prompt of its kind is handed to it instead of being shown, and its result
// is the answer; an empty member lets that kind show its real dialog.
struct PromptHook {
    // true = "Yes" for a question; the plain boxes ignore the answer.
    std::function<bool(const ShownMessage&)> message;
    // The chosen file; empty = cancelled.
    std::function<QString(const OpenFileRequest&)> open_file;
    // The file to write; absent = cancelled.
    std::function<std::optional<std::filesystem::path>(const SaveAsRequest&)> save_as;
};
inline PromptHook prompt_hook;

}  // namespace ombrivo
