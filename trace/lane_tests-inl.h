// The plain sphere and triangle tests written for Highway vectors, lane by
// lane, shared by the vector leaf search (one ray, an object per lane) and the
// packet walk (one object, a ray per lane, or, where few of its rays are
// left, one ray at a time over a leaf's record as the leaf search does). Included once per instruction set
// from a file compiled through Highway's foreach_target.
//
// Every lane does the plain test's float operations in the same order (no
// fused multiply-add: the library is compiled with -ffp-contract=off; the
// triangle test moves its negations, which rounding leaves exact, and takes
// the triangle's band ready-made) and applies the same bounds, so a lane's
// distance is the plain test's bit for bit; a lane the plain test rejects gets
// +infinity.

// Per-target include guard, as Highway's own -inl headers do it.
#if defined(TESSMAR_TRACE_LANE_TESTS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TESSMAR_TRACE_LANE_TESTS_INL_H_
#undef TESSMAR_TRACE_LANE_TESTS_INL_H_
#else
#define TESSMAR_TRACE_LANE_TESTS_INL_H_
#endif

#include <type_traits>

#include "hwy/highway.h"
#include "kd/leaf_geometry.h"
#include "trace/intersect.h"
#include "trace/leaf_kernels.h"
#include "trace/triangle_edges.h"

