#include "gui/widgets.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QUrl>

#include "gui/prompts.h"
#include "system/platform.h"
#include "utils/config.h"

namespace ombrivo {

namespace {

class PushButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            animateClick();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
};

}  // namespace

QString path_qstring(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(path_text(path));
#endif
}

std::filesystem::path path_from_qstring(const QString& text) {
#ifdef _WIN32
    // Qt's dialogs put "/" between the parts; a Windows user reads backslashes.
    return std::filesystem::path(QDir::toNativeSeparators(text).toStdWString());
#else
    return path_from_text(text.toStdString());
#endif
}

QPushButton* make_push_button(const QString& text, QWidget* parent) {
    auto* button = new PushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

QPushButton* make_push_button(const QString& text, QWidget* parent, int chars) {
    QPushButton* button = make_push_button(text, parent);
    set_width_in_chars(button, chars);
    return button;
}

QHBoxLayout* make_centred_row(std::initializer_list<QPushButton*> buttons, int spacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->addStretch(1);
    for (QPushButton* b : buttons) row->addWidget(b);
    row->addStretch(1);
    return row;
}

// ---- sizes and looks -------------------------------------------------------------

int width_in_chars(QWidget* widget, int chars) {
    const QFontMetrics fm = widget->fontMetrics();
    const int text = fm.averageCharWidth() * chars;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
        const QMargins m = edit->textMargins();
        // QLineEdit keeps 2 pixels of its own on each side of the text.
        const QSize inner(text + m.left() + m.right() + 4, fm.height());
        return edit->style()->sizeFromContents(QStyle::CT_LineEdit, &opt, inner, edit).width();
    }
    // A button or a drop-down is never narrower than the text it shows: an
    // average character is narrower than capitals and wide letters, and a
    // label that touches the frame (or is cut) reads badly.
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        const QSize inner(std::max(text, fm.horizontalAdvance(button->text()) + fm.averageCharWidth()), fm.height());
        return button->style()->sizeFromContents(QStyle::CT_PushButton, &opt, inner, button).width();
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        int widest = 0;
        for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(combo->itemText(i)));
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        const QSize inner(std::max(text, widest + fm.averageCharWidth()), fm.height());
        // The style adds the frame and the arrow.
        return std::max(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, inner, combo).width(),
                        combo->minimumSizeHint().width());
    }
    return text;
}

namespace {

// Leaves a wheel event to the widgets around its target while the target has
// no focus: ignored, the event travels on to the parent (the scroll area).
class WheelWithoutFocus : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->hasFocus()) return false;
        event->ignore();
        return true;
    }
};

bool takes_the_wheel(const QWidget* w) {
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w);
}

}  // namespace

void wheel_only_with_focus(QWidget* container) {
    if (!container) return;
    QList<QWidget*> widgets = container->findChildren<QWidget*>();
    widgets.prepend(container);
    for (QWidget* w : widgets) {
        if (!takes_the_wheel(w) || w->property("ombrivo_wheel_only_with_focus").toBool()) continue;
        // A drop-down's open list is a window of its own, with the focus.
        if (w->window() != container->window()) continue;
        w->setProperty("ombrivo_wheel_only_with_focus", true);
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(new WheelWithoutFocus(w));
    }
}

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
    w->setAutoFillBackground(true);
}

// The donation strip: blue, lighter under the pointer, and a left click on it
// (or on its label, which passes clicks on) opens the donation page. The
// pointer moving from the strip onto its label does not leave the strip.
class DonationStrip : public QFrame {
public:
    using QFrame::QFrame;
    QPointer<QLabel> label;

protected:
    void enterEvent(QEnterEvent* event) override {
        colour(DONATE_BLUE_HOVER);
        QFrame::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        colour(DONATE_BLUE);
        QFrame::leaveEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            open_donation_page(window());
            return;
        }
        QFrame::mousePressEvent(event);
    }

private:
    void colour(const char* name) {
        paint_background(this, QColor(name));
        if (label) paint_background(label, QColor(name));
    }
};

}  // namespace

QFrame* make_donation_strip(QWidget* parent, int point_size, int pad_x, int pad_y) {
    auto* strip = new DonationStrip(parent);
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

    strip->label = label;
    return strip;
}

// ---- the application's own resources ---------------------------------------------

std::optional<QString> window_icon_path() {
    const auto platform = current_platform();
    fs::path candidate;
    if (platform->frozen) {
        candidate = platform->resource_dir / "assets" / "icon.ico";
        if (!platform->files->is_file(candidate)) {
            candidate = platform->executable_dir / "_internal" / "assets" / "icon.ico";
        }
    } else {
        candidate = platform->project_dir / "assets" / "icon.ico";
    }
    if (!platform->files->is_file(candidate)) return std::nullopt;
    return path_qstring(candidate);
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
    return QString::fromLatin1(DEFAULT_DONATION_URL);
}

void open_donation_page(QWidget* owner) {
    const QString url = donation_url();
    if (QDesktopServices::openUrl(QUrl(url))) return;
    // No browser could be started: say so, with the address to copy.
    show_message(MessageKind::warning, owner, QStringLiteral("No Web Browser"),
                 QStringLiteral("No web browser could be opened for the donation page.\n\nIts address is:\n%1").arg(url));
}

}  // namespace ombrivo
