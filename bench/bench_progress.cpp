/*
 * Runs a background thread that redraws one status line on standard error while the caller works.
 * The label, total and start time are written before the thread is created; after that the working
 * thread publishes its figures through relaxed atomics. `stopping` is the flag both threads share
 * under the mutex, and stopHeartbeat raises it, wakes the thread and joins it, so `shown` can then
 * be read without a lock.
 */
#include "bench/bench_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace tessmar {

namespace {

void printBeat(CHeartbeat* beat) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - beat->start).count();
    const uint64_t nodes = beat->buildNodes.load(std::memory_order_relaxed);
    const int32_t permille = beat->buildPermilleDone.load(std::memory_order_relaxed);
    if (beat->total == 0 && nodes > 0 && permille >= 0) {
        std::fprintf(stderr, "\r%s: %llu nodes, %.1f%% of the volume, %.0f s ", beat->label,
                     static_cast<unsigned long long>(nodes), 0.1 * permille, seconds);
    } else if (beat->total == 0 && nodes > 0) {
        std::fprintf(stderr, "\r%s: %llu nodes, %.0f s ", beat->label, static_cast<unsigned long long>(nodes),
                     seconds);
    } else if (beat->total == 0) {
        std::fprintf(stderr, "\r%s, %.0f s ", beat->label, seconds);
    } else {
        // The unit in progress is one past those finished, capped for the end: with a total of 20,
        // 0 finished shows 1/20 and 20 finished still shows 20/20.
        const uint64_t k = std::min(beat->finished.load(std::memory_order_relaxed) + 1, beat->total);
        std::fprintf(stderr, "\r%s %llu/%llu, %.0f s ", beat->label, static_cast<unsigned long long>(k),
                     static_cast<unsigned long long>(beat->total), seconds);
    }
    std::fflush(stderr);
    beat->shown = true;
}

}  // namespace

void startHeartbeat(CHeartbeat* beat, const char* label, uint64_t total) {
    beat->label = label;
    beat->total = total;
    beat->finished.store(0, std::memory_order_relaxed);
    beat->buildNodes.store(0, std::memory_order_relaxed);
    beat->buildPermilleDone.store(-1, std::memory_order_relaxed);
    beat->stopping = false;
    beat->shown = false;
    beat->start = std::chrono::steady_clock::now();
    if (isatty(STDERR_FILENO) == 0) return;
    try {
        beat->thread = std::thread([beat] {
            std::unique_lock<std::mutex> lock(beat->mutex);
            auto deadline = beat->start + BENCH_PROGRESS_DELAY;
            while (!beat->wake.wait_until(lock, deadline, [beat] { return beat->stopping; })) {
                printBeat(beat);
                // Counting from the old deadline, not from now, keeps the time spent printing from
                // adding up as drift.
                deadline += std::chrono::seconds(1);
            }
        });
    } catch (const std::system_error&) {
        // No thread to spare (a thread limit): the run goes on without the lines.
    }
}

CHeartbeat::~CHeartbeat() { stopHeartbeat(this); }

void noteBuildProgress(void* heartbeat, const CKdBuildProgress* progress) {
    CHeartbeat* beat = static_cast<CHeartbeat*>(heartbeat);
    beat->buildNodes.store(progress->nodes, std::memory_order_relaxed);
    // The cast truncates: a share of 0.4567 is stored as 456 and shown as 45.6%.
    const int32_t permille = progress->shareDone < 0.0 ? -1 : static_cast<int32_t>(1000.0 * progress->shareDone);
    beat->buildPermilleDone.store(permille, std::memory_order_relaxed);
}

void stopHeartbeat(CHeartbeat* beat) {
    if (!beat->thread.joinable()) return;
    {
        // Without the lock, the flag and notification could fall between the thread's check and
        // its sleep, delaying the join until the next deadline.
        std::lock_guard<std::mutex> lock(beat->mutex);
        beat->stopping = true;
    }
    beat->wake.notify_one();
    beat->thread.join();
    if (beat->shown) {
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
    }
}

}  // namespace tessmar
