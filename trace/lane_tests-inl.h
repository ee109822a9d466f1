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

// Origins and directions, one ray per lane or one ray in every lane, and
// each lane's shear for the triangle test (rayShearOf,
// trace/triangle_edges.h): sx and sy, and the lanes whose kz is x (zx) or y
// (zy); `axis` is that kz when every lane shares it, else -1.
struct CRayLanes {
    VF ox, oy, oz, dx, dy, dz;
    VF sx, sy;
    MF zx, zy;
    int32_t axis;
};

// The lanes of rays with these origins and directions, their shears formed
// lane by lane as rayShearOf forms one; `axis` is the kz the lanes in `used`
// share, if they do (the other lanes' tests are then formed with it: for
// lanes whose results are never read).
HWY_INLINE CRayLanes rayLanesOf(VF ox, VF oy, VF oz, VF dx, VF dy, VF dz, MF used) {
    const DF d;
    const VF ax = hn::Abs(dx);
    const VF ay = hn::Abs(dy);
    const VF az = hn::Abs(dz);
    const MF xOverY = hn::Gt(ax, ay);
    const MF zx = hn::And(xOverY, hn::Gt(ax, az));
    const MF zy = hn::AndNot(xOverY, hn::Gt(ay, az));
    const VF dkz = hn::IfThenElse(zx, dx, hn::IfThenElse(zy, dy, dz));
    const VF dkx = hn::IfThenElse(zx, dy, hn::IfThenElse(zy, dz, dx));
    const VF dky = hn::IfThenElse(zx, dz, hn::IfThenElse(zy, dx, dy));
    const VF rz = hn::Div(hn::Set(d, 1.0f), dkz);
    int32_t axis = -1;
    if (hn::AllFalse(d, hn::AndNot(zx, used))) {
        axis = 0;
    } else if (hn::AllFalse(d, hn::AndNot(zy, used))) {
        axis = 1;
    } else if (hn::AllFalse(d, hn::And(hn::Or(zx, zy), used))) {
        axis = 2;
    }
    return {ox, oy, oz, dx, dy, dz, hn::Mul(dkx, rz), hn::Mul(dky, rz), zx, zy, axis};
}

// One ray in every lane.
HWY_INLINE CRayLanes rayLanes(const CRay* ray) {
    const DF d;
    return rayLanesOf(hn::Set(d, ray->origin.x), hn::Set(d, ray->origin.y), hn::Set(d, ray->origin.z),
                      hn::Set(d, ray->direction.x), hn::Set(d, ray->direction.y), hn::Set(d, ray->direction.z),
                      hn::FirstN(d, hn::Lanes(d)));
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
HWY_INLINE VF sphereLanes(const CRayLanes& r, VF cx, VF cy, VF cz, VF radiusSquared) {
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
    const VF t = hn::IfThenElse(hn::Lt(nearT, zero), farT, nearT);
    const MF hasRoots = hn::Gt(disc, zero);
    const MF inFront = hn::Not(hn::Le(farT, zero));
    const MF inRange = hn::And(hn::Lt(t, hn::Set(d, NO_HIT_DISTANCE)), hn::Gt(t, hn::Set(d, MIN_HIT_DISTANCE)));
    return hn::IfThenElse(hn::And(hn::And(hasRoots, inFront), inRange), t, hn::Inf(d));
}

// A triangle as lanes: vertex k, coordinate c is p[3 * k + c]; n is
// (p1 - p0) x (p2 - p0) as the plain test forms it; limit is its band limit
// (triangleBandLimit).
struct CTriangleLanes {
    VF p[9];
    VF n[3];
    VF limit;
};

// A vertex less the origin, (x, y, z), sheared lane by lane as shearVertex
// does it.
HWY_INLINE void shearLanes(const CRayLanes& r, VF x, VF y, VF z, VF* sheared_x, VF* sheared_y) {
    VF u, v, w;  // the coordinates kx, ky, kz
    switch (r.axis) {
        case 0:
            u = y, v = z, w = x;
            break;
        case 1:
            u = z, v = x, w = y;
            break;
        case 2:
            u = x, v = y, w = z;
            break;
        default:
            w = hn::IfThenElse(r.zx, x, hn::IfThenElse(r.zy, y, z));
            u = hn::IfThenElse(r.zx, y, hn::IfThenElse(r.zy, z, x));
            v = hn::IfThenElse(r.zx, z, hn::IfThenElse(r.zy, x, y));
            break;
    }
    *sheared_x = hn::Sub(u, hn::Mul(r.sx, w));
    *sheared_y = hn::Sub(v, hn::Mul(r.sy, w));
}

// The edge functions of the lanes in `redo` formed again in double
// (triangleEdgeFunctionsInDouble) and replaced by their signs (-1, 0, 1),
// which the inside test reads as it reads the doubles.
static HWY_NOINLINE void edgeFunctionsInDoubleLanes(MF redo, VF ax, VF ay, VF bx, VF by, VF cx, VF cy, VF* u, VF* v,
                                             VF* w) {
    const DF d;
    HWY_ALIGN float in[6][hn::MaxLanes(DF())];
    HWY_ALIGN float out[3][hn::MaxLanes(DF())];
    HWY_ALIGN int32_t lanes[hn::MaxLanes(DI())];
    const VF values[6] = {ax, ay, bx, by, cx, cy};
    for (int k = 0; k < 6; ++k) hn::Store(values[k], d, in[k]);
    hn::Store(*u, d, out[0]);
    hn::Store(*v, d, out[1]);
    hn::Store(*w, d, out[2]);
    hn::Store(hn::VecFromMask(DI(), hn::RebindMask(DI(), redo)), DI(), lanes);
    const auto sign = [](double x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); };
    for (size_t j = 0; j < hn::Lanes(d); ++j) {
        if (lanes[j] == 0) continue;
        double ud, vd, wd;
        triangleEdgeFunctionsInDouble(in[0][j], in[1][j], in[2][j], in[3][j], in[4][j], in[5][j], &ud, &vd, &wd);
        out[0][j] = sign(ud);
        out[1][j] = sign(vd);
        out[2][j] = sign(wd);
    }
    *u = hn::Load(d, out[0]);
    *v = hn::Load(d, out[1]);
    *w = hn::Load(d, out[2]);
}

