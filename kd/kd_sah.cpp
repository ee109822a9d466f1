#include "kd/kd_sah.h"

#include "kd/kd_midpoint.h"
#include "kd/kd_sah_sorted.h"

namespace tessmar {

float g_kdTraversalCost = 3.0f;
float g_kdIntersectCost = 10.0f;
CKdSahSearch g_kdSahSearch = nullptr;

float kdSurfaceArea(float ex, float ey, float ez) { return 2.0f * (ex * ey + ex * ez + ey * ez); }

// Never inlined: the direct and the sorted search must round every cost the
// same way, and one compiled body is the plain way to guarantee it (an inlined
// copy could be contracted into fused multiply-adds differently per call site
// where the target has them).
__attribute__((noinline)) float sahSplitCost(const float boxMin[3], const float boxMax[3], int axis,
                                             float position, uint32_t nLeft, uint32_t nRight,
                                             bool emptyBonus, float* leftCost, float* rightCost) {
    const float whole[3] = {boxMax[0] - boxMin[0], boxMax[1] - boxMin[1], boxMax[2] - boxMin[2]};
    float leftExtent[3] = {whole[0], whole[1], whole[2]};
    float rightExtent[3] = {whole[0], whole[1], whole[2]};
    leftExtent[axis] = position - boxMin[axis];
    rightExtent[axis] = boxMax[axis] - position;
    const float leftArea = kdSurfaceArea(leftExtent[0], leftExtent[1], leftExtent[2]);
    const float rightArea = kdSurfaceArea(rightExtent[0], rightExtent[1], rightExtent[2]);
    float left = g_kdIntersectCost * leftArea * static_cast<float>(nLeft) + g_kdTraversalCost;
    float right = g_kdIntersectCost * rightArea * static_cast<float>(nRight) + g_kdTraversalCost;
    if (emptyBonus) {
        const float wholeArea = kdSurfaceArea(whole[0], whole[1], whole[2]);
        const double share = KD_SAH_EMPTY_SIDE_SHARE * static_cast<double>(wholeArea);
        if (nLeft == 0 && static_cast<double>(leftArea) > share) left = 0.0f;
        if (nRight == 0 && static_cast<double>(rightArea) > share) right = 0.0f;
    }
    *leftCost = left;
    *rightCost = right;
    return left + right;
}

float sahLeafCost(const CKdNode* node) {
    const float area = kdSurfaceArea(node->boundsMax[0] - node->boundsMin[0],
                                     node->boundsMax[1] - node->boundsMin[1],
                                     node->boundsMax[2] - node->boundsMin[2]);
    return g_kdIntersectCost * area * static_cast<float>(node->objects.size()) + g_kdTraversalCost;
}

float evaluateSplit(const CKdNode* node, float* leftCost, float* rightCost, int axis, float position,
                    const float boxMin[3], const float boxMax[3], bool emptyBonus) {
    float leftMax[3] = {boxMax[0], boxMax[1], boxMax[2]};
    float rightMin[3] = {boxMin[0], boxMin[1], boxMin[2]};
    leftMax[axis] = position;
    rightMin[axis] = position;
    uint32_t nLeft = 0;
    uint32_t nRight = 0;
    for (const CObjectRef& ref : node->objects) {
        if (!sahCountsInBoxes(ref)) continue;
        if (sahOverlapsBox(ref, boxMin, leftMax)) ++nLeft;
        if (sahOverlapsBox(ref, rightMin, boxMax)) ++nRight;
    }
    return sahSplitCost(boxMin, boxMax, axis, position, nLeft, nRight, emptyBonus, leftCost,
                        rightCost);
}

bool sahRawCandidates(const CObjectRef* ref, int axis, bool emptySpace, float out[2]) {
    if (ref->type == OBJ_SPHERE) {
        const CSphere* s = static_cast<const CSphere*>(ref->object);
        const float c = axisOf(s->center, axis);
        const float r = s->radius;
        if (emptySpace) {
            // The float sums c - r and c + r, moved out in double, rounded once.
            out[0] = static_cast<float>((c - r) - KD_SAH_EMPTY_SPACE_GAP);
            out[1] = static_cast<float>((c + r) + KD_SAH_EMPTY_SPACE_GAP);
        } else {
            out[0] = c - r;
            out[1] = c + r;
        }
        return true;
    }
    if (ref->type == OBJ_TRIANGLE) {
        const CTriangle* t = static_cast<const CTriangle*>(ref->object);
        const float v0 = axisOf(t->p0, axis);
        const float v1 = axisOf(t->p1, axis);
        const float v2 = axisOf(t->p2, axis);
        // Strict comparisons in vertex order: a NaN p0 coordinate stays, a
        // later NaN never replaces; either way the same in both searches.
        float lo = v0;
        float hi = v0;
        if (v1 < lo) lo = v1;
        if (v2 < lo) lo = v2;
        if (v1 > hi) hi = v1;
        if (v2 > hi) hi = v2;
        out[0] = lo;
        out[1] = hi;
        return true;
    }
    return false;
}

bool sahStartNode(CKdNode* node, const CKdNode* root, int depth) {
    if (stopsSubdivision(node, root, depth)) {
        node->isLeaf = true;
        return false;
    }
    node->isLeaf = false;
    node->axis = chooseSplitAxis(node);
    // (min + max) x 0.5, without the overflow of the sum near the float
    // limit, where the guess would lie at infinity and cost NaN, which no
    // candidate can beat: such a node would become a leaf whatever its objects.
    node->split = midpointOf(node->boundsMin[node->axis], node->boundsMax[node->axis]);
    return true;
}

bool sahKeepsLeaf(CKdNode* node, float best) {
    // NaN on either side: no comparison holds, so the node becomes a leaf.
    if (sahLeafCost(node) > best) return false;
    node->isLeaf = true;
    return true;
}

namespace {

void subdivideSahWith(CKdNode* node, const CKdNode* root, int depth, bool emptySpace, bool leavesOnly) {
    if (g_kdSahSearch != nullptr) {
        g_kdSahSearch(node, root, depth, emptySpace, leavesOnly);
    } else {
        subdivideSahSorted(node, root, depth, emptySpace, leavesOnly);
    }
}

}  // namespace

void subdivideSah(CKdNode* node, const CKdNode* root, int depth) {
    subdivideSahWith(node, root, depth, false, false);
}

void subdivideSahEmptySpace(CKdNode* node, const CKdNode* root, int depth) {
    subdivideSahWith(node, root, depth, true, false);
}

void subdivideSahLeavesOnly(CKdNode* node, const CKdNode* root, int depth, bool emptySpace,
                            CKdBuildMonitor* monitor) {
    if (g_kdSahSearch != nullptr) {
        g_kdSahSearch(node, root, depth, emptySpace, true);
    } else {
        subdivideSahSorted(node, root, depth, emptySpace, true, monitor);
    }
}

}  // namespace tessmar
