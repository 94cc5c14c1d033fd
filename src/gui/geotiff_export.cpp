/*
 * Lets the user pick a rendered hillshade and save copies of it elsewhere. The list of files is
 * read once, and a radio button's id is its index in that list, so the Download handler gets from
 * the checked button straight to the path. Download leaves the dialog open, so several files can
 * be exported in turn until Close ends it. The copy helper reports failure by throwing, and the
 * handler turns that into a message box.
 */
#include "gui/geotiff_export.h"

#include <exception>
#include <system_error>

#include <QButtonGroup>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/files.h"
#include "gui/hillshade_picker.h"
#include "gui/prompts.h"

namespace ombrivo {

namespace fs = std::filesystem;

namespace {

// Copies the file's content, then its access and modification times and its
// permission bits. The times are taken before the copy reads the source, and
// the permission bits come last, since they may make the copy read-only.
void copy_with_times_and_permissions(const fs::path& source, const fs::path& target) {
    const fs::file_time_type modified = fs::last_write_time(source);
    const fs::perms permissions = fs::status(source).permissions();
    const QDateTime accessed = QFileInfo(QString::fromStdString(source.string())).fileTime(QFileDevice::FileAccessTime);

    // copy_file replaces an existing target, but reports an error when source and target are the
    // same file, so saving a hillshade over itself ends as a failed export.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);

    if (accessed.isValid()) {
        QFile copy(QString::fromStdString(target.string()));
        // The access time can be set only through an open file. A failure here throws after the
        // content has been copied, so the target may exist although the export is reported as
        // failed.
        if (!copy.open(QIODevice::ReadOnly) || !copy.setFileTime(accessed, QFileDevice::FileAccessTime)) {
            throw fs::filesystem_error("cannot set the access time: " + copy.errorString().toStdString(), target,
                                       std::make_error_code(std::errc::io_error));
        }
    }
    fs::last_write_time(target, modified);
    fs::permissions(target, permissions, fs::perm_options::replace);
}

}  // namespace

std::optional<fs::path> run_geotiff_export_dialog(QWidget* owner, const fs::path& current, QPointer<QWidget>& shown) {
    const std::vector<fs::path> files = list_hillshades();
    if (files.empty()) {
        const InputMessage m = no_files_message();
        show_message(MessageKind::warning, owner, QString::fromStdString(m.title), QString::fromStdString(m.text));
        return std::nullopt;
    }

    const auto [dialog, layout] =
        make_selection_dialog(owner, "Export to TIF", QSize(520, 420), "Select a hillshade to export:");

    auto* group = new QButtonGroup(dialog);
    std::vector<QAbstractButton*> radios;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto* r = new QRadioButton(hillshade_display_name(files[i]));
        group->addButton(r, static_cast<int>(i));
        radios.push_back(r);
    }
    add_file_list(layout, dialog, FILE_LIST_ROWS, radios);
    // The index from geotiff_start_choice fits both vectors, since one radio button was added for
    // each file in the same order.
    radios[geotiff_start_choice(files, current)]->setChecked(true);

    const auto [download, close] = add_button_row(layout, dialog, "Download", "Close");
    layout->addStretch(1);

    // Captured by reference together with `files`; both must outlive the dialog's event loop,
    // which runs inside run_selection_dialog below.
    std::optional<fs::path> selected;
    QObject::connect(download, &QPushButton::clicked, dialog, [&selected, &files, group, d = dialog.data()] {
        const int id = group->checkedId();
        if (id < 0) return;
        const fs::path source = files[static_cast<std::size_t>(id)];
        // Stored before the checks and the save dialog, so pressing Download, cancelling the save
        // and then closing still returns this file.
        selected = source;
        std::error_code ec;
        // With the error code this overload does not throw; a path that cannot be examined counts
        // as no longer existing.
        if (!fs::exists(source, ec)) {
            show_message(MessageKind::warning, d, QString("Missing File"),
                         QString("Selected hillshade file no longer exists."));
            return;
        }
        const SaveAsRequest request{d,
                                    "Save Hillshade TIF",
                                    ".tif",
                                    {{"GeoTIFF files", "*.tif"}, {"All files", "*.*"}},
                                    QString::fromStdString(source.filename().string())};
        const std::optional<fs::path> target = ask_save_as(request);
        if (!target) return;
        // An exception must not leave a slot and travel through Qt's event loop, so everything the
        // copy throws as std::exception ends in a message here.
        try {
            copy_with_times_and_permissions(source, *target);
            show_message(MessageKind::information, d, QString("Export Complete"),
                         "Hillshade saved to:\n" + QString::fromStdString(target->string()));
        } catch (const std::exception& e) {
            show_message(MessageKind::error, d, QString("Export Failed"),
                         QString::fromStdString("Failed to export TIF:\n\n" + write_failure_sentence(*target, e.what())));
        }
    });
    // The dialog's result code is not used: closing after an export still returns the selected
    // path.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    run_selection_dialog(dialog, owner, shown);
    return selected;
}

}  // namespace ombrivo
