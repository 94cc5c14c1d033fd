// The worker pool of the terrain computations (see terrain_work.h).
#include "raster/terrain_work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/failures.h"

namespace ombrivo::terrain_work {

int thread_count(int wanted) {
    // A positive wish is taken as it is, even above the number of hardware threads.
    // hardware_concurrency may return 0 when the number is unknown, which gives one thread.
    if (wanted > 0) return wanted;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void run_units(int units, int threads, const TerrainRunHooks& hooks, const std::function<void(int)>& work) {
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    std::exception_ptr failure;

    auto worker = [&] {
        for (;;) {
            if (stop.load()) return;
            // Each unit goes to one worker; the counter may run past `units`, once per worker at
            // most.
            const int unit = next.fetch_add(1);
            if (unit >= units) return;
            try {
                work(unit);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            changed.notify_all();
        }
    };

    // With 8 threads and 3 units, 3 workers start; with no units, one starts and ends at once.
    const int n = std::max(1, std::min(threads, units));
    std::vector<std::thread> pool;
    pool.reserve(n);
    for (int i = 0; i < n; ++i) pool.emplace_back(worker);

    bool cancelled = false;
    int reported = -1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const int now = done;
            // Taken before the hooks run, so the last count is still reported before the loop
            // ends.
            const bool finished = now >= units || (stop.load() && failure);
            // The hooks run unlocked, or a slow one would hold up the workers at their count.
            lock.unlock();
            if (hooks.progress && now != reported) {
                hooks.progress(now, units);
                reported = now;
            }
            if (!cancelled && hooks.cancel_check && hooks.cancel_check()) {
                cancelled = true;
                stop = true;
            }
            lock.lock();
            if (finished || cancelled) break;
            // A notification sent while the hooks ran is missed; the time limit makes the loop
            // look again anyway.
            changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    // The workers use this function's locals by reference, so they must end before anything is
    // thrown.
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    if (cancelled) throw CancelledFailure();
}

}  // namespace ombrivo::terrain_work
