// The band of determinants in which the triangle test (intersectTriangle,
// trace/intersect.h) takes a ray for parallel to a triangle and reports no
// hit. The band depends on the triangle alone, so the leaves' copy
// (kd/leaf_geometry.h) stores each triangle's limit beside its vertices, and
// the vector tests compare each lane's determinant with it instead of forming
// the triangle's area again for every ray that comes close to parallel (on a
// mesh of sub-pixel triangles, half of all vector tests).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "scene/records.h"
#include "scene/vec_math.h"

namespace tessmar {

// The triangle determinant counts as zero strictly inside (-e, e), where
// e = TRIANGLE_DET_EPSILON * min(1, |N|) for the doubled area |N|; a triangle
// of NaN area, or of area not above (FLT_EPSILON * m)^2 with m its largest
// |vertex coordinate| (rounding noise at its scale), is never hit.
constexpr float TRIANGLE_DET_EPSILON = 0.001f;

// The largest |coordinate| of the three vertices. Order does not matter: a
// NaN or infinite coordinate makes |N| NaN or infinite, which misses anyway.
inline float triangleScale(const CVec3* p0, const CVec3* p1, const CVec3* p2) {
    float m = 0.0f;
    for (const CVec3* p : {p0, p1, p2}) {
        m = std::max(m, std::max(std::fabs(p->x), std::max(std::fabs(p->y), std::fabs(p->z))));
    }
    return m;
}

// The half-width e of the band for the triangle p0 p1 p2 whose edge cross
// product (p1 - p0) x (p2 - p0) is n: the triangle test stops with no hit
// exactly where its determinant den has -e < den < e. That is
// TRIANGLE_DET_EPSILON scaled by the doubled area |n| where |n| lies between
// the area floor and 1, else TRIANGLE_DET_EPSILON itself (a triangle of
// noise or NaN area, whose every determinant lies in the fixed band, is
// never hit); the floats are the test's own, so the limit is bit for bit the
// band that test forms.
inline float triangleBandLimit(const CVec3* p0, const CVec3* p1, const CVec3* p2, const CVec3& n) {
    const float area = std::sqrt(vecDot(n, n));
    // A doubled area not above (FLT_EPSILON * m)^2, m the largest vertex
    // coordinate magnitude, is one float step squared at the triangle's own
    // scale: rounding noise (vertices apart by less than a step, as at the
    // pole of a generated sphere), not a surface. The test works relative to
    // the ray's origin, where such vertices merge, and would report hits far
    // from the triangle.
    const float step = FLT_EPSILON * triangleScale(p0, p1, p2);
    if (!(area > step * step && area < 1.0f)) return TRIANGLE_DET_EPSILON;
    return TRIANGLE_DET_EPSILON * area;
}

}  // namespace tessmar
