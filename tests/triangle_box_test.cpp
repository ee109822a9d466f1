// triangleOverlapsBox against an exact reference, over random and constructed
// triangle/box pairs: it must accept every triangle that meets the closed box
// (touching a face, an edge or a corner included), must refuse triangles that
// are clearly apart, and must be monotone in the box.
//
// The reference works on integers. Every coordinate of a case is a float that
// is an integer multiple of 2^(S-24) for one scale S, so the whole case is an
// integer case scaled by a power of two. A point of the triangle is
// p0 + u e1 + v e2 with u, v >= 0 and u + v <= 1; it lies in the box when six
// more linear inequalities in (u, v) hold. The triangle meets the box exactly
// when this system of nine half-planes in the plane is feasible, and a
// non-empty bounded intersection of half-planes has a vertex where two
// independent boundary lines cross, so trying every pair of lines (Cramer's
// rule, 128-bit integers) decides it with no rounding at all. Degenerate
// triangles need no special case. The method is independent of the
// separating-axis test it checks.
//
// TESSMAR_TRI_BOX_SCALE=k multiplies the number of pairs by k (default 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kd/kd_midpoint.h"

namespace tessmar {
namespace {

using int128 = __int128;

// A case in integer units; the floats are these integers times 2^(scale-24).
struct CIntCase {
    int64_t v[3][3];  // triangle vertices
    int64_t lo[3];
    int64_t hi[3];
    int scale;
};

// a u + b v >= c.
struct CHalfPlane {
    int128 a, b, c;
};

// Exact: does the closed triangle meet the closed box lo..hi (lo <= hi)?
bool exactlyOverlaps(const CIntCase& k, const int64_t lo[3], const int64_t hi[3]) {
    CHalfPlane h[9];
    int n = 0;
    h[n++] = {1, 0, 0};
    h[n++] = {0, 1, 0};
    h[n++] = {-1, -1, -1};
    for (int a = 0; a < 3; ++a) {
        const int128 e1 = k.v[1][a] - k.v[0][a];
        const int128 e2 = k.v[2][a] - k.v[0][a];
        h[n++] = {e1, e2, static_cast<int128>(lo[a]) - k.v[0][a]};
        h[n++] = {-e1, -e2, static_cast<int128>(k.v[0][a]) - hi[a]};
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            int128 det = h[i].a * h[j].b - h[j].a * h[i].b;
            if (det == 0) continue;
            int128 nu = h[i].c * h[j].b - h[j].c * h[i].b;
            int128 nv = h[i].a * h[j].c - h[j].a * h[i].c;
            if (det < 0) {
                det = -det;
                nu = -nu;
                nv = -nv;
            }
            bool inside = true;
            for (int q = 0; q < n && inside; ++q) inside = h[q].a * nu + h[q].b * nv >= h[q].c * det;
            if (inside) return true;
        }
    }
    return false;
}

bool exactlyOverlaps(const CIntCase& k) { return exactlyOverlaps(k, k.lo, k.hi); }

// Apart even from the box grown by `margin` units on every side.
bool exactlyApartBy(const CIntCase& k, int64_t margin) {
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = k.lo[a] - margin;
        hi[a] = k.hi[a] + margin;
    }
    return !exactlyOverlaps(k, lo, hi);
}

float toFloat(int64_t n, int scale) { return std::ldexp(static_cast<float>(n), scale - 24); }

// The nearest integer that a float holds exactly (|n| <= 2^28).
int64_t snap(int64_t n) { return static_cast<int64_t>(static_cast<float>(n)); }

struct CFloatCase {
    CTriangle tri;
    float lo[3];
    float hi[3];
};

CFloatCase toFloats(const CIntCase& k) {
    CFloatCase f{};
    CVec3* p[3] = {&f.tri.p0, &f.tri.p1, &f.tri.p2};
    for (int i = 0; i < 3; ++i) {
        *p[i] = {toFloat(k.v[i][0], k.scale), toFloat(k.v[i][1], k.scale), toFloat(k.v[i][2], k.scale)};
    }
    for (int a = 0; a < 3; ++a) {
        f.lo[a] = toFloat(k.lo[a], k.scale);
        f.hi[a] = toFloat(k.hi[a], k.scale);
    }
    return f;
}

