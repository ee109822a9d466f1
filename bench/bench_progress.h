// Progress on standard error for the long steps of a benchmark run, shown only
// when standard error is a terminal and only once a step has taken more than a
// second, so short runs and captured output stay clean.
//
// A heartbeat thread prints the line once a second while the step runs, so a
// step that cannot report by itself (the kd build, one slow frame) still shows
// that it is alive. The working thread only stores its step counter; the
// heartbeat only reads that counter and writes to standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kd/kd_build_options.h"

namespace tessmar {

// How long a step runs silently before its progress appears.
constexpr std::chrono::milliseconds BENCH_PROGRESS_DELAY{1000};

// One step's heartbeat. `finished` counts the units done (frames); with a
// total of 0 the line shows the label, the build's progress when
// noteBuildProgress has given any, and the seconds elapsed. A heartbeat still
// running when it is destroyed (an exception passing) is stopped as by
// stopHeartbeat.
struct CHeartbeat {
    CHeartbeat() = default;
    CHeartbeat(const CHeartbeat&) = delete;
    CHeartbeat& operator=(const CHeartbeat&) = delete;
    ~CHeartbeat();

    const char* label = nullptr;
    uint64_t total = 0;
    std::atomic<uint64_t> finished{0};
    std::atomic<uint64_t> buildNodes{0};         // 0: no build progress yet
    std::atomic<int32_t> buildPermilleDone{-1};  // share of the volume done; -1 unknown
    bool stopping = false;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
};

// Starts timing a step of `total` units and, when stderr is a terminal, the
// thread that prints "label k/total, N s" (k = the unit in progress).
void startHeartbeat(CHeartbeat* beat, const char* label, uint64_t total);

// Stops and joins the thread, if any, and clears its line.
void stopHeartbeat(CHeartbeat* beat);

// A kd build's progress callback (CKdBuildOptions::progress) whose user is a
// CHeartbeat: stores the figures its line shows.
void noteBuildProgress(void* heartbeat, const CKdBuildProgress* progress);

}  // namespace tessmar
