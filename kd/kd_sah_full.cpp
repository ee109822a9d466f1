#include "kd/kd_sah_full.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/info.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "kd/kd_cell_arena.h"
#include "kd/kd_midpoint.h"
#include "kd/leaf_geometry.h"

namespace tessmar {

static_assert(KD_FULL_MAX_DEPTH < KD_STACK_CAPACITY,
              "a walk defers at most one subtree per inner level");

namespace {

// An event is one end of an object's box on one axis, packed in 64 bits so a
// plain integer sort orders the events by position, then ends before starts,
// then by object:
//
//   bits 63..32  position, float bits mapped to an order-preserving unsigned
//   bit  31      0: end (box maximum), 1: start (box minimum)
//   bits 30..0   index of the object in the input list
//
// Every key is unique, so every sort gives the one order, and the tree does
// not depend on how it was sorted.
//
// Margins. A walk accepts a leaf's hit only up to the distance where the ray
// leaves the cell, and a hit distance is good to a few float steps: an object
// that reaches within rounding of a plane, on the side the ray comes from, is
// missed unless the cell beyond the plane holds it too. So each box end that
// meets a plane along more than a point (a sphere's cap, a triangle edge or
// face lying in or near the plane, a cut made by the cell) is "wide": its
// event stands a margin further out than the end itself, and every plane
// within the margin sends the object to both sides. A triangle end formed by
// one corner alone meets a plane in a point, which no ray finds by rounding:
// its event stands at the corner, and a plane there sends it to its own side.
// With the margin built into the positions, a plane at p sends an object left
// when its start event lies before p and right when its end event lies after
// p, and the sweep counts exactly that.
using CEvent = uint64_t;

constexpr uint32_t EVENT_START_BIT = 0x80000000u;
constexpr uint32_t EVENT_OBJECT_MASK = 0x7fffffffu;
constexpr uint32_t KD_FULL_MAX_OBJECTS = 0x7fffffffu;

// -0 becomes +0 first (x + 0.0f does that), so equal positions share one key.
inline uint32_t orderedKeyOf(float f) {
    f += 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

inline float positionOfKey(uint32_t key) {
    const uint32_t u = (key & 0x80000000u) != 0 ? (key & 0x7fffffffu) : ~key;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline CEvent makeEvent(float position, bool start, uint32_t object) {
    return (static_cast<uint64_t>(orderedKeyOf(position)) << 32) | (start ? EVENT_START_BIT : 0u) | object;
}
inline uint32_t eventKey(CEvent e) { return static_cast<uint32_t>(e >> 32); }
inline bool eventIsStart(CEvent e) { return (static_cast<uint32_t>(e) & EVENT_START_BIT) != 0; }
inline uint32_t eventObject(CEvent e) { return static_cast<uint32_t>(e) & EVENT_OBJECT_MASK; }

// The next float after f towards `to` (-INFINITY or INFINITY); inline, since
// the clipping calls it for every corner it rounds.
inline float stepFloat(float f, float to) {
    if (!(f == f) || f == to) return f;
    if (f == 0.0f) return to > 0.0f ? 1e-45f : -1e-45f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    u += ((f > 0.0f) == (to > 0.0f)) ? 1u : static_cast<uint32_t>(-1);
    std::memcpy(&f, &u, sizeof f);
    return f;
}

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

// The boxes of objects and of their parts in cells, and their events.
struct CClipper {
    const CObjectRef* refs;
    // The margin of wide ends (set from the scene's size): also the distance
    // within which a second triangle corner makes an end wide.
    float margin = 0.0f;

    static float downward(double v) {
        float f = static_cast<float>(v);
        if (static_cast<double>(f) > v) f = stepFloat(f, -INFINITY);
        return f;
    }
    static float upward(double v) {
        float f = static_cast<float>(v);
        if (static_cast<double>(f) < v) f = stepFloat(f, INFINITY);
        return f;
    }

    // The object's whole box. A sphere's ends are rounded outwards by a step,
    // so the float box holds the whole sphere; all its ends are wide. A
    // triangle's end is wide when a second corner lies at it or within
    // the margin of it.
    bool wholeBox(uint32_t id, CPlacedBox* placed) const {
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

    static bool insideCell(const CBox& box, const CBox& cell) {
        for (int a = 0; a < 3; ++a) {
            if (box.lo[a] < cell.lo[a] || box.hi[a] > cell.hi[a]) return false;
        }
        return true;
    }

    // Cuts `box` to `reach`, then pulls it into the cell (a part beside the
    // cell, within the margin, becomes flat on the cell's face); false when
    // box and reach do not meet (closed boxes).
    static bool pullIntoCell(CBox* box, const CBox& reach, const CBox& cell) {
        for (int a = 0; a < 3; ++a) {
            const float lo = std::max(box->lo[a], reach.lo[a]);
            const float hi = std::min(box->hi[a], reach.hi[a]);
            if (lo > hi) return false;
            box->lo[a] = std::min(std::max(lo, cell.lo[a]), cell.hi[a]);
            box->hi[a] = std::min(std::max(hi, cell.lo[a]), cell.hi[a]);
        }
        return true;
    }

    // The box of the object's part in the cell and within the margin around
    // it, pulled into the cell; false when no part lies there. A part cut by
    // the cell has all its ends wide.
    bool clippedBox(uint32_t id, const CBox& cell, CPlacedBox* out) const {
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

    // Appends the object's two events on axis a, wide ends moved out by the
    // margin (at least one float step).
    CEvent* appendEvents(CEvent* out, const CPlacedBox& part, int a, uint32_t id) const {
        float lo = part.box.lo[a], hi = part.box.hi[a];
        if ((part.wide >> a) & 1u) lo = std::min(lo - margin, stepFloat(lo, -INFINITY));
        if ((part.wide >> (3 + a)) & 1u) hi = std::max(hi + margin, stepFloat(hi, INFINITY));
        *out++ = makeEvent(lo, true, id);
        *out++ = makeEvent(hi, false, id);
        return out;
    }

    // A convex polygon in double: a triangle cut by up to seven planes.
    struct CPolygon {
        double v[10][3];
        int n;
    };

    // One Sutherland-Hodgman step: the part of `in` on one side of the plane
    // x[a] = plane (closed), corners made on the plane lying exactly on it.
    static void clipPolygon(const CPolygon& in, int a, double plane, bool keepHigh, CPolygon* out) {
        int m = 0;
        for (int i = 0; i < in.n; ++i) {
            const double* p = in.v[i];
            const double* q = in.v[i + 1 < in.n ? i + 1 : 0];
            const bool pIn = keepHigh ? p[a] >= plane : p[a] <= plane;
            const bool qIn = keepHigh ? q[a] >= plane : q[a] <= plane;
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

    // The triangle clipped to the box (only at the planes its own box
    // crosses), in double.
    static void clipTriangle(const CTriangle* t, const CBox& whole, const CBox& box, CPolygon* poly) {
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

    // The box of a clipped polygon of the triangle, rounded outwards to floats
    // and widened by the clipping's own error (a few double rounding errors
    // of the largest magnitude involved; a float step more covers them), cut
    // to the triangle's box. A polygon that vanished under rounding falls back
    // on the conservative overlap test with `box`, so no triangle that meets
    // it is lost. False: no part in `box`.
    static bool polygonBox(const CTriangle* t, const CPolygon& poly, const CBox& whole, const CBox& box, CBox* out) {
        if (poly.n == 0) {
            if (!triangleOverlapsBox(t, box.lo, box.hi)) return false;
            *out = whole;
            return true;
        }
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
            out->lo[c] = std::max(stepFloat(downward(lo[c] - slack), -INFINITY), whole.lo[c]);
            out->hi[c] = std::min(stepFloat(upward(hi[c] + slack), INFINITY), whole.hi[c]);
        }
        return true;
    }

    // The box of the triangle's part in `box` (Sutherland-Hodgman clipping).
    static bool clippedTriangleBox(const CTriangle* t, const CBox& whole, const CBox& box, CBox* out) {
        CPolygon poly;
        clipTriangle(t, whole, box, &poly);
        return polygonBox(t, poly, whole, box, out);
    }

    // The reach of a cell: the cell and the margin around it (at least a
    // float step).
    CBox reachOf(const CBox& cell) const {
        CBox reach;
        for (int a = 0; a < 3; ++a) {
            reach.lo[a] = std::min(cell.lo[a] - margin, stepFloat(cell.lo[a], -INFINITY));
            reach.hi[a] = std::max(cell.hi[a] + margin, stepFloat(cell.hi[a], INFINITY));
        }
        return reach;
    }

    // clippedBox for both children of a split at once: a triangle is clipped
    // to the parent's reach once, and that polygon is cut at each child's
    // plane. has[side] false: no part on that side.
    void splitParts(uint32_t id, const CBox& parent, const CBox* cells[2], int axis, CPlacedBox parts[2],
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
            for (int side = 0; side < 2; ++side) {
                if (!done[side]) has[side] = clippedBox(id, *cells[side], &parts[side]);
            }
            return;
        }
        const CTriangle* t = static_cast<const CTriangle*>(ref.object);
        CPolygon inParent;
        clipTriangle(t, whole.box, reachOf(parent), &inParent);
        for (int side = 0; side < 2; ++side) {
            if (done[side]) continue;
            const CBox reach = reachOf(*cells[side]);
            CPolygon part;
            const bool low = side == 0;
            clipPolygon(inParent, axis, low ? reach.hi[axis] : reach.lo[axis], !low, &part);
            parts[side].wide = 077;
            has[side] = polygonBox(t, part, whole.box, reach, &parts[side].box) &&
                        pullIntoCell(&parts[side].box, reach, *cells[side]);
        }
    }
};

// Vectors of events that resize without zero-filling what the build writes
// over at once anyway.
template <typename T>
struct CUninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = CUninitAllocator<U>;
    };
    CUninitAllocator() = default;
    template <typename U>
    CUninitAllocator(const CUninitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using CEventVector = std::vector<CEvent, CUninitAllocator<CEvent>>;

// A growable array of events whose contents are not initialised.
struct CEventBuffer {
    std::unique_ptr<CEvent[]> data;
    std::size_t capacity = 0;
    CEvent* reserve(std::size_t n) {
        if (n > capacity) {
            data.reset();
            const std::size_t grown = std::max(n, capacity + capacity / 2);
            data.reset(new CEvent[grown]);
            capacity = grown;
        }
        return data.get();
    }
};

// A node's objects as events: per axis, one or two events per object, sorted.
struct CNodeEvents {
    const CEvent* axis[3];
    uint32_t size[3];
    uint32_t count;  // objects
};

// Where a split writes a child's events.
// Room: one event more than the child gets, for distribute's unkept writes.
struct CChildEvents {
    CEvent* axis[3];
    uint32_t size[3];
};

enum : uint8_t { SIDE_LEFT = 1, SIDE_RIGHT = 2, SIDE_BOTH = 3 };

// Per-thread scratch: the side flags by object, the straddlers' fresh events,
// and for the sequential part two sets of child buffers per depth.
struct CScratch {
    std::vector<uint8_t> flags;
    std::vector<uint32_t> straddlers;
    std::vector<CEvent> fresh[2][3];
    std::vector<CEventBuffer> levels[2][3];
};

struct CSplitChoice {
    int axis;
    uint32_t key;  // ordered key of the plane's position
    float position;
    bool emptyLeft;   // no object goes left: the right child takes the node's events as they are
    bool emptyRight;  // no object goes right
};

// The part a sequential build makes: nodes in preorder, leaf lists in one array.
struct CFlatNode {
    int32_t axis;     // -1 for a leaf
    float split;
    uint32_t first;   // inner: left child index; leaf: start in ids
    uint32_t second;  // inner: right child index; leaf: count
};

struct CSubtree {
    // A large node split on the way down, with its two subtrees...
    int axis = -1;
    float split = 0.0f;
    std::unique_ptr<CSubtree> left;
    std::unique_ptr<CSubtree> right;
    // ... or a subtree built in one piece (nodes[0] is its root).
    std::vector<CFlatNode> nodes;
    std::vector<uint32_t> ids;
};

// The margin of wide box ends, as a share of the scene's largest extent: many
// float steps of the distances a camera around the scene sees.
constexpr float KD_FULL_MARGIN = 1e-5f;

// Nodes with at least this many objects split their children in parallel.
constexpr uint32_t PARALLEL_MIN_OBJECTS = 16384;

class CFullBuilder {
public:
    CFullBuilder(const CClipper& clipper, uint32_t objectCount, int maxDepth)
        : m_clipper(clipper), m_objectCount(objectCount), m_maxDepth(maxDepth) {}

    // Builds the subtree of a node whose events the caller hands over.
    std::unique_ptr<CSubtree> buildLarge(const CBox& cell, CEventVector (&events)[3], uint32_t count,
                                         int depth) {
        const CNodeEvents ev = {{events[0].data(), events[1].data(), events[2].data()},
                                {static_cast<uint32_t>(events[0].size()), static_cast<uint32_t>(events[1].size()),
                                 static_cast<uint32_t>(events[2].size())},
                                count};
        std::unique_ptr<CSubtree> sub(new CSubtree());
        CSplitChoice choice;
        if (count < PARALLEL_MIN_OBJECTS || !chooseSplit(cell, ev, depth, &choice, true)) {
            buildFlat(cell, ev, depth, sub.get());
            return sub;
        }
        CBox leftCell = cell, rightCell = cell;
        leftCell.hi[choice.axis] = choice.position;
        rightCell.lo[choice.axis] = choice.position;
        CEventVector leftEvents[3], rightEvents[3];
        uint32_t leftCount = 0, rightCount = 0;
        if (choice.emptyLeft || choice.emptyRight) {
            // Cutting off empty space: the other child takes the events as they are.
            for (int a = 0; a < 3; ++a) (choice.emptyLeft ? rightEvents : leftEvents)[a].swap(events[a]);
            (choice.emptyLeft ? rightCount : leftCount) = count;
        } else {
            CScratch& s = m_scratch.local();
            classify(ev, choice, cell, leftCell, rightCell, &s, &leftCount, &rightCount);
            for (int a = 0; a < 3; ++a) {
                leftEvents[a].resize(2 * static_cast<std::size_t>(leftCount) + 1);
                rightEvents[a].resize(2 * static_cast<std::size_t>(rightCount) + 1);
            }
            CChildEvents l = {{leftEvents[0].data(), leftEvents[1].data(), leftEvents[2].data()}, {}};
            CChildEvents r = {{rightEvents[0].data(), rightEvents[1].data(), rightEvents[2].data()}, {}};
            distribute(ev, &s, &l, &r, true);
            for (int a = 0; a < 3; ++a) {
                leftEvents[a].resize(l.size[a]);
                rightEvents[a].resize(r.size[a]);
            }
        }
        for (int a = 0; a < 3; ++a) CEventVector().swap(events[a]);  // no longer needed
        sub->axis = choice.axis;
        sub->split = choice.position;
        tbb::parallel_invoke(
            [&] { sub->left = buildLarge(leftCell, leftEvents, leftCount, depth + 1); },
            [&] { sub->right = buildLarge(rightCell, rightEvents, rightCount, depth + 1); });
        return sub;
    }

private:
    // The sequential build of a whole subtree into sub's flat arrays, with the
    // calling thread's scratch; it takes no lock and waits for no task.
    void buildFlat(const CBox& cell, const CNodeEvents& ev, int depth, CSubtree* sub) {
        CScratch& s = m_scratch.local();
        const std::size_t levels = static_cast<std::size_t>(m_maxDepth) + 2;
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < 3; ++a) {
                if (s.levels[side][a].size() < levels) s.levels[side][a].resize(levels);
            }
        }
        buildFlatNode(cell, ev, depth, &s, sub);
    }

    uint32_t buildFlatNode(const CBox& cell, const CNodeEvents& ev, int depth, CScratch* s, CSubtree* sub) {
        const uint32_t index = static_cast<uint32_t>(sub->nodes.size());
        sub->nodes.push_back(CFlatNode{});
        CSplitChoice choice;
        if (!chooseSplit(cell, ev, depth, &choice)) {
            makeLeaf(ev, sub, index);
            return index;
        }
        CBox leftCell = cell, rightCell = cell;
        leftCell.hi[choice.axis] = choice.position;
        rightCell.lo[choice.axis] = choice.position;
        if (choice.emptyLeft || choice.emptyRight) {
            // Cutting off empty space: one child is an empty leaf, the other
            // holds every object with the node's own events.
            const CNodeEvents none = {{nullptr, nullptr, nullptr}, {0, 0, 0}, 0};
            sub->nodes[index] = CFlatNode{choice.axis, choice.position, 0, 0};
            const uint32_t leftIndex = buildFlatNode(leftCell, choice.emptyLeft ? none : ev, depth + 1, s, sub);
            const uint32_t rightIndex = buildFlatNode(rightCell, choice.emptyRight ? none : ev, depth + 1, s, sub);
            sub->nodes[index].first = leftIndex;
            sub->nodes[index].second = rightIndex;
            return index;
        }
        uint32_t leftCount, rightCount;
        classify(ev, choice, cell, leftCell, rightCell, s, &leftCount, &rightCount);
        const std::size_t next = static_cast<std::size_t>(depth) + 1;
        CChildEvents l, r;
        for (int a = 0; a < 3; ++a) {
            l.axis[a] = s->levels[0][a][next].reserve(2 * static_cast<std::size_t>(leftCount) + 1);
            r.axis[a] = s->levels[1][a][next].reserve(2 * static_cast<std::size_t>(rightCount) + 1);
        }
        distribute(ev, s, &l, &r);
        sub->nodes[index] = CFlatNode{choice.axis, choice.position, 0, 0};
        const CNodeEvents le = {{l.axis[0], l.axis[1], l.axis[2]}, {l.size[0], l.size[1], l.size[2]}, leftCount};
        const CNodeEvents re = {{r.axis[0], r.axis[1], r.axis[2]}, {r.size[0], r.size[1], r.size[2]}, rightCount};
        const uint32_t leftIndex = buildFlatNode(leftCell, le, depth + 1, s, sub);
        const uint32_t rightIndex = buildFlatNode(rightCell, re, depth + 1, s, sub);
        sub->nodes[index].first = leftIndex;
        sub->nodes[index].second = rightIndex;
        return index;
    }

    void makeLeaf(const CNodeEvents& ev, CSubtree* sub, uint32_t index) {
        const uint32_t start = static_cast<uint32_t>(sub->ids.size());
        const CEvent* e = ev.axis[0];
        for (uint32_t i = 0; i < ev.size[0]; ++i) {
            if (eventIsStart(e[i])) sub->ids.push_back(eventObject(e[i]));
        }
        std::sort(sub->ids.begin() + start, sub->ids.end());
        sub->nodes[index] = CFlatNode{-1, 0.0f, start, ev.count};
    }

    // The surface-area sweep over the three axes (Wald and Havran). A plane at
    // p counts on the left every object whose start event lies before p and on
    // the right every object whose end event lies after p (the margins are in
    // the positions). Only planes strictly inside the cell are candidates.
    // Costs are relative to the cell's area:
    //   KT + KI (SA_L N_L + SA_R N_R) / SA, times (1 - bonus) if a side is empty,
    // against the leaf's KI N. Ties keep the first plane found (lower axis,
    // lower position). False: the node stays a leaf.
    bool chooseSplit(const CBox& cell, const CNodeEvents& ev, int depth, CSplitChoice* choice,
                     bool parallel = false) const {
        if (ev.count == 0 || depth >= m_maxDepth) return false;
        double ext[3];
        for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
        const double area = ext[0] * ext[1] + ext[0] * ext[2] + ext[1] * ext[2];  // half the surface
        if (!(area > 0.0) || !std::isfinite(area)) return false;
        const double scale = KD_FULL_INTERSECT_COST / area;
        const double leafCost = KD_FULL_INTERSECT_COST * static_cast<double>(ev.count);
        // Each axis's first cheapest plane; then the first cheapest axis, so
        // the choice is the one a single sweep over the axes in order makes.
        CAxisBest axes[3];
        if (parallel) {
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_invoke([&] { sweepAxis(cell, ev, ext, 0, scale, leafCost, &axes[0]); },
                                     [&] { sweepAxis(cell, ev, ext, 1, scale, leafCost, &axes[1]); },
                                     [&] { sweepAxis(cell, ev, ext, 2, scale, leafCost, &axes[2]); });
            });
        } else {
            for (int k = 0; k < 3; ++k) sweepAxis(cell, ev, ext, k, scale, leafCost, &axes[k]);
        }
        double best = leafCost;
        bool found = false;
        for (int k = 0; k < 3; ++k) {
            if (axes[k].found && axes[k].cost < best) {
                best = axes[k].cost;
                *choice = axes[k].choice;
                found = true;
            }
        }
        return found;
    }

    struct CAxisBest {
        bool found;
        double cost;
        CSplitChoice choice;
    };

    // The sweep over axis k: its first plane cheaper than every earlier one
    // and than `leafCost`.
    void sweepAxis(const CBox& cell, const CNodeEvents& ev, const double ext[3], int k, double scale,
                   double leafCost, CAxisBest* out) const {
        out->found = false;
        if (!(ext[k] > 0.0)) return;
        double best = leafCost;
        const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
        const double cap = e1 * e2;
        const double girth = e1 + e2;
        const double lo = cell.lo[k], hi = cell.hi[k];
        const uint32_t loKey = orderedKeyOf(cell.lo[k]);
        const uint32_t hiKey = orderedKeyOf(cell.hi[k]);
        const CEvent* e = ev.axis[k];
        const uint32_t total = ev.size[k];
        uint32_t startsBefore = 0, endsBefore = 0;  // events before the position
        uint32_t i = 0;
        while (i < total) {
            const uint32_t key = eventKey(e[i]);
            uint32_t starts = 0, ends = 0;
            do {
                const uint32_t isStart = eventIsStart(e[i]) ? 1u : 0u;
                starts += isStart;
                ends += 1u - isStart;
                ++i;
            } while (i < total && eventKey(e[i]) == key);
            if (key > loKey && key < hiKey) {
                const double p = positionOfKey(key);
                const uint32_t nl = startsBefore;
                const uint32_t nr = ev.count - endsBefore - ends;
                const double areaL = cap + (p - lo) * girth;
                const double areaR = cap + (hi - p) * girth;
                double cost = KD_FULL_TRAVERSAL_COST + scale * (areaL * nl + areaR * nr);
                if (nl == 0 || nr == 0) cost *= 1.0 - KD_FULL_EMPTY_BONUS;
                if (cost < best) {
                    best = cost;
                    out->cost = cost;
                    out->choice.axis = k;
                    out->choice.key = key;
                    out->choice.position = static_cast<float>(p);
                    out->choice.emptyLeft = nl == 0;
                    out->choice.emptyRight = nr == 0;
                    out->found = true;
                }
            }
            startsBefore += starts;
            endsBefore += ends;
        }
    }

    // Marks each object left only, right only or both, as chooseSplit counts
    // them, and clips every object of both sides to each child cell into the
    // scratch's fresh events, sorted. Writes the children's object counts.
    void classify(const CNodeEvents& ev, const CSplitChoice& choice, const CBox& cell, const CBox& leftCell,
                  const CBox& rightCell, CScratch* s, uint32_t* leftCount, uint32_t* rightCount) const {
        if (s->flags.size() < m_objectCount) s->flags.resize(m_objectCount);
        uint8_t* flags = s->flags.data();
        const CEvent* e = ev.axis[choice.axis];
        const uint32_t total = ev.size[choice.axis];
        const uint32_t p = choice.key;
        uint32_t leftOnly = 0, rightOnly = 0;
        if (s->straddlers.size() < ev.count) s->straddlers.resize(ev.count);
        uint32_t* straddlers = s->straddlers.data();
        uint32_t straddling = 0;
        // An object's start lies before its end, so one pass sees both. The
        // sides come in no order a branch could guess: selects, not branches.
        for (uint32_t i = 0; i < total; ++i) {
            const CEvent x = e[i];
            const uint32_t id = eventObject(x);
            const uint32_t key = eventKey(x);
            const bool start = eventIsStart(x);
            const uint8_t before = flags[id];
            const uint8_t atStart = key >= p ? static_cast<uint8_t>(SIDE_RIGHT) : static_cast<uint8_t>(SIDE_BOTH);
            const uint8_t atEnd = key <= p ? static_cast<uint8_t>(SIDE_LEFT) : before;
            flags[id] = start ? atStart : atEnd;
            rightOnly += start & (key >= p);
            leftOnly += !start & (key <= p);
            straddlers[straddling] = id;
            straddling += !start & (key > p) & (before == SIDE_BOTH);
        }
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < 3; ++a) s->fresh[side][a].clear();
        }
        const CBox* cells[2] = {&leftCell, &rightCell};
        uint32_t placed[2] = {0, 0};
        for (uint32_t k = 0; k < straddling; ++k) {
            const uint32_t id = straddlers[k];
            CPlacedBox parts[2];
            bool has[2];
            m_clipper.splitParts(id, cell, cells, choice.axis, parts, has);
            for (int side = 0; side < 2; ++side) {
                if (!has[side]) continue;
                ++placed[side];
                for (int a = 0; a < 3; ++a) {
                    CEvent pair[2];
                    m_clipper.appendEvents(pair, parts[side], a, id);
                    s->fresh[side][a].insert(s->fresh[side][a].end(), pair, pair + 2);
                }
            }
        }
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < 3; ++a) std::sort(s->fresh[side][a].begin(), s->fresh[side][a].end());
        }
        *leftCount = leftOnly + placed[0];
        *rightCount = rightOnly + placed[1];
    }

    // Hands the node's events to the children by the flags, then merges in
    // the straddlers' fresh events from the back, so both children's lists
    // stay sorted. Each event is written to both sides and kept by one or
    // none: the sides come in no order a branch could guess.
    static void distribute(const CNodeEvents& ev, const CScratch* s, CChildEvents* l, CChildEvents* r,
                           bool parallel = false) {
        if (parallel) {
            // Isolated: a thread waiting here must not take up another node,
            // whose split would reuse this thread's scratch (the flags and
            // fresh events read here).
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_invoke([&] { distributeAxis(ev, s, 0, l, r); },
                                     [&] { distributeAxis(ev, s, 1, l, r); },
                                     [&] { distributeAxis(ev, s, 2, l, r); });
            });
        } else {
            for (int a = 0; a < 3; ++a) distributeAxis(ev, s, a, l, r);
        }
    }

    static void distributeAxis(const CNodeEvents& ev, const CScratch* s, int a, CChildEvents* l, CChildEvents* r) {
        const uint8_t* flags = s->flags.data();
        const CEvent* e = ev.axis[a];
        const uint32_t total = ev.size[a];
        CEvent* outL = l->axis[a];
        CEvent* outR = r->axis[a];
        std::size_t nl = 0, nr = 0;
        for (uint32_t i = 0; i < total; ++i) {
            const CEvent x = e[i];
            const uint8_t f = flags[eventObject(x)];
            outL[nl] = x;
            outR[nr] = x;
            nl += f == SIDE_LEFT;
            nr += f == SIDE_RIGHT;
        }
        l->size[a] = static_cast<uint32_t>(nl + mergeFromBack(outL, nl, s->fresh[0][a]));
        r->size[a] = static_cast<uint32_t>(nr + mergeFromBack(outR, nr, s->fresh[1][a]));
    }

    // Merges the sorted `fresh` into the sorted out[0, n) in place (out has
    // room for both); returns fresh's size.
    static std::size_t mergeFromBack(CEvent* out, std::size_t n, const std::vector<CEvent>& fresh) {
        std::size_t k = fresh.size();
        std::size_t w = n + k;
        while (k > 0) {
            if (n > 0 && out[n - 1] > fresh[k - 1]) {
                out[--w] = out[--n];
            } else {
                out[--w] = fresh[--k];
            }
        }
        return fresh.size();
    }

    CClipper m_clipper;
    uint32_t m_objectCount;
    int m_maxDepth;
    tbb::enumerable_thread_specific<CScratch> m_scratch;
};

