#pragma once
// Widgets and looks the windows share: widths in characters, fonts, the grey
// note, the donation strip, the window icon, and watching a widget's events.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include <QString>

class QEvent;
class QFrame;
class QHBoxLayout;
class QObject;
class QPushButton;
class QWidget;

namespace ombrivo {

// UTF-8 text as a QString, where text crosses into the GUI.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A path as the GUI shows and takes it, and back, exact on every system: on
// Windows through the path's own UTF-16 form (never through a narrow string,
// which is in the ANSI code page there), elsewhere through UTF-8.
QString path_qstring(const std::filesystem::path& path);
std::filesystem::path path_from_qstring(const QString& text);

// A push button that Return and Enter press while it has the focus, as
// Space does, in any window. It never becomes a dialog's default button:
// Return in an entry presses nothing by itself. With `chars`, its width is
// fixed to that many characters (set_width_in_chars).
QPushButton* make_push_button(const QString& text, QWidget* parent);
QPushButton* make_push_button(const QString& text, QWidget* parent, int chars);

// A row of buttons side by side, centred between two stretches, `spacing`
// pixels apart (-1: the style's spacing).
QHBoxLayout* make_centred_row(std::initializer_list<QPushButton*> buttons, int spacing = -1);

// Width of `chars` average characters of the widget's font, plus the room the
// widget's style needs around its text (frame, margins).
int width_in_chars(QWidget* widget, int chars);
// Fixes the widget's width to `chars` characters.
void set_width_in_chars(QWidget* widget, int chars);

// Sets the point size (and boldness) of the widget's font, keeping the family.
void set_font(QWidget* widget, int point_size, bool bold = false);

// A grey note: size 9, colour "gray".
void make_grey_note(QWidget* label);

// In a panel that scrolls, a list, drop-down or spin box that the pointer
// passes over must not take the wheel meant for the panel: each of these
// inside `container` (and the container itself) takes the focus only by a
// click or Tab (Qt::StrongFocus), and a wheel event while it has no focus is
// left to the widgets around it, so the panel scrolls. Widgets made later are
// not covered: call it again for them (a second call changes nothing).
void wheel_only_with_focus(QWidget* container);

// The clickable "Donate on PayPal" strip: a raised blue box with the hand
// cursor holding a white bold label, with the given font size and inner
// space. Entering the box or its label darkens both; leaving the box turns
// both back. A left click on either opens the donation page.
inline constexpr const char* DONATE_BLUE = "#0070BA";
inline constexpr const char* DONATE_BLUE_HOVER = "#005EA6";
QFrame* make_donation_strip(QWidget* parent, int point_size, int pad_x, int pad_y);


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
// Opens the donation page in the user's web browser; when none can be
// started, a warning over `owner` says so and gives the address.
void open_donation_page(QWidget* owner);

}  // namespace ombrivo
