#pragma once
// The "About Ombrivo" box: the version, the MIT licence and the notices of
// the libraries the packages carry, each in a scrollable text of its own.
#include <QPointer>

class QDialog;
class QWidget;

namespace ombrivo {

// Shows the box over `owner` (centred, holding the input grab, not blocking
// the owner's close request) and returns at once; `shown` holds it while it
// is open, and a second call raises the one that is open.
void show_about_dialog(QWidget* owner, QPointer<QDialog>& shown);

}  // namespace ombrivo
