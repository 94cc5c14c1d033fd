#pragma once
// Child processes started from an argument vector (never through a shell),
// with a complete environment, standard input inherited and both output
// streams on pipes that are drained all the time, so a program that writes
// a lot is never held up. Every child is reaped, also after a kill and also
// when its ChildProcess goes away early (it is killed then).
//
// Every live child is listed in one registry, so that terminate_all_processes
// can end whatever is still running when the application quits.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrivo {

// How much one output stream may carry: a program that writes more is
// killed, and the rest of its output is dropped.
constexpr size_t TOOL_OUTPUT_LIMIT = size_t(256) << 20;

struct SpawnOptions {
    unsigned long creation_flags = 0;  // Windows process creation flags
    bool hide_window = false;          // Windows: start with SW_HIDE
    size_t output_limit = TOOL_OUTPUT_LIMIT;  // per stream, in bytes
};

class ChildProcess {
public:
    // Starts argv[0] with the arguments argv[1..] and exactly the variables of
    // `env`. A program without a folder part is searched in the PATH of `env`.
    // Throws std::system_error with the operating system's text when the
    // program cannot be started (missing, a folder, not executable, ...).
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const SpawnOptions& options = {});
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status once the child has ended, without blocking. On POSIX a
    // child ended by a signal gives minus the signal number.
    std::optional<int> poll();
    // Waits up to `timeout` for the end; no value when it is still running.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    // Waits for the end without a time limit.
    int wait();

    // Asks the child, and whatever it started itself, to end (POSIX: SIGTERM
    // to its process group; Windows: its job is ended at once, as there is no
    // request a console tool must honour).
    void terminate();
    // Ends the child and whatever it started at once (POSIX: SIGKILL to its
    // process group; Windows: its job).
    void kill();

    // After the end: waits until both streams are closed and hands over
    // everything they carried, as raw bytes. Call once.
    std::pair<std::string, std::string> take_output();
    // The same as text, as decode_tool_output gives it.
    std::pair<std::string, std::string> take_text();
    // Stops reading both streams and drops what they carried.
    void discard_output();
    // After the end: did a stream pass the output limit (the child was then
    // killed and the output cut short)? Waits for both streams like take_output.
    bool output_overflowed();

    long pid() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Asks every child still running to end, gives them `grace` to do so, then
// kills those left (Windows: ends them at once and waits up to `grace` until
// they have gone). The owners of the children still reap them.
void terminate_all_processes(std::chrono::milliseconds grace);

// Tool output as text: CR LF and lone CR become LF, and bytes that are not
// valid UTF-8 become U+FFFD replacement characters (one per maximal invalid
// subsequence). Never fails. The first `known_text` bytes must be known to
// be text as they stand (see text_prefix_length); they are not looked at.
std::string decode_tool_output(std::string bytes, size_t known_text = 0);

// How many leading bytes of [data, data + size) are text as they stand:
// valid UTF-8 without CR. A sequence cut off by the end is not counted.
size_t text_prefix_length(const char* data, size_t size);

}  // namespace ombrivo
