// The sorted candidate search of the surface-area strategies, and the steps
// it shares with the direct search in kd/kd_sah.cpp. Internal to those two
// files and their tests; the strategies' entry points are in kd/kd_sah.h.
//
// The sorted search returns exactly what the direct one returns. A plane's
// cost depends on the objects only through the two counts, so the search keeps
// the direct one's loop over the candidates (axis, list entry, low before high,
// strict "cheaper than best") and replaces only the counting. It rests on one
// property of the overlap tests: on a fixed axis, a side box that grows (the
// plane moving away from that side) never turns an accepting test into a
// refusing one, float rounding included. Arvo's sphere test has it (the
// distance term of the axis only shrinks, and float subtraction, squaring and
// addition are monotone) and triangleOverlapsBox promises it. So every object
// has, among the node's sorted candidate positions, one first position from
// which it counts on the low side and one last position up to which it counts
// on the high side; both are found with the overlap test itself, by a
// galloping search that starts where the object's own geometry says the answer
// should be. Spheres are tested with a branch-free copy of sphereOverlapsBox
// that gives the same answer on every input; the direct search keeps the
// shared one, so the random-scene tests that compare the two searches check
// the copy too.
//
// The node's objects are copied into arrays (the tests then read contiguous
// memory), and the children's inputs are made while the objects are handed to
// them, exactly as distributeObjects hands them (front insertion, left first).
// Only the search's first node sorts: a child's candidate order is its
// parent's, filtered, since clamping to a box keeps the order.
//
// Memory: each pending right child on the current path holds its entries,
// object copies and candidate order (about 90 bytes per entry); the scratch of
// one node is reused from node to node.
#pragma once

#include "kd/kd_midpoint.h"
#include "kd/kd_sah.h"

namespace tessmar {

// True for the entries that are counted on the sides of a plane (spheres and
// triangles); every other type code counts only in a node's number of entries.
inline bool sahCountsInBoxes(const CObjectRef& ref) {
    return ref.type == OBJ_SPHERE || ref.type == OBJ_TRIANGLE;
}

// The overlap test of a sphere or triangle entry with a closed box: the shared
// sphereOverlapsBox or triangleOverlapsBox. Needs sahCountsInBoxes(ref).
inline bool sahOverlapsBox(const CObjectRef& ref, const float boxMin[3], const float boxMax[3]) {
    if (ref.type == OBJ_SPHERE) {
        return sphereOverlapsBox(static_cast<const CSphere*>(ref.object), boxMin, boxMax);
    }
    return triangleOverlapsBox(static_cast<const CTriangle*>(ref.object), boxMin, boxMax);
}

// g_kdIntersectCost x SA(node box) x (entries of every type) + g_kdTraversalCost.
float sahLeafCost(const CKdNode* node);

// Steps 1 to 3 of both searches: the stop rules (false: the node is now a
// leaf, axis and split untouched), else isLeaf cleared and the midpoint guess
// in axis and split.
bool sahStartNode(CKdNode* node, const CKdNode* root, int depth);

// The leaf test: true, with the node made a leaf (keeping axis and split),
// unless the leaf cost is strictly above best.
bool sahKeepsLeaf(CKdNode* node, float best);

// Subdivides node and its subtree as subdivideSah (emptySpace false) or
// subdivideSahEmptySpace (true) do, choosing every plane with the sorted
// search; with leavesOnly, as subdivideSahLeavesOnly. Ticks `monitor` (when
// not null) once per node, with the share of the volume in finished leaves.
void subdivideSahSorted(CKdNode* node, const CKdNode* root, int depth, bool emptySpace, bool leavesOnly,
                        CKdBuildMonitor* monitor = nullptr);

}  // namespace tessmar
