#include "gui/placement.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLayout>
#include <QWidget>

namespace ombrivo {

namespace {

// Division rounded toward minus infinity, as "halves rounded down" asks.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// The close request handlers of a window made by make_window or make_dialog.
class CloseRouting {
public:
    virtual ~CloseRouting() = default;
    std::function<void()> on_close;
    std::function<void()> on_escape;

protected:
    // True when the request went to a handler (the window stays).
    bool route_close(QCloseEvent* event, QWidget* window) {
        if (!on_close) return false;
        event->ignore();
        // The window system's request is handled from the event loop, once
        // its close event is over: a handler that asks a question waits for
        // the answer, and while the toolkit is still inside a window's close
        // event it takes a second request from the window system as granted
        // and closes the window under the open question. A close() from
        // the program is handled at once, as it expects.
        if (event->spontaneous())
            QTimer::singleShot(0, window, [handler = on_close] { run(handler); });
        else
            run(on_close);
        return true;
    }
    bool route_escape(QKeyEvent* key) {
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        if (!on_close && !on_escape) return false;
        run(on_escape ? on_escape : on_close);
        return true;
    }

private:
    static void run(const std::function<void()>& which) {
        // The handler may destroy the window (and these handlers with it): keep a copy.
        auto handler = which;
        // After this call the object may be gone. That is why run is static and its callers return
        // a constant without reading a member again.
        if (handler) handler();
    }
};

class RoutedWindow : public QWidget, public CloseRouting {
public:
    using QWidget::QWidget;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!route_close(event, this)) QWidget::closeEvent(event);
    }
};

class RoutedDialog : public QDialog, public CloseRouting {
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!route_close(event, this)) QDialog::closeEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!route_escape(event)) QDialog::keyPressEvent(event);
    }
};

// Swallows user input aimed at any window but the grabbing dialog, the
// windows it owns and Qt-modal windows (the toolkit's file dialogs), while
// the dialog is shown. Of several grabbing dialogs shown at once, the newest
// judges alone: a dialog or message box that opens while an older one is
// still going (the run's progress dialog is taken down by a post) takes the
// input, and the older one takes none.
class InputGrab : public QObject {
public:
    explicit InputGrab(QWidget* dialog) : QObject(dialog), dialog_(dialog) {
        grabs().push_back(this);
        qApp->installEventFilter(this);
    }
    ~InputGrab() override { std::erase(grabs(), this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!is_user_input(event->type()) || !holding()) return false;
        for (auto newer = grabs().rbegin(); newer != grabs().rend() && *newer != this; ++newer)
            if ((*newer)->holding()) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;  // the window-system side; the widget side is judged
        QWidget* top = widget->window();
        if (top->isModal()) return false;
        for (QWidget* w = top; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
            if (w == dialog_) return false;
        }
        return true;
    }

private:
    static bool is_user_input(QEvent::Type type) {
        // Close requests and paint events are not listed, so blocked windows still redraw and can
        // still be asked to close.
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TabletPress:
                return true;
            default:
                return false;
        }
    }

    bool holding() const { return dialog_ && dialog_->isVisible(); }
    // The grabs alive, oldest first.
    static std::vector<InputGrab*>& grabs() {
        static std::vector<InputGrab*> all;
        return all;
    }

    QPointer<QWidget> dialog_;
};

}  // namespace

void hold_input_grab(QWidget* dialog, QWidget* owner) {
    if (!dialog) return;
    // setParent replaces the window flags, so the old ones are passed along, and Qt::Dialog keeps
    // the widget a window of its own instead of embedding it in the owner. It also hides a visible
    // widget, so call this before showing the dialog.
    if (owner && dialog->parentWidget() != owner) dialog->setParent(owner, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::NonModal);
    new InputGrab(dialog);
}

namespace {

// Ends a local event loop when the dialog it watches is hidden for good (a
// minimised dialog is hidden only for the window system) or destroyed.
class DialogWait : public QObject {
public:
    explicit DialogWait(QDialog* dialog) : dialog_(dialog), widget_(dialog) {
        dialog->installEventFilter(this);
        connect(dialog, &QObject::destroyed, &loop_, &QEventLoop::quit);
    }
    int wait() {
        if (dialog_ && dialog_->isVisible()) loop_.exec(QEventLoop::DialogExec);
        return dialog_ ? dialog_->result() : QDialog::Rejected;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A dialog being destroyed is hidden from ~QWidget, when it is a
        // QDialog no more: it is looked at as the widget it still is.
        if (watched == widget_ && event->type() == QEvent::Hide && !widget_->isVisible()) loop_.quit();
        return false;
    }

private:
    QPointer<QDialog> dialog_;  // read only when the dialog is whole or gone
    QPointer<QWidget> widget_;
    QEventLoop loop_;
};

}  // namespace

