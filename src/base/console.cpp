/*
 * Writes each line to the stream an atomic flag selects, then passes it to one replaceable
 * listener guarded by a mutex.
 */
#include "base/console.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace ombrivo {

namespace {

std::mutex& listener_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& listener() {
    static std::function<void(const std::string&)> f;
    return f;
}

std::atomic<bool> to_standard_error{false};

}  // namespace

std::ostream& console_stream() { return to_standard_error ? std::cerr : std::cout; }

void send_console_to_standard_error() { to_standard_error = true; }

void console_line(const std::string& line) {
    std::function<void(const std::string&)> to;
    {
        // The listener is copied under the lock and called after its release, because this mutex
        // is not recursive: a listener that itself calls console_line would otherwise deadlock.
        std::lock_guard<std::mutex> lock(listener_mutex());
        to = listener();
    }
    console_stream() << line << std::endl;
    if (to) to(line);
}

void set_console_listener(std::function<void(const std::string&)> f) {
    std::lock_guard<std::mutex> lock(listener_mutex());
    listener() = std::move(f);
}

}  // namespace ombrivo
