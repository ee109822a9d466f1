// The sah-full build's plane search: the surface-area sweep over a node's
// sorted events on the three axes (Wald and Havran, 2006; the cost model as in
// pbrt's kd-tree), exact for small nodes; large nodes try only evenly spaced
// planes, their counts gathered in bins (Popov et al., "Experiences with
// streaming construction of SAH KD-trees", Shevtsov et al., "Highly parallel
// fast KD-tree construction for interactive ray tracing of dynamic scenes",
// and Wald, "On fast construction of SAH-based bounding volume hierarchies",
// all 2007). Reads the node's events, writes only the choice.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kd/kd_full_clip.h"
#include "kd/kd_full_events.h"

namespace tessmar {
namespace kdfull {

// A node's objects as events: per axis, one or two events per object, sorted.
struct CNodeEvents {
    const CEvent* axis[3];
    uint32_t size[3];
    uint32_t count;  // objects
};

// A split plane and what it leaves on each side.
struct CSplitChoice {
    int axis;
    uint32_t key;  // ordered key of the plane's position
    float position;
    bool emptyLeft;   // no object goes left: the right child takes the node's events as they are
    bool emptyRight;  // no object goes right
};

// The best plane of a node at `depth` with cell `cell`, or false when the
// node stays a leaf (no objects, depth >= maxDepth, a flat or infinite cell,
// or no plane cheaper than the leaf). A plane at p counts on the left every
// object whose start event lies before p and on the right every object whose
// end event lies after p (the margins are in the positions). Only planes
// strictly inside the cell are candidates. Costs are relative to the cell's
// area:
//   KT + KI (SA_L N_L + SA_R N_R) / SA, times (1 - bonus) if a side is empty,
// against the leaf's KI N. Ties keep the first plane found (lower axis, lower
// position). `parallel`: the three axes are swept on parallel tasks (oneTBB),
// with the same result.
//
// A node with at least `binnedMinObjects` objects tries only the planes at
// binsFor(count) - 1 evenly spaced positions per axis (those strictly inside
// the cell, as floats), counted exactly as the sweep counts them, so the
// objects land on the sides its cost assumed. `parallel` also fills a large
// node's bins in chunks on parallel tasks; counts are integers and ties are
// broken in the same order, so the choice never depends on it.
bool chooseFullSplit(const CBox& cell, const CNodeEvents& ev, int depth, int maxDepth, uint32_t binnedMinObjects,
                     bool parallel, CSplitChoice* choice);

// Bins per axis for a binned node of `count` objects: count / 64, within
// [32, 256].
int binsFor(uint32_t count);

// An object's part in a cell as the box its events stand at: each end where
// CClipper::appendEvents puts the part's event on that axis (wide ends moved
// out by the margin, CClipper::eventBox), for the builds that hand boxes down
// instead of sorted events.
struct CPartRef {
    CBox box;
    uint32_t id;
};

// What a binned choosePartSplit counts before it prices, per axis: the
// planes it tries (binPlaneKeys' keys, ascending; none on a flat axis) and,
// per bin j (the run between planes j - 1 and j, guards beyond both ends),
// the parts whose start lies in it and those whose end does. A start at a
// plane lies in the bin above it, an end at a plane in the bin below, as the
// sorted events count them. Only bins 0..planes[k] are written.
struct CPartBinCounts {
    int planes[3];
    uint32_t keys[3][256];
    uint32_t starts[3][257];
    uint32_t ends[3][257];
};

// Fills *out for `count` parts of a node with cell `cell`, binsFor(count)
// bins per axis.
void countPartBins(const CBox& cell, const CPartRef* parts, uint32_t count, CPartBinCounts* out);

// chooseFullSplit over parts handed down as boxes: the choice it makes over
// those parts' events with the same binnedMinObjects. A node of fewer
// objects makes its events from the boxes into `room` (one vector per axis,
// any content), sorts them and sweeps them; a larger one counts the boxes in
// the same bins on the fly, with no events at all. `parallel`: a large
// node's boxes are counted in ranges on parallel tasks (oneTBB) and the
// ranges' counts added, so the choice is the same.
bool choosePartSplit(const CBox& cell, const CPartRef* parts, uint32_t count, int depth, int maxDepth,
                     uint32_t binnedMinObjects, std::vector<CEvent> room[3], CSplitChoice* choice,
                     bool parallel = false);

}  // namespace kdfull
}  // namespace tessmar
