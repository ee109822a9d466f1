// A ray/triangle reference in double precision for the triangle test's
// tests: Moller-Trumbore on the float inputs widened to double, its weights
// allowed `slack` past the triangle's edges (negative slack keeps them that
// far inside), no determinant band. Independent of the shipped test (another
// algorithm, another precision); header-only.
#pragma once

#include <cmath>

#include "scene/records.h"

namespace tessmar {

// Whether `ray` meets triangle p0 p1 p2 with every barycentric weight at
// least -slack, at t > 0; the distance in *t.
inline bool doubleTriangleHit(const CRay& ray, const CVec3& p0, const CVec3& p1, const CVec3& p2, double slack,
                              double* t) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double a[3] = {p0.x, p0.y, p0.z};
    const double e1[3] = {p1.x - a[0], p1.y - a[1], p1.z - a[2]};
    const double e2[3] = {p2.x - a[0], p2.y - a[1], p2.z - a[2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (det == 0 || !std::isfinite(det)) return false;
    const double s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    if (u < -slack || v < -slack || 1 - u - v < -slack) return false;
    *t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    return *t > 0;
}

}  // namespace tessmar
