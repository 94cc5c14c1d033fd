#pragma once
// Helpers shared by the Qt Test programs: answering message boxes, finding and
// driving modal dialogs, letting posted work run.
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>
#include <iostream>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

// A case that does not hold under Wine's offscreen platform on Windows, with
// the reason; it runs everywhere else.
#ifdef _WIN32
#define OMBRIVO_QSKIP_ON_WINDOWS(reason) QSKIP("left out on Windows: " reason)
#else
#define OMBRIVO_QSKIP_ON_WINDOWS(reason) \
    do {                                 \
    } while (0)
#endif
#include <QWidget>

#include <unistd.h>

#include "gui/prompts.h"

namespace ombrivo::testing {

// While alive, every message box of the application is recorded instead of
// shown. Questions are answered from `answers` in order, then with
// `default_answer`.
class MessageRecorder {
public:
    explicit MessageRecorder(bool default_answer = true) : default_answer_(default_answer) {
        prompt_hook.message = [this](const ShownMessage& m) {
            messages.push_back(m);
            if (on_message) on_message(m);
            if (m.kind != MessageKind::yes_no) return true;
            if (!answers.empty()) {
                const bool a = answers.front();
                answers.pop_front();
                return a;
            }
            return default_answer_;
        };
    }
    ~MessageRecorder() { prompt_hook.message = {}; }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<ShownMessage> messages;
    std::deque<bool> answers;
    std::function<void(const ShownMessage&)> on_message;

    const ShownMessage* last() const { return messages.empty() ? nullptr : &messages.back(); }
    void clear() { messages.clear(); }

private:
    bool default_answer_;
};

// The dialog in front: the modal one, else the newest shown top-level dialog
// (the dialogs that hold the input grab over their owner are not modal), that
// is not in `before`.
inline QWidget* dialog_in_front(const QList<QPointer<QWidget>>& before) {
    const auto counts = [&](QWidget* w) {
        return w && w->isVisible() && !before.contains(QPointer<QWidget>(w)) &&
               // The progress dialog that stands over a listing or a run is
               // never the dialog a test waits for: what opens after or over it is.
               w->objectName() != QLatin1String("progress_dialog");
    };
    QWidget* modal = QApplication::activeModalWidget();
    if (counts(modal)) return modal;
    if (modal && modal->isVisible()) return nullptr;  // a box already up stands in front
    QWidget* newest = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && counts(w)) newest = w;
    return newest;
}

// Runs `action` on the first dialog that shows up in front (as soon as the
// event loop spins inside the caller's wait for it). Keeps polling until one
// appears; a test that expects none deletes the returned watch before its
// locals go.
inline QPointer<QTimer> when_modal_shows(std::function<void(QWidget*)> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // Only a dialog that opens after this call counts: a dialog that is
    // already up (the one whose button opens the next) must not be taken for it.
    QList<QPointer<QWidget>> before;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) before.append(w);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, action, before]() {
        QWidget* dialog = dialog_in_front(before);
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
    return timer;
}

// The widget inside `root` whose objectName is `name` (windows name their
// controls after what they are). Stops the test program with a message when
// there is none, so that a renamed control never passes a test by default.
template <class T = QWidget>
T* named(QWidget* root, const char* name) {
    T* w = root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    if (!w) qFatal("no %s named \"%s\"", T::staticMetaObject.className(), name);
    return w;
}

// The widget of type T named `name` inside `root`, or null: for what may
// rightly be absent (a dialog not open, a window already gone).
template <class T>
T* find_named(QWidget* root, const char* name) {
    return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// Lets queued calls and deferred deletes run.
inline void drain_events() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Captures what the process writes to standard output (file descriptor 1)
// while alive; text() gives it so far.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        std::cout.flush();
        std::snprintf(path_, sizeof path_, "/tmp/ombrivo-stdout-XXXXXX");
        fd_ = ::mkstemp(path_);
        saved_ = ::dup(1);
        ::dup2(fd_, 1);
    }
    ~StdoutCapture() {
        restore();
        ::close(fd_);
        ::unlink(path_);
    }
    // Read through the capture's own descriptor (Windows opens the file by
    // its name for nobody else while it is open); both descriptors share one
    // position, which is put back at the end for the writes that follow.
    std::string text() {
        std::fflush(stdout);
        std::cout.flush();
        std::string bytes;
        ::lseek(fd_, 0, SEEK_SET);
        char buffer[4096];
        for (int n; (n = static_cast<int>(::read(fd_, buffer, sizeof buffer))) > 0;) bytes.append(buffer, n);
        ::lseek(fd_, 0, SEEK_END);
        return bytes;
    }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        std::cout.flush();
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }

