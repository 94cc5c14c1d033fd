/*
 * Carries work to the GUI thread, asks the user through message boxes and file choosers, and
 * places, sizes and watches widgets. WindowPoster builds on post_to, adding a relay object and a
 * check that the window still exists. Close requests and the donation strip work through event
 * filters that are children of the widget they watch and so die with it. The message and file
 * hooks are process-wide state, consulted at each call before a real dialog is made. The donation
 * strip ends in donation_url, which reads the settings anew at every click.
 */
#include "gui/gui_support.h"

#include <cmath>
#include <mutex>

#include <QApplication>
#include <QFileDialog>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QUrl>

#include "utils/config.h"
#include "system/platform.h"

namespace ombrivo {

// ---- posting -----------------------------------------------------------------

void post_to(QObject* context, std::function<void()> task) {
    if (!context || !task) return;
    // The queued connection holds even when the caller is already on the context's thread: the
    // task runs from the event loop, not inside this call.
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

// The relay takes the thread that runs this constructor as its own, and that thread's event loop
// will run the tasks; hence the poster must be made on the GUI thread.
WindowPoster::WindowPoster(QWidget* window)
    // The relay belongs to the GUI thread; whichever thread drops the last
    // copy, it is deleted there, after the tasks already posted to it.
    : relay_(new QObject, [](QObject* relay) { relay->deleteLater(); }), window_(window) {}

void WindowPoster::operator()(std::function<void()> task) const {
    post_to(relay_.get(), [window = window_, task = std::move(task)] {
        // The context is the relay, so Qt's dropping of calls to deleted objects does not cover
        // the window. This test does, and it runs on the GUI thread, where the window cannot
        // vanish between the test and the call.
        if (window) task();
    });
}

// ---- message boxes -------------------------------------------------------------

namespace {

MessageHook& message_hook() {
    // Built on first use, so a hook can be set at any time, whatever the order in which other
    // statics are initialised.
    static MessageHook hook;
    return hook;
}

QMessageBox::Icon icon_for(MessageKind kind) {
    switch (kind) {
        case MessageKind::information: return QMessageBox::Information;
        case MessageKind::warning: return QMessageBox::Warning;
        case MessageKind::error: return QMessageBox::Critical;
        case MessageKind::yes_no: return QMessageBox::Question;
    }
    // Reached only by a value outside the four kinds.
    return QMessageBox::NoIcon;
}

}  // namespace

void set_message_hook(MessageHook hook) { message_hook() = std::move(hook); }

namespace {
OpenFileHook& open_file_hook() {
    static OpenFileHook hook;
    return hook;
}
}  // namespace

void set_open_file_hook(OpenFileHook hook) { open_file_hook() = std::move(hook); }

QString choose_open_file(QWidget* owner, const QString& title) {
    if (const OpenFileHook& hook = open_file_hook()) return hook(owner, title);
    return QFileDialog::getOpenFileName(owner, title);
}

bool show_message(MessageKind kind, QWidget* owner, const QString& title, const QString& text) {
    if (const MessageHook& hook = message_hook()) {
        return hook(ShownMessage{kind, owner, title, text});
    }
    const bool question = kind == MessageKind::yes_no;
    // On the heap and guarded: the owner may be destroyed while the box waits
    // (a run ending closes its progress dialog), taking the box with it.
    QPointer<QMessageBox> box = new QMessageBox(
        icon_for(kind), title, text, question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
    // Return therefore answers "Yes" to a question.
    box->setDefaultButton(question ? QMessageBox::Yes : QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    const int answer = box->exec();
    if (box) delete box.data();
    // exec() gives the button that ended the box. Escape on a question counts as "No" and yields
    // false; on a plain box it counts as the single "Ok" and yields true.
    return answer == (question ? QMessageBox::Yes : QMessageBox::Ok);
}

bool show_message(MessageKind kind, QWidget* owner, const std::string& title, const std::string& text) {
    return show_message(kind, owner, QString::fromStdString(title), QString::fromStdString(text));
}

// ---- dialogs -------------------------------------------------------------------

namespace {

// Division rounded toward minus infinity, as "halves rounded down" asks.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// Private event filter behind route_close_request.
class CloseRequestFilter : public QObject {
public:
    // The window is the filter's parent, so the filter needs no other owner.
    CloseRequestFilter(QWidget* window, std::function<void()> handler)
        : QObject(window), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            // An ignored close event tells Qt that the close was refused, and the true result
            // keeps it from the window's own closeEvent. A close() called in code comes through
            // here too, so the handler has to end the window another way, such as reject() or
            // deletion.
            event->ignore();
            run_handler();
            return true;
        }
        // QDialog would answer Escape with reject() by itself, passing the handler by. Other
        // windows keep Escape as an ordinary key. The dialog sees the key only when the focused
        // child has not accepted it.
        if (event->type() == QEvent::KeyPress && qobject_cast<QDialog*>(watched)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                run_handler();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run_handler() {
        // The handler may destroy the window (and this filter with it): keep a copy.
        auto handler = handler_;
        // Nothing of this object may be used after the call, and the callers only return true.
        if (handler) handler();
    }

    std::function<void()> handler_;
};

// Private event filter behind watch_events.
class EventWatcher : public QObject {
public:
    EventWatcher(QObject* target, std::function<bool(QObject*, QEvent*)> handler)
        : QObject(target), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The handler is called in place, without the copy CloseRequestFilter makes, so it must
        // not destroy the target while it runs.
        if (handler_ && handler_(watched, event)) return true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QObject*, QEvent*)> handler_;
};

}  // namespace

void watch_events(QObject* target, std::function<bool(QObject*, QEvent*)> handler) {
    if (!target) return;
    // A target can have several watchers; Qt asks the one installed last first, and a true result
    // keeps the event from the earlier ones.
    target->installEventFilter(new EventWatcher(target, std::move(handler)));
}

QPoint centred_position(const QRect& owner, const QSize& dialog) {
    // An owner at x 100 and 800 wide with a dialog 601 wide gives 100 + floor(199 / 2) = 199. With
    // an owner 400 wide and a dialog 605 wide it is 100 + floor(-205 / 2) = -3, where plain
    // integer division would give -2. The result is not held within the screen.
    return {owner.x() + floor_half(owner.width() - dialog.width()),
            owner.y() + floor_half(owner.height() - dialog.height())};
}

void center_over_owner(QWidget* dialog, QWidget* owner) {
    if (!dialog || !owner) return;
    // A null receiver means all objects. Without this and the activate() below, the dialog's size
    // could still be the one from before its latest content, and the centre would be off.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    dialog->ensurePolished();
    if (dialog->layout()) dialog->layout()->activate();
    // For a window, pos() is the corner of its frame, and move() places the frame as well, so both
    // corners are measured alike.
    const QRect owner_rect(owner->pos(), owner->size());
    dialog->move(centred_position(owner_rect, dialog->size()));
}

void make_modal_for(QWidget* dialog, QWidget* owner) {
    if (!dialog) return;
    if (owner && dialog->parentWidget() != owner) {
        // setParent without the Qt::Dialog flag would embed the widget in the owner instead of
        // keeping it a window. It also hides the widget, so this belongs before the dialog is
        // shown.
        dialog->setParent(owner, dialog->windowFlags() | Qt::Dialog);
    }
    // Modality set on a visible window has no effect until it is hidden and shown again.
    dialog->setWindowModality(Qt::ApplicationModal);
}

void route_close_request(QWidget* window, std::function<void()> handler) {
    if (!window) return;
    window->installEventFilter(new CloseRequestFilter(window, std::move(handler)));
}

// ---- sizes and looks -------------------------------------------------------------

int width_in_chars(QWidget* widget, int chars) {
    // For 20 characters averaging 7 pixels this is 140; a line edit without text margins then asks
    // its style for the width around 144.
    const int text = widget->fontMetrics().averageCharWidth() * chars;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
        const QMargins m = edit->textMargins();
        // QLineEdit keeps 2 pixels of its own on each side of the text.
        const QSize inner(text + m.left() + m.right() + 4, edit->fontMetrics().height());
        return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, inner, edit).width();
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        const QSize inner(text, button->fontMetrics().height());
        return button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, inner, button).width();
    }
    // Other widgets get the bare text width, with no room for a frame.
    return text;
}

