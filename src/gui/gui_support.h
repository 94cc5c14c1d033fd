#pragma once
// Small pieces every window of the application shares: posting work to the
// GUI thread, the one message-box helper, the placement of dialogs over their
// owner, the treatment of close requests, and widths given in characters.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class QEvent;
class QFrame;
class QObject;
class QWidget;

namespace ombrivo {

// ---- posting -----------------------------------------------------------------

// Hands `task` to the event loop of `context`'s thread (the GUI thread for
// every window) and returns at once. Tasks run in the order they were posted.
// A task whose context has been destroyed before it runs is dropped: Qt
// discards queued calls addressed to a deleted object. The caller must make
// sure `context` is alive at the moment of the call.
void post_to(QObject* context, std::function<void()> task);

// Posting for a worker thread that cannot know whether its window still
// exists. Made on the GUI thread for one window; copies may be used from any
// thread. Each task goes through post_to to a relay object that lives as long
// as any copy of the poster (so the worker never addresses an object the GUI
// thread may be deleting), and runs only if the window still exists when its
// turn comes; otherwise it is dropped. Either way the task object is
// destroyed on the GUI thread, so what it captures is released there.
class WindowPoster {
public:
    explicit WindowPoster(QWidget* window);
    void operator()(std::function<void()> task) const;

private:
    std::shared_ptr<QObject> relay_;
    QPointer<QWidget> window_;
};

// ---- message boxes -------------------------------------------------------------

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

// Tests answer message boxes here: while a hook is installed, every box is
// handed to it instead of being shown, and its result is the answer (true =
// "Yes"). An empty function restores the real boxes.
using MessageHook = std::function<bool(const ShownMessage&)>;
void set_message_hook(MessageHook hook);

// ---- file choosers -------------------------------------------------------------

// Asks the user for an existing file with the toolkit's open dialog over
// `owner`; empty when the user cancels.
QString choose_open_file(QWidget* owner, const QString& title);

// Tests answer file choosers here: while a hook is installed it gets the
// owner and title instead of a dialog being shown, and its result is the
// chosen path (empty = cancelled).
using OpenFileHook = std::function<QString(QWidget* owner, const QString& title)>;
void set_open_file_hook(OpenFileHook hook);

// ---- dialogs -------------------------------------------------------------------

// Where a window of `dialog` size goes so that it stands centred over `owner`:
// owner x + (owner width - dialog width) / 2, likewise for y; halves are
// rounded down (toward minus infinity when the dialog is the larger).
QPoint centred_position(const QRect& owner, const QSize& dialog);

// Lets pending layout work finish, then moves `dialog` (only its position)
// so that it is centred over `owner`.
void center_over_owner(QWidget* dialog, QWidget* owner);

// Makes `dialog` a modal window of `owner`: transient for it and blocking
// input to every other window of the application while it is shown.
void make_modal_for(QWidget* dialog, QWidget* owner);

// Routes the window manager's close request of `window` (and Escape, for
// dialogs) to `handler` instead of closing the window. The handler decides
// whether and how the window goes away.
void route_close_request(QWidget* window, std::function<void()> handler);

// Calls `handler` for every event that reaches `target` (before the target
// sees it); a true result consumes the event. The handler lives as long as
// the target. For reacting to events without subclassing a widget.
void watch_events(QObject* target, std::function<bool(QObject*, QEvent*)> handler);

// ---- sizes and looks -------------------------------------------------------------

// Width of `chars` average characters of the widget's font, plus the room the
// widget's style needs around its text (frame, margins).
int width_in_chars(QWidget* widget, int chars);
// Fixes the widget's width to `chars` characters.
void set_width_in_chars(QWidget* widget, int chars);

// Sets the point size (and boldness) of the widget's font, keeping the family.
void set_font(QWidget* widget, int point_size, bool bold = false);

// A grey note: size 9, colour "gray".
void make_grey_note(QWidget* label);

// The clickable "Donate on PayPal" strip: a raised blue box with the hand
// cursor holding a white bold label, with the given font size and inner
// space. Entering the box or its label darkens both; leaving the box turns
// both back. A left click on either opens the donation page.
inline constexpr const char* DONATE_BLUE = "#0070BA";
inline constexpr const char* DONATE_BLUE_HOVER = "#005EA6";
QFrame* make_donation_strip(QWidget* parent, int point_size, int pad_x, int pad_y);

// ---- the application's own resources ---------------------------------------------

// The window icon file for this run, if it exists: packaged build
// <resources>/assets/icon.ico (or _internal/assets/icon.ico beside the
// executable), development run <project>/assets/icon.ico.
std::optional<QString> window_icon_path();
// Sets the icon of `window` from window_icon_path(); failures are ignored.
void apply_window_icon(QWidget* window);

// The donation page: the setting `donation_url` when it is a non-empty text,
// otherwise DEFAULT_DONATION_URL.
inline constexpr const char* DEFAULT_DONATION_URL = "https://ombrivo.org/donate";
QString donation_url();
// Opens the donation page in the user's web browser.
void open_donation_page();

}  // namespace ombrivo
