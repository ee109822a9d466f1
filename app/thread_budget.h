// How many threads a run can have, found before it needs them: a process
// under a thread limit (ulimit -u, a container's pids limit) that asks for
// more ended in std::terminate inside the render pool or oneTBB, whose
// workers start where no caller can catch the failure. The programs fit
// their thread counts to what can start and say so, and hold oneTBB (the
// builds and the smoothing of a mesh's normals) to the build's thread count.
#pragma once

#include <memory>

#include <tbb/global_control.h>

namespace tessmar {

// Starts up to `wanted` - 1 threads beside the caller, all alive at once,
// then lets them end: the number that started plus one (the caller), from 1
// to `wanted` (below 1 counts as 1).
int startableThreads(int wanted);

// A run's thread counts fitted to what can start.
struct CThreadBudget {
    int render;     // render threads, the caller among them
    int build;      // threads of the builds and the smoothing
    int startable;  // threads that could start at once, the caller among them, at most what was asked
    bool cut;       // fewer than asked: render or build is smaller than given
};

// Fits `render` and `build` (each at least 1) so that either, with `helpers`
// more threads beside it (a heartbeat, a worker beside the window), can
// start: both are cut to what startableThreads finds, less the helpers.
CThreadBudget fitThreadBudget(int render, int build, int helpers);

// Holds oneTBB to a number of threads while it lives.
struct CTbbThreadLimit {
    std::unique_ptr<tbb::global_control> control;
};

// Puts the limit at `threads` (at least 1).
void limitTbbThreads(CTbbThreadLimit* limit, int threads);

}  // namespace tessmar
