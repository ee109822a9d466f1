// The run-time choice among the copies of one kernel record (a record with an
// `int64_t target` field) that Highway's foreach_target compiled: the part
// bin counter's, the vector leaf search's and the packet walk's tables all
// choose through these. A table lists the compiled copies best first
// (kd/simd_target_list.h); whether this processor runs a copy is
// simdTargetRuns (kd/simd_targets.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kd/simd_targets.h"

namespace tessmar {

// The best entry of `compiled` this processor runs, else the last (it runs anywhere).
template <typename TKernels, std::size_t N>
const TKernels* bestRunningKernels(const TKernels* const (&compiled)[N]) {
    for (const TKernels* k : compiled) {
        if (simdTargetRuns(k->target)) return k;
    }
    return compiled[N - 1];
}

// Points *current at `target`'s entry when this processor runs it (otherwise
// leaves it); target 0 returns to the best.
template <typename TKernels, std::size_t N>
void chooseKernels(const TKernels* const (&compiled)[N], int64_t target, const TKernels** current) {
    if (target == 0) {
        *current = bestRunningKernels(compiled);
        return;
    }
    for (const TKernels* k : compiled) {
        if (k->target == target && simdTargetRuns(target)) *current = k;
    }
}

// The target codes of `compiled` that this processor runs, best first.
template <typename TKernels, std::size_t N>
std::vector<int64_t> runningKernelTargets(const TKernels* const (&compiled)[N]) {
    std::vector<int64_t> targets;
    for (const TKernels* k : compiled) {
        if (simdTargetRuns(k->target)) targets.push_back(k->target);
    }
    return targets;
}

}  // namespace tessmar
