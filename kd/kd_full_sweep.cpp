#include "kd/kd_full_sweep.h"

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <cmath>

#include "kd/kd_sah_full.h"

namespace tessmar {
namespace kdfull {

namespace {

struct CAxisBest {
    bool found;
    double cost;
    CSplitChoice choice;
};

// The sweep over axis k: its first plane cheaper than every earlier one
// and than `leafCost`.
void sweepAxis(const CBox& cell, const CNodeEvents& ev, const double ext[3], int k, double scale, double leafCost,
               CAxisBest* out) {
    out->found = false;
    if (!(ext[k] > 0.0)) return;
    double best = leafCost;
    const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
    const double cap = e1 * e2;
    const double girth = e1 + e2;
    const double lo = cell.lo[k], hi = cell.hi[k];
    const uint32_t loKey = orderedKeyOf(cell.lo[k]);
    const uint32_t hiKey = orderedKeyOf(cell.hi[k]);
    const CEvent* e = ev.axis[k];
    const uint32_t total = ev.size[k];
    uint32_t startsBefore = 0, endsBefore = 0;  // events before the position
    uint32_t i = 0;
    while (i < total) {
        const uint32_t key = eventKey(e[i]);
        uint32_t starts = 0, ends = 0;
        do {
            const uint32_t isStart = eventIsStart(e[i]) ? 1u : 0u;
            starts += isStart;
            ends += 1u - isStart;
            ++i;
        } while (i < total && eventKey(e[i]) == key);
        if (key > loKey && key < hiKey) {
            const double p = positionOfKey(key);
            const uint32_t nl = startsBefore;
            const uint32_t nr = ev.count - endsBefore - ends;
            const double areaL = cap + (p - lo) * girth;
            const double areaR = cap + (hi - p) * girth;
            double cost = KD_FULL_TRAVERSAL_COST + scale * (areaL * nl + areaR * nr);
            if (nl == 0 || nr == 0) cost *= 1.0 - KD_FULL_EMPTY_BONUS;
            if (cost < best) {
                best = cost;
                out->cost = cost;
                out->choice.axis = k;
                out->choice.key = key;
                out->choice.position = static_cast<float>(p);
                out->choice.emptyLeft = nl == 0;
                out->choice.emptyRight = nr == 0;
                out->found = true;
            }
        }
        startsBefore += starts;
        endsBefore += ends;
    }
}

}  // namespace

bool chooseFullSplit(const CBox& cell, const CNodeEvents& ev, int depth, int maxDepth, bool parallel,
                     CSplitChoice* choice) {
    if (ev.count == 0 || depth >= maxDepth) return false;
    double ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
    const double area = ext[0] * ext[1] + ext[0] * ext[2] + ext[1] * ext[2];  // half the surface
    if (!(area > 0.0) || !std::isfinite(area)) return false;
    const double scale = KD_FULL_INTERSECT_COST / area;
    const double leafCost = KD_FULL_INTERSECT_COST * static_cast<double>(ev.count);
    // Each axis's first cheapest plane; then the first cheapest axis, so
    // the choice is the one a single sweep over the axes in order makes.
    CAxisBest axes[3];
    if (parallel) {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_invoke([&] { sweepAxis(cell, ev, ext, 0, scale, leafCost, &axes[0]); },
                                 [&] { sweepAxis(cell, ev, ext, 1, scale, leafCost, &axes[1]); },
                                 [&] { sweepAxis(cell, ev, ext, 2, scale, leafCost, &axes[2]); });
        });
    } else {
        for (int k = 0; k < 3; ++k) sweepAxis(cell, ev, ext, k, scale, leafCost, &axes[k]);
    }
    double best = leafCost;
    bool found = false;
    for (int k = 0; k < 3; ++k) {
        if (axes[k].found && axes[k].cost < best) {
            best = axes[k].cost;
            *choice = axes[k].choice;
            found = true;
        }
    }
    return found;
}

}  // namespace kdfull
}  // namespace tessmar
