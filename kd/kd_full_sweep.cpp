#include "kd/kd_full_sweep.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kd/kd_sah_full.h"

namespace tessmar {
namespace kdfull {

namespace {

struct CAxisBest {
    bool found;
    double cost;
    CSplitChoice choice;
};

// Prices the plane at `key` (position p) on axis k with nl objects below and
// nr above (the surface-area heuristic, with the bonus for an empty side),
// and takes it into *out when it is cheaper than *best; the exact sweep and
// the binned one both ask this, so the two price planes alike.
inline void considerPlane(int k, uint32_t key, double p, uint32_t nl, uint32_t nr, double lo, double hi, double cap,
                          double girth, double scale, double* best, CAxisBest* out) {
    const double areaL = cap + (p - lo) * girth;
    const double areaR = cap + (hi - p) * girth;
    double cost = KD_FULL_TRAVERSAL_COST + scale * (areaL * nl + areaR * nr);
    if (nl == 0 || nr == 0) cost *= 1.0 - KD_FULL_EMPTY_BONUS;
    if (cost < *best) {
        *best = cost;
        out->cost = cost;
        out->choice.axis = k;
        out->choice.key = key;
        out->choice.position = static_cast<float>(p);
        out->choice.emptyLeft = nl == 0;
        out->choice.emptyRight = nr == 0;
        out->found = true;
    }
}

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
            considerPlane(k, key, p, startsBefore, ev.count - endsBefore - ends, lo, hi, cap, girth, scale, &best,
                          out);
        }
        startsBefore += starts;
        endsBefore += ends;
    }
}

constexpr int MAX_BINS = 256;

// Events per chunk when a binned axis is filled on parallel tasks.
constexpr uint32_t BIN_CHUNK_EVENTS = 1u << 16;

// Counts, per bin, the starts and ends among events[begin, end) (sorted): an
// event's bin is the number of limits at or below it, so the events below
// limit j are those of bins 0..j.
void fillBins(const CEvent* e, uint32_t begin, uint32_t end, const CEvent* limits, int planes, uint32_t* starts,
              uint32_t* ends) {
    if (begin >= end) return;
    int j = static_cast<int>(std::upper_bound(limits, limits + planes, e[begin]) - limits);
    for (uint32_t i = begin; i < end; ++i) {
        const CEvent x = e[i];
        while (j < planes && x >= limits[j]) ++j;
        const uint32_t isStart = eventIsStart(x) ? 1u : 0u;
        starts[j] += isStart;
        ends[j] += 1u - isStart;
    }
}

// The binned search over axis k: the planes at lo + (hi - lo) j / bins, each
// counted as the sweep counts a plane there (left: starts before its key;
// right: all but the ends at or before it), the first cheapest one kept.
void binAxis(const CBox& cell, const CNodeEvents& ev, const double ext[3], int k, double scale, double leafCost,
             bool parallel, CAxisBest* out) {
    out->found = false;
    if (!(ext[k] > 0.0)) return;
    const int bins = binsFor(ev.count);
    const double lo = cell.lo[k], hi = cell.hi[k];
    const uint32_t loKey = orderedKeyOf(cell.lo[k]);
    const uint32_t hiKey = orderedKeyOf(cell.hi[k]);
    // A plane's limit is the smallest event a start at the plane could be:
    // the events below it are the starts before the plane and the ends up to
    // and at it, which is how the sweep and classify count.
    CEvent limits[MAX_BINS];
    int planes = 0;
    uint32_t lastKey = loKey;
    for (int j = 1; j < bins; ++j) {
        const float p = static_cast<float>(lo + (hi - lo) * (static_cast<double>(j) / bins));
        const uint32_t key = orderedKeyOf(p);
        if (key <= lastKey || key >= hiKey) continue;
        limits[planes++] = (static_cast<uint64_t>(key) << 32) | EVENT_START_BIT;
        lastKey = key;
    }
    if (planes == 0) return;
    uint32_t starts[MAX_BINS + 1] = {};
    uint32_t ends[MAX_BINS + 1] = {};
    const CEvent* e = ev.axis[k];
    const uint32_t total = ev.size[k];
    const uint32_t chunks = parallel ? (total + BIN_CHUNK_EVENTS - 1) / BIN_CHUNK_EVENTS : 1;
    if (chunks > 1) {
        // Each chunk its own bins, added up in chunk order afterwards.
        std::vector<uint32_t> part(2 * static_cast<std::size_t>(chunks) * (MAX_BINS + 1), 0u);
        tbb::parallel_for(0u, chunks, [&](uint32_t c) {
            uint32_t* s = &part[2 * static_cast<std::size_t>(c) * (MAX_BINS + 1)];
            const uint32_t begin = c * BIN_CHUNK_EVENTS;
            const uint32_t end = std::min(total, begin + BIN_CHUNK_EVENTS);
            fillBins(e, begin, end, limits, planes, s, s + MAX_BINS + 1);
        });
        for (uint32_t c = 0; c < chunks; ++c) {
            const uint32_t* s = &part[2 * static_cast<std::size_t>(c) * (MAX_BINS + 1)];
            for (int j = 0; j <= planes; ++j) {
                starts[j] += s[j];
                ends[j] += s[MAX_BINS + 1 + j];
            }
        }
    } else {
        fillBins(e, 0, total, limits, planes, starts, ends);
    }
    double best = leafCost;
    const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
    const double cap = e1 * e2;
    const double girth = e1 + e2;
    uint32_t startsBelow = 0, endsBelow = 0;
    for (int j = 0; j < planes; ++j) {
        startsBelow += starts[j];
        endsBelow += ends[j];
        const uint32_t key = static_cast<uint32_t>(limits[j] >> 32);
        const double p = positionOfKey(key);
        considerPlane(k, key, p, startsBelow, ev.count - endsBelow, lo, hi, cap, girth, scale, &best, out);
    }
}

}  // namespace

int binsFor(uint32_t count) { return static_cast<int>(std::min<uint32_t>(MAX_BINS, std::max<uint32_t>(32, count / 64))); }

bool chooseFullSplit(const CBox& cell, const CNodeEvents& ev, int depth, int maxDepth, uint32_t binnedMinObjects,
                     bool parallel, CSplitChoice* choice) {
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
    const bool binned = ev.count >= binnedMinObjects;
    const auto search = [&](int k) {
        if (binned) {
            binAxis(cell, ev, ext, k, scale, leafCost, parallel, &axes[k]);
        } else {
            sweepAxis(cell, ev, ext, k, scale, leafCost, &axes[k]);
        }
    };
    if (parallel) {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_invoke([&] { search(0); }, [&] { search(1); }, [&] { search(2); });
        });
    } else {
        for (int k = 0; k < 3; ++k) search(k);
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
