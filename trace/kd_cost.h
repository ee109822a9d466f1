// What a ray costs: the inner kd-tree nodes its walk passes and the objects
// the leaf searches on its way are handed, counted while the ray is traced.
//
// The counting walk is the tracer's own iterative walk (trace/kd_traverse.cpp)
// run on a trace state whose cost hooks add to a CRayCost; the tracer's states
// have empty hooks, so the plain walk carries no counter. It therefore visits
// the same nodes in the same order, stops where the plain walk stops and
// leaves the same hit. Everything works on the caller's context and record.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

struct CTraceContext;

// Work done for one ray (or summed over several).
struct CRayCost {
    uint32_t innerNodes;     // inner nodes the walk passed; a node is counted each time it is passed
    uint32_t objectsTested;  // entries of every leaf searched, plus every object of a flat list
};

// intersectKdTreeIn(ctx, tree, ray), adding the walk's cost to *cost; the
// result and ctx->hit are that call's. (Defined beside the walk it runs.)
int32_t intersectKdTreeCostIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, CRayCost* cost);

// occludedKdTreeIn(ctx, tree, ray, tMax), adding the any-hit walk's cost to
// *cost. (Defined beside the walk it runs.)
bool occludedKdTreeCostIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, float tMax, CRayCost* cost);

// intersectObjectListIn(ctx, list, ray) (the same result and ctx->hit),
// adding to *cost what that search examines: the walk of each kd-tree entry
// and 1 for each sphere or triangle entry, up to the first tree that hits.
// ctx's ray counter grows as under that search, except that a list of both
// trees and objects walks its trees a second time when none of them hits.
int32_t costOfRay(CTraceContext* ctx, const CObjectList* list, const CRay* ray, CRayCost* cost);

}  // namespace tessmar
