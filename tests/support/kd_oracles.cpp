/*
 * Builds a surface-area tree by brute force, as a reference for the sorted search. Each call picks
 * a plane for one node, then either keeps it as a leaf or splits it and recurses left before
 * right. The builders reach it through the g_kdSahSearch hook.
 */
#include "support/kd_oracles.h"

#include "kd/kd_sah.h"
#include "kd/kd_sah_sorted.h"

namespace tessmar {

namespace {

// The direct search: every candidate plane is evaluated over the
// node's whole list, in list order, low candidate before high, axis by axis.
void subdivideSahDirect(CKdNode* node, const CKdNode* root, int depth, bool emptySpace,
                        bool leavesOnly) {
    if (!sahStartNode(node, root, depth)) return;
    float leftCost;
    float rightCost;
    // The plane already in the node sets the cost to beat, and it stays if no candidate is
    // cheaper.
    float best = evaluateSplit(node, &leftCost, &rightCost, node->axis, node->split,
                               node->boundsMin, node->boundsMax, emptySpace);
    for (int j = 0; j < 3; ++j) {
        for (const CObjectRef& ref : node->objects) {
            float candidates[2];
            if (!sahRawCandidates(&ref, j, emptySpace, candidates)) continue;
            const bool bonus = emptySpace && ref.type == OBJ_SPHERE;
            for (float raw : candidates) {
                const float position = clampCandidate(raw, node->boundsMin[j], node->boundsMax[j]);
                const float cost = evaluateSplit(node, &leftCost, &rightCost, j, position,
                                                 node->boundsMin, node->boundsMax, bonus);
                // Strictly less, so among equal costs the first plane met wins; accepting ties
                // could change the tree.
                if (cost < best) {
                    best = cost;
                    node->axis = j;
                    node->split = position;
                }
            }
        }
    }
    if (sahKeepsLeaf(node, best)) return;
    createKdChildren(node);
    distributeObjects(node);
    if (leavesOnly) releaseSplitNodeList(node);
    subdivideSahDirect(node->left, root, depth - 1, emptySpace, leavesOnly);
    subdivideSahDirect(node->right, root, depth - 1, emptySpace, leavesOnly);
}

}  // namespace

// The choice persists until the next call, so pass false after comparing.
void useDirectSahSearch(bool direct) { g_kdSahSearch = direct ? subdivideSahDirect : nullptr; }

}  // namespace tessmar
