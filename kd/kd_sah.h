// The surface-area kd build strategies: cost-driven split planes, chosen among
// a midpoint guess and the bounds of the node's own objects, and a leaf where
// keeping the node whole is not dearer than its best split.
//
// Two searches choose a node's plane and always agree bit for bit: the direct
// one evaluates every candidate plane over the node's whole list (O(N^2) per
// node; the tests' reference, kept in their support library), the sorted one
// (kd/kd_sah_sorted.h) counts every candidate's sides from per-axis sorted
// candidates (O(N log N) per node). Both compute a plane's cost with
// sahSplitCost from the counts, so a plane's cost is one float whichever search
// counted it. The build tree they grow is the caller's (kd/kd_build.h); this
// file owns only the cost constants and the two switches.
//
// Precision: every extent, area, product and sum of a cost is a float, rounded
// as it is formed, and costs are compared as floats (best, the candidates'
// costs, the leaf cost). Only the empty-side share, a tenth of the whole box's
// area, is formed in double before the side's area is compared with it.
#pragma once

#include <cstdint>

#include "kd/kd_build.h"

namespace tessmar {

// Fixed cost of a node (once per side of a split, once per leaf) and cost of
// one object per unit of surface area. Read only.
extern float g_kdTraversalCost;
extern float g_kdIntersectCost;

// A search that grows the subtree of `node` by the rules of this file, as
// subdivideSah (emptySpace false) or subdivideSahEmptySpace (true) do, freeing
// split nodes' lists when `leavesOnly` holds.
using CKdSahSearch = void (*)(CKdNode* node, const CKdNode* root, int depth, bool emptySpace, bool leavesOnly);

// The search the surface-area strategies run: null (the default) for the
// sorted one. The tests install the direct, quadratic search here (it lives in
// their support library) to check the sorted one against it; both build the
// same tree.
extern CKdSahSearch g_kdSahSearch;

// Distance by which the empty-space strategy moves sphere candidates outward.
constexpr double KD_SAH_EMPTY_SPACE_GAP = 0.001;
// Share of the whole box's area an empty side must exceed to cost nothing
// under the empty-side rule (formed in double, compared with the side's area).
constexpr double KD_SAH_EMPTY_SIDE_SHARE = 0.1;

// Surface area 2 (xy + xz + yz) of a box with the given extents, in float.
float kdSurfaceArea(float ex, float ey, float ez);

// The split cost of the plane at `position` on `axis` through boxMin..boxMax
// with nLeft and nRight objects counted on its sides. Every cost of a plane in
// the build comes from here: each product and sum is a float, the result is
// the float sum of the two side costs it writes. With emptyBonus, an empty side
// whose area exceeds KD_SAH_EMPTY_SIDE_SHARE of the whole box's costs 0.
float sahSplitCost(const float boxMin[3], const float boxMax[3], int axis, float position,
                   uint32_t nLeft, uint32_t nRight, bool emptyBonus, float* leftCost,
                   float* rightCost);

// The split cost of the plane at `position` on `axis` through the box
// boxMin..boxMax, counting node's spheres and triangles on each closed side.
// Writes both side costs; returns their sum. With emptyBonus, an empty side
// whose area exceeds a tenth of the whole box's costs 0.
float evaluateSplit(const CKdNode* node, float* leftCost, float* rightCost, int axis, float position,
                    const float boxMin[3], const float boxMax[3], bool emptyBonus);

// The two candidate positions of an entry on `axis`, low first, rounded to
// float but not yet clamped: a sphere's c - r and c + r (with emptySpace,
// 0.001 further out, the float sum c - r or c + r taken on in double before
// rounding), a triangle's smallest and largest vertex coordinate. False, and
// nothing written, for an entry of any other type.
bool sahRawCandidates(const CObjectRef* ref, int axis, bool emptySpace, float out[2]);

// Raises v to lo if it is below, then lowers it to hi if it is above. A NaN
// stays NaN (no comparison holds), and such a plane costs NaN and never wins.
inline float clampCandidate(float v, float lo, float hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// Strategy KD_BUILD_SAH: subdivides node and its subtree by the surface-area
// cost. Every node keeps its own list.
void subdivideSah(CKdNode* node, const CKdNode* root, int depth);

// Strategy KD_BUILD_SAH_EMPTY_SPACE: as subdivideSah, with free empty sides and
// sphere candidates 0.001 outside each sphere.
void subdivideSahEmptySpace(CKdNode* node, const CKdNode* root, int depth);

// subdivideSah (emptySpace false) or subdivideSahEmptySpace (true) with each
// split node's list freed once its objects have gone to the children: the
// same tree, with lists left in the leaves only. The build driver's choice
// (only leaf lists reach the packed tree, and holding every level's lists
// would multiply the build's memory).
void subdivideSahLeavesOnly(CKdNode* node, const CKdNode* root, int depth, bool emptySpace,
                            CKdBuildMonitor* monitor = nullptr);

}  // namespace tessmar
