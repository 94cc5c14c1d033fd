/*
 * Shows the runs kept in a library folder, lets the user open or remove one, and works out where
 * that folder is. The dialog keeps a vector of runs beside the list widget, with row numbers as
 * indexes into it; refresh() reloads both, and selected() turns the current row back into a run.
 * Opening copies the run into the result and accepts the dialog, while removing asks first and
 * then reloads the list with the dialog still up.
 */
#include "gui/kept_runs_dialog.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "gui/placement.h"
#include "gui/prompts.h"
#include "gui/widgets.h"
#include "models/kept_runs.h"
#include "utils/config.h"
#include "system/platform.h"
#include "base/files.h"

namespace ombrivo {

namespace {

// Side of the square, in pixels, that a thumbnail is fitted into with its proportions kept: a 192
// x 128 picture becomes 96 x 64.
constexpr int THUMBNAIL_SIZE = 96;

// Adds one item per run in the order given, which selected() relies on when it uses the row as an
// index. A thumbnail that cannot be loaded gives a null pixmap, and the run is then listed without
// a picture.
void fill_list(QListWidget* list, const std::vector<KeptRun>& runs) {
    list->clear();
    for (const KeptRun& run : runs) {
        auto* item = new QListWidgetItem(qs(kept_run_title(run) + "\n" + kept_run_note(run)), list);
        if (!run.thumbnail.empty()) {
            const QPixmap picture(path_qstring(run.thumbnail));
            if (!picture.isNull())
                item->setIcon(QIcon(picture.scaled(THUMBNAIL_SIZE, THUMBNAIL_SIZE, Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation)));
        }
        // A damaged run is only greyed, not disabled: it can still be selected, and so removed.
        if (run.damaged()) item->setForeground(list->palette().color(QPalette::Disabled, QPalette::Text));
    }
    if (list->count() > 0) list->setCurrentRow(0);
}

}  // namespace

// Qt returns an empty path when it cannot determine the documents location; "Documents" under the
// home folder then takes its place. The result is passed on to run_library_dir together with the
// configuration.
std::filesystem::path run_library_folder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder as the system names it, made when the first run is kept.
    const std::filesystem::path folder =
        documents.isEmpty() ? current_platform()->home / "Documents" : path_from_qstring(documents);
    return run_library_dir(load_config(), folder);
}

std::optional<KeptRun> choose_kept_run(QWidget* owner, const std::filesystem::path& library,
                                       QPointer<QDialog>& shown) {
    QPointer<QDialog> dialog = make_dialog(owner);
    dialog->setWindowTitle(QStringLiteral("Open a Kept Run"));
    hold_input_grab(dialog, owner);
    resize_to_fit(dialog, QSize(640, 460), owner);
    shown = dialog;

    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(dialog);
    heading->setWordWrap(true);
    set_font(heading, 10, true);
    layout->addWidget(heading);

    auto* list = new QListWidget(dialog);
    list->setObjectName("kept_runs");
    set_font(list, 10);
    list->setIconSize(QSize(THUMBNAIL_SIZE, THUMBNAIL_SIZE));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSpacing(2);
    layout->addWidget(list, 1);

    auto* where = new QLabel(qs("Kept in " + path_text(library)), dialog);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    make_grey_note(where);
    layout->addWidget(where);

    auto* open = make_push_button(QStringLiteral("Open"), dialog, 10);
    open->setObjectName("open_kept_run");
    open->setDefault(true);
    auto* remove = make_push_button(QStringLiteral("Remove\u2026"), dialog, 10);
    remove->setObjectName("remove_kept_run");
    auto* close = make_push_button(QStringLiteral("Close"), dialog, 10);
    layout->addLayout(make_centred_row({open, remove, close}));

    std::vector<KeptRun> runs;
    // The vector is replaced before the list is refilled, because changing the list can emit
    // currentRowChanged, whose handler looks the row up in `runs`.
    const auto refresh = [&] {
        runs = list_kept_runs(library);
        fill_list(list, runs);
        heading->setText(runs.empty() ? QStringLiteral("No run is kept yet. \u201cKeep this run\u201d in the viewer "
                                                       "keeps the one it shows.")
                                      : QStringLiteral("Choose a kept run to open it without the network:"));
    };
    // Null when no row is current (row -1) or the row lies beyond the vector. The pointer leads
    // into `runs`, so it must not be used after the next refresh().
    const auto selected = [&]() -> const KeptRun* {
        const int row = list->currentRow();
        return row >= 0 && static_cast<size_t>(row) < runs.size() ? &runs[static_cast<size_t>(row)] : nullptr;
    };
    const auto update_buttons = [&] {
        const KeptRun* run = selected();
        open->setEnabled(run && !run->damaged());
        remove->setEnabled(run != nullptr);
    };
    // The signals are not connected yet at this point, so the buttons get their first state from
    // an explicit call.
    refresh();
    update_buttons();

    std::optional<KeptRun> result;
    const auto choose = [&] {
        const KeptRun* run = selected();
        // The test is repeated here because a double-click or Return on a row arrives without
        // passing through the Open button, which is disabled for a damaged run.
        if (!run || run->damaged()) return;
        // Copied, since the result has to outlive `runs`.
        result = *run;
        dialog->accept();
    };
    QObject::connect(list, &QListWidget::currentRowChanged, dialog, [&](int) { update_buttons(); });
    QObject::connect(list, &QListWidget::itemActivated, dialog, [&](QListWidgetItem*) { choose(); });
    QObject::connect(open, &QPushButton::clicked, dialog, [&] { choose(); });
    QObject::connect(remove, &QPushButton::clicked, dialog, [&] {
        const KeptRun* run = selected();
        if (!run) return;
        if (!show_message(MessageKind::yes_no, dialog, QStringLiteral("Remove Kept Run"),
                          qs(remove_kept_run_question(*run))))
            return;
        try {
            remove_kept_run(*run);
        } catch (const std::exception& e) {
            show_message(MessageKind::error, dialog, QStringLiteral("Cannot Remove Kept Run"), qs(e.what()));
        }
        // Done after a failure too, so the list shows what the library holds now rather than what
        // the removal was meant to leave. The first row becomes current again, and with no runs
        // left both Open and Remove are disabled.
        refresh();
        update_buttons();
    });
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    route_close_request(dialog, [dialog] { dialog->reject(); });

    center_over_owner(dialog, owner);
    wait_for_dialog(dialog);
    // Null if the owner was destroyed during the wait and took the dialog along. Otherwise the
    // dialog goes here, before the locals that its handlers hold by reference.
    if (dialog) delete dialog.data();
    return result;
}

}  // namespace ombrivo
