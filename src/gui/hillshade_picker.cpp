#include "gui/hillshade_picker.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "gui/placement.h"
#include "gui/widgets.h"
#include "lidar_core/kmz_export.h"
#include "models/style_choice.h"
#include "utils/config.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

}  // namespace

void set_text_colour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

// Makes `dialog` modal over the viewer window and places it centred over
// that window once its layout is done.
void place_modal_over(QWidget* dialog, QWidget* owner) {
    hold_input_grab(dialog, owner);
    center_over_owner(dialog, owner);
}

// The scrollable column that holds one button per listed hillshade: a white
// area of the given height inside a 1-pixel grey outline and a 2-pixel sunken
// border, with the vertical scroll bar on its right.
void add_file_list(QVBoxLayout* into, QWidget* dialog, int max_rows, const std::vector<QAbstractButton*>& buttons) {
    auto* outline = new QFrame(dialog);
    outline->setFrameStyle(QFrame::Box | QFrame::Plain);
    outline->setLineWidth(1);
    set_text_colour(outline, QPalette::WindowText, QColor("gray"));
    auto* outline_layout = new QVBoxLayout(outline);
    outline_layout->setContentsMargins(0, 0, 0, 0);

    auto* area = new QScrollArea(outline);
    area->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    area->setLineWidth(2);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    outline_layout->addWidget(area);

    // The outline's grey must not reach the entries (a palette passes on to
    // children): they are white with the normal text colour.
    auto* inner = new QWidget;
    inner->setAutoFillBackground(true);
    set_text_colour(inner, QPalette::Window, Qt::white);
    set_text_colour(inner, QPalette::WindowText, QApplication::palette(inner).color(QPalette::WindowText));
    area->viewport()->setAutoFillBackground(true);
    set_text_colour(area->viewport(), QPalette::Window, Qt::white);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    for (QAbstractButton* b : buttons) column->addWidget(b);
    column->addStretch(1);
    area->setWidget(inner);

    // As tall as the entries, up to max_rows of them.
    const QMargins m = column->contentsMargins();
    int height = m.top() + m.bottom();
    for (int i = 0; i < static_cast<int>(buttons.size()) && i < max_rows; ++i)
        height += buttons[static_cast<std::size_t>(i)]->sizeHint().height() + (i > 0 ? column->spacing() : 0);
    outline->setFixedHeight(height + 2 * area->frameWidth() + 2 * outline->frameWidth());
    into->addWidget(outline);
}

SelectionDialog make_selection_dialog(QWidget* owner, const QString& title, QSize size, const QString& heading) {
    SelectionDialog s;
    s.dialog = new QDialog(owner);
    s.dialog->setWindowTitle(title);
    resize_to_fit(s.dialog, size, owner);  // or what fits on a small screen
    s.layout = new QVBoxLayout(s.dialog);
    s.layout->setContentsMargins(15, 15, 15, 15);
    auto* label = new QLabel(heading, s.dialog);
    set_font(label, 11, true);
    s.layout->addWidget(label);
    return s;
}

// Two buttons 12 characters wide, side by side at the left of a new row.
std::pair<QPushButton*, QPushButton*> add_button_row(QVBoxLayout* into, QWidget* dialog, const QString& first,
                                                     const QString& second) {
    auto* row = new QHBoxLayout;
    auto* a = make_push_button(first, dialog, 12);
    auto* b = make_push_button(second, dialog, 12);
    row->addWidget(a);
    row->addWidget(b);
    row->addStretch(1);
    into->addLayout(row);
    return {a, b};
}

// The rendered files of output/hillshades, newest first.
std::vector<fs::path> list_hillshades() { return list_rendered_files(get_hillshades_dir()); }

std::vector<fs::path> list_filled_cell_masks() {
    std::vector<fs::path> masks;
    for (fs::path& p : list_rendered_files(get_output_dir() / "dem"))
        if (is_filled_cells_file(p)) masks.push_back(std::move(p));
    return masks;
}

// How a listed file is shown: its layer name with ".tif" ("Classic.tif", the
// preset part for a preset file); a file that follows none of the naming
// patterns keeps its own name, which the layer-name rule gives back as stem.
QString hillshade_display_name(const fs::path& p) {
    return QString::fromStdString(layer_name_from_filename(p) + ".tif");
}

void run_selection_dialog(const QPointer<QDialog>& dialog, QWidget* owner, QPointer<QWidget>& shown) {
    place_modal_over(dialog, owner);
    shown = dialog.data();
    wait_for_dialog(dialog);
    // The owner (and with it the dialog) may have gone while the dialog was up.
    if (dialog) delete dialog.data();
}

}  // namespace ombrivo
