#include "kd/kd_sah.h"

#include "kd/kd_midpoint.h"

namespace tessmar {

float g_kdTraversalCost = 3.0f;
float g_kdIntersectCost = 10.0f;

// Placeholder until the surface-area search lands: every node stays a leaf.
float evaluateSplit(const CKdNode*, float* leftCost, float* rightCost, int, float, const float*,
                    const float*, bool) {
    *leftCost = 0.0f;
    *rightCost = 0.0f;
    return 0.0f;
}

void subdivideSah(CKdNode* node, const CKdNode*, int) { node->isLeaf = true; }

void subdivideSahEmptySpace(CKdNode* node, const CKdNode*, int) { node->isLeaf = true; }

}  // namespace tessmar