int wait_for_dialog(QDialog* dialog) {
    if (!dialog) return QDialog::Rejected;
    DialogWait wait(dialog);
    dialog->setResult(QDialog::Rejected);
    dialog->show();
    return wait.wait();
}

// An owner at x 100, 600 wide, and a dialog 605 wide differ by -5, which halves to -3 and gives x
// 97; plain integer division would give -2 and 98.
QPoint centred_position(const QRect& owner, const QSize& dialog) {
    return {owner.x() + floor_half(owner.width() - dialog.width()),
            owner.y() + floor_half(owner.height() - dialog.height())};
}

// `wanted` and the result exclude the frame. Wanting 1200 x 900 in a 1366 x 768 area with a frame
// of 8 x 36 gives 1200 x 732. The lower limit of 1 keeps the size valid when the frame alone fills
// the area.
QSize fit_in_area(QSize wanted, const QRect& available, QSize frame) {
    return {std::max(1, std::min(wanted.width(), available.width() - frame.width())),
            std::max(1, std::min(wanted.height(), available.height() - frame.height()))};
}

QPoint clamp_into_area(QPoint frame_top_left, QSize frame_size, const QRect& available) {
    // The right and bottom bounds first, then the left and top ones: a frame
    // larger than the area keeps its title bar (top-left) on screen.
    const int x = std::max(available.left(), std::min(frame_top_left.x(), available.right() + 1 - frame_size.width()));
    // QRect's bottom() and right() name the last pixel inside, hence the + 1. In an area 1080 high
    // from 0, a frame 400 high asked for at 900 moves up to 680; one 1200 high would get -120 and
    // is held at 0.
    const int y = std::max(available.top(), std::min(frame_top_left.y(), available.bottom() + 1 - frame_size.height()));
    return {x, y};
}

// Example: area 1920 wide from 0, owner frame at x 300 and 1000 wide, gap 10. The right side
// starts at 1310 with 610 pixels of room, the left side has 290. A frame 600 wide goes right
// unchanged; one 700 wide goes right narrowed to 610 if min_width is at most 610.
BesidePlace place_beside(const QRect& owner_frame, QSize frame_size, const QRect& available, int gap,
                         int min_width) {
    const int width = frame_size.width();
    const int right_x = owner_frame.right() + 1 + gap;
    const int right_room = available.right() + 1 - right_x;
    const int left_room = owner_frame.left() - gap - available.left();
    // Just the y is used here, so the x passed in is arbitrary. The tops are level unless the
    // frame would run off the bottom, in which case it moves up.
    const int y = clamp_into_area(QPoint(available.left(), owner_frame.top()), frame_size, available).y();
    if (right_room >= width) return {QPoint(right_x, y), width};
    if (left_room >= width) return {QPoint(owner_frame.left() - gap - width, y), width};
    const int room = std::max(right_room, left_room);
    if (room >= min_width) {
        if (right_room >= left_room) return {QPoint(right_x, y), right_room};
        // This x works out to available.left(): the narrowed window fills the strip between the
        // screen edge and the gap.
        return {QPoint(owner_frame.left() - gap - left_room, y), left_room};
    }
    // The full width is kept and the clamp pulls the frame back over the owner.
    return {clamp_into_area(QPoint(right_x, owner_frame.top()), frame_size, available), width};
}

QSize frame_extra(QWidget* window) {
    if (window && window->isVisible()) {
        const QSize extra = window->frameGeometry().size() - window->geometry().size();
        // A visible window can still report no frame, for instance before the window manager has
        // decorated it; the estimate below then applies.
        if (extra.width() > 0 || extra.height() > 0) return extra;
    }
    // A typical title bar and thin borders.
    return {8, 36};
}

