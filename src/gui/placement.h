#pragma once
// Where dialogs stand and how they behave as dialogs: centred over their
// owner, modal for it, and close requests routed to the code that decides.
#include <functional>

#include <QPoint>
#include <QRect>
#include <QSize>

class QDialog;
class QWidget;

namespace ombrivo {

// Where a window of `dialog` size goes so that it stands centred over `owner`:
// owner x + (owner width - dialog width) / 2, likewise for y; halves are
// rounded down (toward minus infinity when the dialog is the larger).
QPoint centred_position(const QRect& owner, const QSize& dialog);

// Small screens. A window keeps its given size when it fits in the screen's
// available area together with its frame (title bar, borders), and is
// otherwise shrunk to fit; a position is clamped so that the whole frame,
// title bar and bottom buttons included, stays in that area.
QSize fit_in_area(QSize wanted, const QRect& available, QSize frame);
QPoint clamp_into_area(QPoint frame_top_left, QSize frame_size, const QRect& available);
// What the frame adds to `window`'s size: measured once the window is shown,
// before that the allowance of a usual title bar and borders.
QSize frame_extra(QWidget* window);
// The available area of the screen `window` (or else `near`) is on.
QRect available_area(QWidget* window, QWidget* near = nullptr);
// Resizes `window` to `wanted`, or to what fits on its screen.
void resize_to_fit(QWidget* window, QSize wanted, QWidget* near = nullptr);
// Moves the top-level `window` to `frame_top_left`, clamped onto its screen.
void move_on_screen(QWidget* window, QPoint frame_top_left);

// Once the window manager has framed the shown top-level `window`, moves it
// so that its whole frame, title bar first, lies in the screen's available
// area. Before it is mapped its frame is not known, and on a scaled screen
// a window that only just fits was put with its title bar above the screen.
void keep_frame_on_screen_once_framed(QWidget* window);

// Where a window stands beside its owner without covering it: its frame
// `gap` pixels right of the owner's frame, top edges level; when the screen
// has no room there, left of the owner; when neither side has room for the
// whole width, on the side with more room, made narrower to fit it (down to
// `min_width` of frame); only when even that does not fit, over the owner,
// kept on the screen. Gives the frame's top-left and its width.
struct BesidePlace {
    QPoint frame_top_left;
    int frame_width;
};
BesidePlace place_beside(const QRect& owner_frame, QSize frame_size, const QRect& available, int gap, int min_width);

// Lets pending layout work finish, then moves `dialog` (only its position)
// so that it is centred over `owner`, kept on the screen.
void center_over_owner(QWidget* dialog, QWidget* owner);

// Makes `dialog` a window of `owner` (transient for it) that holds the
// input grab while it is shown: no other window of the application takes
// pointer or keyboard input then (the dialog's own windows, the message
// boxes over it, which hold a newer grab, and the toolkit's modal file
// dialogs excepted), yet their close requests still arrive. Qt's own
// modality would drop the owner's close request, and quitting during a run,
// or closing the viewer while it exports, must still ask its question.
void hold_input_grab(QWidget* dialog, QWidget* owner);

// Shows `dialog` (which holds the input grab) and waits for it with a local
// event loop, as QDialog::exec would, until it is hidden (accepted, rejected,
// closed) or destroyed (its owner went, taking it along). Its result, or
// QDialog::Rejected when it was destroyed.
int wait_for_dialog(QDialog* dialog);

// A top-level window and a dialog whose close requests can be routed (below).
QWidget* make_window(QWidget* parent = nullptr);
QDialog* make_dialog(QWidget* parent);

// Routes the window manager's close request of `window` (and Escape, for
// dialogs) to `handler` instead of closing the window. The handler decides
// whether and how the window goes away; for the window system's request it
// runs from the event loop just after the close event, so that it may wait
// for a question. A dialog whose Escape means something else (Cancel, where
// closing keeps the edits) gives `on_escape`. The window must come from
// make_window or make_dialog (std::logic_error otherwise); a new call
// replaces the handlers.
void route_close_request(QWidget* window, std::function<void()> handler, std::function<void()> on_escape = {});

}  // namespace ombrivo
