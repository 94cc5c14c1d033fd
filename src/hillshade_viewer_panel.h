#pragma once
// What the viewer's panels share: the fonts and labels of the left panel,
// the panel frame that keeps the width of its widest controls, the scroll
// area that holds it, and the viewer's log line. Private to hillshade_viewer*.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QList>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace ombrivo::viewer_panel {

// The narrowest the panel's texts are ever laid out (the panel is at least
// 200 pixels wide, less its margins and border).
constexpr int PANEL_TEXT_WIDTH = 180;

QFont helvetica(int points, bool bold = false);
QLabel* make_label(const QString& text, const QFont& font, QWidget* parent);
// A panel heading (Helvetica 10 bold).
QLabel* make_heading(const QString& text, QWidget* parent);

// A wrapped line of the panel whose text changes (the guidance of the chosen
// view): it keeps the room of the longest of `texts` at the panel's
// narrowest, so that nothing below it (Apply) moves when it changes.
void keep_room_for(QLabel* label, const std::vector<std::string>& texts);

// A field's note in red beside it, hidden while there is nothing to say. It
// holds its one text from the start and keeps its room while hidden, so
// neither the panel's width nor anything below moves when it shows.
QLabel* make_field_note(const char* name, const std::string& text, QWidget* parent);

// An entry with its note beside it, in one row of `layout`.
void add_entry_row(QVBoxLayout* layout, QLineEdit* entry, QLabel* note);

void show_note(QLabel* label, const std::string& note);

// The colours of the height change's steps (read_height_change_picture) on
// a scale of this half-width, as a colour table for an indexed picture.
QList<QRgb> change_colour_table(double display_range);

// The viewer's lines and those of its renders (from the worker thread) go
// to the console, and from there to the log window.
void log_line(const std::string& line);

// The left panel: at least 200 pixels wide, and as wide as its widest
// control needs (the style controls change with the style, and a larger
// font widens every text). A fixed minimum would override what the
// controls ask for, so the split pane gets both through the hint.
class StylePanel : public QFrame {
public:
    using QFrame::QFrame;
    QSize minimumSizeHint() const override {
        const QSize s = QFrame::minimumSizeHint();
        return {std::max({200, least_width_, s.width()}), s.height()};
    }
    // The width the widest style's controls need: held whatever style is
    // shown, so choosing one never takes width from the picture.
    void hold_width(int width) {
        least_width_ = width;
        updateGeometry();
    }

private:
    int least_width_ = 0;
};

// Holds the panel and scrolls it up and down when the window is too short
// for all of it (a terrain view with its guidance and legend, a larger
// font): nothing is squeezed. It is as wide as the panel needs, with room
// for the scroll bar, and never scrolls sideways.
class PanelScroll : public QScrollArea {
public:
    explicit PanelScroll(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFrameShape(QFrame::NoFrame);
    }
    QSize minimumSizeHint() const override {
        const int w = widget() ? widget()->minimumSizeHint().width() : 200;
        return {w + verticalScrollBar()->sizeHint().width(), 100};
    }
    QSize sizeHint() const override {
        const QSize inner = widget() ? widget()->sizeHint() : QSize(200, 600);
        return {minimumSizeHint().width(), inner.height()};
    }
};

}  // namespace ombrivo::viewer_panel
