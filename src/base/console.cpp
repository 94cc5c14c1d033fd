/*
 * Writes lines to standard output and passes each on to at most one listener, kept behind a mutex.
 */
#include "base/console.h"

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

}  // namespace

void console_line(const std::string& line) {
    std::function<void(const std::string&)> to;
    {
        // Copied under the lock but called after it, so a listener may itself set another one
        // without deadlock.
        std::lock_guard<std::mutex> lock(listener_mutex());
        to = listener();
    }
    std::cout << line << std::endl;
    if (to) to(line);
}

void set_console_listener(std::function<void(const std::string&)> f) {
    std::lock_guard<std::mutex> lock(listener_mutex());
    listener() = std::move(f);
}

}  // namespace ombrivo
