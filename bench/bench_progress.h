// Progress on standard error for the long steps of a benchmark run, shown only
// when standard error is a terminal and only once a step has taken more than a
// second, so short runs and captured output stay clean.
//
// CProgressLine is driven by the working loop itself; CHeartbeat runs its own
// thread for a step that cannot report (the kd build). Both only write to
// standard error and touch no tracer state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessmar {

// How long a step runs silently before its progress appears.
constexpr std::chrono::milliseconds BENCH_PROGRESS_DELAY{1000};

// A "label k/n" line rewritten in place with \r.
struct CProgressLine {
    bool enabled;
    bool shown;
    std::chrono::steady_clock::time_point start;
};

// Starts timing a step; the line is enabled only when stderr is a terminal.
void beginProgress(CProgressLine* line);

// Rewrites the line as "label k/n" once the step is older than the delay.
void showProgress(CProgressLine* line, const char* label, uint64_t k, uint64_t n);

// Clears the line if anything was shown.
void endProgress(CProgressLine* line);

// A thread that, while a silent step runs, prints "label... N s" once a second
// after the first second, and "label... done in X s" when stopped.
struct CHeartbeat {
    const char* label = nullptr;
    bool done = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

// Starts the heartbeat thread when stderr is a terminal; otherwise does nothing.
void startHeartbeat(CHeartbeat* beat, const char* label);

// Stops and joins the thread (if any), closing its line.
void stopHeartbeat(CHeartbeat* beat);

}  // namespace tessmar