// Measured with the font of the moment: set_font has to come first, since a later change leaves
// the fixed width as it is.
void set_width_in_chars(QWidget* widget, int chars) { widget->setFixedWidth(width_in_chars(widget, chars)); }

void set_font(QWidget* widget, int point_size, bool bold) {
    QFont f = widget->font();
    f.setPointSize(point_size);
    f.setBold(bold);
    widget->setFont(f);
}

void make_grey_note(QWidget* label) {
    set_font(label, 9);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor("gray"));
    label->setPalette(pal);
}

namespace {

void paint_background(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
    // Without this a child widget does not fill its own background, and the palette colour set
    // above would not show.
    w->setAutoFillBackground(true);
}

}  // namespace

QFrame* make_donation_strip(QWidget* parent, int point_size, int pad_x, int pad_y) {
    auto* strip = new QFrame(parent);
    strip->setObjectName("donation_strip");
    strip->setFrameStyle(QFrame::Panel | QFrame::Raised);
    strip->setLineWidth(1);
    strip->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
    auto* label = new QLabel(QStringLiteral("Donate on PayPal"), strip);
    set_font(label, point_size, true);
    label->setCursor(Qt::PointingHandCursor);
    QPalette white_text = label->palette();
    white_text.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(white_text);
    layout->addWidget(label);
    paint_background(strip, QColor(DONATE_BLUE));
    paint_background(label, QColor(DONATE_BLUE));

    // Copies of the handler live in the watchers of both widgets, and one widget may be destroyed
    // before the other, so each is checked before it is coloured.
    QPointer<QFrame> box = strip;
    QPointer<QLabel> text = label;
    auto colour = [box, text](const char* name) {
        if (box) paint_background(box, QColor(name));
        if (text) paint_background(text, QColor(name));
    };
    auto handler = [box, colour](QObject* watched, QEvent* event) {
        switch (event->type()) {
            case QEvent::Enter:
                colour(DONATE_BLUE_HOVER);
                break;
            case QEvent::Leave:
                // Moving from the label back into the box is no leaving; the box
                // itself is told when the pointer leaves it and its label.
                if (watched == box) colour(DONATE_BLUE);
                break;
            case QEvent::MouseButtonPress:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                    open_donation_page();
                    // Consuming the press matters on the label: left alone, it would pass on to
                    // the strip, whose watcher would open the page a second time.
                    return true;
                }
                break;
            default:
                break;
        }
        return false;
    };
    watch_events(strip, handler);
    watch_events(label, handler);
    return strip;
}

