// Tool runs against small /bin/sh scripts: exit statuses, output streams,
// output-file checks, start-up failures, heavy output, cancellation and the
// clean-up of children when the application quits.
#include <atomic>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "base/failures.h"
#include "system/platform.h"
#include "system/process.h"
#include "utils/subprocess_utils.h"

namespace ombrivo {
namespace {

using namespace std::chrono_literals;
using ombrivo::testing::TempDir;
using ombrivo::testing::write_file;
using Clock = std::chrono::steady_clock;

class ToolRuns : public ::testing::Test {
protected:
    TempDir tmp;
    EnvMap env = current_platform()->env->snapshot();

    // A shell script that acts as the tool; "$OUT" in the body is the expected output file.
    fs::path script(const std::string& name, const std::string& body) {
        return ombrivo::testing::write_script(tmp.path() / name, body + "\n");
    }
    fs::path out_file() const { return tmp.path() / "result.tif"; }

    // Runs cancellably and returns the failure message, or "" on success.
    std::string run_cancellable(const fs::path& prog, const CancelCheck& cancel = {}) {
        try {
            run_tool_cancellable({prog.string(), out_file().string()}, env, cancel, "Tool failed",
                                 out_file(), "Output was not created");
            return "";
        } catch (const RuntimeFailure& e) {
            return e.message();
        }
    }
};

TEST_F(ToolRuns, OutcomesOfCancellableRun) {
    struct Case {
        const char* name;
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"success", "echo working; : > \"$1\"", ""},
        {"stderr wins over stdout", "echo out text; echo err text >&2; exit 1", "Tool failed:\nerr text\n"},
        {"stdout when stderr empty", "echo only out; exit 1", "Tool failed:\nonly out\n"},
        {"both streams empty", "exit 3", "Tool failed:\n"},
        {"failure with output file present", ": > \"$1\"; echo bad >&2; exit 2", "Tool failed:\nbad\n"},
        {"exit 0 without output file", "echo fine", "Output was not created"},
        {"output path is a folder", "mkdir \"$1\"", "Output was not created"},
        {"CR LF turned into LF", "printf 'a\\r\\nb\\rc' >&2; exit 1", "Tool failed:\na\nb\nc"},
        {"invalid UTF-8 replaced", "printf 'x\\377y\\303' >&2; exit 1", "Tool failed:\nx\xEF\xBF\xBDy\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out_file());
        EXPECT_EQ(run_cancellable(script("tool.sh", c.body)), c.message);
    }
}

TEST_F(ToolRuns, CharacterSplitBetweenWritesIsKeptWhole) {
    // The reader checks text piece by piece as it arrives; a character or a
    // CR LF cut in two by the child's writes must come out as if written at once.
    const auto prog = script("split.sh",
                             "printf 'caf\\303'; sleep 0.2; printf '\\251\\r'; sleep 0.2; printf '\\nok'\n"
                             "printf '\\342\\202' >&2; sleep 0.2; printf '\\254\\377' >&2");
    const auto run = run_tool_captured({prog.string()}, env);
    EXPECT_EQ(run.out, "caf\xC3\xA9\nok");
    EXPECT_EQ(run.err, "\xE2\x82\xAC\xEF\xBF\xBD");
}

TEST_F(ToolRuns, CapturedRunReturnsStatusAndBothTexts) {
    const auto run = run_tool_captured({script("q.sh", "echo \"{\\\"n\\\": $1}\"; echo note >&2; exit 4").string(), "7"}, env);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, "{\"n\": 7}\n");
    EXPECT_EQ(run.err, "note\n");
}

TEST_F(ToolRuns, ChildGetsExactlyTheGivenEnvironment) {
    const EnvMap only = {{"OMBRIVO_PROBE", "a b=c"}, {"PATH", "/usr/bin:/bin"}};
    const auto run = run_tool_captured({"/usr/bin/env"}, only);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.out, ::testing::HasSubstr("OMBRIVO_PROBE=a b=c\n"));
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("HOME=")));
}

TEST_F(ToolRuns, ArgumentsAreNeverInterpretedByAShell) {
    const auto run = run_tool_captured({"/bin/echo", "$HOME", "a;b", "*", "'q'"}, env);
    EXPECT_EQ(run.out, "$HOME a;b * 'q'\n");
}

TEST_F(ToolRuns, ProgramThatCannotStartFailsWithSystemError) {
    const fs::path no_exec = tmp.path() / "noexec.sh";
    write_file(no_exec, "#!/bin/sh\nexit 0\n");
    fs::permissions(no_exec, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(tmp.path() / "folder");
    struct Case {
        const char* name;
        fs::path program;
        int errno_value;
    };
    const Case cases[] = {
        {"missing file", tmp.path() / "missing", ENOENT},
        {"a folder", tmp.path() / "folder", EACCES},
        {"no execute bit", no_exec, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run_tool_cancellable({c.program.string()}, env, {}, "Tool failed", out_file(), "missing");
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.errno_value);
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.program.string()));
        }
        EXPECT_THROW(run_tool_captured({c.program.string()}, env), std::system_error);
    }
}

TEST_F(ToolRuns, HeavyOutputOnBothStreamsNeverBlocksAndIsKeptWhole) {
    // 100 MB on each stream, interleaved in 1 MB pieces.
    const auto prog = script("loud.sh",
                             "head -c 1048576 /dev/zero | tr '\\0' o > \"$1.o\"\n"
                             "head -c 1048576 /dev/zero | tr '\\0' e > \"$1.e\"\n"
                             "i=0; while [ $i -lt 100 ]; do cat \"$1.o\"; cat \"$1.e\" >&2; i=$((i+1)); done");
    const auto run = run_tool_captured({prog.string(), (tmp.path() / "piece").string()}, env);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.out.size(), 100u * 1048576u);
    ASSERT_EQ(run.err.size(), 100u * 1048576u);
    EXPECT_EQ(run.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(run.err.find_first_not_of('e'), std::string::npos);
}

