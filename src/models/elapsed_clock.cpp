/*
 * Turns a supplied clock into elapsed-time texts: tick() gives no text until start() has set the
 * atomic flag, then fixes its start moment and counts from there.
 */
#include "models/elapsed_clock.h"

#include <cmath>
#include <utility>

namespace ombrivo {

namespace {
constexpr int WAITING_TICK_MS = 100;
constexpr int RUNNING_TICK_MS = 1000;
}  // namespace

std::string format_elapsed(long long whole_seconds) {
    const long long minutes = whole_seconds / 60;
    const long long seconds = whole_seconds % 60;
    if (minutes > 0) return "Elapsed: " + std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
    return "Elapsed: " + std::to_string(seconds) + "s";
}

ElapsedClock::ElapsedClock(std::function<double()> now) : now_(std::move(now)) {}

ElapsedClock::Tick ElapsedClock::tick() {
    if (!started_) return {std::nullopt, WAITING_TICK_MS};
    if (!start_moment_) start_moment_ = now_();
    // Whole seconds only: 61.9 gives "Elapsed: 1m 1s". A clock set back gives a negative value,
    // shown as 0.
    const double elapsed = std::floor(now_() - *start_moment_);
    return {format_elapsed(elapsed > 0 ? static_cast<long long>(elapsed) : 0), RUNNING_TICK_MS};
}

}  // namespace ombrivo
