// Test equipment: an application that ends while the last copy of a
// WindowPoster is held by a task still waiting in the event queue, as when a
// run's final result arrives after the event loop has stopped. Qt discards
// such events while the application object goes, holding its queue's lock;
// releasing the relay must not post again then. Exits 0 when the application
// has gone; the test's timeout catches a hang.
#include <QApplication>
#include <QWidget>

#include "gui/posting.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    {
        QApplication app(argc, argv);
        QWidget window;
        {
            ombrivo::WindowPoster poster(&window);
            poster([keep = poster] {});
        }
        // No event loop runs: the task, and with it the last copy, is still
        // queued when the application object is destroyed.
    }
    return 0;
}