std::string describe(const CFloatCase& f) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "triangle (%a %a %a) (%a %a %a) (%a %a %a) box (%a %a %a)..(%a %a %a)", f.tri.p0.x,
                  f.tri.p0.y, f.tri.p0.z, f.tri.p1.x, f.tri.p1.y, f.tri.p1.z, f.tri.p2.x, f.tri.p2.y,
                  f.tri.p2.z, f.lo[0], f.lo[1], f.lo[2], f.hi[0], f.hi[1], f.hi[2]);
    return buf;
}

// ---------------------------------------------------------------------------
// Case generators. All constructed coordinates stay below 2^24 in magnitude,
// so they are exact floats before scaling; random ones are snapped.

class CCaseMaker {
public:
    explicit CCaseMaker(uint64_t seed) : rng_(seed) {}

    int64_t between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
    int pick(int n) { return static_cast<int>(between(0, n - 1)); }
    int sign() { return pick(2) == 0 ? -1 : 1; }
    int scale() {
        static const int scales[] = {24, 24, 24, 0, 10, 40, -60, 90};
        return scales[pick(8)];
    }

    // A box in +-2^21 with extents 0 ... 2^21, now and then flat on an axis.
    void randomBox(CIntCase* k) {
        const int64_t size = int64_t{1} << between(0, 21);
        for (int a = 0; a < 3; ++a) {
            k->lo[a] = between(-(int64_t{1} << 21), int64_t{1} << 21);
            k->hi[a] = pick(12) == 0 ? k->lo[a] : k->lo[a] + between(1, size);
        }
    }

    // Generic floats: full mantissas, triangles of any size near a box.
    CIntCase random() {
        CIntCase k{};
        k.scale = scale();
        const int64_t big = int64_t{1} << 26;
        for (int a = 0; a < 3; ++a) {
            const int64_t c = between(-big, big);
            const int64_t e = int64_t{1} << between(0, 26);
            k.lo[a] = snap(c - between(0, e));
            k.hi[a] = pick(12) == 0 ? k.lo[a] : snap(c + between(0, e));
        }
        const int64_t reach = int64_t{1} << between(4, 27);
        for (int i = 0; i < 3; ++i) {
            for (int a = 0; a < 3; ++a) {
                const int64_t mid = (k.lo[a] + k.hi[a]) / 2;
                k.v[i][a] = snap(mid + between(-reach, reach));
            }
        }
        return k;
    }

    // One vertex on the boundary (a face, an edge or a corner), the others
    // anywhere around: always touching.
    CIntCase vertexOnBoundary() {
        CIntCase k{};
        k.scale = scale();
        randomBox(&k);
        const int onBounds = 1 + pick(3);  // axes held at a bound: face, edge, corner
        const int first = pick(3);
        for (int a = 0; a < 3; ++a) {
            const bool held = (a - first + 3) % 3 < onBounds;
            k.v[0][a] = held ? (pick(2) == 0 ? k.lo[a] : k.hi[a]) : between(k.lo[a], k.hi[a]);
        }
        otherVerticesAround(&k);
        return k;
    }

    // The whole triangle in the plane of a face, on or off the face itself.
    CIntCase inFacePlane(int64_t offset) {
        CIntCase k{};
        k.scale = scale();
        randomBox(&k);
        const int axis = pick(3);
        const int s = sign();
        const int64_t plane = (s < 0 ? k.lo[axis] : k.hi[axis]) + s * offset;
        otherVerticesAround(&k);
        for (int a = 0; a < 3; ++a) {
            k.v[0][a] = between(k.lo[a] - 3 * (k.hi[a] - k.lo[a]) - 2, k.hi[a] + 3 * (k.hi[a] - k.lo[a]) + 2);
        }
        for (int i = 0; i < 3; ++i) k.v[i][axis] = plane;
        return k;
    }

