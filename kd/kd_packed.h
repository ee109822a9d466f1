// The packed kd-tree that the ray caster walks, and the flattening of a build
// tree into it.
//
// A CKdTree owns its node array, its leaf array, its leaves' reference
// arrays and, when compileKdTree made it, the leaves' vector-search copy
// (kd/leaf_geometry.h); the references point to scene objects it does not
// own, nor the mesh surfaces it names. It changes after the build only
// through its counters (and the leaf nodes' record words, which attaching the
// leaves' copy writes). releaseKdTree frees all of it.
//
// Where the leaves' arrays live depends on who made them: flattenKdTree puts
// every leaf's references in one block (each leaf a contiguous run, in leaf
// order), named by leafRefBlock; flattenKdNode, called on its own, gives each
// non-empty leaf an array of its own (new[]) and leaves leafRefBlock null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scene/background.h"
#include "scene/mesh_surface.h"
#include "scene/records.h"

namespace tessmar {

class CKdNode;

// Layout of CKdPackedNode::bits (one word; `split` is the second word):
//
//   bits 31..3  KD_INDEX_SHIFT  inner: index in nodes of the first of its two
//                                      adjacent children (low side first)
//                               leaf:  index in leaves of its object list
//   bit  2      KD_LEAF_FLAG    set for a leaf
//   bits 1..0   KD_AXIS_MASK    inner: split axis 0 = x, 1 = y, 2 = z
//   bit  0      KD_EMPTY_FLAG   leaf: set when its object list is empty
//
// With 8-byte nodes, bits with the low three cleared is also the byte offset of
// the first child. A leaf's `split` word is no plane: it is read only through
// kdLeafRecord, and only in a tree whose leaves' copy (kd/leaf_geometry.h) is
// attached, which writes it; nothing else reads or hashes it.
constexpr uint32_t KD_AXIS_MASK = 3u;
constexpr uint32_t KD_LEAF_FLAG = 4u;
constexpr uint32_t KD_EMPTY_FLAG = 1u;
constexpr uint32_t KD_INDEX_SHIFT = 3u;

struct CKdPackedNode {
    uint32_t bits;
    float split;
};
static_assert(sizeof(CKdPackedNode) == 8, "the traversal relies on 8-byte nodes");

// Entries in a walk's stack of deferred far subtrees. A walk defers at most
// one subtree per inner level, so every build keeps its trees shallower than
// this; a deeper tree would lose its excess far subtrees, never overrun.
constexpr int KD_STACK_CAPACITY = 100;

// Node words are made and read only through these helpers.
inline uint32_t packKdInner(uint32_t firstChild, int axis) {
    return (firstChild << KD_INDEX_SHIFT) | (static_cast<uint32_t>(axis) & KD_AXIS_MASK);
}
inline uint32_t packKdLeaf(uint32_t leafIndex, bool empty) {
    return (leafIndex << KD_INDEX_SHIFT) | KD_LEAF_FLAG | (empty ? KD_EMPTY_FLAG : 0u);
}
inline bool kdIsLeaf(uint32_t bits) { return (bits & KD_LEAF_FLAG) != 0; }
inline bool kdIsEmptyLeaf(uint32_t bits) { return (bits & KD_EMPTY_FLAG) != 0; }
// kdIsEmptyLeaf for any node's word, inner or leaf (the empty flag shares its
// bit with an inner node's axis).
inline bool kdIsEmptyLeafNode(uint32_t bits) {
    return (bits & (KD_LEAF_FLAG | KD_EMPTY_FLAG)) == (KD_LEAF_FLAG | KD_EMPTY_FLAG);
}
inline uint32_t kdIndex(uint32_t bits) { return bits >> KD_INDEX_SHIFT; }
inline int kdAxis(uint32_t bits) { return static_cast<int>(bits & KD_AXIS_MASK); }

// A leaf's second word as a number (where the leaves' copy keeps the leaf's
// packet record), and its setter; the bits are copied, never converted.
inline uint32_t kdLeafRecord(const CKdPackedNode* leaf) {
    uint32_t word;
    std::memcpy(&word, &leaf->split, sizeof word);
    return word;
}
inline void setKdLeafRecord(CKdPackedNode* leaf, uint32_t word) { std::memcpy(&leaf->split, &word, sizeof word); }

struct CLeafGeometry;

struct CKdTree {
    float boundsMin[3];
    float boundsMax[3];
    CKdPackedNode* nodes;   // entry 0 is the root
    CObjectList* leaves;
    uint32_t rayCount;        // +1 per intersectKdTree and per traverseKdTree call
    uint32_t emptyLeafCount;  // added to by the recursive walk
    uint32_t nodeVisitCount;  // added to by the recursive walk; wraps
    // The block all leaves' references lie in (allocateLargeBlock), or null
    // when each leaf owns its own array.
    CObjectRef* leafRefBlock = nullptr;
    CLeafGeometry* leafGeometry = nullptr;  // the leaves' vector-search copy, or null; owned
    // The block the nodes lie in (allocateLargeBlock) when kd/kd_layout.h
    // re-laid them, or null when `nodes` is an array of its own (new[]).
    void* nodeBlock = nullptr;
    // The surfaces of the scene's meshes, which its triangles' `extra` number
    // (scene/mesh_surface.h), for shading: the scene's table, copied after the
    // build; the surfaces stay the scene's. Empty: every triangle is flat.
    CMeshSurfaces surfaces = {nullptr, 0};
    // What primary rays that meet nothing show (scene/background.h), set by
    // the scene after the build; black unless a mesh file's scene says so.
    CBackground background = BACKGROUND_BLACK;
};

// Adds the nodes of the subtree under `node` (itself included) to *nodeCount
// and its leaves to *leafCount.
void countKdNodes(const CKdNode* node, int* nodeCount, int* leafCount);

// A new packed tree with room for nodeCount nodes, leafCount (empty) leaf
// lists and, when refCount > 0, one shared block of refCount references; the
// box is copied and the counters are 0. Throws std::bad_alloc, leaving nothing.
CKdTree* newPackedKdTree(std::size_t nodeCount, std::size_t leafCount, std::size_t refCount,
                         const float boundsMin[3], const float boundsMax[3]);

// Allocates a new packed tree, stores it in *out, and fills it from the build
// tree under root (only read), all leaves' references in one block. Counters
// start at 0. If an allocation throws, nothing is left allocated and *out is
// null.
void flattenKdTree(const CKdNode* root, CKdTree** out);

// flattenKdTree that frees each leaf's build list as soon as it is copied;
// the build driver uses it, since the build tree is torn down right after.
void flattenKdTreeReleasingLists(CKdNode* root, CKdTree** out);

// Writes nodes[index] for `node` and its subtree, depth first, left before
// right, taking child pairs from *nextNode and leaf slots from *nextLeaf; a
// leaf's slot gets a new array (new[]) of its references in list order, or
// null when it has none. Needs only tree->nodes and tree->leaves large enough.
void flattenKdNode(const CKdNode* node, int index, CKdTree* tree, int* nextNode, int* nextLeaf);

// Frees the tree (made with new), its node array (nodeBlock, or else new[]),
// its leaf array (new[]) and its leaves' references (the shared block, or else
// each leaf's own array, found by walking the nodes from the root), then sets
// *tree to null; null is ignored.
void releaseKdTree(CKdTree** tree);

}  // namespace tessmar
