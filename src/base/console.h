#pragma once
// The lines the application writes to standard output outside a run's log
// (settings warnings, tool overrides, clean-up, the viewer's renders). Each
// also goes to one listener, if set: the main window's log window.
#include <functional>
#include <iosfwd>
#include <string>

namespace ombrivo {

// Writes `line` and a line end to standard output, then hands it to the
// listener. Safe from any thread; the listener is called on the writing
// thread.
void console_line(const std::string& line);

// Sets the listener (an empty function removes it). The listener must be
// safe to call from any thread.
void set_console_listener(std::function<void(const std::string&)> listener);

// Where console lines and a run's log lines are written: standard output,
// or standard error once the command line has asked for it (its standard
// output carries its results and nothing else).
std::ostream& console_stream();
void send_console_to_standard_error();

}  // namespace ombrivo
