// The inside test of the triangle test (intersectTriangle, trace/intersect.h)
// in the pieces the plain test and its vector lanes (trace/lane_tests-inl.h)
// share: the ray's shear, and the edge functions' signs with their
// double-precision fallback.
//
// The test is watertight (Woop, Benthin and Wald, "Watertight Ray/Triangle
// Intersection", JCGT 2(1), 2013): the vertices, taken relative to the ray's
// origin, are sheared into a frame in which the ray runs along the third axis
// through (0, 0); the ray passes inside a triangle exactly when the three 2D
// edge functions of its sheared vertices have one sign. A vertex is sheared
// the same way for every triangle it belongs to, and an edge's function in
// one triangle is the other's negated bit for bit (x * y - z * w rounds to
// the negation of z * w - x * y), so a ray through an edge shared by two
// triangles is inside at least one of them whatever the rounding. An edge
// function of exactly zero is formed again in double precision from the
// same sheared floats, where the products are exact.
#pragma once

#include <cstdint>
#include <cmath>

#include "scene/records.h"

namespace tessmar {

// The shear of one ray: kz is the axis of the direction's largest magnitude
// (x where |d.x| is strictly the largest, else y where |d.y| > |d.z|, else z,
// NaN included), kx and ky the next two in cyclic order; a vertex v relative to the origin goes to
// (v[kx] - sx * v[kz], v[ky] - sy * v[kz]).
struct CRayShear {
    int32_t kx, ky, kz;
    float sx, sy;
};

inline float vecAxis(const CVec3& v, int32_t k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// The shear of direction d. sx and sy are d[kx] and d[ky] times 1 / d[kz],
// in this order, in the lanes as here.
inline CRayShear rayShearOf(const CVec3& d) {
    const float ax = std::fabs(d.x);
    const float ay = std::fabs(d.y);
    const float az = std::fabs(d.z);
    const int32_t kz = ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
    const int32_t kx = kz == 2 ? 0 : kz + 1;
    const int32_t ky = kx == 2 ? 0 : kx + 1;
    const float rz = 1.0f / vecAxis(d, kz);
    return {kx, ky, kz, vecAxis(d, kx) * rz, vecAxis(d, ky) * rz};
}

// The sheared 2D vertex of v (a vertex less the ray's origin).
inline void shearVertex(const CRayShear& s, const CVec3& v, float* x, float* y) {
    const float z = vecAxis(v, s.kz);
    *x = vecAxis(v, s.kx) - s.sx * z;
    *y = vecAxis(v, s.ky) - s.sy * z;
}

// The edge functions of sheared vertices a, b, c: u of edge b c (the weight
// of a times their sum), v of edge c a, w of edge a b.
template <typename T>
inline void triangleEdgeFunctions(T ax, T ay, T bx, T by, T cx, T cy, T* u, T* v, T* w) {
    *u = cx * by - cy * bx;
    *v = ax * cy - ay * cx;
    *w = bx * ay - by * ax;
}

// triangleEdgeFunctions in double from float vertices: every product is
// exact, so each sign is the true one for these floats.
inline void triangleEdgeFunctionsInDouble(float ax, float ay, float bx, float by, float cx, float cy, double* u,
                                          double* v, double* w) {
    triangleEdgeFunctions<double>(ax, ay, bx, by, cx, cy, u, v, w);
}

// Whether edge functions u, v, w put the ray inside the triangle or on its
// boundary: all of one sign, zeros allowed, not all zero (NaN is outside).
template <typename T>
inline bool edgeFunctionsInside(T u, T v, T w) {
    const bool notNegative = u >= 0 && v >= 0 && w >= 0;
    const bool notPositive = u <= 0 && v <= 0 && w <= 0;
    return notNegative != notPositive;
}

}  // namespace tessmar
