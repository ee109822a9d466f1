#include "trace/intersect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "trace/kd_traverse.h"
#include "trace/trace_context.h"
#include "trace/triangle_edges.h"
#include "scene/vec_math.h"

namespace tessmar {

CHitRecord g_hit;

namespace {

// Copies an object's colour and extra value into the hit record.
template <typename TObject>
inline void recordSurface(CHitRecord& hit, const TObject* object) {
    hit.color[0] = object->color[0];
    hit.color[1] = object->color[1];
    hit.color[2] = object->color[2];
    hit.extra = object->extra;
}

inline CVec3 scaledToUnit(const CVec3& n) {
    const float inv = 1.0f / std::sqrt(vecDot(n, n));
    return {n.x * inv, n.y * inv, n.z * inv};
}

// The sphere test. Needs a unit direction: the quadratic is solved as
// t^2 - 2bt + c = 0 without dividing by d.d. One square root, no division
// until a hit is accepted. Returns the hit code (1 outside, -1 inside) when it
// wrote the state's hit record, else 0.
template <typename TState>
inline int32_t intersectSphere(TState state, const CSphere* sphere, const CRay* ray) {
    CHitRecord& hit = state.hit();
    const CVec3 D = vecSub(ray->origin, sphere->center);
    const float b = -vecDot(D, ray->direction);
    const float disc = b * b - vecDot(D, D) + sphere->radius * sphere->radius;
    if (!(disc > 0.0f)) return 0;  // tangent rays miss; so does a NaN
    const float s = std::sqrt(disc);
    const float nearT = b - s;
    const float farT = b + s;
    if (farT <= 0.0f) return 0;  // wholly behind the origin
    float t;
    int32_t code;
    if (nearT < 0.0f) {
        t = farT;  // the origin is inside the sphere
        code = -1;
    } else {
        t = nearT;  // far is never considered here, even if near is rejected
        code = 1;
    }
    if (!(t < NO_HIT_DISTANCE)) return 0;
    if (!(t > MIN_HIT_DISTANCE && t < hit.distance)) return 0;
    const CVec3 P = {ray->origin.x + t * ray->direction.x, ray->origin.y + t * ray->direction.y,
                     ray->origin.z + t * ray->direction.z};
    const CVec3 n = code == 1 ? vecSub(P, sphere->center) : vecSub(sphere->center, P);
    hit.normal = scaledToUnit(n);
    hit.distance = t;
    recordSurface(hit, sphere);
    hit.triangle = nullptr;
    hit.w1 = 0.0f;
    hit.w2 = 0.0f;
    return code;
}

// intersectTriangle for a ray whose shear axis kz is KZ: every vector taken
// in the ray's frame (trace/triangle_edges.h), whose coordinate order the
// vector lanes' loads take, so the sums below run in that order there too.
template <int32_t KZ>
[[gnu::always_inline]] inline int32_t intersectTriangleInFrame(const CRay* ray, const CVec3* p0, const CVec3* p1,
                                                               const CVec3* p2, float* t, float* w1, float* w2,
                                                               CVec3* normal) {
    const CVec3 e1 = vecSub(*p1, *p0);
    const CVec3 e2 = vecSub(*p2, *p0);
    const CVec3 N = vecCross(e1, e2);
    *normal = N;
    const CVec3 df = inRayFrame(KZ, ray->direction);
    const float rz = 1.0f / df.z;
    const CRayShear shear = {KZ, df.x * rz, df.y * rz};  // rayShearOf's
    const CRayFrame f = rayFrameOf(shear, ray);
    const CVec3 nf = inRayFrame(KZ, N);
    const float g = triangleDeterminantFactor(shear, nf);
    const float den = -(g * f.directionZ);
    if (-TRIANGLE_DET_EPSILON < den && den < TRIANGLE_DET_EPSILON) {
        // den = |N| cos(angle between N and d) grows with the doubled area
        // |N|, so a fixed band would drop every hit on a finely cut surface.
        // Below |N| = 1 the band shrinks with |N|: what misses is a ray within
        // about 0.06 degrees of the plane, or a triangle of zero or NaN area.
        // Only rays inside the fixed band pay for the square root.
        const float limit = triangleBandLimit(p0, p1, p2, N);
        if (-limit < den && den < limit) return 0;
    }
    // Inside or not from the sheared vertices' edge functions
    // (trace/triangle_edges.h), which two triangles sharing an edge form
    // alike: no ray slips between them.
    const CVec3 a = inRayFrame(KZ, *p0);
    float ax, ay, bx, by, cx, cy;
    shearVertex(shear, f, a, &ax, &ay);
    shearVertex(shear, f, inRayFrame(KZ, *p1), &bx, &by);
    shearVertex(shear, f, inRayFrame(KZ, *p2), &cx, &cy);
    float u, v, w;
    triangleEdgeFunctions(ax, ay, bx, by, cx, cy, &u, &v, &w);
    const int32_t signs = edgeSignsOf(u, v, w);
    if (signs == EDGE_SIGNS_OUTSIDE) return 0;
    if (signs == EDGE_SIGNS_IN_DOUBLE) {
        double ud, vd, wd;
        triangleEdgeFunctionsInDouble(ax, ay, bx, by, cx, cy, &ud, &vd, &wd);
        if (!edgeFunctionsInside(ud, vd, wd)) return 0;
        const double sum = ud + vd + wd;
        *w2 = static_cast<float>(wd / sum);
        *w1 = static_cast<float>(vd / sum);
    } else {
        const float inverseSum = 1.0f / (u + v + w);
        *w2 = w * inverseSum;
        *w1 = v * inverseSum;
    }
    // The distance from the plane.
    const float tt = -triangleDistanceNumerator(nf, ax, ay, a.z - f.originZ, g) / den;
    *t = tt;
    return tt >= MIN_HIT_DISTANCE ? 1 : 0;
}

// intersectTriangle, written out where the list search calls it.
[[gnu::always_inline]] inline int32_t triangleTest(const CRay* ray, const CVec3* p0, const CVec3* p1,
                                                   const CVec3* p2, float* t, float* w1, float* w2, CVec3* normal) {
    switch (rayShearAxis(ray->direction)) {
        case 0:
            return intersectTriangleInFrame<0>(ray, p0, p1, p2, t, w1, w2, normal);
        case 1:
            return intersectTriangleInFrame<1>(ray, p0, p1, p2, t, w1, w2, normal);
        default:
            return intersectTriangleInFrame<2>(ray, p0, p1, p2, t, w1, w2, normal);
    }
}

// The list search on either state (see trace/trace_context.h).
template <typename TState>
int32_t searchObjectList(TState state, const CObjectList* list, const CRay* ray) {
    CHitRecord& hit = state.hit();
    hit.distance = NO_HIT_DISTANCE;
    int32_t result = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CObjectRef& ref = list->refs[i];
        switch (ref.type) {
            case OBJ_SPHERE: {
                const int32_t code = intersectSphere(state, static_cast<const CSphere*>(ref.object), ray);
                if (code != 0) result = code;
                break;
            }
            case OBJ_TRIANGLE: {
                const CTriangle* tri = static_cast<const CTriangle*>(ref.object);
                float t, w1, w2;
                CVec3 n;
                if (triangleTest(ray, &tri->p0, &tri->p1, &tri->p2, &t, &w1, &w2, &n) != 0 &&
                    t < NO_HIT_DISTANCE && t < hit.distance) {
                    hit.normal = scaledToUnit(n);
                    hit.distance = t;
                    recordSurface(hit, tri);
                    hit.triangle = tri;
                    hit.w1 = w1;
                    hit.w2 = w2;
                    result = 1;
                }
                break;
            }
            case OBJ_KDTREE:
                // The tree's leaf search leaves its hit in the state's record;
                // entries after the tree are not examined.
                if (state.searchTree(static_cast<CKdTree*>(ref.object), ray) != 0) return 1;
                break;
            default:
                break;  // unknown code: never dereferenced
        }
    }
    return result;
}

}  // namespace

int32_t intersectTriangle(const CRay* ray, const CVec3* p0, const CVec3* p1, const CVec3* p2,
                          float* t, float* w1, float* w2, CVec3* normal) {
    return triangleTest(ray, p0, p1, p2, t, w1, w2, normal);
}

int32_t intersectObjectList(const CObjectList* list, const CRay* ray) {
    return searchObjectList(CGlobalTraceState{}, list, ray);
}

int32_t intersectObjectListIn(CTraceContext* ctx, const CObjectList* list, const CRay* ray) {
    return searchObjectList(CContextTraceState{ctx}, list, ray);
}

}  // namespace tessmar
