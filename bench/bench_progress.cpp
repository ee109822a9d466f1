#include "bench/bench_progress.h"

#include <unistd.h>

#include <cstdio>

namespace tessmar {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void beginProgress(CProgressLine* line) {
    line->enabled = isatty(STDERR_FILENO) != 0;
    line->shown = false;
    line->start = std::chrono::steady_clock::now();
}

void showProgress(CProgressLine* line, const char* label, uint64_t k, uint64_t n) {
    if (!line->enabled) return;
    if (std::chrono::steady_clock::now() - line->start < BENCH_PROGRESS_DELAY) return;
    std::fprintf(stderr, "\r%s %llu/%llu ", label, static_cast<unsigned long long>(k),
                 static_cast<unsigned long long>(n));
    std::fflush(stderr);
    line->shown = true;
}

void endProgress(CProgressLine* line) {
    if (!line->shown) return;
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    line->shown = false;
}

void startHeartbeat(CHeartbeat* beat, const char* label) {
    beat->label = label;
    beat->done = false;
    beat->shown = false;
    beat->start = std::chrono::steady_clock::now();
    if (isatty(STDERR_FILENO) == 0) return;
    beat->thread = std::thread([beat] {
        std::unique_lock<std::mutex> lock(beat->mutex);
        auto deadline = beat->start + BENCH_PROGRESS_DELAY;
        while (!beat->wake.wait_until(lock, deadline, [beat] { return beat->done; })) {
            std::fprintf(stderr, "\r%s... %.0f s ", beat->label, secondsSince(beat->start));
            std::fflush(stderr);
            beat->shown = true;
            deadline += std::chrono::seconds(1);
        }
    });
}

void stopHeartbeat(CHeartbeat* beat) {
    if (!beat->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(beat->mutex);
        beat->done = true;
    }
    beat->wake.notify_one();
    beat->thread.join();
    if (beat->shown) std::fprintf(stderr, "\r%s... done in %.1f s\n", beat->label, secondsSince(beat->start));
}

}  // namespace tessmar
