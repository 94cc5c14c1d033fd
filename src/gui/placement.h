#pragma once
// Where dialogs stand and how they behave as dialogs: centred over their
// owner, modal for it, and close requests routed to the code that decides.
#include <functional>

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace ombrivo {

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
// whether and how the window goes away. A dialog whose Escape means
// something else (Cancel, where closing keeps the edits) gives `on_escape`.
void route_close_request(QWidget* window, std::function<void()> handler, std::function<void()> on_escape = {});

}  // namespace ombrivo