    // A point on a random edge of k's box: the edge runs along axis c, at the
    // sa side of axis a and the sb side of axis b.
    struct CBoxEdgePoint {
        int a, b, c, sa, sb;
        int64_t q[3];
    };
    CBoxEdgePoint pickBoxEdgePoint(const CIntCase& k) {
        CBoxEdgePoint e;
        e.a = pick(3);
        e.b = (e.a + 1 + pick(2)) % 3;
        e.c = 3 - e.a - e.b;
        e.sa = sign();
        e.sb = sign();
        e.q[e.a] = e.sa < 0 ? k.lo[e.a] : k.hi[e.a];
        e.q[e.b] = e.sb < 0 ? k.lo[e.b] : k.hi[e.b];
        e.q[e.c] = between(k.lo[e.c], k.hi[e.c]);
        return e;
    }

    // A triangle edge through a point of a box edge, the triangle on the
    // outer side of the plane through that edge: it touches the box in that
    // one point. `offset` moves the triangle outwards by that many units.
    CIntCase edgeThroughBoxEdge(int64_t offset) {
        CIntCase k{};
        k.scale = scale();
        randomBox(&k);
        const CBoxEdgePoint e = pickBoxEdgePoint(k);
        const int a = e.a, b = e.b, c = e.c, sa = e.sa, sb = e.sb;
        const int64_t* q = e.q;
        // Along the edge plane sa*x_a + sb*x_b = const, not parallel to the edge.
        const int64_t alpha = between(1, int64_t{1} << 20);
        int64_t d[3];
        d[a] = sb * alpha;
        d[b] = -sa * alpha;
        d[c] = between(-(int64_t{1} << 20), int64_t{1} << 20);
        const int64_t t1 = between(1, 3);
        const int64_t t2 = between(1, 3);
        const int64_t w = between(1, int64_t{1} << 20);
        for (int x = 0; x < 3; ++x) {
            k.v[0][x] = q[x] + t1 * d[x];
            k.v[1][x] = q[x] - t2 * d[x];
            k.v[2][x] = q[x] + between(-(int64_t{1} << 20), int64_t{1} << 20) * (x == c);
        }
        k.v[2][a] += sa * w;
        k.v[2][b] += sb * w;
        for (int i = 0; i < 3; ++i) {
            k.v[i][a] += sa * offset;
            k.v[i][b] += sb * offset;
        }
        return k;
    }

    // A triangle in the plane that touches the box only at a corner, holding
    // that corner inside, on an edge or as a vertex; `offset` moves it out.
    CIntCase touchingCorner(int64_t offset) {
        CIntCase k{};
        k.scale = scale();
        randomBox(&k);
        int s[3];
        int64_t corner[3];
        for (int a = 0; a < 3; ++a) {
            s[a] = sign();
            corner[a] = s[a] < 0 ? k.lo[a] : k.hi[a];
        }
        // Two directions in the plane s . (x - corner) = 0.
        const int64_t m = int64_t{1} << 20;
        const int64_t alpha = between(1, m);
        const int64_t beta = between(1, m);
        const int64_t u1[3] = {s[1] * alpha, -s[0] * alpha, 0};
        const int64_t u2[3] = {0, s[2] * beta, -s[1] * beta};
        const int shape = pick(3);
        for (int x = 0; x < 3; ++x) {
            if (shape == 0) {  // corner inside: the vertices sum to three corners
                k.v[0][x] = corner[x] + u1[x];
                k.v[1][x] = corner[x] + u2[x];
                k.v[2][x] = corner[x] - u1[x] - u2[x];
            } else if (shape == 1) {  // corner on the edge v0 v1
                k.v[0][x] = corner[x] + u1[x];
                k.v[1][x] = corner[x] - u1[x];
                k.v[2][x] = corner[x] + u2[x];
            } else {  // corner is v0
                k.v[0][x] = corner[x];
                k.v[1][x] = corner[x] + u1[x];
                k.v[2][x] = corner[x] + u2[x];
            }
        }
        const int along = pick(3);  // outwards along one axis
        for (int i = 0; i < 3; ++i) k.v[i][along] += s[along] * offset;
        return k;
    }