TEST_F(ToolRuns, CancelWhileRunningEndsWithCancelledByUser) {
    std::atomic<bool> cancel{false};
    const auto prog = script("slow.sh", "echo started; : > \"$1\"; exec sleep 30");
    std::thread t([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto start = Clock::now();
    // The output file exists, but a cancel never looks at it.
    EXPECT_EQ(run_cancellable(prog, [&] { return cancel.load(); }), "Cancelled by user");
    t.join();
    EXPECT_LT(Clock::now() - start, 10s);  // not the 30 s of the sleep
}

TEST_F(ToolRuns, ChildIgnoringTerminateIsKilledAfterGrace) {
    const fs::path pidfile = tmp.path() / "pid";
    const auto prog = script("stubborn.sh", "trap '' TERM; echo $$ > \"$1.pid\"; while :; do sleep 0.05; done");
    std::atomic<bool> cancel{false};
    std::thread t([&] {
        while (!fs::exists(tmp.path() / "result.tif.pid")) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    Clock::time_point cancelled_at;
    const auto msg = run_cancellable(prog, [&] {
        if (cancel && cancelled_at == Clock::time_point{}) cancelled_at = Clock::now();
        return cancel.load();
    });
    const auto took = Clock::now() - cancelled_at;
    t.join();
    EXPECT_EQ(msg, "Cancelled by user");
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6000ms);
    const pid_t pid = std::stoi(ombrivo::testing::read_file(tmp.path() / "result.tif.pid"));
    EXPECT_NE(::kill(pid, 0), 0) << "child still exists (not reaped or not killed)";
}

TEST_F(ToolRuns, CancelAfterExitFinishesNormally) {
    // The check turns true only after the tool has ended: the run is judged normally.
    const auto ok = script("quick.sh", ": > \"$1\"");
    const auto fails = script("quickfail.sh", "echo broken >&2; exit 1");
    auto after_exit = [&] {
        std::this_thread::sleep_for(300ms);  // the tool is long gone by now
        return true;
    };
    EXPECT_EQ(run_cancellable(ok, after_exit), "");
    EXPECT_EQ(run_cancellable(fails, after_exit), "Tool failed:\nbroken\n");
}

TEST_F(ToolRuns, NoCancelCheckRunsToTheEnd) {
    EXPECT_EQ(run_cancellable(script("t.sh", "sleep 0.3; : > \"$1\"")), "");
}

TEST_F(ToolRuns, ChildIsEndedWhenTheCancelCheckThrows) {
    const auto prog = script("slow.sh", "echo $$ > \"$1.pid\"; exec sleep 30");
    const fs::path pidfile = tmp.path() / "result.tif.pid";
    auto check = [&]() -> bool {
        if (fs::exists(pidfile) && fs::file_size(pidfile) > 0) throw std::logic_error("check broke");
        return false;
    };
    EXPECT_THROW(run_cancellable(prog, check), std::logic_error);
    const pid_t pid = std::stoi(ombrivo::testing::read_file(pidfile));
    EXPECT_NE(::kill(pid, 0), 0) << "child left running or unreaped";
}

TEST_F(ToolRuns, BareProgramNameIsSearchedInTheChildPath) {
    const fs::path bin = tmp.path() / "bin";
    ombrivo::testing::write_script(bin / "mytool", "echo mine\n");
    EnvMap child = env;
    child["PATH"] = "/nonexistent:" + bin.string();
    EXPECT_EQ(run_tool_captured({"mytool"}, child).out, "mine\n");
    child["PATH"] = "/nonexistent";
    EXPECT_THROW(run_tool_captured({"mytool"}, child), std::system_error);
}

TEST_F(ToolRuns, TerminateAllEndsEveryRunningTool) {
    const auto polite = script("polite.sh", "echo $$ > \"$1\"; exec sleep 30");
    const auto stubborn = script("stubborn.sh", "trap '' TERM; echo $$ > \"$1\"; while :; do sleep 0.05; done");
    struct Worker {
        fs::path pidfile;
        std::thread thread;
        std::string result;
    };
    Worker workers[2];
    const fs::path progs[2] = {polite, stubborn};
    for (int i = 0; i < 2; ++i) {
        workers[i].pidfile = tmp.path() / ("pid" + std::to_string(i));
        workers[i].thread = std::thread([&, i] {
            try {
                run_tool_captured({progs[i].string(), workers[i].pidfile.string()}, env);
                workers[i].result = "ended";
            } catch (const std::exception& e) {
                workers[i].result = e.what();
            }
        });
    }
    for (auto& w : workers)
        while (!fs::exists(w.pidfile) || fs::file_size(w.pidfile) == 0) std::this_thread::sleep_for(10ms);
    const auto start = Clock::now();
    terminate_all_tool_processes();
    for (auto& w : workers) w.thread.join();
    EXPECT_LT(Clock::now() - start, 5s);
    for (auto& w : workers) {
        EXPECT_EQ(w.result, "ended");
        const pid_t pid = std::stoi(ombrivo::testing::read_file(w.pidfile));
        EXPECT_NE(::kill(pid, 0), 0);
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
