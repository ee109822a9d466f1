// The midpoint strategy on build nodes, subdivideMidpoint, and the steps every
// strategy shares: the midpoint rules, the stop rules, the split-axis rule,
// making the two children, handing the objects to them, and the sphere and
// triangle overlap tests. The build driver makes strategy 0's tree from
// arrays (kd/kd_midpoint_arrays.h), bit for bit the tree subdivideMidpoint
// and flattenKdTree make; the tests hold the array build to it.
#pragma once

#include "kd/kd_build.h"

namespace tessmar {

constexpr int KD_LEAF_MAX_OBJECTS = 3;           // this many objects or fewer: a leaf
constexpr float KD_MIN_EXTENT_FRACTION = 0.03f;  // thinner than this share of the root: a leaf

// The middle of [lo, hi]: equal to (lo + hi) * 0.5 in float, but finite for
// ends near the float limit, where that sum overflows to infinity.
float midpointOf(float lo, float hi);

// True when a plane at `split` lies strictly inside [lo, hi]. A plane that
// does not (a box of zero or infinite extent, a NaN) cannot separate
// anything: both children would repeat the parent, down to the depth limit,
// so such a node is made a leaf instead.
bool splitCutsBox(float lo, float split, float hi);

// True when the node must stay a leaf: at most 3 objects, or depth 0, or an
// extent on some axis strictly below 3 % of the root's (checked in that order).
bool stopsSubdivision(const CKdNode* node, const CKdNode* root, int depth);

// stopsSubdivision's rules for a node given by its number of entries and its
// box, under the root box rootMin..rootMax.
bool stopsSubdivisionOfBox(std::size_t count, const float boxMin[3], const float boxMax[3],
                           const float rootMin[3], const float rootMax[3], int depth);

// x; y if its extent beats x's; then z if its extent beats y's (never compared
// with x). Strict comparisons: ties keep the lower axis.
int chooseSplitAxis(const CKdNode* node);

// chooseSplitAxis's rule on the box boxMin..boxMax.
int chooseSplitAxisOfBox(const float boxMin[3], const float boxMax[3]);

// Needs axis and split set. Attaches left (low side) before allocating right,
// so an exception leaves everything made owned by the tree.
void createKdChildren(CKdNode* node);

// Copies each sphere and triangle reference of node's list to the front of the
// list of every child whose box it overlaps (left tested first). Other codes
// reach neither child. The node's own list is unchanged.
void distributeObjects(CKdNode* node);

// Arvo's squared-distance test against the closed box: a sphere that only
// touches a face overlaps it. True when r*r >= d.
bool sphereOverlapsBox(const CSphere* sphere, const float boxMin[3], const float boxMax[3]);

// Frees the list of a node whose objects have gone to its children, for the
// leaves-only builds: the freed cells are reused by the levels below.
void releaseSplitNodeList(CKdNode* node);

// Separating-axis test (Akenine-Moller's triangle-box overlap). Conservative:
// it never refuses a triangle that overlaps the closed box; it may accept a
// few that only come near it. Monotone in the box: if it accepts a box, it
// accepts every box that contains it, float rounding included. A triangle with
// a NaN coordinate, which no ray can hit, is refused.
bool triangleOverlapsBox(const CTriangle* triangle, const float boxMin[3], const float boxMax[3]);

// Strategy 0, KD_BUILD_MIDPOINT: splits node at the middle of
// chooseSplitAxis's axis until stopsSubdivision holds or the middle does not
// cut the box; the whole low-side subtree is built before the high side.
// Every node keeps its own list.
void subdivideMidpoint(CKdNode* node, const CKdNode* root, int depth);

}  // namespace tessmar
