/*
 * Gathers figures from a packed kd-tree and from a flat object list. The tree walk keeps its own
 * stack of node indexes and depths, counts each node it pops, and at a leaf reads the length of
 * its list; the mean leaf size is worked out once at the end. The box starts inverted and grows as
 * spheres and triangles are included.
 */
#include "bench/bench_stats.h"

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
            // The two children sit side by side. The second is pushed first, so the whole subtree
            // of `first` is walked before it.
            pending.push_back({first + 1, at.depth + 1});
            pending.push_back({first, at.depth + 1});
            continue;
        }
        ++stats->leaves;
        if (at.depth > stats->deepestLeaf) stats->deepestLeaf = at.depth;
        const uint32_t count = tree->leaves[kdIndex(bits)].count;
        // A leaf is empty by its flag or by a zero count; both stay out of the mean, so lists of
        // 0, 3 and 2 objects average 2.5.
        if (kdIsEmptyLeaf(bits) || count == 0) {
            ++stats->emptyLeaves;
            continue;
        }
        ++nonEmpty;
        stats->references += count;
        if (count > stats->largestLeaf) stats->largestLeaf = count;
    }
    stats->meanLeaf = nonEmpty == 0 ? 0.0 : static_cast<double>(stats->references) / static_cast<double>(nonEmpty);
}

void computeListBounds(const CObjectList* list, float boundsMin[3], float boundsMax[3]) {
    for (int a = 0; a < 3; ++a) {
        // Inverted start: the first finite extent replaces both ends.
        boundsMin[a] = FLOAT_HUGE;
        boundsMax[a] = -FLOAT_HUGE;
    }
    auto include = [&](int a, float lo, float hi) {
        if (boundsMin[a] > lo) boundsMin[a] = lo;
        if (hi > boundsMax[a]) boundsMax[a] = hi;
    };
    for (uint32_t i = 0; i < list->count; ++i) {
        const CObjectRef& ref = list->refs[i];
        if (ref.type == OBJ_SPHERE) {
            const CSphere* s = static_cast<const CSphere*>(ref.object);
            for (int a = 0; a < 3; ++a) {
                include(a, axisOf(s->center, a) - s->radius, axisOf(s->center, a) + s->radius);
            }
        } else if (ref.type == OBJ_TRIANGLE) {
            const CTriangle* t = static_cast<const CTriangle*>(ref.object);
            for (const CVec3* v : {&t->p0, &t->p1, &t->p2}) {
                for (int a = 0; a < 3; ++a) include(a, axisOf(*v, a), axisOf(*v, a));
            }
        }
    }
}

}  // namespace tessmar
