// The vector leaf search: the sphere and triangle tests of the plain search
// (intersectObjectList) run on several objects at once over a leaf's
// structure-of-arrays copy, with the instruction set chosen at run time.
//
// Every lane does the plain test's float operations in the same order (no
// fused multiply-add; the library is compiled with -ffp-contract=off; see
// trace/lane_tests-inl.h for the two places the triangle test reaches the
// same floats another way) and applies the same bounds: a sphere needs t > MIN_HIT_DISTANCE, a triangle
// t >= MIN_HIT_DISTANCE, both t < NO_HIT_DISTANCE; NaN fails every test. Of
// equal distances the lowest list position wins, as the plain search's strict
// comparison against the running best does. So for every ray the search picks
// the object the plain search would, and that object's plain test, run again
// alone, fills the hit record bit for bit.
//
// The instruction set is chosen once among the copies Highway's
// foreach_target compiled, from the compiler's CPU feature checks and, for
// F16C (which Clang's checks cannot name), CPUID read directly; the program
// needs no Highway library at run time. Nothing else here keeps state.
#pragma once

#include <cstdint>
#include <vector>

#include "kd/kd_packed.h"
#include "scene/records.h"
#include "trace/intersect.h"
#include "kd/leaf_geometry.h"

namespace tessmar {

// "No entry accepted" from the nearest-entry searches.
constexpr uint32_t LEAF_NO_HIT = 0xFFFFFFFFu;

// One instruction set's searches. Every pointer is set.
struct CLeafKernels {
    int64_t target;  // Highway's code for the instruction set

    // The list position (index into the leaf's refs) of the object the plain
    // search of leaf `leaf` would report, LEAF_NO_HIT when it would report
    // none, or LEAF_SEARCH_PLAIN when the leaf holds an entry the copy leaves
    // out and only the plain search can answer.
    uint32_t (*nearestInLeaf)(const CLeafGeometry* geometry, uint32_t leaf, const CRay* ray);

    // nearestInLeaf for a leaf whose node's record word is `place` (not
    // LEAF_NO_RECORD): the same answer, reached without the leaf's range, the
    // record's first block asked for with its header (prefetchLeafRecord).
    uint32_t (*nearestInRecord)(const CLeafGeometry* geometry, uint32_t place, const CRay* ray);

    // nearestInRecord that also writes the winner's distance (the plain
    // test's, bit for bit) to *distance; *distance untouched for LEAF_NO_HIT.
    uint32_t (*nearestDistanceInRecord)(const CLeafGeometry* geometry, uint32_t place, const CRay* ray,
                                        float* distance);

    // Entries begin .. begin + count - 1 of the columns: the index k (from
    // begin) of the nearest accepted entry, the lowest k of equal distances,
    // its distance in *distance; LEAF_NO_HIT, *distance untouched, for none.
    uint32_t (*nearestSphereEntry)(const CSphereColumns* columns, uint32_t begin, uint32_t count,
                                   const CRay* ray, float* distance);
    uint32_t (*nearestTriangleEntry)(const CTriangleColumns* columns, uint32_t begin, uint32_t count,
                                     const CRay* ray, float* distance);

