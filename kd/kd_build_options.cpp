#include "kd/kd_build_options.h"

#include <tbb/info.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessmar {

namespace {

// Nodes a thread counts on its own before it adds them to the shared count
// and looks at the clock: a shared add per node would make the threads of a
// parallel build contend for one cache line.
constexpr uint32_t KD_NODES_PER_BATCH = 64;

thread_local uint32_t t_pendingNodes = 0;

int64_t nanosecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

}  // namespace

int kdBuildThreadsUsed(const CKdBuildOptions* options) {
    const int threads = options != nullptr ? options->threads : 1;
    // More threads than the machine runs at once gain nothing (oneTBB warns).
    const int cores = tbb::info::default_concurrency();
    return threads > 0 && threads < cores ? threads : cores;
}

uint64_t kdProgramReferenceBudget() {
    const char* override = std::getenv("TESSMAR_KD_MAX_REFERENCES");
    if (override != nullptr && *override >= '0' && *override <= '9') {
        errno = 0;
        char* end = nullptr;
        const unsigned long long n = std::strtoull(override, &end, 10);
        if (errno == 0 && *end == '\0' && n > 0) return n;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // A reference is a CObjectRef: a pointer and a type, 16 bytes.
    return static_cast<uint64_t>(pages) / 2 * static_cast<uint64_t>(pageSize) / 16;
}

CKdBuildMonitor::CKdBuildMonitor(const CKdBuildOptions* options)
    : m_progress(options != nullptr ? options->progress : nullptr),
      m_user(options != nullptr ? options->progressUser : nullptr),
      m_cancel(options != nullptr ? options->cancel : nullptr),
      m_start(std::chrono::steady_clock::now()),
      m_nextReportNs(std::chrono::duration_cast<std::chrono::nanoseconds>(KD_BUILD_PROGRESS_INTERVAL).count()) {}

void CKdBuildMonitor::countNode() {
    if (++t_pendingNodes < KD_NODES_PER_BATCH) return;
    const uint64_t nodes = m_nodes.fetch_add(t_pendingNodes, std::memory_order_relaxed) + t_pendingNodes;
    t_pendingNodes = 0;
    const int64_t now = nanosecondsBetween(m_start, std::chrono::steady_clock::now());
    if (now < m_nextReportNs.load(std::memory_order_relaxed)) return;
    // One report at a time; a thread that finds another reporting goes on.
    std::unique_lock<std::mutex> lock(m_reporting, std::try_to_lock);
    if (!lock.owns_lock()) return;
    m_nextReportNs.store(now + std::chrono::duration_cast<std::chrono::nanoseconds>(KD_BUILD_PROGRESS_INTERVAL).count(),
                         std::memory_order_relaxed);
    const CKdBuildProgress progress = {nodes, m_shareDone, static_cast<double>(now) * 1e-9};
    m_progress(m_user, &progress);
}

}  // namespace tessmar
