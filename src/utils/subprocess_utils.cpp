#include "utils/subprocess_utils.h"
#include "base/files.h"

#include <chrono>
#include <thread>
#include <tuple>

#include "base/failures.h"
#include "base/text.h"
#include "system/platform.h"
#include "system/process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ombrivo {
namespace {

constexpr auto POLL_PERIOD = std::chrono::milliseconds(100);
constexpr auto TERMINATE_GRACE = std::chrono::milliseconds(2000);

std::string program_name(const std::vector<std::string>& command) {
    return path_text(path_from_text(command.at(0)).filename());
}

// The failure of a program that wrote more than a stream may carry.
std::string too_much_output(const std::vector<std::string>& command) {
    return program_name(command) + " wrote more than " + std::to_string(TOOL_OUTPUT_LIMIT >> 20) +
           " MiB of output and was stopped";
}

// "pdal", "gdaldem": the program's name as the failure kinds name a tool.
std::string tool_name(const std::vector<std::string>& command) {
    return ascii_lower(path_text(path_from_text(command.at(0)).stem()));
}

// The end of a program's own output: its last TOOL_LAST_LINES lines.
constexpr size_t TOOL_LAST_LINES = 20;
std::string last_lines(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ')) --end;
    size_t start = end;
    for (size_t lines = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++lines == TOOL_LAST_LINES) break;
    }
    return text.substr(start, end - start);
}

FailureConcern tool_concern(const std::vector<std::string>& command, std::optional<int> exit_status,
                            std::string output, fs::path path = {}) {
    FailureConcern concern;
    concern.tool = tool_name(command);
    concern.exit_status = exit_status;
    concern.last_lines = last_lines(output);
    concern.path = std::move(path);
    return concern;
}

// Ends a child that is still running and waits for it.
void end_child(ChildProcess& child) {
    child.terminate();
    if (!child.wait_for(TERMINATE_GRACE)) {
        child.kill();
        child.wait();
    }
}

SpawnOptions tool_spawn_options() {
    SpawnOptions options;
    options.creation_flags = get_creation_flags();
    options.hide_window = get_startupinfo().has_value();
    return options;
}

}  // namespace

unsigned long get_creation_flags() {
#ifdef _WIN32
    return CREATE_NO_WINDOW;
#else
    return 0;
#endif
}

std::optional<StartupInfo> get_startupinfo() {
#ifdef _WIN32
    return StartupInfo{STARTF_USESHOWWINDOW, SW_HIDE};
#else
    return std::nullopt;
#endif
}

void run_tool_cancellable(const std::vector<std::string>& command, const EnvMap& env,
                          const CancelCheck& cancel_check, const std::string& failure_prefix,
                          const fs::path& expected_output, const std::string& missing_output_message,
                          const RunWatch& watch) {
    ChildProcess child(command, env, tool_spawn_options());
    std::optional<int> status = child.poll();
    while (!status) {
        // A program that ended while the check ran has already finished: its
        // run is judged normally rather than reported as cancelled.
        if (cancel_check && cancel_check() && !(status = child.poll())) {
            end_child(child);
            child.discard_output();
            throw CancelledFailure();
        }
        if (status) break;
        if (watch) {
            try {
                watch();
            } catch (...) {
                if (!(status = child.poll())) {
                    end_child(child);
                    child.discard_output();
                    throw;
                }
                // It ended meanwhile: its own outcome counts.
                break;
            }
        }
        // Waiting (rather than sleeping) the poll period notices an early end sooner.
        status = child.wait_for(POLL_PERIOD);
    }
    if (child.output_overflowed()) {
        throw RuntimeFailure(FailureKind::tool_failed, failure_prefix + ":\n" + too_much_output(command),
                             tool_concern(command, std::nullopt, too_much_output(command), expected_output));
    }
    if (*status != 0) {
        auto [out, err] = child.take_text();
        const std::string said = err.empty() ? out : err;
        // A program that says nothing is told by how it ended.
        const std::string shown = said.find_first_not_of(" \r\n\t") != std::string::npos
                                      ? said
                                      : tool_name(command) + " exited with status " + std::to_string(*status) +
                                            " and gave no message";
        throw RuntimeFailure(FailureKind::tool_failed, failure_prefix + ":\n" + shown,
                             tool_concern(command, *status, said, expected_output));
    }
    // What a successful run said is not needed, but its streams are still
    // waited for.
    child.take_output();
    if (!current_platform()->files->is_file(expected_output)) {
        throw RuntimeFailure(FailureKind::tool_failed, missing_output_message,
                             tool_concern(command, *status, {}, expected_output));
    }
}

CapturedRun run_tool_captured(const std::vector<std::string>& command, const EnvMap& env,
                              std::chrono::milliseconds time_limit) {
    ChildProcess child(command, env, tool_spawn_options());
    CapturedRun run;
    const std::optional<int> status = child.wait_for(time_limit);
    if (!status) {
        end_child(child);
        child.discard_output();
        throw RuntimeFailure(FailureKind::tool_failed,
                             program_name(command) + " did not finish within " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
                                 " s and was stopped",
                             tool_concern(command, std::nullopt, {}));
    }
    if (child.output_overflowed())
        throw RuntimeFailure(FailureKind::tool_failed, too_much_output(command),
                             tool_concern(command, std::nullopt, too_much_output(command)));
    run.exit_code = *status;
    std::tie(run.out, run.err) = child.take_text();
    return run;
}

void terminate_all_tool_processes() { terminate_all_processes(TERMINATE_GRACE); }

}  // namespace ombrivo