// Sorts events by their top 33 bits (position and kind) with a stable
// least-significant-digit radix sort; events made in object order keep it
// among equal positions and kinds, which is the full key order.
void radixSortEvents(CEventVector* events) {
    constexpr int DIGIT_BITS = 11;
    constexpr uint32_t BUCKETS = 1u << DIGIT_BITS;
    CEventVector other(events->size());
    CEvent* src = events->data();
    CEvent* dst = other.data();
    const std::size_t n = events->size();
    for (int shift = 31; shift < 64; shift += DIGIT_BITS) {
        std::vector<std::size_t> offset(BUCKETS + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++offset[((src[i] >> shift) & (BUCKETS - 1)) + 1];
        for (uint32_t b = 0; b < BUCKETS; ++b) offset[b + 1] += offset[b];
        for (std::size_t i = 0; i < n; ++i) dst[offset[(src[i] >> shift) & (BUCKETS - 1)]++] = src[i];
        std::swap(src, dst);
    }
    if (src != events->data()) events->swap(other);  // an odd number of passes ends in `other`
}

// Makes the sorted events of the kept objects on axes [first, last).
void makeRootEvents(const CClipper& clipper, const std::vector<uint32_t>& kept, int first, int last,
                    CEventVector* events) {
    for (int a = first; a < last; ++a) {
        events[a].resize(2 * kept.size());
        CEvent* out = events[a].data();
        for (uint32_t id : kept) {
            CPlacedBox part;
            clipper.wholeBox(id, &part);
            out = clipper.appendEvents(out, part, a, id);
        }
        events[a].resize(static_cast<std::size_t>(out - events[a].data()));
        radixSortEvents(&events[a]);
    }
}

// Packing: the subtrees' nodes into the packed layout (root 0, each inner
// node's children the next two free entries, depth first, left before right;
// leaves numbered in the same order), leaf lists into one block.
struct CPacker {
    CKdTree* tree;
    const CObjectRef* refs;
    uint32_t nextNode = 1;
    uint32_t nextLeaf = 0;
    CObjectRef* cursor = nullptr;

    static void count(const CSubtree* sub, std::size_t* nodes, std::size_t* leaves, std::size_t* ids) {
        if (sub->left) {
            *nodes += 1;
            count(sub->left.get(), nodes, leaves, ids);
            count(sub->right.get(), nodes, leaves, ids);
            return;
        }
        *nodes += sub->nodes.size();
        *ids += sub->ids.size();
        for (const CFlatNode& n : sub->nodes) *leaves += n.axis < 0;
    }

    void packLeaf(uint32_t index, const uint32_t* ids, uint32_t n) {
        const uint32_t leaf = nextLeaf++;
        tree->nodes[index].bits = packKdLeaf(leaf, n == 0);
        CObjectList* list = &tree->leaves[leaf];
        list->refs = cursor;
        list->count = n;
        for (uint32_t k = 0; k < n; ++k) *cursor++ = refs[ids[k]];
    }

    void packInner(uint32_t index, int axis, float split, uint32_t* first) {
        *first = nextNode;
        nextNode += 2;
        tree->nodes[index].bits = packKdInner(*first, axis);
        tree->nodes[index].split = split;
    }

    void packFlat(const CSubtree* sub, uint32_t node, uint32_t index) {
        const CFlatNode& n = sub->nodes[node];
        if (n.axis < 0) {
            packLeaf(index, sub->ids.data() + n.first, n.second);
            return;
        }
        uint32_t first;
        packInner(index, n.axis, n.split, &first);
        packFlat(sub, n.first, first);
        packFlat(sub, n.second, first + 1);
    }

    void pack(const CSubtree* sub, uint32_t index) {
        if (!sub->left) {
            packFlat(sub, 0, index);
            return;
        }
        uint32_t first;
        packInner(index, sub->axis, sub->split, &first);
        pack(sub->left.get(), first);
        pack(sub->right.get(), first + 1);
    }
};

}  // namespace

