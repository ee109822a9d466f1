#include "kd/kd_full_clip.h"

#include <utility>

#include "kd/kd_midpoint.h"

namespace tessmar {
namespace kdfull {

namespace {

// One float step below the float nearest below the double v, and one above
// the float nearest above it: branch-free, as the clipping rounds six box
// ends of every part it makes.
inline float stepBelow(double v) {
    const float f = static_cast<float>(v);
    return stepDown(static_cast<double>(f) > v ? stepDown(f) : f);
}
inline float stepAbove(double v) {
    const float f = static_cast<float>(v);
    return stepUp(static_cast<double>(f) < v ? stepUp(f) : f);
}

// Cuts `box` to `reach`, then pulls it into the cell (a part beside the
// cell, within the margin, becomes flat on the cell's face); false when
// box and reach do not meet (closed boxes).
bool pullIntoCell(CBox* box, const CBox& reach, const CBox& cell) {
    for (int a = 0; a < 3; ++a) {
        const float lo = std::max(box->lo[a], reach.lo[a]);
        const float hi = std::min(box->hi[a], reach.hi[a]);
        if (lo > hi) return false;
        box->lo[a] = std::min(std::max(lo, cell.lo[a]), cell.hi[a]);
        box->hi[a] = std::min(std::max(hi, cell.lo[a]), cell.hi[a]);
    }
    return true;
}

// The box of the triangle's part in `box` (Sutherland-Hodgman clipping).
bool clippedTriangleBox(const CTriangle* t, const CBox& whole, const CBox& box, CBox* out) {
    CPolygon poly;
    clipTriangle(t, whole, box, &poly);
    return polygonBox(t, poly, whole, box, out);
}

}  // namespace

void clipPolygon(const CPolygon& in, int a, double plane, bool keepHigh, CPolygon* out) {
    if (in.n == POLYGON_FAILED) {
        out->n = POLYGON_FAILED;
        return;
    }
    int m = 0;
    for (int i = 0; i < in.n; ++i) {
        const double* p = in.v[i];
        const double* q = in.v[i + 1 < in.n ? i + 1 : 0];
        const bool pIn = keepHigh ? p[a] >= plane : p[a] <= plane;
        const bool qIn = keepHigh ? q[a] >= plane : q[a] <= plane;
        // Each edge adds at most two corners: stop before the array ends.
        if (m + static_cast<int>(pIn) + static_cast<int>(pIn != qIn) > POLYGON_CAPACITY) {
            out->n = POLYGON_FAILED;
            return;
        }
        if (pIn) {
            for (int c = 0; c < 3; ++c) out->v[m][c] = p[c];
            ++m;
        }
        if (pIn != qIn) {
            const double s = (plane - p[a]) / (q[a] - p[a]);
            for (int c = 0; c < 3; ++c) out->v[m][c] = p[c] + (q[c] - p[c]) * s;
            out->v[m][a] = plane;
            ++m;
        }
    }
    out->n = m;
}

void clipTriangle(const CTriangle* t, const CBox& whole, const CBox& box, CPolygon* poly) {
    CPolygon other;
    CPolygon* cur = poly;
    CPolygon* next = &other;
    const CVec3* corners[3] = {&t->p0, &t->p1, &t->p2};
    for (int k = 0; k < 3; ++k) {
        cur->v[k][0] = corners[k]->x;
        cur->v[k][1] = corners[k]->y;
        cur->v[k][2] = corners[k]->z;
    }
    cur->n = 3;
    for (int a = 0; a < 3 && cur->n > 0; ++a) {
        if (whole.lo[a] < box.lo[a]) {
            clipPolygon(*cur, a, box.lo[a], true, next);
            std::swap(cur, next);
        }
        if (cur->n > 0 && whole.hi[a] > box.hi[a]) {
            clipPolygon(*cur, a, box.hi[a], false, next);
            std::swap(cur, next);
        }
    }
    if (cur != poly) *poly = *cur;
}

bool polygonBox(const CTriangle* t, const CPolygon& poly, const CBox& whole, const CBox& box, CBox* out) {
    if (poly.n <= 0) {
        if (!triangleOverlapsBox(t, box.lo, box.hi)) return false;
        *out = whole;
        return true;
    }
    // The clipping's error is a few double rounding errors of the largest
    // magnitude involved; a float step more covers them.
    double lo[3], hi[3], mag = 0.0;
    for (int c = 0; c < 3; ++c) lo[c] = hi[c] = poly.v[0][c];
    for (int i = 0; i < poly.n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double v = poly.v[i][c];
            lo[c] = std::min(lo[c], v);
            hi[c] = std::max(hi[c], v);
            mag = std::max(mag, std::fabs(v));
        }
    }
    const double slack = mag * 1e-14;
    for (int c = 0; c < 3; ++c) {
        out->lo[c] = std::max(stepBelow(lo[c] - slack), whole.lo[c]);
        out->hi[c] = std::min(stepAbove(hi[c] + slack), whole.hi[c]);
    }
    return true;
}

bool CClipper::clippedBox(uint32_t id, const CBox& cell, CPlacedBox* out) const {
    wholeBox(id, out);
    if (insideCell(out->box, cell)) return true;
    const CBox whole = out->box;
    out->wide = 077;
    const CBox reach = reachOf(cell);
    const CObjectRef& ref = refs[id];
    if (ref.type == OBJ_SPHERE) {
        // The sphere's box cut to the reach; a reach that only the box's
        // corner meets (Arvo's test) gets nothing.
        if (!sphereOverlapsBox(static_cast<const CSphere*>(ref.object), reach.lo, reach.hi)) return false;
        return pullIntoCell(&out->box, reach, cell);
    }
    if (!clippedTriangleBox(static_cast<const CTriangle*>(ref.object), whole, reach, &out->box)) return false;
    return pullIntoCell(&out->box, reach, cell);
}

void CClipper::splitParts(uint32_t id, const CSplitReach& reach, const CBox* cells[2], int axis, CPlacedBox parts[2],
                          bool has[2]) const {
    CPlacedBox whole;
    wholeBox(id, &whole);
    bool done[2];
    for (int side = 0; side < 2; ++side) {
        done[side] = insideCell(whole.box, *cells[side]);
        has[side] = done[side];
        if (done[side]) parts[side] = whole;
    }
    if (done[0] && done[1]) return;
    const CObjectRef& ref = refs[id];
    if (ref.type == OBJ_SPHERE) {
        // clippedBox's cut, with the whole box and the reach at hand.
        const CSphere* sphere = static_cast<const CSphere*>(ref.object);
        for (int side = 0; side < 2; ++side) {
            if (done[side]) continue;
            const CBox& r = reach.side[side];
            parts[side].box = whole.box;
            parts[side].wide = 077;
            has[side] = sphereOverlapsBox(sphere, r.lo, r.hi) && pullIntoCell(&parts[side].box, r, *cells[side]);
        }
        return;
    }
    const CTriangle* t = static_cast<const CTriangle*>(ref.object);
    CPolygon inParent;
    clipTriangle(t, whole.box, reach.parent, &inParent);
    for (int side = 0; side < 2; ++side) {
        if (done[side]) continue;
        const CBox& r = reach.side[side];
        CPolygon part;
        const bool low = side == 0;
        clipPolygon(inParent, axis, low ? r.hi[axis] : r.lo[axis], !low, &part);
        parts[side].wide = 077;
        has[side] = polygonBox(t, part, whole.box, r, &parts[side].box) &&
                    pullIntoCell(&parts[side].box, r, *cells[side]);
    }
}

}  // namespace kdfull
}  // namespace tessmar
