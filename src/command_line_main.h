#pragma once
// The entry of the command line (`ombrivo run`, `ombrivo batch`, `ombrivo
// --help`): answered without a window.

namespace ombrivo {

// Whether the arguments ask for the command line rather than the window.
bool is_command_line(int argc, char** argv);

// Reads the options, runs, and returns the exit status.
int command_line_main(int argc, char** argv);

}  // namespace ombrivo
