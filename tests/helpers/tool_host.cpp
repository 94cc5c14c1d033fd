// A stand-in for the application in tests of tool lifetimes: starts one tool
// through the real process runner, says so, then waits to be killed.
//
//   tool_host worker <program> [arguments]    runs it cancellably on a worker
//                                             thread, as a run of the
//                                             application does
//   tool_host handover <program> [arguments]  starts it on a thread that then
//                                             ends, and keeps it running from
//                                             the main thread
//
// "started" is printed once the tool runs (and, for handover, once the
// starting thread has ended).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "system/platform.h"
#include "system/process.h"
#include "utils/subprocess_utils.h"

using namespace ombrivo;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::vector<std::string> command(argv + 2, argv + argc);
    const EnvMap env = current_platform()->env->snapshot();
    std::unique_ptr<ChildProcess> kept;
    if (mode == "worker") {
        std::thread([&] {
            try {
                run_tool_cancellable(command, env, {}, "failed", "/nonexistent", "missing");
            } catch (...) {
            }
        }).detach();
    } else if (mode == "handover") {
        std::thread([&] { kept = std::make_unique<ChildProcess>(command, env); }).join();
    } else {
        return 2;
    }
    std::printf("started\n");
    std::fflush(stdout);
    while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
}
