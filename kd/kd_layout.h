// The cache-conscious order of a packed kd-tree's nodes.
//
// Both walks fetch one node per step, and on a large tree most steps that
// leave the current cache lines miss the core's caches (a large mesh's nodes
// are many times a core's L2). Flattening
// depth first, left before right, puts a left child's children right after
// it, so a run of left steps stays in the line, but a right step almost never
// does. The layout here re-lays the same tree so that each 128-byte block (the
// pair of 64-byte lines the L2's spatial prefetcher fetches together) holds a
// small subtree, a "treelet": a node pair, then, of the inner nodes already in
// the block, the children pair of the one whose cell has the largest surface
// area (the likeliest to be walked, as the cost model reckons), and so on until
// the block's eight pairs are taken: three levels on either side and a pair of
// the fourth (the greedy packing of Gil and Itai, "How to pack trees",
// J. Algorithms 1999). The pairs left over when a block is full start the
// following blocks, depth first, leftmost first, so a subtree's blocks lie
// together; a block whose treelet runs out early is filled from the next
// subtree in that order, so no slot is wasted but the root's neighbour.
// (Why 128 bytes and not 64 or 256: docs/performance-log.md.)
//
// The re-laid node array (the array starts on a block boundary; a pair never
// straddles two blocks):
//
//   index 0          the root
//   index 1          unused (an empty leaf word; no node names it)
//   indices 2 ..     children pairs, each at an even index, block by block
//
// The tree is the same tree: every inner node keeps its axis and split, every
// leaf node its word (leaf index, empty flag) and record word, the leaves and
// their references are not touched (leaves stay numbered, and their records
// placed, in depth-first order), and the two children of an inner node stay
// adjacent, low side first, as kd/kd_packed.h requires. Only the child indices
// in the inner nodes' words change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kd/kd_packed.h"

namespace tessmar {

// The block one treelet fills, and the node pairs it holds.
constexpr std::size_t KD_LAYOUT_BLOCK_BYTES = 128;
constexpr uint32_t KD_LAYOUT_BLOCK_PAIRS = 8;

// The entries of the re-laid node array of a tree of `nodeCount` reachable
// nodes: one slot more than the nodes, for the root's unused neighbour.
std::size_t kdLaidOutNodeCount(std::size_t nodeCount);

// Re-lays tree->nodes (any packed tree whose nodes hold only what
// kd/kd_packed.h says) in the order above, into a new array on a block
// boundary that the tree then owns (CKdTree::nodeBlock) and releaseKdTree frees; the
// old array is freed. A tree of one node, or one whose re-laid array would pass
// the index range of a node word, is left as it is. Throws std::bad_alloc with
// the tree unchanged.
void layOutKdNodesForCache(CKdTree* tree);

}  // namespace tessmar
