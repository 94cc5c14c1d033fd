#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) quit the application the way
// closing its main window does, on the GUI thread.
#include <functional>

class QObject;

namespace ombrivo {

// From now on a termination signal calls `quit` on the GUI thread (through a
// self-pipe watched by a socket notifier owned by `owner`; the handler itself
// only writes a byte). After the first signal the default action is back, so
// a second one ends the process at once. Does nothing on Windows.
void quit_on_termination_signals(QObject* owner, std::function<void()> quit);

}  // namespace ombrivo
