// What a program asks of a kd-tree build beyond the strategy: how many threads
// it may use, where its progress goes, and a flag that stops it.
//
// The library prints nothing about a build; a program that wants a progress
// line passes a callback and prints it itself. A build that sees the stop flag
// set frees everything it made and throws CKdBuildCancelled, leaving the
// caller's output untouched, as it does for std::bad_alloc.
//
// CKdBuildMonitor is the builds' side: one per build, shared by its threads,
// ticked once per node made. The options record and what its pointers name
// belong to the caller and must outlive the build.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace tessmar {

// A build's progress as its callback sees it.
struct CKdBuildProgress {
    uint64_t nodes;    // nodes made so far (counted in small batches per thread)
    double shareDone;  // share of the scene's volume in finished leaves, 0..1; -1 when the strategy does not know
    double seconds;    // since the build started
};

struct CKdBuildOptions {
    // Worker threads of the builds that run in parallel (sah-full): 1 the
    // calling thread only, 0 or less as many as the machine has.
    int threads = 1;
    // Called from a building thread, never two at once, at most every
    // KD_BUILD_PROGRESS_INTERVAL; null: no reports. It must not throw.
    void (*progress)(void* user, const CKdBuildProgress* progress) = nullptr;
    void* progressUser = nullptr;
    // Read once per node made; once it holds true the build stops (a signal
    // handler may set it). Null: the build always runs to its end.
    const std::atomic<bool>* cancel = nullptr;
    // Leaf references the midpoint build may write (16 bytes each, its tree's
    // bulk); once a build would pass it, it stops and throws CKdSizeLimit.
    // 0: no limit. The other strategies ignore it.
    uint64_t maxReferences = 0;
};

// The reference budget the programs give a midpoint build: as many references
// as fill half the machine's physical memory, or, when the environment sets
// TESSMAR_KD_MAX_REFERENCES to a positive whole number, that number (for tests
// that want a refusal without filling memory). 0 when neither is known.
uint64_t kdProgramReferenceBudget();

// The worker threads a parallel build runs on with these options (null: 1):
// options->threads, at most the machine's count; 0 or less: the machine's.
int kdBuildThreadsUsed(const CKdBuildOptions* options);

// The time between two progress reports.
constexpr std::chrono::milliseconds KD_BUILD_PROGRESS_INTERVAL{250};

// Thrown by a build whose scene or tree passes a size the tree's layout can
// hold, or the options' reference budget (what() names the limit): not a
// shortage of memory, so not std::bad_alloc.
struct CKdSizeLimit : std::length_error {
    using std::length_error::length_error;
};

// Thrown by a build that saw its stop flag set.
struct CKdBuildCancelled : std::exception {
    const char* what() const noexcept override { return "kd build cancelled"; }
};

class CKdBuildMonitor {
public:
    // Null options: no progress, no stop flag.
    explicit CKdBuildMonitor(const CKdBuildOptions* options);
    CKdBuildMonitor(const CKdBuildMonitor&) = delete;
    CKdBuildMonitor& operator=(const CKdBuildMonitor&) = delete;

    // Counts one node made; throws CKdBuildCancelled once the stop flag is set.
    // Any thread of the build may call it.
    void tick() {
        if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) throw CKdBuildCancelled();
        if (m_progress != nullptr) countNode();
    }

    // Throws CKdBuildCancelled when the stop flag is set; counts nothing.
    void checkCancel() const {
        if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) throw CKdBuildCancelled();
    }

    // True when a progress callback listens (worth computing shareDone for).
    bool reporting() const { return m_progress != nullptr; }

    // Sets the share of the volume done, for a build that runs on one thread.
    void setShareDone(double share) { m_shareDone = share; }

private:
    void countNode();

    void (*m_progress)(void* user, const CKdBuildProgress* progress);
    void* m_user;
    const std::atomic<bool>* m_cancel;
    std::atomic<uint64_t> m_nodes{0};
    double m_shareDone = -1.0;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<int64_t> m_nextReportNs;  // since m_start
    std::mutex m_reporting;
};

}  // namespace tessmar
