/*
 * Carries a signal into the event loop as a byte in a process-wide pipe, since very little may be
 * called inside a signal handler. The pipe is made once and the handlers are installed last, when
 * the byte already has a reader.
 */
#include "gui/quit_signals.h"

#include <QObject>

#ifndef _WIN32
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#endif

namespace ombrivo {

#ifndef _WIN32
namespace {

constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
int g_quit_pipe[2] = {-1, -1};

void set_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : QUIT_SIGNALS) ::sigaction(sig, &action, nullptr);
}

// Async-signal-safe only: write, sigaction, errno.
extern "C" void on_quit_signal(int sig) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(g_quit_pipe[1], &byte, 1);
    set_handlers(SIG_DFL);
    errno = saved;
}

}  // namespace

void quit_on_termination_signals(QObject* owner, std::function<void()> quit) {
    // A later call reuses the pipe. If none can be made, the signals keep their current actions.
    if (g_quit_pipe[0] < 0 && ::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_quit_pipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [quit = std::move(quit)] {
        unsigned char bytes[16];
        // Emptying the pipe stops the notifier from firing again; being non-blocking, the last
        // read fails instead of waiting.
        while (::read(g_quit_pipe[0], bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    set_handlers(on_quit_signal);
}
#else
void quit_on_termination_signals(QObject*, std::function<void()>) {}
#endif

}  // namespace ombrivo
