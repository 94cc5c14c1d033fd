#include "utils/subprocess_utils.h"

#include <chrono>
#include <thread>
#include <tuple>

#include "base/failures.h"
#include "system/platform.h"
#include "system/process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ombrivo {
namespace {

constexpr auto POLL_PERIOD = std::chrono::milliseconds(100);
constexpr auto TERMINATE_GRACE = std::chrono::milliseconds(2000);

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
                          const fs::path& expected_output, const std::string& missing_output_message) {
    ChildProcess child(command, env, tool_spawn_options());
    std::optional<int> status = child.poll();
    while (!status) {
        // A program that ended while the check ran has already finished: its
        // run is judged normally rather than reported as cancelled.
        if (cancel_check && cancel_check() && !(status = child.poll())) {
            child.terminate();
            if (!child.wait_for(TERMINATE_GRACE)) {
                child.kill();
                child.wait();
            }
            child.discard_output();
            throw RuntimeFailure(CANCELLED_BY_USER);
        }
        if (status) break;
        // Waiting (rather than sleeping) the poll period notices an early end sooner.
        status = child.wait_for(POLL_PERIOD);
    }
    if (*status != 0) {
        auto [out, err] = child.take_text();
        throw RuntimeFailure(failure_prefix + ":\n" + (err.empty() ? out : err));
    }
    // What a successful run said is not needed, but its streams are still
    // waited for.
    child.take_output();
    if (!current_platform()->files->is_file(expected_output)) throw RuntimeFailure(missing_output_message);
}

CapturedRun run_tool_captured(const std::vector<std::string>& command, const EnvMap& env) {
    ChildProcess child(command, env, tool_spawn_options());
    CapturedRun run;
    run.exit_code = child.wait();
    std::tie(run.out, run.err) = child.take_text();
    return run;
}

void terminate_all_tool_processes() { terminate_all_processes(TERMINATE_GRACE); }

}  // namespace ombrivo