HWY_BEFORE_NAMESPACE();
namespace tessmar {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MF = hn::Mask<DF>;

// Forces a lambda of a hot loop inline (GCC and Clang leave it out of line
// once the loop body grows, and it then reloads the ray's lanes per vector).
#ifndef TESSMAR_INLINE_LAMBDA
#define TESSMAR_INLINE_LAMBDA __attribute__((always_inline))
#endif

// Origins and directions, one ray per lane or one ray in every lane; for the
// triangle test the ray in its frame (CRayShear, trace/triangle_edges.h):
// the shear sx, sy, the sheared origin's x and y (shearedX, shearedY), the
// origin's and the direction's kz coordinates (originZ, directionZ), and
// the lanes whose kz is x (zx) or y (zy); `axis` is the kz every lane
// shares, else -1.
struct CRayLanes {
    VF ox, oy, oz, dx, dy, dz;
    VF sx, sy, shearedX, shearedY, originZ, directionZ;
    MF zx, zy;
    int32_t axis;
};

// x, y, z in the frame of each lane (coordinates kx, ky, kz), chosen lane by
// lane.
HWY_INLINE void frameLanes(MF zx, MF zy, VF x, VF y, VF z, VF out[3]) {
    out[0] = hn::IfThenElse(zx, y, hn::IfThenElse(zy, z, x));
    out[1] = hn::IfThenElse(zx, z, hn::IfThenElse(zy, x, y));
    out[2] = hn::IfThenElse(zx, x, hn::IfThenElse(zy, y, z));
}

// The lanes of rays with these origins and directions, their shears formed
// lane by lane as rayShearOf forms one; `axis` is the kz the lanes in `used`
// share, if they do (the other lanes' triangle tests are then formed in that
// frame: for lanes whose results are never read).
HWY_INLINE CRayLanes rayLanesOf(VF ox, VF oy, VF oz, VF dx, VF dy, VF dz, MF used) {
    const DF d;
    CRayLanes r;
    r.ox = ox, r.oy = oy, r.oz = oz, r.dx = dx, r.dy = dy, r.dz = dz;
    const VF ax = hn::Abs(dx);
    const VF ay = hn::Abs(dy);
    const VF az = hn::Abs(dz);
    const MF xOverY = hn::Gt(ax, ay);
    r.zx = hn::And(xOverY, hn::Gt(ax, az));
    r.zy = hn::AndNot(xOverY, hn::Gt(ay, az));
    r.axis = -1;
    if (hn::AllFalse(d, hn::AndNot(r.zx, used))) {
        r.axis = 0;
    } else if (hn::AllFalse(d, hn::AndNot(r.zy, used))) {
        r.axis = 1;
    } else if (hn::AllFalse(d, hn::And(hn::Or(r.zx, r.zy), used))) {
        r.axis = 2;
    }
    if (r.axis >= 0) {
        // The lanes whose results are read share the frame: all take it.
        const MF all = hn::FirstN(d, hn::Lanes(d));
        const MF none = hn::FirstN(d, 0);
        r.zx = r.axis == 0 ? all : none;
        r.zy = r.axis == 1 ? all : none;
    }
    VF o[3], dir[3];
    frameLanes(r.zx, r.zy, ox, oy, oz, o);
    frameLanes(r.zx, r.zy, dx, dy, dz, dir);
    const VF rz = hn::Div(hn::Set(d, 1.0f), dir[2]);
    r.sx = hn::Mul(dir[0], rz);
    r.sy = hn::Mul(dir[1], rz);
    r.shearedX = hn::Sub(o[0], hn::Mul(r.sx, o[2]));
    r.shearedY = hn::Sub(o[1], hn::Mul(r.sy, o[2]));
    r.originZ = o[2];
    r.directionZ = dir[2];
    return r;
}

// f(std::integral_constant<int32_t, axis>()) for axis 0, 1, 2, or with -1
// for lanes of several frames: loops that run in one frame take its
// coordinates' order as constants.
template <class Function>
HWY_INLINE auto withFrame(int32_t axis, const Function& f) {
    switch (axis) {
        case 0:
            return f(std::integral_constant<int32_t, 0>());
        case 1:
            return f(std::integral_constant<int32_t, 1>());
        case 2:
            return f(std::integral_constant<int32_t, 2>());
        default:
            return f(std::integral_constant<int32_t, -1>());
    }
}

// One ray in every lane.
HWY_INLINE CRayLanes rayLanes(const CRay* ray) {
    const DF d;
    const CRayShear s = rayShearOf(ray->direction);
    CRayLanes r;
    r.ox = hn::Set(d, ray->origin.x), r.oy = hn::Set(d, ray->origin.y), r.oz = hn::Set(d, ray->origin.z);
    r.dx = hn::Set(d, ray->direction.x), r.dy = hn::Set(d, ray->direction.y), r.dz = hn::Set(d, ray->direction.z);
    const CRayFrame f = rayFrameOf(s, ray);
    r.sx = hn::Set(d, s.sx);
    r.sy = hn::Set(d, s.sy);
    r.shearedX = hn::Set(d, f.shearedX);
    r.shearedY = hn::Set(d, f.shearedY);
    r.originZ = hn::Set(d, f.originZ);
    r.directionZ = hn::Set(d, f.directionZ);
    r.zx = hn::FirstN(d, s.kz == 0 ? hn::Lanes(d) : 0);
    r.zy = hn::FirstN(d, s.kz == 1 ? hn::Lanes(d) : 0);
    r.axis = s.kz;
    return r;
}

// a.x * b.x + a.y * b.y + a.z * b.z, summed left to right like vecDot.
HWY_INLINE VF dot3(VF ax, VF ay, VF az, VF bx, VF by, VF bz) {
    return hn::Add(hn::Add(hn::Mul(ax, bx), hn::Mul(ay, by)), hn::Mul(az, bz));
}

// The sphere test of the plain search, lane by lane: the accepted distance,
// or +infinity. Same steps as there: D = o - c, b = -D.d,
// disc = b*b - D.D + r*r; no roots unless disc > 0; wholly behind when the far
// root is <= 0; the near root unless it is negative (then the far one, the
// origin being inside); accepted when below NO_HIT_DISTANCE and above
// MIN_HIT_DISTANCE.
//
// *inside: the lanes whose near root is negative (the origin inside the
// sphere), whose normal the plain test turns inward.
HWY_INLINE VF sphereLanes(const CRayLanes& r, VF cx, VF cy, VF cz, VF radiusSquared, MF* inside) {
    const DF d;
    const VF zero = hn::Zero(d);
    const VF Dx = hn::Sub(r.ox, cx);
    const VF Dy = hn::Sub(r.oy, cy);
    const VF Dz = hn::Sub(r.oz, cz);
    const VF b = hn::Neg(dot3(Dx, Dy, Dz, r.dx, r.dy, r.dz));
    const VF disc = hn::Add(hn::Sub(hn::Mul(b, b), dot3(Dx, Dy, Dz, Dx, Dy, Dz)), radiusSquared);
    const VF s = hn::Sqrt(disc);  // NaN where disc < 0; those lanes are masked off
    const VF nearT = hn::Sub(b, s);
    const VF farT = hn::Add(b, s);
    *inside = hn::Lt(nearT, zero);
    const VF t = hn::IfThenElse(*inside, farT, nearT);
    const MF hasRoots = hn::Gt(disc, zero);
    const MF inFront = hn::Not(hn::Le(farT, zero));
    const MF inRange = hn::And(hn::Lt(t, hn::Set(d, NO_HIT_DISTANCE)), hn::Gt(t, hn::Set(d, MIN_HIT_DISTANCE)));
    return hn::IfThenElse(hn::And(hn::And(hasRoots, inFront), inRange), t, hn::Inf(d));
}

HWY_INLINE VF sphereLanes(const CRayLanes& r, VF cx, VF cy, VF cz, VF radiusSquared) {
    MF inside;
    return sphereLanes(r, cx, cy, cz, radiusSquared, &inside);
}

// The unit normal the plain sphere test records for lanes at distance t:
// P = o + t d, P - c (c - P for a lane from inside), times 1 / sqrt(n.n).
HWY_INLINE void sphereNormalLanes(const CRayLanes& r, VF cx, VF cy, VF cz, VF t, MF inside, VF* nx, VF* ny,
                                  VF* nz) {
    const DF d;
    const VF px = hn::Add(r.ox, hn::Mul(t, r.dx));
    const VF py = hn::Add(r.oy, hn::Mul(t, r.dy));
    const VF pz = hn::Add(r.oz, hn::Mul(t, r.dz));
    const VF x = hn::IfThenElse(inside, hn::Sub(cx, px), hn::Sub(px, cx));
    const VF y = hn::IfThenElse(inside, hn::Sub(cy, py), hn::Sub(py, cy));
    const VF z = hn::IfThenElse(inside, hn::Sub(cz, pz), hn::Sub(pz, cz));
    const VF inv = hn::Div(hn::Set(d, 1.0f), hn::Sqrt(dot3(x, y, z, x, y, z)));
    *nx = hn::Mul(x, inv);
    *ny = hn::Mul(y, inv);
    *nz = hn::Mul(z, inv);
}

// A triangle as lanes in the ray's frame (CRayLanes): vertex k's coordinate
// rayFrameAxis(kz, j) is p[3 * k + j], and n[j] that coordinate of
// (p1 - p0) x (p2 - p0) as the plain test forms it; limit is its band limit
// (triangleBandLimit).
struct CTriangleLanes {
    VF p[9];
    VF n[3];
    VF limit;
};

// Whether the lanes in `redo` are inside by their edge functions formed
// again in double (triangleEdgeFunctionsInDouble, edgeFunctionsInside): 1
// for inside, else 0 (and 0 in the other lanes).
static HWY_NOINLINE VF insideInDoubleLanes(MF redo, VF ax, VF ay, VF bx, VF by, VF cx, VF cy) {
    const DF d;
    HWY_ALIGN float in[6][hn::MaxLanes(DF())];
    HWY_ALIGN float out[hn::MaxLanes(DF())];
    HWY_ALIGN int32_t lanes[hn::MaxLanes(DI())];
    const VF values[6] = {ax, ay, bx, by, cx, cy};
    for (int k = 0; k < 6; ++k) hn::Store(values[k], d, in[k]);
    hn::Store(hn::VecFromMask(DI(), hn::RebindMask(DI(), redo)), DI(), lanes);
    for (size_t j = 0; j < hn::Lanes(d); ++j) {
        out[j] = 0.0f;
        if (lanes[j] == 0) continue;
        double u, v, w;
        triangleEdgeFunctionsInDouble(in[0][j], in[1][j], in[2][j], in[3][j], in[4][j], in[5][j], &u, &v, &w);
        if (edgeFunctionsInside(u, v, w)) out[j] = 1.0f;
    }
    return hn::Load(d, out);
}

// The triangle test lane by lane: the accepted distance, or +infinity, by
// the plain test's float operations in its order (the ray's frame). Its
// parallel case, a determinant in its fixed band and then in the band its
// area scales, is one comparison with the triangle's stored limit: the plain
// test stops exactly where -limit < den < limit. The inside test is the
// plain test's: the same shear, edge functions and edgeSignsOf's verdict,
// the double-precision fallback for the lanes that reach it (a lane that is
// parallel or out of range misses either way).
//
// The plain test negates two of its values (den = -(N.d), t); here the
// negations move into the determinant, which is formed unnegated: rounding
// to nearest is symmetric about zero, so -(x * y) and x * (-y), -(a + b) and
// (-a) + (-b), x / (-y) and -(x / y) are the same floats. So dn = -den
// gives t as the plain test's; the band is symmetric.
HWY_INLINE VF triangleLanes(const CRayLanes& r, const CTriangleLanes& c) {
    const DF d;
    const VF zero = hn::Zero(d);
    // The determinant and the distance as triangleDeterminantFactor and
    // triangleDistanceNumerator form them.
    const VF g = hn::Add(hn::Add(hn::Mul(c.n[0], r.sx), hn::Mul(c.n[1], r.sy)), c.n[2]);
    const VF dn = hn::Mul(g, r.directionZ);
    // -limit < dn < limit, the limit never negative nor NaN.
    const MF parallel = hn::Lt(hn::Abs(dn), c.limit);
    // The sheared vertices (shearVertex).
    const VF sax = hn::Sub(hn::Sub(c.p[0], hn::Mul(r.sx, c.p[2])), r.shearedX);
    const VF say = hn::Sub(hn::Sub(c.p[1], hn::Mul(r.sy, c.p[2])), r.shearedY);
    const VF sbx = hn::Sub(hn::Sub(c.p[3], hn::Mul(r.sx, c.p[5])), r.shearedX);
    const VF sby = hn::Sub(hn::Sub(c.p[4], hn::Mul(r.sy, c.p[5])), r.shearedY);
    const VF scx = hn::Sub(hn::Sub(c.p[6], hn::Mul(r.sx, c.p[8])), r.shearedX);
    const VF scy = hn::Sub(hn::Sub(c.p[7], hn::Mul(r.sy, c.p[8])), r.shearedY);
    const VF u = hn::Sub(hn::Mul(scx, sby), hn::Mul(scy, sbx));
    const VF v = hn::Sub(hn::Mul(sax, scy), hn::Mul(say, scx));
    const VF w = hn::Sub(hn::Mul(sbx, say), hn::Mul(sby, sax));
    const VF az = hn::Sub(c.p[2], r.originZ);
    const VF t = hn::Div(dot3(c.n[0], c.n[1], az, sax, say, g), dn);
    const MF inRange = hn::And(hn::Ge(t, hn::Set(d, MIN_HIT_DISTANCE)), hn::Lt(t, hn::Set(d, NO_HIT_DISTANCE)));
    const MF live = hn::AndNot(parallel, inRange);
    // edgeSignsOf, lane by lane.
    const VF uv = hn::Mul(u, v);
    const VF uw = hn::Mul(u, w);
    MF inside = hn::And(hn::Gt(uv, zero), hn::Gt(uw, zero));
    const MF redo = hn::And(live, hn::Or(hn::Eq(uv, zero), hn::Eq(uw, zero)));
    if (HWY_UNLIKELY(!hn::AllFalse(d, redo))) {
        inside = hn::Or(inside, hn::Gt(insideInDoubleLanes(redo, sax, say, sbx, sby, scx, scy), zero));
    }
    return hn::IfThenElse(hn::And(live, inside), t, hn::Inf(d));
}

// The tests above on column entries i .. i + lanes - 1, an object per lane.
HWY_INLINE VF sphereLanesAt(const CRayLanes& r, const CSphereColumns* c, uint32_t i) {
    const DF d;
    return sphereLanes(r, hn::LoadU(d, c->x + i), hn::LoadU(d, c->y + i), hn::LoadU(d, c->z + i),
                       hn::LoadU(d, c->radiusSquared + i));
}

// Triangle columns in the frame of kz (`axis`): p[3 * k + j] and n[j] are
// the columns of coordinate rayFrameAxis(axis, j).
HWY_INLINE CTriangleColumns framedColumns(const CTriangleColumns& c, int32_t axis) {
    CTriangleColumns f;
    for (int32_t j = 0; j < 3; ++j) {
        const int32_t k = rayFrameAxis(axis, j);
        for (int32_t v = 0; v < 3; ++v) f.p[3 * v + j] = c.p[3 * v + k];
        f.n[j] = c.n[k];
    }
    f.limit = c.limit;
    return f;
}

// The triangle test on the entries i .. i + lanes - 1 of columns `c` in the
// ray's frame (framedColumns of the lanes' shared axis).
HWY_INLINE VF triangleLanesAt(const CRayLanes& r, const CTriangleColumns* c, uint32_t i) {
    const DF d;
    CTriangleLanes tri;
    for (int k = 0; k < 9; ++k) tri.p[k] = hn::LoadU(d, c->p[k] + i);
    for (int k = 0; k < 3; ++k) tri.n[k] = hn::LoadU(d, c->n[k] + i);
    tri.limit = hn::LoadU(d, c->limit + i);
    return triangleLanes(r, tri);
}

// Runs `lanes` over entries begin .. begin + count - 1 and keeps, per lane,
// the smallest distance and the first index reaching it; then the lowest
// index among the lanes holding the overall smallest. Loads past the run stay
// inside the column's slack and their lanes are set to +infinity.
template <class LaneFunction>
HWY_INLINE uint32_t nearestEntry(uint32_t begin, uint32_t count, float* distance, const LaneFunction& lanes) {
    const DF d;
    const DI di;
    const uint32_t N = static_cast<uint32_t>(hn::Lanes(d));
    VF best = hn::Inf(d);
    VI bestIndex = hn::Zero(di);
    VI index = hn::Iota(di, 0);
    const VI step = hn::Set(di, static_cast<int32_t>(N));
    uint32_t k = 0;
    for (; k + N <= count; k += N) {
        const VF t = lanes(begin + k);
        const MF better = hn::Lt(t, best);
        best = hn::IfThenElse(better, t, best);
        bestIndex = hn::IfThenElse(hn::RebindMask(di, better), index, bestIndex);
        index = hn::Add(index, step);
    }
    if (k < count) {
        const VF t = hn::IfThenElse(hn::FirstN(d, count - k), lanes(begin + k), hn::Inf(d));
        const MF better = hn::Lt(t, best);
        best = hn::IfThenElse(better, t, best);
        bestIndex = hn::IfThenElse(hn::RebindMask(di, better), index, bestIndex);
    }
    const VF smallest = hn::MinOfLanes(d, best);
    const float s = hn::GetLane(smallest);
    if (!(s < NO_HIT_DISTANCE)) return LEAF_NO_HIT;  // every lane still +infinity
    const VI candidates = hn::IfThenElse(hn::RebindMask(di, hn::Eq(best, smallest)), bestIndex,
                                         hn::Set(di, hwy::HighestValue<int32_t>()));
    *distance = s;
    return static_cast<uint32_t>(hn::GetLane(hn::MinOfLanes(di, candidates)));
}

// A record's entries (kd/leaf_geometry.h) as columns: column k + i of
// column 0 + k * *stride is column k of entry i for every i in the block
// holding entry `first` (the offset, whole blocks less the entries before
// them, is never negative).
HWY_INLINE const float* recordColumns(const CLeafRecordHeader* header, uint32_t floatsPerEntry, uint32_t count,
                                      uint32_t first, uint32_t* stride) {
    *stride = leafRecordStride(count, first);
    const uint32_t blockStart = first / LEAF_RECORD_BLOCK * LEAF_RECORD_BLOCK;
    return leafRecordEntry(header, floatsPerEntry, blockStart) - blockStart;
}

// The leaf search of one ray (r.axis set) over a record: the list position of the nearest
// accepted entry (the lowest of equal distances) and its distance in
// *distance, or LEAF_NO_HIT. A vector of entries starts at a multiple of the
// lane count, so it never needs two blocks; loads past a last block's entries
// stay inside the record, the next one or the records' slack, and their lanes
// are masked off.
HWY_INLINE uint32_t nearestInRecord(const CRayLanes& r, const CLeafRecordHeader* header, float* distance) {
    // Full blocks (nearly every vector of a long list) take the fixed column
    // length, which spares the address arithmetic of the variable one.
    const uint32_t spheres = header->sphereCount;
    if (spheres != 0) {
        return nearestEntry(0, spheres, distance, [&](uint32_t i) {
            uint32_t stride;
            const float* column = recordColumns(header, LEAF_SPHERE_FLOATS, spheres, i, &stride);
            const auto test = [&](uint32_t length) {
                const CSphereColumns c = {column, column + length, column + 2 * length, column + 3 * length};
                return sphereLanesAt(r, &c, i);
            };
            return stride == LEAF_RECORD_BLOCK ? test(LEAF_RECORD_BLOCK) : test(stride);
        });
    }
    // The columns in the ray's frame (one ray: one frame), their order
    // constants of the loop.
    const uint32_t triangles = header->triangleCount;
    return withFrame(r.axis, [&](auto frame) TESSMAR_INLINE_LAMBDA {
        constexpr int32_t axis = decltype(frame)::value < 0 ? 2 : decltype(frame)::value;
        return nearestEntry(0, triangles, distance, [&](uint32_t i) TESSMAR_INLINE_LAMBDA {
            uint32_t stride;
            const float* column = recordColumns(header, LEAF_TRIANGLE_FLOATS, triangles, i, &stride);
            const auto test = [&](uint32_t length) TESSMAR_INLINE_LAMBDA {
                CTriangleColumns c;
                for (int32_t j = 0; j < 3; ++j) {
                    const uint32_t k = static_cast<uint32_t>(rayFrameAxis(axis, j));
                    for (uint32_t v = 0; v < 3; ++v) c.p[3 * v + j] = column + (3 * v + k) * length;
                    c.n[j] = column + (9 + k) * length;
                }
                c.limit = column + LEAF_TRIANGLE_LIMIT_COLUMN * length;
                return triangleLanesAt(r, &c, i);
            };
            return stride == LEAF_RECORD_BLOCK ? test(LEAF_RECORD_BLOCK) : test(stride);
        });
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace tessmar
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
