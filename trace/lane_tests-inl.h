// The plain sphere and triangle tests written for Highway vectors, lane by
// lane, shared by the vector leaf search (one ray, an object per lane) and the
// packet walk (one object, a ray per lane). Included once per instruction set
// from a file compiled through Highway's foreach_target.
//
// Every lane does the plain test's float operations in the same order (no
// fused multiply-add: the library is compiled with -ffp-contract=off) and
// applies the same bounds, so a lane's distance is the plain test's bit for
// bit; a lane the plain test rejects gets +infinity.

// Per-target include guard, as Highway's own -inl headers do it.
#if defined(TESSMAR_TRACE_LANE_TESTS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TESSMAR_TRACE_LANE_TESTS_INL_H_
#undef TESSMAR_TRACE_LANE_TESTS_INL_H_
#else
#define TESSMAR_TRACE_LANE_TESTS_INL_H_
#endif

#include "hwy/highway.h"
#include "trace/intersect.h"

HWY_BEFORE_NAMESPACE();
namespace tessmar {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MF = hn::Mask<DF>;

// Origins and directions, one ray per lane or one ray in every lane.
struct CRayLanes {
    VF ox, oy, oz, dx, dy, dz;
};

HWY_INLINE CRayLanes rayLanes(const CRay* ray) {
    const DF d;
    return {hn::Set(d, ray->origin.x),    hn::Set(d, ray->origin.y),    hn::Set(d, ray->origin.z),
            hn::Set(d, ray->direction.x), hn::Set(d, ray->direction.y), hn::Set(d, ray->direction.z)};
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
// (p1 - p0) x (p2 - p0) as the plain test forms it.
struct CTriangleLanes {
    VF p[9];
    VF n[3];
};

// The triangle test (Moller-Trumbore, two-sided) lane by lane: the accepted
// distance, or +infinity. `parallelInBand(den)` is called only when some lane
// has its determinant inside the fixed band (-e, e), and returns, for such
// lanes, whether the plain test stops there: the band scaled by the doubled
// area below 1, and the floor on the area.
template <class TParallelInBand>
HWY_INLINE VF triangleLanes(const CRayLanes& r, const CTriangleLanes& c, const TParallelInBand& parallelInBand) {
    const DF d;
    const VF zero = hn::Zero(d);
    const VF one = hn::Set(d, 1.0f);
    const VF den = hn::Neg(dot3(c.n[0], c.n[1], c.n[2], r.dx, r.dy, r.dz));
    const MF inFixedBand =
        hn::And(hn::Lt(hn::Set(d, -TRIANGLE_DET_EPSILON), den), hn::Lt(den, hn::Set(d, TRIANGLE_DET_EPSILON)));
    MF parallel = inFixedBand;
    if (!hn::AllFalse(d, inFixedBand)) parallel = hn::And(inFixedBand, parallelInBand(den));
    const VF ax = hn::Sub(c.p[0], r.ox);
    const VF ay = hn::Sub(c.p[1], r.oy);
    const VF az = hn::Sub(c.p[2], r.oz);
    // Q = d x a
    const VF qx = hn::Sub(hn::Mul(r.dy, az), hn::Mul(r.dz, ay));
    const VF qy = hn::Sub(hn::Mul(r.dz, ax), hn::Mul(r.dx, az));
    const VF qz = hn::Sub(hn::Mul(r.dx, ay), hn::Mul(r.dy, ax));
    const VF inv = hn::Div(one, den);
    const VF v = hn::Mul(
        hn::Neg(dot3(hn::Sub(c.p[3], r.ox), hn::Sub(c.p[4], r.oy), hn::Sub(c.p[5], r.oz), qx, qy, qz)), inv);
    const VF u =
        hn::Mul(dot3(hn::Sub(c.p[6], r.ox), hn::Sub(c.p[7], r.oy), hn::Sub(c.p[8], r.oz), qx, qy, qz), inv);
    const VF t = hn::Mul(hn::Neg(dot3(ax, ay, az, c.n[0], c.n[1], c.n[2])), inv);
    const MF outside = hn::Or(hn::Or(hn::Lt(v, zero), hn::Gt(v, one)),
                              hn::Or(hn::Lt(u, zero), hn::Gt(hn::Add(u, v), one)));
    const MF inRange = hn::And(hn::Ge(t, hn::Set(d, MIN_HIT_DISTANCE)), hn::Lt(t, hn::Set(d, NO_HIT_DISTANCE)));
    return hn::IfThenElse(hn::AndNot(hn::Or(parallel, outside), inRange), t, hn::Inf(d));
}

}  // namespace HWY_NAMESPACE
}  // namespace tessmar
HWY_AFTER_NAMESPACE();

#endif  // per-target include guard
