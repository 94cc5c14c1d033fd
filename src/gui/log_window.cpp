/*
 * Builds the log window, places it beside the owner, fills it and returns guarded pointers that
 * turn null once the window is destroyed. The opening lines go through append_log_line, the same
 * function that adds a single line to an open window. The buttons and the close request only run
 * the caller's callbacks, so clearing the text and taking the window down are left to the caller.
 */
#include "gui/log_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui/placement.h"
#include "gui/widgets.h"

namespace ombrivo {

namespace {
// The narrowest log window that still reads well beside the main window.
constexpr int LOG_WINDOW_MIN_WIDTH = 360;
}  // namespace

void append_log_line(QPlainTextEdit* text, const std::string& line) {
    // A cursor made from the document leaves the widget's own cursor and selection in place.
    // Read-only mode stops the user's typing, not this insertion.
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(line) + QLatin1Char('\n'));
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
}

LogWindow open_log_window(QWidget* owner, const std::vector<std::string>& lines, std::function<void()> on_clear,
                          std::function<void()> on_close) {
    // An ordinary window of its own: neither modal nor transient for the main window.
    QWidget* window = make_window();
    window->setObjectName("log_window");
    window->setWindowTitle(QStringLiteral("Processing Log"));
    apply_window_icon(window);
    resize_to_fit(window, QSize(700, 500), owner);  // or what fits on a small screen
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (owner) {
        // Beside the main window and never over it (its Generate button):
        // on a narrow screen on the side with more room, narrower.
        const QSize frame = frame_extra(owner);
        const QRect owner_frame = owner->frameGeometry();
        // Widths here include the frame, so the frame is added going in and taken off again before
        // resize. With an 8 pixel frame, an owner over x 0 to 999 and a screen 1600 wide, the
        // right side has 1600 - 1010 = 590 pixels: less than 708 but at least 368, so the client
        // becomes 582 wide.
        const BesidePlace place = place_beside(owner_frame, window->size() + frame, available_area(window, owner), 10,
                                               LOG_WINDOW_MIN_WIDTH + frame.width());
        window->resize(place.frame_width - frame.width(), window->height());
        window->move(place.frame_top_left);
    }

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    auto* heading = new QLabel(QStringLiteral("Processing Log"), window);
    set_font(heading, 11, true);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto* text = new QPlainTextEdit(window);
    text->setObjectName("log_text");
    text->setReadOnly(true);
    text->setWordWrapMode(QTextOption::WordWrap);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    text->setLineWidth(2);
    QFont courier(QStringLiteral("Courier"), 11);
    courier.setStyleHint(QFont::TypeWriter);
    text->setFont(courier);
    QPalette pal = text->palette();
    pal.setColor(QPalette::Base, QColor("white"));
    pal.setColor(QPalette::Text, QColor("black"));
    text->setPalette(pal);
    layout->addWidget(text, 1);
    layout->addSpacing(10);

    auto* clear_btn = make_push_button(QStringLiteral("Clear Log"), window, 12);
    auto* close_btn = make_push_button(QStringLiteral("Close"), window, 12);
    clear_btn->setObjectName("clear_btn");
    close_btn->setObjectName("close_btn");
    layout->addLayout(make_centred_row({clear_btn, close_btn}, 6));
    QObject::connect(clear_btn, &QPushButton::clicked, window, [on_clear] { on_clear(); });
    QObject::connect(close_btn, &QPushButton::clicked, window, [on_close] { on_close(); });

    for (const std::string& line : lines) append_log_line(text, line);
    // The routed close event is ignored, so the window stays until on_close hides or destroys it.
    // on_close must not call close() on the window, since that would only lead back to on_close.
    route_close_request(window, [on_close] { on_close(); });
    window->show();
    return {window, text};
}

}  // namespace ombrivo
