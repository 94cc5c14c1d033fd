#pragma once
// What the two export dialogs share: the rendered hillshades to choose from,
// and the frame of a selection dialog (a bold heading, a scrollable column
// of file buttons, rows of two buttons).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <QPalette>
#include <QPointer>
#include <QSize>
#include <QString>

#include "models/export_choice.h"

class QAbstractButton;
class QColor;
class QDialog;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ombrivo {

// Every "*.tif" directly in output/hillshades, newest first; files with equal
// times keep the order in which the folder lists them. Like a shell pattern,
// "*.tif" matches no name that starts with a dot, and only regular files
// (or links to them) are listed. A folder that cannot be read lists nothing.
std::vector<std::filesystem::path> list_hillshades();

// The filled-cell masks in output/dem ("*_filled_cells.tif", see
// lidar_core/dem_generator.h), in the same order: layers the KMZ export
// offers after the hillshades.
std::vector<std::filesystem::path> list_filled_cell_masks();

// How a listed file is shown: its layer name with ".tif" ("Classic.tif", the
// preset part for a preset file); a file that follows none of the naming
// patterns keeps its own name, which the layer-name rule gives back as stem.
QString hillshade_display_name(const std::filesystem::path& p);

void set_text_colour(QWidget* w, QPalette::ColorRole role, const QColor& colour);

// Makes `dialog` hold the input grab over `owner` (see hold_input_grab) and
// places it centred over it once its layout is done.
void place_modal_over(QWidget* dialog, QWidget* owner);

// The start of both selection dialogs: the titled dialog over `owner` at its
// first size, a column with 15-pixel margins, and the bold heading.
struct SelectionDialog {
    QPointer<QDialog> dialog;
    QVBoxLayout* layout = nullptr;
};
SelectionDialog make_selection_dialog(QWidget* owner, const QString& title, QSize size, const QString& heading);

// The scrollable column that holds one button per listed hillshade: a white
// area as tall as its entries, up to `max_rows` of them (more scroll),
// inside a 1-pixel grey outline and a 2-pixel sunken border, with the
// vertical scroll bar on its right.
void add_file_list(QVBoxLayout* into, QWidget* dialog, int max_rows, const std::vector<QAbstractButton*>& buttons);
inline constexpr int FILE_LIST_ROWS = 10;

// Two buttons 12 characters wide, side by side at the left of a new row.
std::pair<QPushButton*, QPushButton*> add_button_row(QVBoxLayout* into, QWidget* dialog, const QString& first,
                                                     const QString& second);

// Shows a selection dialog until it is closed, holding the input grab over
// `owner`, then destroys it. `shown` holds the dialog meanwhile.
void run_selection_dialog(const QPointer<QDialog>& dialog, QWidget* owner, QPointer<QWidget>& shown);

}  // namespace ombrivo
