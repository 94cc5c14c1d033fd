// Test equipment: saves the settings through the application's own
// save_config, or renews the coverage-index cache through ensure_aws_index,
// over and over, in child processes that the test kills at random moments.
//
//   save_loop settings A.json B.json   save_config with the record of A, then B, ...
//                                      (every other writer starts with B)
//   save_loop index                    ensure_aws_index, renewing the cache each time
//                                      (the settings say where the index is served
//                                      and that the cache is always due for renewal)
//
// It works in the settings folder under $HOME. Starting a program that links
// the whole core takes tens of milliseconds, so this one starts once and forks
// a writer for each round. Commands on standard input, one byte each:
//   'g'  fork a writer; its process id comes back on standard output
//   'w'  wait for the last writer; its wait status comes back
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/files.h"
#include "base/json_text.h"
#include "lidar_core/aws_operations.h"
#include "utils/config.h"

namespace {

bool put(const void* data, size_t size) { return ::write(1, data, size) == static_cast<ssize_t>(size); }

}  // namespace

int main(int argc, char** argv) {
    using namespace ombrivo;
    const std::string mode = argc > 1 ? argv[1] : "";
    std::function<void()> write_forever;
    unsigned long writers_started = 0;
    ordered_json records[2];
    if (mode == "settings" && argc == 4) {
        records[0] = parse_json_document(read_whole_file(argv[2]));
        records[1] = parse_json_document(read_whole_file(argv[3]));
        // Each writer starts with the other record than the one before, so
        // that a first save, the one most often cut short, changes the file.
        write_forever = [&] {
            for (unsigned long i = writers_started;; ++i) {
                if (!save_config(records[i % 2])) return;
            }
        };
    } else if (mode == "index" && argc == 2) {
        write_forever = [] {
            for (;;) ensure_aws_index();
        };
    } else {
        std::fprintf(stderr, "usage: save_loop settings A.json B.json | save_loop index\n");
        return 2;
    }

    pid_t writer = -1;
    char command = 0;
    while (::read(0, &command, 1) == 1) {
        if (command == 'g') {
            writer = ::fork();
            if (writer == 0) {
                ::dup2(2, 1);  // warnings must not mix with the answers
                try {
                    write_forever();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "save_loop: %s\n", e.what());
                }
                ::_exit(1);
            }
            ++writers_started;
            if (!put(&writer, sizeof writer)) return 1;
        } else if (command == 'w') {
            int status = 0;
            if (writer > 0) ::waitpid(writer, &status, 0);
            writer = -1;
            if (!put(&status, sizeof status)) return 1;
        }
    }
    return 0;
}
