// Tool runs against a tool that does what its arguments say (the same on
// every system): exit statuses, output streams, output-file checks, start-up
// failures, heavy output, argument and environment passing, cancellation and
// the clean-up of children when the application quits.
#include <atomic>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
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
using ombrivo::testing::poll_until;
using ombrivo::testing::process_gone;
using ombrivo::testing::TempDir;
using ombrivo::testing::tool_double;
using ombrivo::testing::write_file;
using Clock = std::chrono::steady_clock;
using Steps = std::vector<std::string>;

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

class ToolRuns : public ::testing::Test {
protected:
    TempDir tmp;
    EnvMap env = current_platform()->env->snapshot();

    fs::path out_file() const { return tmp.path() / "result.tif"; }
    std::string out_text(const std::string& suffix = "") const { return path_text(out_file()) + suffix; }

    // The tool with `steps`; "{out}" in a step stands for the expected output file.
    std::vector<std::string> command(const Steps& steps, const fs::path& program = tool_double()) const {
        std::vector<std::string> argv = {path_text(program)};
        for (std::string step : steps) {
            if (const auto at = step.find("{out}"); at != std::string::npos) step.replace(at, 5, out_text());
            argv.push_back(step);
        }
        return argv;
    }

    // Runs cancellably and returns the failure message, or "" on success.
    std::string run_cancellable(const Steps& steps, const CancelCheck& cancel = {}) {
        try {
            run_tool_cancellable(command(steps), env, cancel, "Tool failed", out_file(), "Output was not created");
            return "";
        } catch (const RuntimeFailure& e) {
            return e.message();
        }
    }

    long pid_in(const std::string& file) const { return std::stol(ombrivo::testing::read_file(path_from_text(file))); }
    bool written(const std::string& file) const { return fs::exists(path_from_text(file)); }
};

// A failed run carries its kind: the tool that failed, how it ended and the
// end of what it said; a cancel is a cancel.
TEST_F(ToolRuns, FailuresOfCancellableRunCarryTheirKind) {
    struct Case {
        const char* name;
        Steps steps;
        bool cancel;
        FailureKind kind;
        std::optional<int> exit_status;
        std::string last_lines;
    };
    const Case cases[] = {
        {"error with a message", {"out=ignored\\n", "err=first\\nsecond\\n", "exit=2"}, false,
         FailureKind::tool_failed, 2, "first\nsecond"},
        {"error without a word", {"exit=1"}, false, FailureKind::tool_failed, 1, ""},
        {"exit 0 without output file", {"out=fine\\n"}, false, FailureKind::tool_failed, 0, ""},
        {"cancelled", {"forever"}, true, FailureKind::cancelled, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_file());
        try {
            run_tool_cancellable(command(c.steps), env, [&c] { return c.cancel; }, "Tool failed", out_file(),
                                 "Output was not created");
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeFailure& e) {
            EXPECT_EQ(failure_kind_name(e.kind()), std::string(failure_kind_name(c.kind)));
            if (c.kind != FailureKind::tool_failed) continue;
            EXPECT_EQ(e.concern().tool, "tool_double");
            EXPECT_EQ(e.concern().exit_status, c.exit_status);
            EXPECT_EQ(e.concern().last_lines, c.last_lines);
            EXPECT_EQ(e.concern().path, out_file());
        }
    }
}

TEST_F(ToolRuns, OutcomesOfCancellableRun) {
    struct Case {
        const char* name;
        Steps steps;
        const char* message;
    };
    const Case cases[] = {
        {"success", {"out=working\\n", "touch={out}"}, ""},
        {"stderr wins over stdout", {"out=out text\\n", "err=err text\\n", "exit=1"}, "Tool failed:\nerr text\n"},
        {"stdout when stderr empty", {"out=only out\\n", "exit=1"}, "Tool failed:\nonly out\n"},
        {"both streams empty", {"exit=3"}, "Tool failed:\ntool_double exited with status 3 and gave no message"},
        {"failure with output file present", {"touch={out}", "err=bad\\n", "exit=2"}, "Tool failed:\nbad\n"},
        {"exit 0 without output file", {"out=fine\\n"}, "Output was not created"},
        {"output path is a folder", {"mkdir={out}"}, "Output was not created"},
        {"CR LF turned into LF", {"err=a\\r\\nb\\rc", "exit=1"}, "Tool failed:\na\nb\nc"},
        {"invalid UTF-8 replaced", {"err=x\\xffy\\xc3", "exit=1"}, "Tool failed:\nx\xEF\xBF\xBDy\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_file());
        EXPECT_EQ(run_cancellable(c.steps), c.message);
    }
}

TEST_F(ToolRuns, CharacterSplitBetweenWritesIsKeptWhole) {
    // The reader checks text piece by piece as it arrives; a character or a
    // CR LF cut in two by the child's writes must come out as if written at once.
    const auto run = run_tool_captured(command({"out=caf\\xc3", "sleep=200", "out=\\xa9\\r", "sleep=200", "out=\\nok",
                                                "err=\\xe2\\x82", "sleep=200", "err=\\xac\\xff"}),
                                       env);
    EXPECT_EQ(run.out, "caf\xC3\xA9\nok");
    EXPECT_EQ(run.err, "\xE2\x82\xAC\xEF\xBF\xBD");
}

TEST_F(ToolRuns, CapturedRunReturnsStatusAndBothTexts) {
    const auto run = run_tool_captured(command({"out={\"n\": 7}\\n", "err=note\\n", "exit=4"}), env);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, "{\"n\": 7}\n");
    EXPECT_EQ(run.err, "note\n");
}

