// The shape of a packed kd-tree read back from its node words: how many
// nodes and leaves, how deep, how full. The benchmark reports it and the
// viewer's overlay shows it.
//
// Only reads the tree it is given; the caller keeps ownership.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"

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

}  // namespace tessmar
