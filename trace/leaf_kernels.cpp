// Compiled once per instruction set by Highway's foreach_target: everything in
// the HWY_NAMESPACE block below exists once per target (N_AVX3, N_AVX2, ...),
// and the HWY_ONCE part at the end picks one at run time.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once more for each target, so the path must stay
// this file's own.
#define HWY_TARGET_INCLUDE "trace/leaf_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cfloat>

#include "hwy/highway.h"
#include "kd/simd_targets.h"
#include "trace/intersect.h"
#include "trace/lane_tests-inl.h"
#include "kd/kernel_targets.h"
#include "trace/leaf_kernels.h"
#include "trace/trace_context.h"

HWY_BEFORE_NAMESPACE();
namespace tessmar {
namespace HWY_NAMESPACE {

uint32_t NearestSphereEntry(const CSphereColumns* columns, uint32_t begin, uint32_t count, const CRay* ray,
                            float* distance) {
    const CRayLanes r = rayLanes(ray);
    return nearestEntry(begin, count, distance, [&](uint32_t i) { return sphereLanesAt(r, columns, i); });
}

uint32_t NearestTriangleEntry(const CTriangleColumns* columns, uint32_t begin, uint32_t count,
                              const CRay* ray, float* distance) {
    const CRayLanes r = rayLanes(ray);
    // The triangle test works in the ray's own axis frame, so the columns are framed once for the
    // whole search. The lambda must read `framed`, not `columns`, or coordinates and shears would
    // disagree.
    const CTriangleColumns framed = framedColumns(*columns, r.axis);
    return nearestEntry(begin, count, distance, [&](uint32_t i) { return triangleLanesAt(r, &framed, i); });
}

// Runs `lanes` a whole vector at a time from entry begin + k and copies out only the entries asked
// for. With count = 10 and N = 8 it steps k = 0 and 8, and the second step writes just out[8] and
// out[9]. A count of 0 writes nothing.
template <class LaneFunction>
HWY_INLINE void entryDistances(uint32_t begin, uint32_t count, float* out, const LaneFunction& lanes) {
    const DF d;
    const uint32_t N = static_cast<uint32_t>(hn::Lanes(d));
    HWY_ALIGN float buffer[hn::MaxLanes(d)];
    for (uint32_t k = 0; k < count; k += N) {
        // Store needs aligned room for all N lanes, which `out` need not offer, hence the detour
        // through `buffer`.
        hn::Store(lanes(begin + k), d, buffer);
        for (uint32_t j = 0; j < N && k + j < count; ++j) out[k + j] = buffer[j];
    }
}

void SphereEntryDistances(const CSphereColumns* columns, uint32_t begin, uint32_t count, const CRay* ray,
                          float* out) {
    const CRayLanes r = rayLanes(ray);
    entryDistances(begin, count, out, [&](uint32_t i) { return sphereLanesAt(r, columns, i); });
}

void TriangleEntryDistances(const CTriangleColumns* columns, uint32_t begin, uint32_t count, const CRay* ray,
                            float* out) {
    const CRayLanes r = rayLanes(ray);
    const CTriangleColumns framed = framedColumns(*columns, r.axis);
    entryDistances(begin, count, out, [&](uint32_t i) { return triangleLanesAt(r, &framed, i); });
}

uint32_t NearestDistanceInRecord(const CLeafGeometry* g, uint32_t place, const CRay* ray, float* distance) {
    const CLeafRecordHeader* header = leafRecordAt(g->records, place);
    prefetchLeafRecord(header);  // the single walk reaches a record cold, from the node's word
    return nearestInRecord(rayLanes(ray), header, distance);
}

uint32_t NearestInRecord(const CLeafGeometry* g, uint32_t place, const CRay* ray) {
    // The distance is required by the shared search but dropped here; callers of this entry want
    // only the position.
    float t = 0.0f;
    return NearestDistanceInRecord(g, place, ray, &t);
}

// slotBegin is either one of three marker values or an offset into g->slots, so every marker has
// to be ruled out before it is used as an index.
uint32_t NearestInLeaf(const CLeafGeometry* g, uint32_t leaf, const CRay* ray) {
    const CLeafRange& range = g->ranges[leaf];
    if (range.slotBegin == LEAF_SEARCH_PLAIN) return LEAF_SEARCH_PLAIN;
    // For such a leaf sphereBegin holds the record's place, not a column index.
    if (range.slotBegin == LEAF_IN_RECORD) return NearestInRecord(g, range.sphereBegin, ray);
    const CRayLanes r = rayLanes(ray);
    // Each distance means something only once its search has returned an entry other than
    // LEAF_NO_HIT.
    float sphereT = 0.0f;
    float triangleT = 0.0f;
    uint32_t sphere = LEAF_NO_HIT;
    uint32_t triangle = LEAF_NO_HIT;
    if (range.sphereCount != 0) {
        sphere = nearestEntry(range.sphereBegin, range.sphereCount, &sphereT,
                              [&](uint32_t i) { return sphereLanesAt(r, &g->spheres, i); });
    }
    if (range.triangleCount != 0) {
        const CTriangleColumns framed = framedColumns(g->triangles, r.axis);
        triangle = nearestEntry(range.triangleBegin, range.triangleCount, &triangleT,
                                [&](uint32_t i) { return triangleLanesAt(r, &framed, i); });
    }
    // Such a leaf holds one kind of object only, so at most one search ran and its entry index
    // already is the list position.
    if (range.slotBegin == LEAF_SLOTS_IN_ORDER) return sphere != LEAF_NO_HIT ? sphere : triangle;
    // A mixed list: back to list positions, the nearer winning, the earlier of equals.
    if (sphere != LEAF_NO_HIT) sphere = g->slots[range.slotBegin + sphere];
    // A mixed leaf's slots list the spheres' positions first, then the triangles'. With slotBegin
    // = 40 and sphereCount = 3, triangle entry 1 reads slots[44].
    if (triangle != LEAF_NO_HIT) triangle = g->slots[range.slotBegin + range.sphereCount + triangle];
    if (sphere == LEAF_NO_HIT) return triangle;
    if (triangle == LEAF_NO_HIT) return sphere;
    if (sphereT != triangleT) return sphereT < triangleT ? sphere : triangle;
    // Comparable only because both are list positions by now: a sphere at 5 and a triangle at 2,
    // equally far, give 2.
    return sphere < triangle ? sphere : triangle;
}

// This instruction set's entries, for the run-time choice below.
extern const CLeafKernels LEAF_KERNELS;
// The order must follow CLeafKernels' fields. NearestInLeaf and NearestInRecord share one
// signature, so swapping them would still compile.
const CLeafKernels LEAF_KERNELS = {HWY_TARGET,           &NearestInLeaf,       &NearestInRecord,
                                   &NearestDistanceInRecord, &NearestSphereEntry, &NearestTriangleEntry,
                                   &SphereEntryDistances, &TriangleEntryDistances};

}  // namespace HWY_NAMESPACE
}  // namespace tessmar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessmar {

namespace {

// Every target compiled in, best first; the last runs anywhere.
#define TESSMAR_KERNEL_RECORD LEAF_KERNELS
// The same list header serves the packet walk with another record name, so the macro is defined
// just before it and removed just after.
const CLeafKernels* const COMPILED_KERNELS[] = {
#include "kd/simd_target_list.h"
};
#undef TESSMAR_KERNEL_RECORD

}  // namespace

// Set during static initialisation, so initialisers in other files must not count on it.
const CLeafKernels* g_leafKernels = bestRunningKernels(COMPILED_KERNELS);

std::vector<int64_t> leafKernelTargets() { return runningKernelTargets(COMPILED_KERNELS); }

const char* leafKernelTargetName(int64_t target) { return hwy::TargetName(target); }

// The searches read this plain pointer without a lock, so switch only while no other thread is
// tracing.
void useLeafKernels(int64_t target) { chooseKernels(COMPILED_KERNELS, target, &g_leafKernels); }

int32_t searchKdLeafCopy(const CKdTree* tree, uint32_t leaf, const CRay* ray) {
    return searchKdLeafCopyOn(CGlobalTraceState{}, tree, leaf, ray);
}

}  // namespace tessmar
#endif  // HWY_ONCE
