// The viewer's panel helpers: fonts, labels and field notes of the left panel.
#include "hillshade_viewer_panel.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/console.h"
#include "gui/widgets.h"
#include "raster/height_change.h"

namespace ombrivo::viewer_panel {

QLabel* make_label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    return l;
}

QFont helvetica(int points, bool bold) {
    QFont f("Helvetica", points);
    f.setBold(bold);
    return f;
}

// Measures with the label's own font metrics, so the font must be set before this call; a later,
// larger font would need more room than was kept. The rectangle's height of 100000 is just ample
// space, which leaves the width to decide where lines wrap. With no texts the minimum height is 0.
void keep_room_for(QLabel* label, const std::vector<std::string>& texts) {
    int height = 0;
    for (const std::string& text : texts) {
        const QRect r = label->fontMetrics().boundingRect(QRect(0, 0, PANEL_TEXT_WIDTH, 100000),
                                                          Qt::TextWordWrap, qs(text));
        height = std::max(height, r.height());
    }
    label->setWordWrap(true);
    label->setMinimumHeight(height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy = label->sizePolicy();
    // A layout normally gives a hidden widget's space to its neighbours; this makes it hold the
    // space.
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
}

QLabel* make_field_note(const char* name, const std::string& text, QWidget* parent) {
    auto* label = make_label(qs(text), helvetica(8), parent);
    label->setObjectName(name);
    label->setStyleSheet("QLabel { color: #c00000; }");
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    return label;
}

void add_entry_row(QVBoxLayout* layout, QLineEdit* entry, QLabel* note) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(entry);
    row->addWidget(note);
    // The stretch takes the spare width, so the note stays next to the entry instead of drifting
    // to the right edge.
    row->addStretch(1);
    layout->addLayout(row);
}

void show_note(QLabel* label, const std::string& note) {
    label->setText(qs(note));
    // Visibility follows the text: an empty note hides the label and any other shows it.
    label->setVisible(!note.empty());
}

QLabel* make_heading(const QString& text, QWidget* parent) { return make_label(text, helvetica(10, true), parent); }

void log_line(const std::string& line) { console_line(line); }

QList<QRgb> change_colour_table(double display_range) {
    QList<QRgb> table;
    table.reserve(256);
    for (int level = 0; level < 256; ++level) {
        // The table has 256 entries so that every value a byte pixel can hold finds a colour in an
        // indexed image. Levels from HEIGHT_CHANGE_LEVELS upwards repeat the last step's colour.
        const ChangeColour c = height_change_level_colour(std::min(level, HEIGHT_CHANGE_LEVELS - 1), display_range);
        table.push_back(qRgb(c.red, c.green, c.blue));
    }
    return table;
}

}  // namespace ombrivo::viewer_panel
