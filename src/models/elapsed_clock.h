#pragma once
// The progress dialog's elapsed time without the window: it waits for the
// run to start, fixes the start moment at the first tick after that, and
// then counts whole seconds. The dialog ticks it on a timer and shows what
// it says.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace ombrivo {

// "Elapsed: {m}m {s}s" from one minute on, else "Elapsed: {s}s".
std::string format_elapsed(long long whole_seconds);

class ElapsedClock {
public:
    // `now` gives wall-clock seconds.
    explicit ElapsedClock(std::function<double()> now);

    // Any thread: the run has started.
    void start() { started_ = true; }

    struct Tick {
        std::optional<std::string> text;  // the new text, none while waiting for the start
        int next_ms;                       // when to tick again: 100 ms while waiting, then 1 s
    };
    Tick tick();

private:
    std::function<double()> now_;
    std::atomic<bool> started_{false};
    std::optional<double> start_moment_;
};

}  // namespace ombrivo
