// Figures for the tool runs, printed as plain lines:
//  - cancel latency: from the cancel check turning true to run_tool_cancellable
//    returning, for a child that honours SIGTERM (aim <= 0.15 s) and one that
//    ignores it (aim <= 2.2 s);
//  - draining: a child writing 100 MB to stdout and 100 MB to stderr in turns,
//    run_tool_captured wall time as a ratio to cat-ing the same bytes to
//    /dev/null (aim <= 2x). cat to /dev/null keeps nothing, while a captured
//    run must keep all 200 MB, so a second ratio compares with cat piped into
//    a program that keeps what it reads.
// Run as "bench_tool_runs --emit A B" it is the noisy child itself; run as
// "bench_tool_runs --keep" it is that keeping program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/failures.h"
#include "system/platform.h"
#include "utils/subprocess_utils.h"

using namespace ombrivo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr size_t MB = 1024 * 1024;
constexpr int STREAM_MB = 100;

// Child mode: copies A to stdout and B to stderr, one megabyte of each in turn.
int emit(const char* a, const char* b) {
    std::FILE* fa = std::fopen(a, "rb");
    std::FILE* fb = std::fopen(b, "rb");
    if (!fa || !fb) return 2;
    std::vector<char> buf(MB);
    while (true) {
        bool any = false;
        for (auto [in, fd] : {std::pair{fa, 1}, std::pair{fb, 2}}) {
            const size_t n = std::fread(buf.data(), 1, buf.size(), in);
            for (size_t off = 0; off < n;) {
                const ssize_t w = ::write(fd, buf.data() + off, n - off);
                if (w <= 0) return 3;
                off += static_cast<size_t>(w);
            }
            any = any || n > 0;
        }
        if (!any) return 0;
    }
}

// Keeper mode: reads standard input to its end and keeps all of it in memory,
// as plainly as a program would that has to keep its input.
int keep() {
    std::string kept;
    std::vector<char> buf(MB);
    while (true) {
        const ssize_t n = ::read(0, buf.data(), buf.size());
        if (n < 0) return 3;
        if (n == 0) break;
        kept.append(buf.data(), static_cast<size_t>(n));
    }
    return kept.size() == 2 * STREAM_MB * MB ? 0 : 4;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    const fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Cancel latency of one run: another thread raises the flag the check reads
// (like the GUI thread does) some time after the child is running, at no
// particular moment of the run's poll cycle.
double cancel_latency(const fs::path& prog, const fs::path& ready, const EnvMap& env, int round) {
    fs::remove(ready);
    std::atomic<bool> flag{false};
    std::atomic<long long> raised_at{0};
    std::thread raiser([&] {
        while (!fs::exists(ready)) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 13 * round));
        raised_at = Clock::now().time_since_epoch().count();
        flag = true;
    });
    try {
        run_tool_cancellable({prog.string(), ready.string()}, env, [&] { return flag.load(); }, "bench", ready,
                             "missing");
    } catch (const RuntimeFailure&) {
    }
    const auto ended = Clock::now();
    raiser.join();
    return seconds(ended - Clock::time_point(Clock::duration(raised_at.load())));
}

void report_latency(const char* label, std::vector<double> v, double aim) {
    std::sort(v.begin(), v.end());
    std::printf("%-38s median %.3f s  max %.3f s  (aim <= %.2f s) %s\n", label, v[v.size() / 2], v.back(), aim,
                v.back() <= aim ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--emit") return emit(argv[2], argv[3]);
    if (argc == 2 && std::string(argv[1]) == "--keep") return keep();

    char tmpl[] = "/tmp/ombrivo-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const EnvMap env = current_platform()->env->snapshot();

    const fs::path polite = write_script(dir, "polite.sh", ": > \"$1\"; exec sleep 30");
    const fs::path stubborn =
        write_script(dir, "stubborn.sh", "trap '' TERM; : > \"$1\"; while :; do sleep 0.05; done");
    std::vector<double> polite_times, stubborn_times;
    for (int i = 0; i < 7; ++i) polite_times.push_back(cancel_latency(polite, dir / "ready", env, i));
    for (int i = 0; i < 3; ++i) stubborn_times.push_back(cancel_latency(stubborn, dir / "ready", env, i));
    report_latency("cancel latency, child honours SIGTERM:", polite_times, 0.15);
    report_latency("cancel latency, child ignores SIGTERM:", stubborn_times, 2.2);

    // 100 MB of text per stream, with lines, so that decoding does real work.
    const fs::path a = dir / "a.txt", b = dir / "b.txt";
    for (const auto& [path, letter] : {std::pair{a, 'o'}, std::pair{b, 'e'}}) {
        std::string line(79, letter);
        line += '\n';
        std::string chunk;
        while (chunk.size() < MB) chunk += line;
        chunk.resize(MB);
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < STREAM_MB; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string cat_cmd = "cat '" + a.string() + "' '" + b.string() + "' > /dev/null";
    const std::string keep_cmd = "cat '" + a.string() + "' '" + b.string() + "' | '" + self + "' --keep";

    std::vector<double> ratios, keep_ratios;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        if (std::system(cat_cmd.c_str()) != 0) return 1;
        const double cat_s = seconds(Clock::now() - t0);
        t0 = Clock::now();
        if (std::system(keep_cmd.c_str()) != 0) return 1;
        const double keep_s = seconds(Clock::now() - t0);
        t0 = Clock::now();
        const auto run = run_tool_captured({self, "--emit", a.string(), b.string()}, env);
        const double run_s = seconds(Clock::now() - t0);
        if (run.exit_code != 0 || run.out.size() != STREAM_MB * MB || run.err.size() != STREAM_MB * MB) {
            std::printf("draining: wrong result (exit %d, %zu / %zu bytes)\n", run.exit_code, run.out.size(),
                        run.err.size());
            return 1;
        }
        ratios.push_back(run_s / cat_s);
        keep_ratios.push_back(run_s / keep_s);
        std::printf("draining round %d: captured %.3f s, cat %.3f s, cat into a keeper %.3f s\n", round + 1, run_s,
                    cat_s, keep_s);
    }
    // For reading the ratio: what merely allocating and filling 200 MB of
    // fresh memory costs on this machine, which cat to /dev/null never pays.
    {
        const auto t0 = Clock::now();
        std::string x(STREAM_MB * MB, 'o'), y(STREAM_MB * MB, 'e');
        const double fill_s = seconds(Clock::now() - t0);
        std::printf("reference: filling 200 MB of fresh memory %.3f s (%c%c)\n", fill_s, x[7], y[7]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(keep_ratios.begin(), keep_ratios.end());
    std::printf("%-38s median %.2fx  (aim <= 2x) %s\n", "draining 2 x 100 MB vs cat:", ratios[1],
                ratios[1] <= 2.0 ? "ok" : "OVER");
    std::printf("%-38s median %.2fx\n", "draining 2 x 100 MB vs cat | keeper:", keep_ratios[1]);
    fs::remove_all(dir);
    return 0;
}
