/*
 * Grows an inverted box over the objects of a list, one axis at a time, so the first object
 * included sets both ends. A sphere at 2 with radius 3 contributes -1 to 5 on that axis.
 */
#include "bench/bench_stats.h"

#include <initializer_list>

namespace tessmar {

void computeListBounds(const CObjectList* list, float boundsMin[3], float boundsMax[3]) {
    for (int a = 0; a < 3; ++a) {
        boundsMin[a] = FLOAT_HUGE;
        boundsMax[a] = -FLOAT_HUGE;
    }
    // A NaN fails both comparisons, so such a coordinate leaves the box as it was.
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
