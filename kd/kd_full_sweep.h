// The sah-full build's plane search: evenly spaced planes, the objects'
// parts counted in bins (Popov et al., "Experiences with streaming
// construction of SAH KD-trees", Shevtsov et al., "Highly parallel fast
// KD-tree construction for interactive ray tracing of dynamic scenes", and
// Wald, "On fast construction of SAH-based bounding volume hierarchies", all
// 2007), priced by the surface-area cost (the cost model as in pbrt's
// kd-tree), and the pricing the tests' exact sweep over sorted events (Wald
// and Havran, 2006; tests/support) shares with it. Reads the node's parts,
// writes only the choice.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kd/kd_full_clip.h"
#include "kd/kd_full_events.h"

namespace tessmar {
namespace kdfull {

// A split plane and what it leaves on each side.
struct CSplitChoice {
    int axis;
    uint32_t key;  // ordered key of the plane's position
    float position;
    bool emptyLeft;   // no object goes left: the right child takes the node's events as they are
    bool emptyRight;  // no object goes right
};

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

// The best plane of a node at `depth` with cell `cell` among binsFor(count) - 1
// evenly spaced positions per axis (those strictly inside the cell, as
// floats), or false when the node stays a leaf (no parts, depth >= maxDepth,
// a flat or infinite cell, or no plane cheaper than the leaf). A plane at p
// counts on the left every part whose box starts before p and on the right
// every part whose box ends after p (the margins are in the boxes). Costs
// are relative to the cell's area:
//   KT + KI (SA_L N_L + SA_R N_R) / SA, times (1 - bonus) if a side is empty,
// against the leaf's KI N. Ties keep the first plane found (lower axis, lower
// position). `parallel`: a large node's boxes are counted in ranges on
// parallel tasks (oneTBB) and the ranges' counts added, so the choice is the
// same.
bool choosePartSplit(const CBox& cell, const CPartRef* parts, uint32_t count, int depth, int maxDepth,
                     CSplitChoice* choice, bool parallel = false);

// The pricing both plane searches share.

constexpr int KD_FULL_MAX_BINS = 256;

// An axis's first cheapest plane so far.
struct CAxisBest {
    bool found;
    double cost;
    CSplitChoice choice;
};

// Candidate planes gathered per chunk before they are priced: small enough
// that the chunk stays in L1, large enough that pricing runs in long vector
// loops.
constexpr uint32_t SWEEP_CHUNK = 256;

// A chunk of candidate planes: each plane's key, the objects starting before
// it and those ending at or before it.
struct CSweepChunk {
    alignas(16) uint32_t key[SWEEP_CHUNK + 4];
    alignas(16) int32_t startsBefore[SWEEP_CHUNK + 4];
    alignas(16) int32_t endsThrough[SWEEP_CHUNK + 4];
    alignas(16) double cost[SWEEP_CHUNK + 4];
};

// Prices the chunk's first m planes on axis k of a node of `count` objects
// (the cell's ends lo, hi, its cap and girth across the axis, the cost
// scale), two at a time in SSE2 (each lane rounds every product and sum as
// plain double code does), and takes the first cheapest one into *out when
// it is cheaper than *best: the choice a plane-by-plane scan makes.
void priceChunk(CSweepChunk* c, uint32_t m, int k, uint32_t count, double lo, double hi, double cap, double girth,
                double scale, double* best, CAxisBest* out);

// The plane keys the binned searches try on axis k of the cell with `bins`
// bins, ascending, into keys; their number.
int binPlaneKeys(const CBox& cell, int k, int bins, uint32_t* keys);

// The cell's extents on the three axes and half its surface area; false
// when that area is not finite and positive, so that no plane can be priced.
bool cellExtents(const CBox& cell, double ext[3], double* area);

// Of the axes' first cheapest planes, the first cheapest one below leafCost,
// taken into *choice: the choice one sweep over the axes in order makes.
bool pickCheapestAxis(const CAxisBest axes[3], double leafCost, CSplitChoice* choice);

}  // namespace kdfull
}  // namespace tessmar
