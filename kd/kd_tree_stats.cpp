/*
 * Walks a packed kd-tree from node 0 and totals its nodes, leaves, depth and references in one
 * pass; slots that no inner node leads to are not counted.
 */
#include "kd/kd_tree_stats.h"

#include <vector>

namespace tessmar {

void measureKdTree(const CKdTree* tree, CKdTreeStats* stats) {
    *stats = CKdTreeStats{0, 0, 0, 0, 0, 0.0, 0};
    struct CPending {
        uint32_t index;
        uint32_t depth;
    };
    // An explicit stack: the statistics must not depend on the build's depth
    // budget staying small.
    std::vector<CPending> pending = {{0u, 0u}};
    uint64_t nonEmpty = 0;
    while (!pending.empty()) {
        const CPending at = pending.back();
        pending.pop_back();
        ++stats->nodes;
        const uint32_t bits = tree->nodes[at.index].bits;
        if (!kdIsLeaf(bits)) {
            const uint32_t first = kdIndex(bits);
            // Pushed below its sibling, so the child at first is visited next; the results do not
            // depend on this order.
            pending.push_back({first + 1, at.depth + 1});
            pending.push_back({first, at.depth + 1});
            continue;
        }
        ++stats->leaves;
        if (at.depth > stats->deepestLeaf) stats->deepestLeaf = at.depth;
        // Read before the empty test, so even a leaf marked empty needs a valid index into leaves.
        const uint32_t count = tree->leaves[kdIndex(bits)].count;
        if (kdIsEmptyLeaf(bits) || count == 0) {
            ++stats->emptyLeaves;
            continue;
        }
        ++nonEmpty;
        stats->references += count;
        if (count > stats->largestLeaf) stats->largestLeaf = count;
    }
    // Empty leaves stay out of the mean: counts 4, 0 and 2 give 6 / 2 = 3.0.
    stats->meanLeaf = nonEmpty == 0 ? 0.0 : static_cast<double>(stats->references) / static_cast<double>(nonEmpty);
}

}  // namespace tessmar
