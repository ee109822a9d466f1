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
// same sheared floats, where the products are exact (one of two
// neighbours may decide in float, the other in double: a float edge
// function's sign, where not zero, is the exact one's).
#pragma once

#include <cstdint>
#include <cmath>

#include "scene/records.h"

namespace tessmar {

// The shear of one ray: kz is the axis of the direction's largest magnitude
// (x where |d.x| is strictly the largest, else y where |d.y| > |d.z|, else z,
// NaN included), kx and ky the next two in cyclic order, and a vector in the
// ray's frame is (v[kx], v[ky], v[kz]) (inRayFrame); a point p in the frame
// goes to (p.x - sx * p.z, p.y - sy * p.z), and a vertex to that less the
// origin's (shearVertex), which puts the ray at (0, 0).
struct CRayShear {
    int32_t kz;
    float sx, sy;
};

// Coordinate j (0, 1, 2: kx, ky, kz) of the frame whose kz is `kz`.
constexpr int32_t rayFrameAxis(int32_t kz, int32_t j) {
    const int32_t k = kz + 1 + j;
    return k >= 3 ? k - 3 : k;
}

// v in the frame whose kz is `kz`.
constexpr CVec3 inRayFrame(int32_t kz, const CVec3& v) {
    if (kz == 0) return {v.y, v.z, v.x};
    if (kz == 1) return {v.z, v.x, v.y};
    return v;
}

// The shear axis kz of direction d.
inline int32_t rayShearAxis(const CVec3& d) {
    const float ax = std::fabs(d.x);
    const float ay = std::fabs(d.y);
    const float az = std::fabs(d.z);
    return ax > ay ? (ax > az ? 0 : 2) : (ay > az ? 1 : 2);
}

// The shear of direction d. sx and sy are d[kx] and d[ky] times 1 / d[kz],
// in this order, in the lanes as here.
inline CRayShear rayShearOf(const CVec3& d) {
    const int32_t kz = rayShearAxis(d);
    const CVec3 f = inRayFrame(kz, d);
    const float rz = 1.0f / f.z;
    return {kz, f.x * rz, f.y * rz};
}

// What the test takes of the ray besides its shear: the sheared origin's x
// and y, and the kz coordinates of the origin and the direction.
struct CRayFrame {
    float shearedX, shearedY, originZ, directionZ;
};

inline CRayFrame rayFrameOf(const CRayShear& s, const CRay* ray) {
    const CVec3 o = inRayFrame(s.kz, ray->origin);
    return {o.x - s.sx * o.z, o.y - s.sy * o.z, o.z, inRayFrame(s.kz, ray->direction).z};
}

// The sheared 2D vertex of p (in the frame), relative to the ray.
inline void shearVertex(const CRayShear& s, const CRayFrame& f, const CVec3& p, float* x, float* y) {
    *x = (p.x - s.sx * p.z) - f.shearedX;
    *y = (p.y - s.sy * p.z) - f.shearedY;
}

// With n the triangle's (p1 - p0) x (p2 - p0) in the frame: g = n.x sx +
// n.y sy + n.z, so that n.d = g * d.z; and the plane's distance is
// (n.x ax + n.y ay + az g) / (n.d) for the sheared p0 (ax, ay) and az =
// p0.z - o.z (the same sum as n.(p0 - o), regrouped). The lanes form both
// in this order.
inline float triangleDeterminantFactor(const CRayShear& s, const CVec3& n) {
    return n.x * s.sx + n.y * s.sy + n.z;
}
inline float triangleDistanceNumerator(const CVec3& n, float ax, float ay, float az, float g) {
    return n.x * ax + n.y * ay + az * g;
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

// Whether edge functions u, v, w (double, from
// triangleEdgeFunctionsInDouble) put the ray inside the triangle or on its
// boundary: all of one sign, zeros allowed, not all zero.
inline bool edgeFunctionsInside(double u, double v, double w) {
    const bool notNegative = u >= 0 && v >= 0 && w >= 0;
    const bool notPositive = u <= 0 && v <= 0 && w <= 0;
    return notNegative != notPositive;
}

// What float edge functions u, v, w say, from the products u * v and u * w:
// inside where both are positive (all three of one sign), outside where
// either is negative or NaN, and EDGE_SIGNS_IN_DOUBLE where either is zero
// (an edge function of zero, or two so small their product underflows), the
// case edgeFunctionsInside decides from the doubles. A float edge function's
// sign, where it is not zero, is the exact one's (the rounding of the
// products is monotonic), so the doubles never contradict it.
constexpr int32_t EDGE_SIGNS_OUTSIDE = 0;
constexpr int32_t EDGE_SIGNS_INSIDE = 1;
constexpr int32_t EDGE_SIGNS_IN_DOUBLE = 2;
inline int32_t edgeSignsOf(float u, float v, float w) {
    const float uv = u * v;
    const float uw = u * w;
    if (uv > 0.0f && uw > 0.0f) return EDGE_SIGNS_INSIDE;
    if (uv == 0.0f || uw == 0.0f) return EDGE_SIGNS_IN_DOUBLE;
    return EDGE_SIGNS_OUTSIDE;
}

}  // namespace tessmar