    // An edge skew to a box edge at a distance of |j| / (|D| sqrt 2) units or
    // so (overlapping or apart by the sign of j): decided only on an edge-cross
    // axis, with gaps from 2^-6 down to 2^-45 of the coordinates.
    CIntCase skewToBoxEdge() {
        CIntCase k{};
        k.scale = scale();
        randomBox(&k);
        const CBoxEdgePoint e = pickBoxEdgePoint(k);
        const int a = e.a, b = e.b, c = e.c, sa = e.sa, sb = e.sb;
        const int64_t* q = e.q;
        const int64_t m = int64_t{1} << between(2, 21);
        const int64_t j = between(-3, 3);
        int64_t d[3];
        d[a] = sa * m;
        d[b] = -sb * (m + 1);
        d[c] = between(-m, m);
        int64_t p[3] = {q[0], q[1], q[2]};
        p[a] += sa * j;
        p[b] -= sb * j;
        const int64_t w = between(1, int64_t{1} << 20);
        for (int x = 0; x < 3; ++x) {
            k.v[0][x] = p[x] - d[x];
            k.v[1][x] = p[x] + d[x];
            k.v[2][x] = p[x];
        }
        k.v[2][a] += sa * w;
        k.v[2][b] += sb * w;
        return k;
    }

    // Points and segments: all vertices equal, or on one line.
    CIntCase degenerate() {
        CIntCase k{};
        k.scale = scale();
        randomBox(&k);
        int64_t p[3], e[3];
        const int where = pick(3);
        for (int a = 0; a < 3; ++a) {
            const int64_t ext = k.hi[a] - k.lo[a];
            if (where == 0) {
                p[a] = between(k.lo[a], k.hi[a]);
            } else if (where == 1) {
                p[a] = pick(2) == 0 ? k.lo[a] : k.hi[a];
            } else {
                p[a] = between(k.lo[a] - ext - 2, k.hi[a] + ext + 2);
            }
            e[a] = pick(3) == 0 ? 0 : between(-(int64_t{1} << 20), int64_t{1} << 20);
        }
        const int kind = pick(3);
        for (int x = 0; x < 3; ++x) {
            if (kind == 0) {
                k.v[0][x] = k.v[1][x] = k.v[2][x] = p[x];
            } else if (kind == 1) {  // p, p + e, p + 2e in some order
                k.v[0][x] = p[x] + e[x];
                k.v[1][x] = p[x];
                k.v[2][x] = p[x] + 2 * e[x];
            } else {  // two equal vertices
                k.v[0][x] = p[x];
                k.v[1][x] = p[x] + e[x];
                k.v[2][x] = p[x];
            }
        }
        return k;
    }

private:
    // Vertices 1 and 2 anywhere within three box sizes around the box.
    void otherVerticesAround(CIntCase* k) {
        for (int i = 1; i < 3; ++i) {
            for (int a = 0; a < 3; ++a) {
                const int64_t ext = k->hi[a] - k->lo[a] + 1;
                k->v[i][a] = between(k->lo[a] - 3 * ext, k->hi[a] + 3 * ext);
            }
        }
    }

    std::mt19937_64 rng_;
};

int64_t pairScale() {
    const char* s = std::getenv("TESSMAR_TRI_BOX_SCALE");
    const long v = s != nullptr ? std::strtol(s, nullptr, 10) : 1;
    return v > 0 ? v : 1;
}

enum ECaseKind {
    CASE_RANDOM,
    CASE_VERTEX_ON_BOUNDARY,
    CASE_IN_FACE,
    CASE_OFF_FACE,
    CASE_EDGE_TOUCH,
    CASE_EDGE_APART,
    CASE_CORNER_TOUCH,
    CASE_CORNER_APART,
    CASE_SKEW_EDGE,
    CASE_DEGENERATE,
    CASE_KIND_COUNT
};

const char* const CASE_NAMES[CASE_KIND_COUNT] = {
    "random",           "vertex on boundary", "in a face plane",   "1 unit off a face",
    "edge touches edge", "edge 1 unit out",   "corner touch",      "corner 1 unit out",
    "skew to box edge", "degenerate"};

CIntCase makeCase(CCaseMaker* maker, int kind) {
    switch (kind) {
        case CASE_RANDOM: return maker->random();
        case CASE_VERTEX_ON_BOUNDARY: return maker->vertexOnBoundary();
        case CASE_IN_FACE: return maker->inFacePlane(0);
        case CASE_OFF_FACE: return maker->inFacePlane(1);
        case CASE_EDGE_TOUCH: return maker->edgeThroughBoxEdge(0);
        case CASE_EDGE_APART: return maker->edgeThroughBoxEdge(1);
        case CASE_CORNER_TOUCH: return maker->touchingCorner(0);
        case CASE_CORNER_APART: return maker->touchingCorner(1);
        case CASE_SKEW_EDGE: return maker->skewToBoxEdge();
        default: return maker->degenerate();
    }
}

