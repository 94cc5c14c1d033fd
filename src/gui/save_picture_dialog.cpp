// The size of a saved picture (see save_picture_dialog.h).
#include "gui/save_picture_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/placement.h"
#include "models/saved_picture.h"

namespace ombrivo {

// Two levels of absence: no PictureChoice at all means cancelled or closed with its owner, while a
// PictureChoice without print_width means the screen size. Print size with 500 entered gives
// print_width 500.
std::optional<PictureChoice> ask_picture_size(QWidget* owner, QSize canvas, QPointer<QWidget>& shown) {
    // Guarded, since the owner may be destroyed during the wait and takes its child dialog along.
    QPointer<QDialog> dialog = new QDialog(owner);
    dialog->setWindowTitle("Save Picture");
    dialog->setObjectName("save_picture_dialog");
    auto* layout = new QVBoxLayout(dialog);
    auto* screen = new QRadioButton(
        QString("Screen size (%1 \u00d7 %2 px)").arg(canvas.width()).arg(canvas.height()), dialog);
    screen->setObjectName("screen_size_radio");
    screen->setChecked(true);
    layout->addWidget(screen);
    auto* row = new QHBoxLayout();
    // Both radio buttons have the dialog as parent, so checking one unchecks the other even though
    // they sit in different layouts.
    auto* print = new QRadioButton("Print size, width (px):", dialog);
    print->setObjectName("print_size_radio");
    auto* width = new QSpinBox(dialog);
    width->setObjectName("print_width");
    width->setRange(500, PRINT_WIDTH_MAX);
    width->setSingleStep(500);
    width->setValue(PRINT_WIDTH_DEFAULT);
    width->setEnabled(false);
    row->addWidget(print);
    row->addWidget(width);
    row->addStretch(1);
    layout->addLayout(row);
    QObject::connect(print, &QRadioButton::toggled, width, &QSpinBox::setEnabled);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    hold_input_grab(dialog, owner);
    center_over_owner(dialog, owner);
    // Set before the wait, so that the caller can reach the dialog while it is open.
    shown = dialog.data();
    const int answer = wait_for_dialog(dialog);
    std::optional<PictureChoice> choice;
    // The pointer is tested first: print and width are gone once the dialog is.
    if (dialog && answer == QDialog::Accepted)
        choice = PictureChoice{print->isChecked() ? std::optional<int>(width->value()) : std::nullopt};
    // Does nothing if the dialog is already gone; otherwise this also clears `shown`.
    delete dialog.data();
    return choice;
}

}  // namespace ombrivo
