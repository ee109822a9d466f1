/*
 * Measures how many threads can run at once by actually starting them, then cuts the asked counts
 * to fit; a separate step holds oneTBB to a count. The probe threads are joined before a budget is
 * returned, so it is a reading of that moment, not a reservation.
 */
#include "app/thread_budget.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessmar {

int startableThreads(int wanted) {
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::vector<std::thread> probes;
    probes.reserve(wanted > 1 ? static_cast<std::size_t>(wanted - 1) : 0);
    for (int i = 1; i < wanted; ++i) {
        try {
            // Each waits until every one has started, so that they count at once.
            probes.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return done; });
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    {
        // Set under the mutex: a probe caught between its test and its wait would otherwise miss
        // the wake-up, and its join would hang.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    released.notify_all();
    for (std::thread& t : probes) t.join();
    return 1 + static_cast<int>(probes.size());
}

CThreadBudget fitThreadBudget(int render, int build, int helpers) {
    render = render < 1 ? 1 : render;
    build = build < 1 ? 1 : build;
    const int most = render > build ? render : build;
    const int wanted = most + helpers;
    const int startable = startableThreads(wanted);
    if (startable >= wanted) return {render, build, startable, false};
    // With 8 to render, 4 to build and 2 helpers, 10 are wanted; if 6 can start, room is 4 and
    // both become 4.
    const int room = startable - helpers > 1 ? startable - helpers : 1;
    return {render < room ? render : room, build < room ? build : room, startable, true};
}

void limitTbbThreads(CTbbThreadLimit* limit, int threads) {
    // oneTBB obeys the smallest live limit, so the old one goes first.
    limit->control.reset();
    limit->control.reset(new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                                 static_cast<std::size_t>(threads < 1 ? 1 : threads)));
}

}  // namespace tessmar
