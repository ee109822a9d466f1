#include "kd/kd_layout.h"

#include <cstring>
#include <vector>

#include "kd/kd_cell_arena.h"

namespace tessmar {

namespace {

constexpr uint32_t BLOCK_NODES = 2 * KD_LAYOUT_BLOCK_PAIRS;
static_assert(BLOCK_NODES * sizeof(CKdPackedNode) == KD_LAYOUT_BLOCK_BYTES, "the pairs fill the block");

// A children pair still to be placed: the inner node whose children they are
// (its index in the old array and in the new one, whose word gets the pair's
// place) and that node's cell, whose surface area ranks it.
struct CPendingPair {
    uint32_t oldParent;
    uint32_t newParent;
    float lo[3];
    float hi[3];
    double area;
};

double cellArea(const float lo[3], const float hi[3]) {
    const double ex = static_cast<double>(hi[0]) - lo[0];
    const double ey = static_cast<double>(hi[1]) - lo[1];
    const double ez = static_cast<double>(hi[2]) - lo[2];
    const double area = ex * ey + ex * ez + ey * ez;
    // A cell of an infinite or NaN box ranks like any other: only the order
    // of placement depends on it.
    return area == area ? area : 0.0;
}

std::size_t countReachable(const CKdTree* tree) {
    std::size_t count = 0;
    std::vector<uint32_t> pending = {0};
    while (!pending.empty()) {
        const uint32_t bits = tree->nodes[pending.back()].bits;
        pending.pop_back();
        ++count;
        if (!kdIsLeaf(bits)) {
            pending.push_back(kdIndex(bits));
            pending.push_back(kdIndex(bits) + 1);
        }
    }
    return count;
}

// Fills `to` (slots entries) from the tree's nodes in the order of the header.
void layOut(const CKdTree* tree, CKdPackedNode* to, std::size_t slots) {
    const CKdPackedNode* from = tree->nodes;
    for (std::size_t i = 0; i < slots; ++i) to[i] = {packKdLeaf(0, true), 0.0f};
    to[0] = from[0];

    // Pairs whose blocks are still to come, the next one on top (depth
    // first), and the candidates for the block being filled.
    std::vector<CPendingPair> seeds;
    std::vector<CPendingPair> candidates;
    CPendingPair root = {0, 0, {}, {}, 0.0};
    for (int a = 0; a < 3; ++a) {
        root.lo[a] = tree->boundsMin[a];
        root.hi[a] = tree->boundsMax[a];
    }
    if (!kdIsLeaf(from[0].bits)) seeds.push_back(root);
    uint32_t next = 2;  // the next free pair's index
    while (!seeds.empty() || !candidates.empty()) {
        if (candidates.empty()) {
            // A block not yet full takes the next subtree in depth-first order.
            candidates.push_back(seeds.back());
            seeds.pop_back();
        }
        // The likeliest candidate; of equal areas the earliest found.
        std::size_t best = 0;
        for (std::size_t c = 1; c < candidates.size(); ++c) {
            if (candidates[c].area > candidates[best].area) best = c;
        }
        const CPendingPair pair = candidates[best];
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));

        const CKdPackedNode parent = from[pair.oldParent];
        const uint32_t oldFirst = kdIndex(parent.bits);
        const int axis = kdAxis(parent.bits);
        to[pair.newParent].bits = packKdInner(next, axis);
        for (uint32_t side = 0; side < 2; ++side) {
            const CKdPackedNode child = from[oldFirst + side];
            to[next + side] = child;
            if (kdIsLeaf(child.bits)) continue;
            CPendingPair grand = {oldFirst + side, next + side, {}, {}, 0.0};
            std::memcpy(grand.lo, pair.lo, sizeof grand.lo);
            std::memcpy(grand.hi, pair.hi, sizeof grand.hi);
            if (side == 0) {
                grand.hi[axis] = parent.split;
            } else {
                grand.lo[axis] = parent.split;
            }
            grand.area = cellArea(grand.lo, grand.hi);
            candidates.push_back(grand);
        }
        next += 2;
        if (next % BLOCK_NODES == 0 && !candidates.empty()) {
            // The block is full: what it leaves starts the next blocks, the
            // low side's first (the leftovers were found low side first).
            for (std::size_t c = candidates.size(); c-- > 0;) seeds.push_back(candidates[c]);
            candidates.clear();
        }
    }
}

}  // namespace

std::size_t kdLaidOutNodeCount(std::size_t nodeCount) { return nodeCount + 1; }

void layOutKdNodesForCache(CKdTree* tree) {
    const std::size_t nodes = countReachable(tree);
    const std::size_t slots = kdLaidOutNodeCount(nodes);
    if (nodes < 2 || slots >= (std::size_t{1} << (32 - KD_INDEX_SHIFT))) return;
    // A block more than needed, so the array can start on a block boundary
    // whatever alignment the allocation has (the sanitizer builds' come from
    // malloc).
    void* block = allocateLargeBlock(slots * sizeof(CKdPackedNode) + KD_LAYOUT_BLOCK_BYTES);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t mask = KD_LAYOUT_BLOCK_BYTES - 1;
    CKdPackedNode* laid = reinterpret_cast<CKdPackedNode*>((start + mask) & ~mask);
    layOut(tree, laid, slots);
    if (tree->nodeBlock != nullptr) {
        freeLargeBlock(tree->nodeBlock);
    } else {
        delete[] tree->nodes;
    }
    tree->nodes = laid;
    tree->nodeBlock = block;
}

}  // namespace tessmar
