// Figures for the tool runs, printed as plain lines: the cancel latency, from
// the cancel check turning true to run_tool_cancellable returning, for a
// child that honours SIGTERM (aim <= 0.15 s) and one that ignores it
// (aim <= 2.2 s). The tools print kilobytes, so how fast megabytes of output
// are drained is no target.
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

int main() {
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

    fs::remove_all(dir);
    return 0;
}