TEST_F(ToolRuns, ChildGetsExactlyTheGivenEnvironment) {
    EnvMap only = {{"OMBRIVO_PROBE", "a b=c;d"}, {"OMBRIVO_WIDE", "J\xC3\xB6rg \xE2\x82\xAC"}};
    // A Windows program needs the system folder to start at all.
    if (auto root = current_platform()->getenv("SystemRoot")) only["SystemRoot"] = *root;
    const auto run = run_tool_captured(command({"env=OMBRIVO_PROBE", "env=OMBRIVO_WIDE", "env=HOME"}), only);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "OMBRIVO_PROBE=a b=c;d\nOMBRIVO_WIDE=J\xC3\xB6rg \xE2\x82\xAC\nHOME unset\n");
}

// Each argument reaches the tool exactly as given: no shell sees it, and on
// Windows the command line is quoted so that the C runtime splits it back
// into the same arguments.
TEST_F(ToolRuns, ArgumentsReachTheToolExactly) {
    const std::vector<std::string> args = {
        "plain", "two words", "", "$HOME", "a;b", "*", "'q'", "%PATH%", "a\"b", "\"", "\"\"",
        "back\\slash", "trailing\\", "trailing two\\\\", "\\\"", "C:\\Program Files\\", "tab\there",
        "J\xC3\xB6rg", "\xE2\x82\xAC 5", "a b\\\" c\\"};
    auto argv = command({"args"});
    argv.insert(argv.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(run_tool_captured(argv, env).out, expected);
}

// The program itself may live in a folder whose name has a space or a letter
// outside ASCII (a user's folder, "Program Files").
TEST_F(ToolRuns, ProgramPathWithSpacesAndNonAsciiLetters) {
    const std::string exe = WINDOWS ? ".exe" : "";
    for (const std::string folder : {"with space", "J\xC3\xB6rg", "Program Files (x86)\xE2\x82\xAC"}) {
        SCOPED_TRACE(folder);
        const fs::path dir = tmp.path() / path_from_text(folder);
        fs::create_directories(dir);
        const fs::path copy = dir / path_from_text("t\xC3\xB6\xC3\xB6l " + folder + exe);
        fs::copy_file(tool_double(), copy, fs::copy_options::overwrite_existing);
        fs::remove_all(out_file());
        const auto argv = command({"out=ok", "touch={out}"}, copy);
        EXPECT_EQ(run_tool_captured(argv, env).out, "ok");
        EXPECT_TRUE(fs::exists(out_file()));
    }
}

TEST_F(ToolRuns, ProgramThatCannotStartFailsWithSystemError) {
    const fs::path not_a_program = tmp.path() / (WINDOWS ? "text.exe" : "noexec");
    write_file(not_a_program, "#!/bin/sh\nexit 0\n");
    if (!WINDOWS) fs::permissions(not_a_program, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(tmp.path() / "folder");
    struct Case {
        const char* name;
        fs::path program;
        int posix_errno;
        int windows_error;
    };
#ifdef _WIN32
    // Windows itself says ERROR_ACCESS_DENIED and ERROR_BAD_EXE_FORMAT for the
    // last two, Wine ERROR_INVALID_HANDLE: any code then, but a failure to start.
    const int missing = ERROR_FILE_NOT_FOUND, folder = -1, not_exe = -1;
    const int enoent = 0, eacces = 0;
#else
    const int missing = 0, folder = 0, not_exe = 0;
    const int enoent = ENOENT, eacces = EACCES;
#endif
    const Case cases[] = {
        {"missing file", tmp.path() / "missing", enoent, missing},
        {"a folder", tmp.path() / "folder", eacces, folder},
        {"not a program", not_a_program, eacces, not_exe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run_tool_cancellable({path_text(c.program)}, env, {}, "Tool failed", out_file(), "missing");
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            const int expected = WINDOWS ? c.windows_error : c.posix_errno;
            if (expected >= 0) EXPECT_EQ(e.code().value(), expected);
            EXPECT_NE(e.code().value(), 0);
            EXPECT_THAT(e.what(), ::testing::HasSubstr(path_text(c.program)));
        }
        EXPECT_THROW(run_tool_captured({path_text(c.program)}, env), std::system_error);
    }
}

TEST_F(ToolRuns, HeavyOutputOnBothStreamsNeverBlocksAndIsKeptWhole) {
    // 100 MB on each stream, interleaved in 1 MB pieces.
    const auto run = run_tool_captured(command({"flood=104857600"}), env);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.out.size(), 100u * 1048576u);
    ASSERT_EQ(run.err.size(), 100u * 1048576u);
    EXPECT_EQ(run.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(run.err.find_first_not_of('e'), std::string::npos);
}

TEST_F(ToolRuns, CancelWhileRunningEndsWithCancelledByUser) {
    // The output file exists, but a cancel never looks at it.
    const auto msg = run_cancellable({"out=started\\n", "touch={out}", "pid={out}.pid", "forever"},
                                     [&] { return written(out_text(".pid")); });
    EXPECT_EQ(msg, "Cancelled by user");
    EXPECT_TRUE(process_gone(pid_in(out_text(".pid"))));
}

// A tool that ignores the request to end, and a helper program it started,
// are both ended within the grace time. POSIX asks first and kills after the
// grace; Windows has no request a console tool must honour and ends the tool
// at once.
TEST_F(ToolRuns, ToolIgnoringTerminateIsEndedWithItsChildWithinTheGrace) {
    Clock::time_point cancelled_at;
    const auto msg = run_cancellable({"ignore-term", "spawn={out}.child", "pid={out}.pid", "forever"}, [&] {
        if (!written(out_text(".pid"))) return false;
        if (cancelled_at == Clock::time_point{}) cancelled_at = Clock::now();
        return true;
    });
    const auto took = Clock::now() - cancelled_at;
    EXPECT_EQ(msg, "Cancelled by user");
    if (!WINDOWS) EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6000ms);
    EXPECT_TRUE(process_gone(pid_in(out_text(".pid")))) << "tool still exists (not reaped or not ended)";
    const long child = pid_in(out_text(".child"));
    EXPECT_TRUE(poll_until(5s, [&] { return process_gone(child); })) << "the tool's child outlived the run";
    ombrivo::testing::end_process(child);
}

// A tool ended from outside while the run waits for it (a user's task
// manager, the system): the run fails at once as that tool's failure, with
// the prefix of the step, instead of waiting for ever or passing for a
// cancel; nothing of the tool is left running (on Windows the tool's job
// object goes with it).
TEST_F(ToolRuns, ToolEndedFromOutsideFailsTheRun) {
    const std::string pid_file = path_text(tmp.path() / "pid.txt");
    std::atomic<bool> give_up{false};
    std::promise<std::string> done;
    std::future<std::string> message = done.get_future();
    std::thread runner([&] { done.set_value(run_cancellable({"pid=" + pid_file, "forever"}, [&] { return give_up.load(); })); });
    const bool started = poll_until(60s, [&] { return written(pid_file); });
    const long pid = started ? pid_in(pid_file) : 0;
    if (started) ombrivo::testing::end_process(pid);
    const bool ended = started && message.wait_for(60s) == std::future_status::ready;
    give_up = true;  // a run that did not notice ends here, failing the test without hanging it
    runner.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(ended) << "the run went on waiting for a tool that had been ended";
    EXPECT_EQ(message.get().rfind("Tool failed:\ntool_double exited with status ", 0), 0u) << message.get();
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(ToolRuns, CancelAfterExitFinishesNormally) {
    // The check turns true only once the tool has ended: the run is judged normally.
    auto after_exit = [&] {
        return written(out_text(".pid")) && poll_until(30s, [&] { return process_gone(pid_in(out_text(".pid"))); });
    };
    EXPECT_EQ(run_cancellable({"touch={out}", "pid={out}.pid"}, after_exit), "");
    fs::remove(out_file());
    fs::remove(out_text(".pid"));
    EXPECT_EQ(run_cancellable({"err=broken\\n", "pid={out}.pid", "exit=1"}, after_exit), "Tool failed:\nbroken\n");
}

TEST_F(ToolRuns, NoCancelCheckRunsToTheEnd) {
    EXPECT_EQ(run_cancellable({"sleep=300", "touch={out}"}), "");
}

TEST_F(ToolRuns, ChildIsEndedWhenTheCancelCheckThrows) {
    auto check = [&]() -> bool {
        if (written(out_text(".pid"))) throw std::logic_error("check broke");
        return false;
    };
    try {
        run_cancellable({"pid={out}.pid", "forever"}, check);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(process_gone(pid_in(out_text(".pid")))) << "child left running or unreaped";
}

// A watch that fails (a cause outside the tool, such as a store gone away)
// ends the tool, and its failure leaves the run as it was thrown.
TEST_F(ToolRuns, FailingWatchEndsTheToolWithTheWatchFailure) {
    const auto watch = [&] {
        if (written(out_text(".pid"))) throw CollectionIndependentFailure("connection to 127.0.0.1:9 failed: gone");
    };
    try {
        run_tool_cancellable(command({"pid={out}.pid", "forever"}), env, {}, "Tool failed", out_file(),
                             "Output was not created", watch);
        ADD_FAILURE() << "no failure";
    } catch (const CollectionIndependentFailure& e) {
        EXPECT_EQ(e.message(), "connection to 127.0.0.1:9 failed: gone");
    }
    EXPECT_TRUE(process_gone(pid_in(out_text(".pid")))) << "child left running or unreaped";

    // A watch that finds nothing wrong leaves the run alone.
    EXPECT_NO_THROW(run_tool_cancellable(command({"sleep=300", "touch={out}"}), env, {}, "Tool failed", out_file(),
                                         "Output was not created", [] {}));
}

// A program named without a folder is looked up in the PATH given to the
// child (on Windows with ".exe" added), not in the application's own.
TEST_F(ToolRuns, BareProgramNameIsSearchedInTheChildPath) {
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(tool_double(), bin / (WINDOWS ? "mytool.exe" : "mytool"));
    const std::string sep = WINDOWS ? ";" : ":";
    EnvMap child = env;
    child["PATH"] = path_text(tmp.path() / "nonexistent") + sep + path_text(bin);
    EXPECT_EQ(run_tool_captured({"mytool", "out=mine"}, child).out, "mine");
    child["PATH"] = path_text(tmp.path() / "nonexistent");
    EXPECT_THROW(run_tool_captured({"mytool"}, child), std::system_error);
}

TEST_F(ToolRuns, TerminateAllEndsEveryRunningTool) {
    struct Worker {
        Steps steps;
        std::string pidfile;
        std::thread thread;
        std::string result;
    };
    Worker workers[2];
    workers[0].steps = {"pid=" + out_text(".0"), "forever"};
    workers[1].steps = {"ignore-term", "pid=" + out_text(".1"), "forever"};
    for (int i = 0; i < 2; ++i) {
        workers[i].pidfile = out_text("." + std::to_string(i));
        workers[i].thread = std::thread([&, i] {
            try {
                run_tool_captured(command(workers[i].steps), env);
                workers[i].result = "ended";
            } catch (const std::exception& e) {
                workers[i].result = e.what();
            }
        });
    }
    for (auto& w : workers) ASSERT_TRUE(poll_until(30s, [&] { return written(w.pidfile); }));
    const auto start = Clock::now();
    terminate_all_tool_processes();
    for (auto& w : workers) w.thread.join();
    EXPECT_LT(Clock::now() - start, 5s);
    for (auto& w : workers) {
        EXPECT_EQ(w.result, "ended");
        EXPECT_TRUE(process_gone(pid_in(w.pidfile)));
    }
    // Nothing left to end: returns at once.
    const auto again = Clock::now();
    terminate_all_tool_processes();
    EXPECT_LT(Clock::now() - again, 100ms);
}

TEST(ToolOutputText, DecodesLikeATextStream) {
    struct Case {
        std::string in, out;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain\n", "plain\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\r\rb", "a\n\nb"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x82", R},                        // truncated sequence: one replacement
        {"a\x80\x80z", "a" + R + R + "z"},      // stray continuation bytes: one each
        {"\xED\xA0\x80", R + R + R},            // surrogate half is not UTF-8
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"\xC0\xAF", R + R},                    // overlong form
    };
    for (const auto& c : cases) EXPECT_EQ(decode_tool_output(c.in), c.out) << c.in;
}

TEST(ToolOutputText, OddBytesAreFoundAnywhereInLongText) {
    // A byte that needs changing must be found at any position of long
    // output, also right at its start or in its last bytes.
    struct Case {
        std::string odd, decoded;
    };
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"\r", "\n"},
        {"\r\n", "\n"},
        {"\xFF", R},
        {"\xE2\x82", R},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        for (size_t at = 0; at < 300; ++at) {
            const std::string before(at, 'a'), after(300 - at, 'b');
            const std::string bytes = before + c.odd + after;
            EXPECT_EQ(decode_tool_output(bytes), before + c.decoded + after)
                << "odd bytes " << ::testing::PrintToString(c.odd) << " at " << at;
            // The part found to be text already needs no second look.
            const size_t known = text_prefix_length(bytes.data(), bytes.size());
            EXPECT_EQ(decode_tool_output(bytes, known), before + c.decoded + after)
                << "odd bytes " << ::testing::PrintToString(c.odd) << " at " << at << ", known " << known;
        }
    }
}

}  // namespace
}  // namespace ombrivo
