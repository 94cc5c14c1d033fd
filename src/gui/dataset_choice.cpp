/*
 * Lists the datasets in a dialog over the owner, waits with the event loop running, and returns
 * the zero-based row chosen. OK and row activation both write the row into one local result and
 * accept the dialog; Cancel and the close request reject it and leave the result empty. The
 * caller's `shown` pointer is set before the wait, so the dialog can be reached from outside
 * meanwhile.
 */
#include "gui/dataset_choice.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/placement.h"
#include "gui/widgets.h"

namespace ombrivo {

std::optional<int> choose_dataset(QWidget* owner, const DatasetListing& datasets, QPointer<QDialog>& shown,
                                  const DatasetChoiceTexts& texts) {
    QPointer<QDialog> dialog = make_dialog(owner);
    dialog->setWindowTitle(QString::fromUtf8(texts.title));
    hold_input_grab(dialog, owner);
    resize_to_fit(dialog, QSize(600, 400), owner);  // or what fits on a small screen
    shown = dialog;

    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(QString::fromUtf8(texts.heading), dialog);
    set_font(heading, 10, true);
    layout->addWidget(heading);

    auto* list = new QListWidget(dialog);
    list->setObjectName("dataset_list");
    set_font(list, 10);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Rows are added in the order of `datasets`, so a row number is also an index into it: the
    // first entry reads "1." but is returned as 0.
    for (size_t i = 0; i < datasets.size(); ++i) {
        const DatasetEntry& entry = datasets[i];
        // Under the name, how much of the square the collection covers and
        // when it was flown: what tells collections apart besides their names.
        std::string about = collection_years_text(entry.years);
        if (entry.square_share) about = "covers " + square_share_text(*entry.square_share) + ", " + about;
        // The two texts go into one arg() call, which fills %2 and %3 in a single pass; a percent
        // sign followed by a digit in an id is then not taken for a place marker.
        list->addItem(QStringLiteral("%1. %2\n      %3")
                          .arg(i + 1)
                          .arg(entry.id.empty() ? QStringLiteral("Unknown") : QString::fromStdString(entry.id),
                               QString::fromStdString(about)));
    }
    if (list->count() > 0) list->setCurrentRow(0);
    layout->addWidget(list, 1);

    auto* ok = make_push_button(QStringLiteral("OK"), dialog, 10);
    auto* cancel = make_push_button(QStringLiteral("Cancel"), dialog, 10);
    layout->addLayout(make_centred_row({ok, cancel}));

    std::optional<int> result;
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, list, &result] {
        const auto selected = list->selectedItems();
        if (selected.isEmpty()) return;  // nothing chosen: OK does nothing
        result = list->row(selected.front());
        dialog->accept();
    });
    // Return on a row and a double-click on it choose that row, as OK does.
    QObject::connect(list, &QListWidget::itemActivated, dialog, [dialog, list, &result](QListWidgetItem* item) {
        if (!item) return;
        result = list->row(item);
        dialog->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->reject(); });
    route_close_request(dialog, [dialog] { dialog->reject(); });

    center_over_owner(dialog, owner);
    wait_for_dialog(dialog);
    // The pointer is null if the owner took the dialog with it during the wait. Deleting it here
    // also ends the connections that refer to the local result.
    if (dialog) delete dialog.data();
    return result;
}

}  // namespace ombrivo
