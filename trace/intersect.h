// The nearest-hit search over one object list, the sphere and triangle tests,
// and the process-wide hit record they fill.
//
// g_hit is static storage owned by this file. The search is strictly one ray
// at a time: it is neither reentrant nor thread-safe. The only nesting is
// search -> kd-tree walk -> leaf search, one level deep, which works because
// every call resets g_hit.distance first and the walk reads it right after
// each leaf search. intersectObjectListIn runs the same search on a thread's
// own CTraceContext (trace/trace_context.h) instead.
#pragma once

#include <cstdint>

#include "scene/records.h"
#include "scene/triangle_band.h"

namespace tessmar {

// A sphere hit needs t > MIN_HIT_DISTANCE, a triangle hit t >= it; it is also
// where a kd-tree walk starts.
constexpr float MIN_HIT_DISTANCE = 0.001f;
// The triangle test's determinant band (TRIANGLE_DET_EPSILON) is in
// scene/triangle_band.h, where the leaves' copy reads it too.
// g_hit.distance before any hit is accepted; candidates not below it drop.
constexpr float NO_HIT_DISTANCE = FLOAT_HUGE;

struct CHitRecord {
    float color[3];
    float extra;
    float distance;  // ray parameter of the hit
    CVec3 normal;    // unit, facing the side the ray came from (spheres)
    const CTriangle* triangle;  // the triangle hit; null for a sphere
    float w1, w2;               // a triangle hit's barycentric weights of p1 and p2; 0 for a sphere
};

extern CHitRecord g_hit;

struct CTraceContext;

// Returns 0 for no hit, 1 for a hit from outside / a triangle / any hit found
// through a kd-tree entry, -1 for a sphere hit from inside. Writes g_hit; its
// content means something only when the result is non-zero. Of hits at equal
// distance the first in list order wins; entries of unknown type are skipped
// without reading their object.
int32_t intersectObjectList(const CObjectList* list, const CRay* ray);

// intersectObjectList with ctx->hit for g_hit, and a kd-tree entry walked on
// ctx (intersectKdTreeIn): same results, nothing process-wide touched.
int32_t intersectObjectListIn(CTraceContext* ctx, const CObjectList* list, const CRay* ray);

// Two-sided and watertight: a ray through a triangle's inside hits it, and one
// through an edge or vertex two triangles share (the same floats) hits at
// least one of them. No hit inside the determinant band (Moller-Trumbore's
// determinant -(N.d)), scaled down for triangles of doubled area below 1,
// nor on triangles of doubled area not above
// (FLT_EPSILON * largest |vertex coordinate|)^2; inside or not from the edge
// functions of the vertices sheared into the ray's frame
// (trace/triangle_edges.h); t the distance to the plane, n.(p0 - o) / n.d.
// Returns 1 for a hit with t >= MIN_HIT_DISTANCE, else 0. Always writes the unnormalised geometric normal (p1-p0)x(p2-p0);
// w2, w1 and t are written as they are computed, so after a 0 result they may
// hold partial values. w1 and w2 are the barycentric weights of p1 and p2.
int32_t intersectTriangle(const CRay* ray, const CVec3* p0, const CVec3* p1, const CVec3* p2,
                          float* t, float* w1, float* w2, CVec3* normal);

}  // namespace tessmar