// The triangle test lane by lane: the accepted distance, or +infinity. The
// plain test's parallel case, a determinant in its fixed band and then in
// the band its area scales, is one comparison with the triangle's stored
// limit: the plain test stops exactly where -limit < den < limit. The inside
// test is the plain test's: the same shear, edge functions and signs, the
// double-precision fallback for the lanes that reach it with an edge
// function of zero (a lane that is parallel or out of range misses either
// way).
//
// The plain test negates two of its values (den = -(N.d), t); here the
// negations move into the determinant, which is formed unnegated: rounding
// to nearest is symmetric about zero, so -(x * y) and x * (-y), -(a + b) and
// (-a) + (-b), 1 / (-x) and -(1 / x) are the same floats. So dn = -den and
// inv = 1 / dn = -(1 / den) give t as the plain test's; the band is
// symmetric.
HWY_INLINE VF triangleLanes(const CRayLanes& r, const CTriangleLanes& c) {
    const DF d;
    const VF zero = hn::Zero(d);
    const VF one = hn::Set(d, 1.0f);
    const VF dn = dot3(c.n[0], c.n[1], c.n[2], r.dx, r.dy, r.dz);
    const MF parallel = hn::And(hn::Lt(hn::Neg(c.limit), dn), hn::Lt(dn, c.limit));
    const VF ax = hn::Sub(c.p[0], r.ox);
    const VF ay = hn::Sub(c.p[1], r.oy);
    const VF az = hn::Sub(c.p[2], r.oz);
    VF sax, say, sbx, sby, scx, scy;
    shearLanes(r, ax, ay, az, &sax, &say);
    shearLanes(r, hn::Sub(c.p[3], r.ox), hn::Sub(c.p[4], r.oy), hn::Sub(c.p[5], r.oz), &sbx, &sby);
    shearLanes(r, hn::Sub(c.p[6], r.ox), hn::Sub(c.p[7], r.oy), hn::Sub(c.p[8], r.oz), &scx, &scy);
    VF u = hn::Sub(hn::Mul(scx, sby), hn::Mul(scy, sbx));
    VF v = hn::Sub(hn::Mul(sax, scy), hn::Mul(say, scx));
    VF w = hn::Sub(hn::Mul(sbx, say), hn::Mul(sby, sax));
    const VF t = hn::Mul(dot3(ax, ay, az, c.n[0], c.n[1], c.n[2]), hn::Div(one, dn));
    const MF inRange = hn::And(hn::Ge(t, hn::Set(d, MIN_HIT_DISTANCE)), hn::Lt(t, hn::Set(d, NO_HIT_DISTANCE)));
    const MF live = hn::AndNot(parallel, inRange);
    const MF someZero = hn::Or(hn::Or(hn::Eq(u, zero), hn::Eq(v, zero)), hn::Eq(w, zero));
    const MF redo = hn::And(live, someZero);
    if (HWY_UNLIKELY(!hn::AllFalse(d, redo))) edgeFunctionsInDoubleLanes(redo, sax, say, sbx, sby, scx, scy, &u, &v, &w);
    const MF notNegative = hn::And(hn::And(hn::Ge(u, zero), hn::Ge(v, zero)), hn::Ge(w, zero));
    const MF notPositive = hn::And(hn::And(hn::Le(u, zero), hn::Le(v, zero)), hn::Le(w, zero));
    const MF inside = hn::Xor(notNegative, notPositive);
    return hn::IfThenElse(hn::And(live, inside), t, hn::Inf(d));
}

// The tests above on column entries i .. i + lanes - 1, an object per lane.
HWY_INLINE VF sphereLanesAt(const CRayLanes& r, const CSphereColumns* c, uint32_t i) {
    const DF d;
    return sphereLanes(r, hn::LoadU(d, c->x + i), hn::LoadU(d, c->y + i), hn::LoadU(d, c->z + i),
                       hn::LoadU(d, c->radiusSquared + i));
}

// The triangle test on the entries i .. i + lanes - 1 of the columns.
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

// The leaf search of one ray over a record: the list position of the nearest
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
    const uint32_t triangles = header->triangleCount;
    return nearestEntry(0, triangles, distance, [&](uint32_t i) {
        uint32_t stride;
        const float* column = recordColumns(header, LEAF_TRIANGLE_FLOATS, triangles, i, &stride);
        const auto test = [&](uint32_t length) {
            CTriangleColumns c;
            for (uint32_t k = 0; k < 9; ++k) c.p[k] = column + k * length;
            for (uint32_t k = 0; k < 3; ++k) c.n[k] = column + (9 + k) * length;
            c.limit = column + LEAF_TRIANGLE_LIMIT_COLUMN * length;
            return triangleLanesAt(r, &c, i);
        };
        return stride == LEAF_RECORD_BLOCK ? test(LEAF_RECORD_BLOCK) : test(stride);
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace tessmar
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
