// Front-to-back walks of the packed kd-tree.
//
// The walk's stack, its top index and the reciprocal direction are
// process-wide and reset by every traverseKdTree call: the walk is not
// reentrant, which is why leaf lists never hold kd-tree entries. The entries
// ending in "In" walk on a thread's own CTraceContext (trace/trace_context.h)
// and count into it instead of the tree.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

// A deferred subtree and the ray interval over which it is still to be walked.
struct CKdStackEntry {
    const CKdPackedNode* node;
    float tNear;
    float tFar;
};

extern CKdStackEntry g_kdStack[KD_STACK_CAPACITY];
extern int32_t g_kdStackTop;  // -1 when empty
extern CVec3 g_kdInvDir;

struct CTraceContext;

// Clips the ray against the tree's box (strict slab tests: touching intervals
// overlap), starts the walk no nearer than MIN_HIT_DISTANCE, and returns the
// accepting leaf search's code (0 for none). Adds 1 to rayCount, and 1 more
// when the clipped interval is not empty; an interval of one point (a ray
// through a box of no thickness, as a flat mesh has) is walked. g_hit is valid
// on a non-zero result.
int32_t intersectKdTree(CKdTree* tree, const CRay* ray);

// Walks the subtree under `node` over [tNear, tFar] with the explicit stack and
// returns at the first leaf whose accepted hit lies no farther than the end of
// the interval being walked (when the walk starts at the root, a leaf whose
// interval ends at tFar, the box's exit, accepts any hit). Adds 1 to rayCount. A tree deeper than the stack
// (never built here) has its excess far subtrees dropped, never written past
// the stack.
int32_t traverseKdTree(CKdTree* tree, const CRay* ray, const CKdPackedNode* node, float tNear,
                       float tFar);

// The same walk by recursion, with a division per node; counts nodes visited
// and empty leaves reached. Nothing in the program calls it.
int32_t traverseKdTreeRecursive(CKdTree* tree, const CRay* ray, const CKdPackedNode* node,
                                float tNear, float tFar);

// The three walks on ctx: ctx's hit record and stack, and ctx's counters in
// place of the tree's, which stays unchanged.
int32_t intersectKdTreeIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray);
int32_t traverseKdTreeIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, const CKdPackedNode* node,
                         float tNear, float tFar);
int32_t traverseKdTreeRecursiveIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray,
                                  const CKdPackedNode* node, float tNear, float tFar);

// Any-hit: whether some leaf the walk of `ray` meets holds an object the plain
// tests accept at a distance below tMax (so above MIN_HIT_DISTANCE). The walk
// is intersectKdTree's over [tNear, min(tFar, tMax)], but it stops at the
// first such leaf, whatever cell the hit lies in, and it orders the children
// and the box's slabs by the sign of the reciprocal direction, so a direction
// component of +0 or -0 (a light's direction along a coordinate plane) walks
// the cells its line lies in. Adds to rayCount what intersectKdTree adds; an
// interval that tMax empties is not walked.
bool occludedKdTree(CKdTree* tree, const CRay* ray, float tMax);

// occludedKdTree on ctx, counting into ctx->rayCount.
bool occludedKdTreeIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, float tMax);

// Any-hit over a list: whether one of its spheres or triangles, or an object
// of one of its kd-tree entries (occludedKdTree), is accepted below tMax.
bool occludedObjectList(const CObjectList* list, const CRay* ray, float tMax);
bool occludedObjectListIn(CTraceContext* ctx, const CObjectList* list, const CRay* ray, float tMax);

}  // namespace tessmar