private:
    char path_[64];
    int fd_ = -1;
    int saved_ = -1;
};

// A bare widget that notes whether it was clicked.
class ClickProbe : public QWidget {
public:
    using QWidget::QWidget;
    bool clicked_ = false;

protected:
    void mousePressEvent(QMouseEvent*) override { clicked_ = true; }
};

// The texts of `window` that a user cannot read whole: every shown label,
// button and drop-down narrower than its text needs in the font it uses
// (a drop-down with its frame and arrow, a wrapped label also too short for
// its lines). Each entry says which text and how many pixels are missing.
inline std::vector<QString> clipped_texts(QWidget* window) {
    std::vector<QString> out;
    auto report = [&out](const QString& text, int have, int need) {
        out.push_back(QStringLiteral("\"%1\": %2 of %3 pixels").arg(text).arg(have).arg(need));
    };
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window) continue;
        // A control that sticks out of the panel that holds it is cut there.
        const bool has_text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                              qobject_cast<QComboBox*>(w);
        if (has_text && !qobject_cast<QAbstractScrollArea*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr)) {
            const QRect inside = w->parentWidget()->contentsRect();
            const QRect at = w->geometry();
            if (at.right() > inside.right() || at.left() < inside.left()) {
                QString text;
                if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
                if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
                if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText();
                report(text + QStringLiteral(" (outside its panel)"), inside.right() - at.left() + 1, at.width());
            }
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            const int have = label->contentsRect().width() - 2 * label->margin() - label->indent();
            if (label->wordWrap()) {
                const int need = label->heightForWidth(label->width());
                if (label->height() < need) report(label->text(), label->height(), need);
                continue;
            }
            int need = 0;
            for (const QString& line : label->text().split('\n')) {
                need = std::max(need, label->fontMetrics().horizontalAdvance(line));
            }
            if (have < need) report(label->text(), have, need);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty()) continue;
            const int need = button->sizeHint().width();
            if (button->width() < need) report(button->text(), button->width(), need);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // What the drop-down needs to show its widest entry.
            QComboBox probe;
            probe.setFont(combo->font());
            for (int i = 0; i < combo->count(); ++i) probe.addItem(combo->itemText(i));
            probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
            const int need = probe.sizeHint().width();
            if (combo->width() < need) report(combo->currentText(), combo->width(), need);
        }
    }
    return out;
}

// Whether a click on `window` reaches it: false while a dialog holds the
// input grab. A throw-away button inside the window takes the click.
inline bool takes_clicks(QWidget* window) {
    auto* probe = new ClickProbe(window);
    probe->setGeometry(0, 0, 8, 8);
    probe->show();
    probe->raise();
    QTest::mouseClick(probe, Qt::LeftButton, {}, QPoint(4, 4));
    const bool clicked = probe->clicked_;
    delete probe;
    return clicked;
}

// While alive, the application font is `factor` times its usual size.
class ScaledAppFont {
public:
    explicit ScaledAppFont(double factor) : saved_(QApplication::font()) {
        QFont f = saved_;
        f.setPointSizeF(saved_.pointSizeF() * factor);
        QApplication::setFont(f);
    }
    ~ScaledAppFont() { QApplication::setFont(saved_); }
    ScaledAppFont(const ScaledAppFont&) = delete;
    ScaledAppFont& operator=(const ScaledAppFont&) = delete;

private:
    QFont saved_;
};

}  // namespace ombrivo::testing