// ---------------------------------------------------------------------------

TEST(TriangleBoxReference, ConstructedTouchingCasesReallyTouch) {
    // The constructions are what their names say; otherwise the figures of
    // the next test would count the wrong thing.
    CCaseMaker maker(7);
    for (int i = 0; i < 2000; ++i) {
        EXPECT_TRUE(exactlyOverlaps(maker.vertexOnBoundary()));
        EXPECT_TRUE(exactlyOverlaps(maker.edgeThroughBoxEdge(0)));
        EXPECT_FALSE(exactlyOverlaps(maker.edgeThroughBoxEdge(1)));
        EXPECT_TRUE(exactlyOverlaps(maker.touchingCorner(0)));
        EXPECT_FALSE(exactlyOverlaps(maker.touchingCorner(1)));
        EXPECT_TRUE(exactlyApartBy(maker.touchingCorner(1), 0));
    }
    // A hand case: the triangle's edge crosses the box edge x = y = 1 at z = 0.5.
    CIntCase k = {{{3, -1, 0}, {-1, 3, 1}, {5, 5, 0}}, {0, 0, 0}, {1, 1, 1}, 24};
    EXPECT_TRUE(exactlyOverlaps(k));
    for (int i = 0; i < 3; ++i) k.v[i][0] += 1;
    EXPECT_FALSE(exactlyOverlaps(k));
}

TEST(TriangleBoxReference, AcceptsEveryTriangleThatMeetsTheClosedBox) {
    CCaseMaker maker(20240611);
    const int64_t perKind = 40000 * pairScale();
    int64_t total = 0;
    int64_t failures = 0;
    for (int kind = 0; kind < CASE_KIND_COUNT; ++kind) {
        int64_t overlapping = 0, acceptedApart = 0, refusedApart = 0, clearlyApartAccepted = 0;
        for (int64_t i = 0; i < perKind; ++i) {
            const CIntCase k = makeCase(&maker, kind);
            const CFloatCase f = toFloats(k);
            const bool exact = exactlyOverlaps(k);
            const bool got = triangleOverlapsBox(&f.tri, f.lo, f.hi);
            ++total;
            if (exact) {
                ++overlapping;
                if (!got && ++failures <= 10) {
                    ADD_FAILURE() << CASE_NAMES[kind] << ": refused a triangle that meets the box: "
                                  << describe(f);
                }
                continue;
            }
            if (got) {
                ++acceptedApart;
                // Apart by more than 2^-16 of the largest coordinate: a sound
                // separating-axis test refuses it.
                int64_t mag = 1;
                for (int a = 0; a < 3; ++a) {
                    mag = std::max({mag, std::abs(k.lo[a]), std::abs(k.hi[a]), std::abs(k.v[0][a]),
                                    std::abs(k.v[1][a]), std::abs(k.v[2][a])});
                }
                if (exactlyApartBy(k, mag >> 16)) {
                    ++clearlyApartAccepted;
                    if (++failures <= 10) {
                        ADD_FAILURE() << CASE_NAMES[kind] << ": accepted a triangle clearly apart: "
                                      << describe(f);
                    }
                }
            } else {
                ++refusedApart;
            }
        }
        std::printf("%-20s pairs %8lld  meet %8lld  apart: refused %8lld, accepted %6lld (clearly apart %lld)\n",
                    CASE_NAMES[kind], static_cast<long long>(perKind), static_cast<long long>(overlapping),
                    static_cast<long long>(refusedApart), static_cast<long long>(acceptedApart),
                    static_cast<long long>(clearlyApartAccepted));
    }
    std::printf("%lld triangle/box pairs checked against the exact reference\n", static_cast<long long>(total));
}

// The outward and inward neighbours of a float bound, or the bound itself.
float grown(float bound, float outwards, int how, CCaseMaker* maker) {
    switch (how) {
        case 0: return bound;
        case 1: return std::nextafter(bound, outwards);
        case 2: return std::nextafter(std::nextafter(bound, outwards), outwards);
        default: {
            const float step = std::fabs(bound) * std::ldexp(1.0f, -static_cast<int>(maker->between(1, 20)));
            const float moved = outwards > bound ? bound + step : bound - step;
            return moved;
        }
    }
}

