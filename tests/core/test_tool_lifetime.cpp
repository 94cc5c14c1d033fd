// No tool outlives its run or the application: tools that misbehave (endless
// output, no end, a child of their own holding the pipes) end in a clear
// failure within a bound and leave no process behind, and a tool dies with
// the application even when the application is killed outright.
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"
#include "base/failures.h"
#include "system/platform.h"
#include "system/process.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {
namespace {

using namespace std::chrono_literals;
using ombrivo::testing::read_lines;
using ombrivo::testing::TempDir;
using Clock = std::chrono::steady_clock;

struct ProcState {
    char state = '?';
    long pgrp = 0;
};

std::optional<ProcState> proc_state(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return std::nullopt;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    ProcState s;
    long ppid = 0;
    rest >> s.state >> ppid >> s.pgrp;
    return s;
}

// Ended: no such process, or only its zombie (reaped here if it is ours).
bool gone(long pid) {
    ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
    const auto s = proc_state(pid);
    return !s || s->state == 'Z';
}

// Processes of the group `pgid` that still run.
std::vector<long> live_in_group(long pgid) {
    std::vector<long> live;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto s = proc_state(std::stol(name));
        if (s && s->pgrp == pgid && s->state != 'Z') live.push_back(std::stol(name));
    }
    return live;
}

template <class Pred>
bool within(std::chrono::milliseconds bound, Pred pred) {
    const auto end = Clock::now() + bound;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The process ids a fake tool wrote to its pid file, one a line.
std::vector<long> pids_in(const fs::path& file) {
    std::vector<long> pids;
    for (const auto& line : read_lines(file))
        if (!line.empty()) pids.push_back(std::stol(line));
    return pids;
}

class HostileTools : public ::testing::Test {
protected:
    TempDir tmp;
    EnvMap env = current_platform()->env->snapshot();
};

TEST_F(HostileTools, EndInAClearFailureWithinTheirBoundAndLeaveNothingBehind) {
    enum class Run { captured, cancellable };
    struct Case {
        const char* name;
        Run run;
        const char* body;  // "$1" is the expected output file; pids go to "$1.pid"
        const char* outcome;
        std::chrono::milliseconds time_limit = 60s;  // of a captured run
    };
    const std::string pid = "echo $$ > \"$1.pid\"; ";
    const Case cases[] = {
        {"a gigabyte of output (query)", Run::captured, "head -c 1073741824 /dev/zero",
         "tool.sh wrote more than 256 MiB of output and was stopped"},
        {"a gigabyte of output (step)", Run::cancellable, "head -c 1073741824 /dev/zero >&2",
         "Tool failed:\ntool.sh wrote more than 256 MiB of output and was stopped"},
        {"never exits, ignores the request to end", Run::captured,
         "trap '' TERM; while :; do sleep 1; done", "tool.sh did not finish within 1 s and was stopped", 1s},
        {"grandchild holds the pipes (query)", Run::captured, "sleep 30 & echo $! >> \"$1.pid\"; echo bye",
         "exit 0: bye\n"},
        {"grandchild holds the pipes (step)", Run::cancellable,
         "sleep 30 & echo $! >> \"$1.pid\"; : > \"$1\"", "done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp.path() / "out.tif";
        fs::remove(out);
        const fs::path prog = ombrivo::testing::write_script(tmp.path() / "tool.sh", pid + c.body + "\n");
        const std::vector<std::string> command = {prog.string(), out.string()};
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
        const auto pids = pids_in(out.string() + ".pid");
        ASSERT_FALSE(pids.empty());
        for (long p : pids) {
            EXPECT_TRUE(within(5s, [p] { return gone(p); })) << "process " << p << " left running";
            if (!gone(p)) ::kill(static_cast<pid_t>(p), SIGKILL);
        }
        EXPECT_TRUE(live_in_group(pids[0]).empty());
    }
}

// The application killed outright (SIGKILL, a crash) takes its tools along.
// A stand-in application starts a long tool through the real runner: on a
// worker thread as a run does, and on a thread that ends before the tool does
// (which must not end the tool early).
TEST(ToolLifetime, ToolDiesWithTheApplicationKilledOutright) {
    for (const std::string mode : {"worker", "handover"}) {
        SCOPED_TRACE(mode);
        TempDir tmp;
        const fs::path pidfile = tmp.path() / "tool.pid";
        const fs::path tool =
            ombrivo::testing::write_script(tmp.path() / "slow.sh", "echo $$ > '" + pidfile.string() + "'; exec sleep 600\n");
        ChildProcess host({OMBRIVO_TOOL_HOST, mode, tool.string()}, current_platform()->env->snapshot());
        ASSERT_TRUE(within(30s, [&] { return !pids_in(pidfile).empty(); }));
        const long tool_pid = pids_in(pidfile)[0];
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(gone(tool_pid)) << "the tool ended with the thread that started it";

        ::kill(static_cast<pid_t>(host.pid()), SIGKILL);
        EXPECT_EQ(host.wait(), -SIGKILL);
        EXPECT_TRUE(within(5s, [&] { return gone(tool_pid); })) << "the tool outlived the application";
        if (!gone(tool_pid)) ::kill(static_cast<pid_t>(tool_pid), SIGKILL);
    }
}

}  // namespace
}  // namespace ombrivo
