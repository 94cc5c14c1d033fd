// No tool outlives its run or the application: tools that misbehave (endless
// output, no end, a child of their own holding the pipes) end in a clear
// failure within a bound and leave no process behind, and a tool dies with
// the application even when the application is killed outright.
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <unistd.h>
#endif

#include "test_support.h"
#include "base/failures.h"
#include "base/files.h"
#include "system/platform.h"
#include "system/process.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {
namespace {

using namespace std::chrono_literals;
using ombrivo::testing::end_process;
using ombrivo::testing::poll_until;
using ombrivo::testing::process_gone;
using ombrivo::testing::TempDir;
using ombrivo::testing::tool_double;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32
// Processes of the group `pgid` that still run.
std::vector<long> live_in_group(long pgid) {
    std::vector<long> live;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = '?';
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == pgid && state != 'Z') live.push_back(std::stol(name));
    }
    return live;
}
#endif

// The process id a tool wrote to `file`, if it has written one.
std::optional<long> pid_in(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
}

class HostileTools : public ::testing::Test {
protected:
    TempDir tmp;
    EnvMap env = current_platform()->env->snapshot();
};

// What the runner promises: when a run returns, the tool has ended, and what
// it started itself ends within a short bound (it is ended, not waited for).
TEST_F(HostileTools, EndInAClearFailureWithinTheirBoundAndLeaveNothingBehind) {
    enum class Run { captured, cancellable };
    struct Case {
        const char* name;
        Run run;
        std::vector<std::string> steps;  // "{out}" is the expected output file
        std::string outcome;
        std::chrono::milliseconds time_limit = 60s;  // of a captured run
    };
    const std::string program = path_text(tool_double().filename());
    const Case cases[] = {
        {"a gigabyte of output (query)", Run::captured, {"flood-out=1073741824"},
         program + " wrote more than 256 MiB of output and was stopped"},
        {"a gigabyte of output (step)", Run::cancellable, {"flood-err=1073741824"},
         "Tool failed:\n" + program + " wrote more than 256 MiB of output and was stopped"},
        {"never exits, ignores the request to end", Run::captured, {"ignore-term", "forever"},
         program + " did not finish within 1 s and was stopped", 1s},
        {"grandchild holds the pipes (query)", Run::captured, {"spawn={out}.child", "out=bye\\n"}, "exit 0: bye\n"},
        {"grandchild holds the pipes (step)", Run::cancellable, {"spawn={out}.child", "touch={out}"}, "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp.path() / "out.tif";
        for (const char* suffix : {"", ".pid", ".child"}) fs::remove(out.string() + suffix);
        std::vector<std::string> command = {path_text(tool_double()), "pid=" + path_text(out) + ".pid"};
        for (std::string step : c.steps) {
            if (const auto at = step.find("{out}"); at != std::string::npos) step.replace(at, 5, path_text(out));
            command.push_back(step);
        }
        std::string outcome;
        const auto start = Clock::now();
        try {
            if (c.run == Run::captured) {
                const auto run = run_tool_captured(command, env, c.time_limit);
                outcome = "exit " + std::to_string(run.exit_code) + ": " + run.out;
            } else {
                run_tool_cancellable(command, env, [] { return false; }, "Tool failed", out, "missing");
                outcome = "done";
            }
        } catch (const RuntimeFailure& e) {
            outcome = e.message();
        }
        EXPECT_LT(Clock::now() - start, 60s);
        EXPECT_EQ(outcome, c.outcome);
        const auto tool = pid_in(out.string() + ".pid");
        ASSERT_TRUE(tool);
        EXPECT_TRUE(process_gone(*tool)) << "the run returned with its tool still running";
        if (const auto child = pid_in(out.string() + ".child")) {
            EXPECT_TRUE(poll_until(5s, [&] { return process_gone(*child); })) << "process " << *child << " left running";
            end_process(*child);
        }
#ifndef _WIN32
        EXPECT_TRUE(poll_until(5s, [&] { return live_in_group(*tool).empty(); })) << "the tool's group lives on";
#endif
    }
}

// The application killed outright (SIGKILL, a crash, the end from the task
// manager) takes its tools along. A stand-in application starts a long tool
// through the real runner: on a worker thread as a run does, and on a thread
// that ends before the tool does (which must not end the tool early).
TEST(ToolLifetime, ToolDiesWithTheApplicationKilledOutright) {
    for (const std::string mode : {"worker", "handover"}) {
        SCOPED_TRACE(mode);
        TempDir tmp;
        const fs::path pidfile = tmp.path() / "tool.pid", alive = tmp.path() / "alive";
        // The tool says it is still alive a while after its start, when the
        // thread that started it is long gone.
        ChildProcess host({OMBRIVO_TOOL_HOST, mode, path_text(tool_double()), "pid=" + path_text(pidfile), "sleep=300",
                           "touch=" + path_text(alive), "forever"},
                          current_platform()->env->snapshot());
        ASSERT_TRUE(poll_until(30s, [&] { return pid_in(pidfile).has_value(); }));
        const long tool_pid = *pid_in(pidfile);
        EXPECT_TRUE(poll_until(30s, [&] { return fs::exists(alive); })) << "the tool ended with the thread that started it";

        end_process(host.pid());
        host.wait();
        EXPECT_TRUE(poll_until(5s, [&] { return process_gone(tool_pid); })) << "the tool outlived the application";
        end_process(tool_pid);
    }
}

}  // namespace
}  // namespace ombrivo
