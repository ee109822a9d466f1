// The sah-full build's result before packing: subtrees split on parallel
// tasks, each ending in parts built in one piece as flat preorder arrays; and
// the packer that lays them out as the packed tree (kd/kd_packed.h). The
// builder owns the subtrees; the packer writes only the tree it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kd/kd_packed.h"

namespace tessmar {
namespace kdfull {

// A node of a part built in one piece: nodes in preorder, leaf lists in one array.
struct CFlatNode {
    int32_t axis;     // -1 for a leaf
    float split;
    uint32_t first;   // inner: left child index; leaf: start in ids
    uint32_t second;  // inner: right child index; leaf: count
};

struct CSubtree {
    // A large node split on the way down, with its two subtrees...
    int axis = -1;
    float split = 0.0f;
    std::unique_ptr<CSubtree> left;
    std::unique_ptr<CSubtree> right;
    // ... or a subtree built in one piece (nodes[0] is its root).
    std::vector<CFlatNode> nodes;
    std::vector<uint32_t> ids;
};

// Adds the subtree's nodes, leaves and leaf-list entries to the counts.
void countSubtree(const CSubtree* sub, std::size_t* nodes, std::size_t* leaves, std::size_t* ids);

// Writes the subtree into `tree`, made by newPackedKdTree with countSubtree's
// sizes: root at node 0, the nodes then re-laid in treelets for the cache
// (kd/kd_layout.h); leaves numbered depth first, left before right; leaf lists
// into the tree's reference block, as refs[id] for each id.
void packSubtree(const CSubtree* sub, const CObjectRef* refs, CKdTree* tree);

// packSubtree without the re-laying: the nodes stay in the order the walk
// numbers them (children pairs depth first), for a caller that re-lays them
// (layOutKdNodesForCache) while other work reads the leaves.
void packSubtreeInOrder(const CSubtree* sub, const CObjectRef* refs, CKdTree* tree);

}  // namespace kdfull
}  // namespace tessmar