// ---- the application's own resources ---------------------------------------------

std::optional<QString> window_icon_path() {
    const auto platform = current_platform();
    fs::path candidate;
    if (platform->frozen) {
        candidate = platform->resource_dir / "assets" / "icon.ico";
        // Only the first packaged location is tested here; the fallback and the development path
        // are tested by the common check below.
        if (!platform->files->is_file(candidate)) {
            candidate = platform->executable_dir / "_internal" / "assets" / "icon.ico";
        }
    } else {
        candidate = platform->project_dir / "assets" / "icon.ico";
    }
    if (!platform->files->is_file(candidate)) return std::nullopt;
    return QString::fromStdString(candidate.string());
}

void apply_window_icon(QWidget* window) {
    if (!window) return;
    try {
        if (const auto path = window_icon_path()) {
            QIcon icon(*path);
            if (!icon.isNull()) window->setWindowIcon(icon);
        }
    } catch (...) {
        // A missing or unreadable icon is no reason to bother the user.
    }
}

// Strict parsing refuses malformed text instead of repairing it. A value without a scheme has an
// empty one and fails the test, while an upper-case scheme passes, since QUrl stores schemes in
// lower case.
QString donation_url() {
    try {
        const ordered_json config = load_config();
        if (config.is_object()) {
            auto it = config.find("donation_url");
            if (it != config.end() && it->is_string()) {
                const QUrl url(QString::fromStdString(it->get<std::string>()), QUrl::StrictMode);
                // Only a web page may stand in for the donation page: the address is
                // handed to the desktop's opener, which would also run local files.
                if (url.isValid() && (url.scheme() == "https" || url.scheme() == "http") &&
                    !url.host().isEmpty()) {
                    return url.toString();
                }
            }
        }
    } catch (...) {
    }
    // Settings that cannot be read, hold no text under the key or fail the tests above all end
    // here.
    return QString::fromLatin1(DEFAULT_DONATION_URL);
}

void open_donation_page() { QDesktopServices::openUrl(QUrl(donation_url())); }

}  // namespace ombrivo