QRect available_area(QWidget* window, QWidget* near) {
    QScreen* screen = nullptr;
    // A visible `near` takes precedence over `window`, so a window about to open is measured
    // against the screen of its neighbour. Hidden widgets are passed over in both tests.
    if (near && near->isVisible()) screen = near->screen();
    if (!screen && window && window->isVisible()) screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without any screen, a square of 32768 pixels stands in, large enough that ordinary windows
    // are neither shrunk nor moved back from its far edges.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
}

void resize_to_fit(QWidget* window, QSize wanted, QWidget* near) {
    if (!window) return;
    // The frame of `near` stands in for that of `window`, which may not have been shown yet and so
    // could not be measured.
    window->resize(fit_in_area(wanted, available_area(window, near), frame_extra(near ? near : window)));
}

void move_on_screen(QWidget* window, QPoint frame_top_left) {
    if (!window) return;
    // move() positions the frame of a top-level window while size() leaves the frame out, so it is
    // added before clamping.
    const QSize frame = window->size() + frame_extra(window);
    window->move(clamp_into_area(frame_top_left, frame, available_area(window)));
}

namespace {

// Follows a shown top-level window through the events the window system
// sends it while it is framed and placed (moves, size changes, showing,
// activation, the first paints) until its frame is known, then keeps the
// whole frame in the available area once and stops. A window manager that
// draws no frame never tells one: the watch ends at FRAME_WATCH_LIMIT_MS,
// long enough for a loaded machine, and the user may move the window later.
constexpr int FRAME_WATCH_LIMIT_MS = 60000;

class FrameWatch : public QObject {
public:
    explicit FrameWatch(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
        QTimer::singleShot(FRAME_WATCH_LIMIT_MS, this, [this] { deleteLater(); });
        check();  // already framed (shown before)
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::WindowActivate:
            case QEvent::Paint:
            case QEvent::WindowStateChange:
                // After the event: the platform window has taken the new geometry.
                QTimer::singleShot(0, this, [this] { check(); });
                break;
            default:
                break;
        }
        return false;
    }

private:
    void check() {
        if (done_ || !window_ || !window_->isVisible()) return;
        const QRect frame = window_->frameGeometry();
        if (frame.size() == window_->geometry().size()) return;  // not framed yet
        done_ = true;
        // A maximised or full-screen window is the window manager's to place.
        if (!(window_->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            const QPoint inside = clamp_into_area(frame.topLeft(), frame.size(), available_area(window_));
            if (inside != frame.topLeft()) window_->move(inside);
        }
        deleteLater();
    }

    QPointer<QWidget> window_;
    bool done_ = false;
};

}  // namespace

void keep_frame_on_screen_once_framed(QWidget* window) {
    if (!window) return;
    // The frame is the window manager's, and told only after the window is
    // mapped; until then a position may put the client where the title bar
    // should be.
    new FrameWatch(window);
}

void center_over_owner(QWidget* dialog, QWidget* owner) {
    if (!dialog || !owner) return;
    // Layout changes are queued by Qt; delivering them now, then polishing and activating the
    // layout, lets size() below reflect the final content. Otherwise the dialog would be centred
    // by an outdated size.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    dialog->ensurePolished();
    if (dialog->layout()) dialog->layout()->activate();
    // pos() is a screen position only for a top-level widget, so the owner has to be one.
    const QRect owner_rect(owner->pos(), owner->size());
    const QPoint centred = centred_position(owner_rect, dialog->size());
    const QSize frame = dialog->size() + frame_extra(owner);
    dialog->move(clamp_into_area(centred, frame, available_area(dialog, owner)));
}

// Qt::Window makes it a separate window even with a parent, which then owns it; without a parent
// the caller does.
QWidget* make_window(QWidget* parent) { return new RoutedWindow(parent, Qt::Window); }

QDialog* make_dialog(QWidget* parent) { return new RoutedDialog(parent); }

void route_close_request(QWidget* window, std::function<void()> handler, std::function<void()> on_escape) {
    if (!window) return;
    // A cast across to an unrelated base: it succeeds for the two routed classes and yields null
    // for other widgets.
    auto* routing = dynamic_cast<CloseRouting*>(window);
    if (!routing) throw std::logic_error("close requests can be routed only for windows made by make_window or make_dialog");
    routing->on_close = std::move(handler);
    // Both handlers are replaced together, so a call without on_escape drops an earlier one and
    // Escape goes to `handler`.
    routing->on_escape = std::move(on_escape);
}

}  // namespace ombrivo
