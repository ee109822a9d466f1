// Measurements the benchmark reports about a scene and its packed kd-tree:
// the box over a flat object list, and the shape of a packed tree read back
// from its node words.
//
// Both only read what they are given; the caller keeps ownership.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

// The shape of a packed tree. Depth counts edges from the root (the root is at
// depth 0). Leaf sizes are the counts of the leaf lists; the mean is taken over
// the non-empty leaves only (0 when there are none).
struct CKdTreeStats {
    uint64_t nodes;
    uint64_t leaves;
    uint64_t emptyLeaves;
    uint32_t deepestLeaf;
    uint32_t largestLeaf;
    double meanLeaf;
    uint64_t references;  // sum of all leaf counts: objects cut by planes count once per leaf
};

// Walks the packed tree from node 0 and fills *stats. The tree must be one
// that flattening made (child indexes inside the node array).
void measureKdTree(const CKdTree* tree, CKdTreeStats* stats);

// The box over the spheres (centre +- radius) and triangle vertices of a list,
// with the build's rules: other entries are skipped, strict comparisons, and an
// empty list gives the inverted box +FLOAT_HUGE ... -FLOAT_HUGE.
void computeListBounds(const CObjectList* list, float boundsMin[3], float boundsMax[3]);

}  // namespace tessmar