TEST(TriangleBoxReference, AcceptingABoxMeansAcceptingEveryBoxAroundIt) {
    CCaseMaker maker(99);
    const int64_t perKind = 30000 * pairScale();
    int64_t pairs = 0;
    int64_t failures = 0;
    for (int kind = 0; kind < CASE_KIND_COUNT; ++kind) {
        for (int64_t i = 0; i < perKind; ++i) {
            const CFloatCase f = toFloats(makeCase(&maker, kind));
            // A smaller box inside f's and a bigger one around it.
            float innerLo[3], innerHi[3], outerLo[3], outerHi[3];
            for (int a = 0; a < 3; ++a) {
                innerLo[a] = grown(f.lo[a], INFINITY, static_cast<int>(maker.between(0, 3)), &maker);
                innerHi[a] = grown(f.hi[a], -INFINITY, static_cast<int>(maker.between(0, 3)), &maker);
                if (innerLo[a] > innerHi[a]) innerLo[a] = innerHi[a] = f.lo[a];
                outerLo[a] = grown(f.lo[a], -INFINITY, static_cast<int>(maker.between(0, 3)), &maker);
                outerHi[a] = grown(f.hi[a], INFINITY, static_cast<int>(maker.between(0, 3)), &maker);
            }
            const bool inner = triangleOverlapsBox(&f.tri, innerLo, innerHi);
            const bool middle = triangleOverlapsBox(&f.tri, f.lo, f.hi);
            const bool outer = triangleOverlapsBox(&f.tri, outerLo, outerHi);
            pairs += 2;
            if ((inner && !middle) || (middle && !outer)) {
                if (++failures <= 10) {
                    ADD_FAILURE() << CASE_NAMES[kind] << ": inner " << inner << ", box " << middle
                                  << ", outer " << outer << " for " << describe(f);
                }
            }
        }
    }
    std::printf("%lld nested box pairs checked for monotonicity\n", static_cast<long long>(pairs));
}

TEST(TriangleBoxReference, SplitChildrenTogetherHoldEveryTriangleOfTheParent) {
    // The way the build uses it: a box cut at its float midpoint into two
    // children that share the plane. A triangle meeting the parent must be in
    // at least one child; one meeting the plane itself must be in both.
    CCaseMaker maker(31337);
    const int64_t count = 60000 * pairScale();
    for (int64_t i = 0; i < count; ++i) {
        const int kind = maker.pick(CASE_KIND_COUNT);
        const CIntCase k = makeCase(&maker, kind);
        if (!exactlyOverlaps(k)) continue;
        const CFloatCase f = toFloats(k);
        const int axis = maker.pick(3);
        const float split = (f.lo[axis] + f.hi[axis]) * 0.5f;
        float leftHi[3] = {f.hi[0], f.hi[1], f.hi[2]};
        float rightLo[3] = {f.lo[0], f.lo[1], f.lo[2]};
        leftHi[axis] = split;
        rightLo[axis] = split;
        const bool left = triangleOverlapsBox(&f.tri, f.lo, leftHi);
        const bool right = triangleOverlapsBox(&f.tri, rightLo, f.hi);
        ASSERT_TRUE(left || right) << CASE_NAMES[kind] << ": in neither child at " << split << ": "
                                   << describe(f);
    }
}

TEST(TriangleBoxReference, NanTriangleIsRefusedAndInfiniteOneIsNot) {
    const float lo[3] = {0, 0, 0};
    const float hi[3] = {1, 1, 1};
    CTriangle t = {{0.5f, 0.5f, 0.5f}, {2, 0, 0}, {0, 2, 0}, {1, 1, 1}, 0};
    EXPECT_TRUE(triangleOverlapsBox(&t, lo, hi));
    t.p1.y = NAN;
    EXPECT_FALSE(triangleOverlapsBox(&t, lo, hi));  // no ray can hit it
    t.p1.y = INFINITY;
    EXPECT_TRUE(triangleOverlapsBox(&t, lo, hi));  // undecidable axes never separate
}

}  // namespace
}  // namespace tessmar