    // Lane by lane: out[k] = the distance the plain test accepts for entry
    // begin + k, or +infinity where it rejects the entry.
    void (*sphereEntryDistances)(const CSphereColumns* columns, uint32_t begin, uint32_t count,
                                 const CRay* ray, float* out);
    void (*triangleEntryDistances)(const CTriangleColumns* columns, uint32_t begin, uint32_t count,
                                   const CRay* ray, float* out);
};

// The searches in use: the best instruction set this processor runs, chosen
// when the program starts (before main), unless useLeafKernels changed it.
extern const CLeafKernels* g_leafKernels;

// The instruction sets compiled in that this processor runs, best first, as
// Highway target codes; the last one runs on any x86-64.
std::vector<int64_t> leafKernelTargets();

// A target code's name: "AVX3" (AVX-512), "AVX2", "SSE4", "SSSE3", "EMU128".
const char* leafKernelTargetName(int64_t target);

// Points g_leafKernels at `target`'s searches when this processor runs them
// (otherwise leaves it); 0 returns to the best.
void useLeafKernels(int64_t target);

// Searches leaf `leaf` of `tree` through its copy (which the tree must have),
// with the same result and the same hit record afterwards as
// intersectObjectList(&tree->leaves[leaf], ray).
int32_t searchKdLeafCopy(const CKdTree* tree, uint32_t leaf, const CRay* ray);

// What the state's search of `list` returns, given the copy's answer
// `position` (a list position, LEAF_NO_HIT or LEAF_SEARCH_PLAIN). The
// winner's own test, run alone through the state's list search, writes the
// hit record exactly as the search of the whole list would have left it; with
// no winner only the distance is reset, as that search does.
template <typename TState>
inline int32_t searchKdLeafWinnerOn(TState state, const CObjectList* list, uint32_t position, const CRay* ray) {
    if (position == LEAF_NO_HIT) {
        state.hit().distance = NO_HIT_DISTANCE;
        return 0;
    }
    if (position == LEAF_SEARCH_PLAIN) return state.searchList(list, ray);
    const CObjectList winner = {list->refs + position, 1};
    return state.searchList(&winner, ray);
}

// searchKdLeafCopy on a trace state (trace/trace_context.h): its list search
// and its hit record.
template <typename TState>
inline int32_t searchKdLeafCopyOn(TState state, const CKdTree* tree, uint32_t leaf, const CRay* ray) {
    const uint32_t position = g_leafKernels->nearestInLeaf(tree->leafGeometry, leaf, ray);
    return searchKdLeafWinnerOn(state, &tree->leaves[leaf], position, ray);
}

// The kd walk's leaf search on a trace state: as the state's search of
// tree->leaves[leaf], through the copy when the tree has one.
template <typename TState>
inline int32_t searchKdLeafOn(TState state, const CKdTree* tree, uint32_t leaf, const CRay* ray) {
    if (tree->leafGeometry == nullptr) return state.searchList(&tree->leaves[leaf], ray);
    return searchKdLeafCopyOn(state, tree, leaf, ray);
}

// searchKdLeafOn for the leaf node `node`: a leaf with a record is searched
// straight from the node's record word, sparing the walk the load of the
// leaf's range (20 bytes a leaf, megabytes in all, and as often a miss as the
// record itself); the same result and hit record.
template <typename TState>
inline int32_t searchKdLeafNodeOn(TState state, const CKdTree* tree, const CKdPackedNode* node, const CRay* ray) {
    const uint32_t leaf = kdIndex(node->bits);
    if (tree->leafGeometry == nullptr) return state.searchList(&tree->leaves[leaf], ray);
    const uint32_t record = kdLeafRecord(node);
    if (record == LEAF_NO_RECORD) return searchKdLeafCopyOn(state, tree, leaf, ray);
    // The winner's test reads the leaf's list entry after the search: asked
    // for now, its miss overlaps the search's.
    if (leafGeometryAsksAhead(tree->leafGeometry)) __builtin_prefetch(&tree->leaves[leaf]);
    const uint32_t position = g_leafKernels->nearestInRecord(tree->leafGeometry, record, ray);
    return searchKdLeafWinnerOn(state, &tree->leaves[leaf], position, ray);
}

// Lines of a leaf's list of references the single walk asks for ahead of the
// winner's test.
constexpr uint32_t LEAF_LIST_PREFETCH_LINES = 16;

// searchKdLeafNodeOn for a walk that keeps a leaf's hit only when it lies no
// farther than `reach` (the cell's exit): the same result when the nearest
// hit's distance d has d <= reach, else possibly 0 with the hit record's
// content unspecified. A record's winner beyond reach skips the winner's
// test, whose loads (the leaf's list entry, its reference, the object) are
// dependent misses on a large mesh: a long leaf's nearest triangle often lies
// past the cell, to be found again in the cell that holds its hit.
template <typename TState>
inline int32_t searchKdLeafNodeWithinOn(TState state, const CKdTree* tree, const CKdPackedNode* node,
                                        const CRay* ray, float reach) {
    const uint32_t leaf = kdIndex(node->bits);
    if (tree->leafGeometry == nullptr) return state.searchList(&tree->leaves[leaf], ray);
    const uint32_t record = kdLeafRecord(node);
    if (record == LEAF_NO_RECORD) return searchKdLeafCopyOn(state, tree, leaf, ray);
    if (leafGeometryAsksAhead(tree->leafGeometry)) {
        // The winner's test reads its reference from the leaf's list, a miss
        // that waits on the search's answer: the list's first lines (64
        // references) are asked for now, so that miss overlaps the search's.
        // The list entry's own load overlaps the search too.
        const CObjectList& list = tree->leaves[leaf];
        const char* refs = reinterpret_cast<const char*>(list.refs);
        uint32_t lines = static_cast<uint32_t>((list.count * sizeof(CObjectRef) + 63) / 64);
        if (lines > LEAF_LIST_PREFETCH_LINES) lines = LEAF_LIST_PREFETCH_LINES;
        for (uint32_t k = 0; k < lines; ++k) __builtin_prefetch(refs + 64 * k);
    }
    float distance = 0.0f;
    const uint32_t position = g_leafKernels->nearestDistanceInRecord(tree->leafGeometry, record, ray, &distance);
    // The walk's own test (tFar >= hit distance), on the same float.
    if (position != LEAF_NO_HIT && !(reach >= distance)) return 0;
    return searchKdLeafWinnerOn(state, &tree->leaves[leaf], position, ray);
}

}  // namespace tessmar
