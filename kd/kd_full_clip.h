// The sah-full build's boxes: an object's box, the box of its part inside a
// cell ("perfect splits": a triangle clipped to the cell by Sutherland-Hodgman
// in double and rounded outwards, a sphere's box cut to the cell), which ends
// are wide (kd/kd_full_events.h says why), and the events made from a box.
// Everything here reads the caller's objects and writes only the records it
// is handed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kd/kd_full_events.h"
#include "scene/records.h"

namespace tessmar {
namespace kdfull {

struct CBox {
    float lo[3];
    float hi[3];
};

// A box of an object's part in a cell, with its wide ends: bit a for the
// minimum on axis a, bit 3 + a for the maximum.
struct CPlacedBox {
    CBox box;
    unsigned wide;
};

// A polygon in double: a triangle cut by up to seven planes has at most ten
// corners while it stays convex. Rounding can make it slightly non-convex,
// and a cut of such a polygon can make more corners than that: a clip that
// would need more stores n = POLYGON_FAILED instead.
constexpr int POLYGON_CAPACITY = 10;
constexpr int POLYGON_FAILED = -1;
struct CPolygon {
    double v[POLYGON_CAPACITY][3];
    int n;  // corners in v; 0: nothing left; POLYGON_FAILED: too many corners
};

// One Sutherland-Hodgman step: the part of `in` on one side of the plane
// x[a] = plane (closed; keepHigh: the side x[a] >= plane), corners made on the
// plane lying exactly on it. A failed `in`, or a part with more than
// POLYGON_CAPACITY corners, gives a failed `out`.
void clipPolygon(const CPolygon& in, int a, double plane, bool keepHigh, CPolygon* out);

// The triangle clipped to `box` in double, only at the planes its own box
// `whole` crosses.
void clipTriangle(const CTriangle* t, const CBox& whole, const CBox& box, CPolygon* poly);

// The box of a clipped polygon of triangle t, rounded outwards to floats and
// widened by the clipping's own error, cut to the triangle's box `whole`. A
// polygon that vanished under rounding or failed falls back on the
// conservative overlap test with `box` (then *out is `whole`), so no triangle
// that meets `box` is lost. False: no part in `box`.
bool polygonBox(const CTriangle* t, const CPolygon& poly, const CBox& whole, const CBox& box, CBox* out);

// The boxes of objects and of their parts in cells, and their events.
// The small helpers marked always_inline run in the split loops for every
// part or straddler; the compiler, left to itself, stops inlining them once
// the builder's unit grows, and a call each costs more than their work.
struct CClipper {
    const CObjectRef* refs;
    // The margin of wide ends (set from the scene's size): also the distance
    // within which a second triangle corner makes an end wide.
    float margin = 0.0f;

    // The object's whole box; false when a coordinate is NaN. A sphere's
    // ends are rounded outwards by a step, so the float box holds the whole
    // sphere; all its ends are wide. A triangle's end is wide when a second
    // corner lies at it or within the margin of it.
    [[gnu::always_inline]] bool wholeBox(uint32_t id, CPlacedBox* placed) const {
        const CObjectRef& ref = refs[id];
        CBox* box = &placed->box;
        placed->wide = 077;
        if (ref.type == OBJ_SPHERE) {
            const CSphere* s = static_cast<const CSphere*>(ref.object);
            for (int a = 0; a < 3; ++a) {
                const float c = axisOf(s->center, a);
                box->lo[a] = stepFloat(c - s->radius, -INFINITY);
                box->hi[a] = stepFloat(c + s->radius, INFINITY);
            }
        } else {
            const CTriangle* t = static_cast<const CTriangle*>(ref.object);
            for (int a = 0; a < 3; ++a) {
                const float p0 = axisOf(t->p0, a), p1 = axisOf(t->p1, a), p2 = axisOf(t->p2, a);
                box->lo[a] = std::min(p0, std::min(p1, p2));
                box->hi[a] = std::max(p0, std::max(p1, p2));
                const float mid = std::max(std::min(p0, p1), std::min(std::max(p0, p1), p2));  // the median
                if (!(mid - box->lo[a] <= margin)) placed->wide &= ~(1u << a);
                if (!(box->hi[a] - mid <= margin)) placed->wide &= ~(8u << a);
            }
        }
        for (int a = 0; a < 3; ++a) {
            if (!(box->lo[a] <= box->hi[a])) return false;  // NaN somewhere
        }
        return true;
    }

    // True when `box` lies wholly inside `cell` (closed).
    static bool insideCell(const CBox& box, const CBox& cell) {
        for (int a = 0; a < 3; ++a) {
            if (box.lo[a] < cell.lo[a] || box.hi[a] > cell.hi[a]) return false;
        }
        return true;
    }

    // Appends the object's two events on axis a, wide ends moved out by the
    // margin (at least one float step); returns the end of what it wrote.
    CEvent* appendEvents(CEvent* out, const CPlacedBox& part, int a, uint32_t id) const {
        float lo, hi;
        eventEnds(part, a, &lo, &hi);
        *out++ = makeEvent(lo, true, id);
        *out++ = makeEvent(hi, false, id);
        return out;
    }

    // The positions of the part's two events on axis a (appendEvents).
    [[gnu::always_inline]] void eventEnds(const CPlacedBox& part, int a, float* lo, float* hi) const {
        *lo = part.box.lo[a];
        *hi = part.box.hi[a];
        if ((part.wide >> a) & 1u) *lo = std::min(*lo - margin, stepFloat(*lo, -INFINITY));
        if ((part.wide >> (3 + a)) & 1u) *hi = std::max(*hi + margin, stepFloat(*hi, INFINITY));
    }

    // The box the part's events stand at on the three axes (appendEvents).
    [[gnu::always_inline]] CBox eventBox(const CPlacedBox& part) const {
        CBox box;
        for (int a = 0; a < 3; ++a) eventEnds(part, a, &box.lo[a], &box.hi[a]);
        return box;
    }

    // The reach of a cell: the cell and the margin around it (at least a
    // float step).
    [[gnu::always_inline]] CBox reachOf(const CBox& cell) const {
        CBox reach;
        for (int a = 0; a < 3; ++a) {
            reach.lo[a] = std::min(cell.lo[a] - margin, stepFloat(cell.lo[a], -INFINITY));
            reach.hi[a] = std::max(cell.hi[a] + margin, stepFloat(cell.hi[a], INFINITY));
        }
        return reach;
    }

    // The box of the object's part in the cell and within the margin around
    // it, pulled into the cell; false when no part lies there. A part cut by
    // the cell has all its ends wide.
    bool clippedBox(uint32_t id, const CBox& cell, CPlacedBox* out) const;

    // The reaches of a split's parent cell and of its two children, the same
    // for every object the split cuts: computed once per split.
    struct CSplitReach {
        CBox parent;
        CBox side[2];
    };
    [[gnu::always_inline]] CSplitReach splitReach(const CBox& parent, const CBox* cells[2]) const {
        return CSplitReach{reachOf(parent), {reachOf(*cells[0]), reachOf(*cells[1])}};
    }

    // clippedBox for both children of a split at once: a triangle is clipped
    // to the parent's reach once, and that polygon is cut at each child's
    // plane. has[side] false: no part on that side. `reach` is
    // splitReach(parent, cells).
    void splitParts(uint32_t id, const CSplitReach& reach, const CBox* cells[2], int axis, CPlacedBox parts[2],
                    bool has[2]) const;
};

}  // namespace kdfull
}  // namespace tessmar
