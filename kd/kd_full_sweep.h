// The sah-full build's plane search: the surface-area sweep over a node's
// sorted events on the three axes (Wald and Havran, 2006; the cost model as in
// pbrt's kd-tree). Reads the node's events, writes only the choice.
#pragma once

#include <cstdint>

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
bool chooseFullSplit(const CBox& cell, const CNodeEvents& ev, int depth, int maxDepth, bool parallel,
                     CSplitChoice* choice);

}  // namespace kdfull
}  // namespace tessmar
