// OmbrivoApp: the log window, which shows the run's log buffer and every new
// line as it arrives.
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui/placement.h"
#include "gui/widgets.h"
#include "main_gui.h"

namespace ombrivo {

namespace {

void append_line(QPlainTextEdit* text, const std::string& line) {
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(line) + QLatin1Char('\n'));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
}

}  // namespace

void OmbrivoApp::_set_show_log(bool on) {
    show_log_var = on;
    if (advanced.show_log && advanced.show_log->isChecked() != on) {
        const QSignalBlocker quiet(advanced.show_log);
        advanced.show_log->setChecked(on);
    }
}

void OmbrivoApp::_toggle_log_window() {
    if (show_log_var) {
        _show_log_window();
    } else {
        _hide_log_window();
    }
}

void OmbrivoApp::_show_log_window() {
    if (log_window) {
        log_window->raise();
        log_window->activateWindow();
        return;
    }
    // An ordinary window of its own: neither modal nor transient for the main window.
    log_window = new QWidget(nullptr, Qt::Window);
    log_window->setWindowTitle(QStringLiteral("Processing Log"));
    apply_window_icon(log_window);
    log_window->resize(700, 500);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (root) log_window->move(root->x() + root->width() + 10, root->y());

    auto* layout = new QVBoxLayout(log_window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("Processing Log"), log_window);
    set_font(heading, 11, true);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    log_text = new QPlainTextEdit(log_window);
    log_text->setObjectName("log_text");
    log_text->setReadOnly(true);
    log_text->setWordWrapMode(QTextOption::WordWrap);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    log_text->setLineWidth(2);
    QFont courier(QStringLiteral("Courier"), 11);
    courier.setStyleHint(QFont::TypeWriter);
    log_text->setFont(courier);
    QPalette pal = log_text->palette();
    pal.setColor(QPalette::Base, QColor("white"));
    pal.setColor(QPalette::Text, QColor("black"));
    log_text->setPalette(pal);
    layout->addWidget(log_text, 1);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    auto* clear_btn = new QPushButton(QStringLiteral("Clear Log"), log_window);
    auto* close_btn = new QPushButton(QStringLiteral("Close"), log_window);
    for (QPushButton* b : {clear_btn, close_btn}) {
        b->setAutoDefault(false);
        set_width_in_chars(b, 12);
    }
    buttons->addStretch(1);
    buttons->addWidget(clear_btn);
    buttons->addWidget(close_btn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    QObject::connect(clear_btn, &QPushButton::clicked, log_window, [this] { _clear_log(); });
    QObject::connect(close_btn, &QPushButton::clicked, log_window, [this] { _on_log_window_close(); });

    for (const std::string& line : log_messages) append_line(log_text, line);
    route_close_request(log_window, [this] { _on_log_window_close(); });
    log_window->show();
}

void OmbrivoApp::_hide_log_window() {
    if (log_window) {
        log_window->hide();
        log_window->deleteLater();
    }
    log_window = nullptr;
    log_text = nullptr;
}

void OmbrivoApp::_on_log_window_close() {
    _set_show_log(false);
    _hide_log_window();
}

void OmbrivoApp::_add_log_message(const std::string& message) {
    log_messages.push_back(message);
    if (log_window && log_text) append_line(log_text, message);
}

void OmbrivoApp::_clear_log() {
    log_messages.clear();
    if (log_text) log_text->clear();
}

}  // namespace ombrivo
