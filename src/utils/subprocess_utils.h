#pragma once
// The two ways a tool is run: cancellable (long steps) and captured (queries).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "utils/binary_paths.h"
#include "base/callbacks.h"

namespace ombrivo {

struct CapturedRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// Windows: CREATE_NO_WINDOW; elsewhere 0.
unsigned long get_creation_flags();

// The parts of the Windows start-up information a tool is started with:
// its flags and the show state of its window.
struct StartupInfo {
    unsigned long flags = 0;
    unsigned short show_window = 0;
};

// Windows: start-up information that hides the tool's window
// (STARTF_USESHOWWINDOW, SW_HIDE); elsewhere none.
std::optional<StartupInfo> get_startupinfo();

// Runs `command` (program then arguments, no shell) with `env`. Polls the
// cancel check every 0.1 s; on cancel: terminate, 2 s grace, kill, then
// CancelledFailure ("Cancelled by user"). Non-zero exit: RuntimeFailure of
// kind tool_failed "{failure_prefix}:\n{stderr or stdout}", or when the
// program wrote nothing "{failure_prefix}:\n{program} exited with status
// {n} and gave no message", with the tool's name, its exit status, the
// last lines of its output and the output file it was to write. Missing
// output file: tool_failed (missing_output_message) naming the file. A program that writes more than
// TOOL_OUTPUT_LIMIT on a stream is killed; the run fails with
// "{failure_prefix}:\n{program} wrote more than 256 MiB of output and was
// stopped" (a captured run fails with that text alone). A program that cannot
// be started throws std::system_error with the operating system's text.
// `watch`, when given, is called at every poll beside the cancel check; a
// failure it throws ends the program (terminate, grace, kill) and leaves the
// run unchanged, for a run that has to end for a cause outside the program.
using RunWatch = std::function<void()>;
void run_tool_cancellable(const std::vector<std::string>& command, const EnvMap& env,
                          const CancelCheck& cancel_check, const std::string& failure_prefix,
                          const fs::path& expected_output, const std::string& missing_output_message,
                          const RunWatch& watch = {});

// How long a captured run may take before it is ended as hung. Captured runs
// (the `pdal info` queries, version checks) have no cancel check, so without a
// bound a program that never exits would hold its run for ever.
constexpr std::chrono::milliseconds CAPTURED_RUN_TIME_LIMIT{10 * 60 * 1000};

// Runs to the end, collecting both streams. Does not judge the exit status.
// A program still running after `time_limit` is ended (terminate, 2 s grace,
// kill) and the run fails with RuntimeFailure("{program} did not finish within
// {n} s and was stopped").
CapturedRun run_tool_captured(const std::vector<std::string>& command, const EnvMap& env,
                              std::chrono::milliseconds time_limit = CAPTURED_RUN_TIME_LIMIT);

// Ends every tool process still running (used when the application quits).
void terminate_all_tool_processes();

}  // namespace ombrivo