int kdSahFullDepthLimit(uint32_t objectCount) {
    const double n = objectCount > 1 ? static_cast<double>(objectCount) : 1.0;
    const long depth = std::lround(8.0 + 1.3 * std::log2(n));
    return depth < KD_FULL_MAX_DEPTH ? static_cast<int>(depth) : KD_FULL_MAX_DEPTH;
}

void compileKdTreeSahFull(CKdTree** out, const CObjectList* objects, int threads) {
    if (objects->count > KD_FULL_MAX_OBJECTS) throw std::bad_alloc();
    CClipper clipper{objects->refs};

    // The objects that can be placed, their boxes, and the root box over them.
    CBox root = {{FLOAT_HUGE, FLOAT_HUGE, FLOAT_HUGE}, {-FLOAT_HUGE, -FLOAT_HUGE, -FLOAT_HUGE}};
    std::vector<uint32_t> kept;
    kept.reserve(objects->count);
    bool finite = true;
    for (uint32_t i = 0; i < objects->count; ++i) {
        const int32_t type = objects->refs[i].type;
        if (type != OBJ_SPHERE && type != OBJ_TRIANGLE) continue;
        CPlacedBox part;
        if (!clipper.wholeBox(i, &part)) continue;
        const CBox& box = part.box;
        kept.push_back(i);
        for (int a = 0; a < 3; ++a) {
            root.lo[a] = std::min(root.lo[a], box.lo[a]);
            root.hi[a] = std::max(root.hi[a], box.hi[a]);
            finite = finite && std::isfinite(box.lo[a]) && std::isfinite(box.hi[a]);
        }
    }
    const uint32_t count = static_cast<uint32_t>(kept.size());
    const int maxDepth = finite ? kdSahFullDepthLimit(count) : 0;
    if (finite && count > 0) {
        // A hit distance is good to a few float steps of the distances in the
        // scene, so a corner this close to a plane counts as lying in it.
        const float extent = std::max(root.hi[0] - root.lo[0], std::max(root.hi[1] - root.lo[1], root.hi[2] - root.lo[2]));
        clipper.margin = KD_FULL_MARGIN * extent;
    }

    std::unique_ptr<CSubtree> built;
    // More threads than the machine runs at once gain nothing (oneTBB warns).
    const int cores = tbb::info::default_concurrency();
    tbb::task_arena arena(threads > 0 && threads < cores ? threads : cores);
    arena.execute([&] {
        CEventVector events[3];
        tbb::parallel_invoke([&] { makeRootEvents(clipper, kept, 0, 2, events); },
                             [&] { makeRootEvents(clipper, kept, 2, 3, events); });
        std::vector<uint32_t>().swap(kept);
        CFullBuilder builder(clipper, objects->count, maxDepth);
        built = builder.buildLarge(root, events, count, 0);
    });

    std::size_t nodeCount = 0, leafCount = 0, idCount = 0;
    CPacker::count(built.get(), &nodeCount, &leafCount, &idCount);
    if (nodeCount >= (std::size_t{1} << (32 - KD_INDEX_SHIFT))) throw std::bad_alloc();

    CKdTree* tree = newPackedKdTree(nodeCount, leafCount, idCount, root.lo, root.hi);
    CPacker packer{tree, objects->refs};
    packer.cursor = tree->leafRefBlock;
    packer.pack(built.get(), 0);
    attachLeafGeometry(tree, objects);
    *out = tree;
}

}  // namespace tessmar
