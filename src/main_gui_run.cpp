// OmbrivoApp: starting a run once the input is valid and the collection rank
// is known.
#include <QWidget>

#include "gui_support.h"
#include "main_gui.h"

namespace ombrivo {

// The processing run itself is not part of this build yet. Say so plainly
// instead of pretending that something happens.
void OmbrivoApp::_launch_run(double, double, double, bool, int) {
    show_message(MessageKind::information, root, QStringLiteral("Not Available"),
                 QStringLiteral("Hillshade processing is not available in this version yet."));
}

}  // namespace ombrivo
