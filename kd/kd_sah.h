// The surface-area kd build strategies: cost-driven split planes, chosen among
// a midpoint guess and the bounds of the node's own objects, and a leaf where
// keeping the node whole is not dearer than its best split.
#pragma once

#include "kd/kd_build.h"

namespace tessmar {

// Fixed cost of a node (once per side of a split, once per leaf) and cost of
// one object per unit of surface area. Read only.
extern float g_kdTraversalCost;
extern float g_kdIntersectCost;

// The split cost of the plane at `position` on `axis` through the box
// boxMin..boxMax, counting node's spheres and triangles on each closed side.
// Writes both side costs; returns their sum. With emptyBonus, an empty side
// whose area exceeds a tenth of the whole box's costs 0.
float evaluateSplit(const CKdNode* node, float* leftCost, float* rightCost, int axis, float position,
                    const float boxMin[3], const float boxMax[3], bool emptyBonus);

// Strategy KD_BUILD_SAH: subdivides node and its subtree by the surface-area cost.
void subdivideSah(CKdNode* node, const CKdNode* root, int depth);

// Strategy KD_BUILD_SAH_EMPTY_SPACE: as subdivideSah, with free empty sides and
// sphere candidates 0.001 outside each sphere.
void subdivideSahEmptySpace(CKdNode* node, const CKdNode* root, int depth);

}  // namespace tessmar
