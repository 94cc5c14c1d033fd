/*
 * Offers the rendered hillshades as radio buttons and copies the checked one to a path the user
 * picks. The Download handler does the work while run_selection_dialog waits, and each outcome
 * leaves the dialog open, so several files can be saved in one visit. The file list is read once,
 * before the dialog is built, and the buttons and the handler share its indexes.
 */
#include "gui/geotiff_export.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include <QButtonGroup>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/files.h"
#include "gui/hillshade_picker.h"
#include "gui/prompts.h"
#include "gui/widgets.h"

namespace ombrivo {

namespace fs = std::filesystem;

std::optional<fs::path> run_geotiff_export_dialog(QWidget* owner, const fs::path& current, QPointer<QWidget>& shown) {
    const std::vector<fs::path> files = list_hillshades();
    if (files.empty()) {
        const InputMessage m = no_files_message();
        show_message(MessageKind::warning, owner, QString::fromStdString(m.title), QString::fromStdString(m.text));
        return std::nullopt;
    }

    const auto [dialog, layout] =
        make_selection_dialog(owner, "Export to TIF", QSize(520, 420), "Select a hillshade to export:");

    // Each button's id in the group is its index in `files`, so checkedId() leads straight back to
    // the path; it is -1 when no button is checked.
    auto* group = new QButtonGroup(dialog);
    std::vector<QAbstractButton*> radios;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto* r = new QRadioButton(hillshade_display_name(files[i]));
        group->addButton(r, static_cast<int>(i));
        radios.push_back(r);
    }
    add_file_list(layout, dialog, FILE_LIST_ROWS, radios);
    // Indexing needs at least one button, which the early return for an empty list ensures.
    radios[geotiff_start_choice(files, current)]->setChecked(true);

    const auto [download, close] = add_button_row(layout, dialog, "Download", "Close");
    layout->addStretch(1);

    std::optional<fs::path> selected;
    // `selected` and `files` are captured by reference: they are locals of this function, which
    // stays in run_selection_dialog for as long as the dialog can be clicked.
    QObject::connect(download, &QPushButton::clicked, dialog, [&selected, &files, group, d = dialog.data()] {
        const int id = group->checkedId();
        if (id < 0) return;
        const fs::path source = files[static_cast<std::size_t>(id)];
        // Recorded before the checks and the copy, so the caller gets this file even if it is
        // missing, the save is cancelled or the copy fails.
        selected = source;
        std::error_code ec;
        // The file may have been deleted since the list was read. With an error code, a failed
        // check does not throw but counts as missing.
        if (!fs::exists(source, ec)) {
            show_message(MessageKind::warning, d, QString("Missing File"),
                         QString("Selected hillshade file no longer exists."));
            return;
        }
        const SaveAsRequest request{d,
                                    "Save Hillshade TIF",
                                    ".tif",
                                    {{"GeoTIFF files", "*.tif"}, {"All files", "*.*"}},
                                    path_qstring(source.filename())};
        const std::optional<fs::path> target = ask_save_as(request);
        if (!target) return;
        // Through a part file beside the target: a failed copy (a full disk)
        // leaves nothing, and never a file that looks like a GeoTIFF.
        std::optional<std::string> failure;
        // system_error derives from exception, so it must be caught first for its error code to
        // reach the message. Nothing derived from exception leaves the handler, since Qt does not
        // support exceptions passing through its signal delivery.
        try {
            copy_file_atomically(source, *target);
        } catch (const std::system_error& e) {
            failure = write_failure_sentence(*target, e.what(), e.code());
        } catch (const std::exception& e) {
            failure = write_failure_sentence(*target, e.what());
        }
        if (failure) {
            show_message(MessageKind::error, d, QString("Export Failed"),
                         QString::fromStdString("Failed to export TIF:\n\n" + *failure));
        } else {
            show_message(MessageKind::information, d, QString("Export Complete"),
                         "Hillshade saved to:\n" + path_qstring(*target));
        }
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    run_selection_dialog(dialog, owner, shown);
    return selected;
}

}  // namespace ombrivo
