#include "trace/kd_cost.h"

#include "trace/intersect.h"
#include "trace/trace_context.h"

namespace tessmar {

int32_t costOfRay(CTraceContext* ctx, const CObjectList* list, const CRay* ray, CRayCost* cost) {
    // The list search examines entries in order and stops at the first tree
    // that hits, so the entries it examines are exactly those up to that tree.
    bool objects = false;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CObjectRef& ref = list->refs[i];
        if (ref.type == OBJ_SPHERE || ref.type == OBJ_TRIANGLE) {
            cost->objectsTested += 1;
            objects = true;
        }
        if (ref.type != OBJ_KDTREE) continue;
        // A hit in a tree is the search's answer, whatever came before it.
        if (intersectKdTreeCostIn(ctx, static_cast<CKdTree*>(ref.object), ray, cost) != 0) return 1;
    }
    if (!objects) {
        ctx->hit.distance = NO_HIT_DISTANCE;
        return 0;
    }
    // No tree hit: the plain search gives the answer and the hit record with
    // its own ties. Its trees (none in the lists the programs trace) miss
    // again, uncounted.
    return intersectObjectListIn(ctx, list, ray);
}

}  // namespace tessmar
