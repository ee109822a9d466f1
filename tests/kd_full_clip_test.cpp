// The sah-full build's polygon clipping at its bounds: a polygon that rounding
// has made non-convex can cut into more corners than the polygon holds; the
// clip must say so instead of writing past its corners, and the box of such a
// part must fall back on the conservative triangle-box test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kd/kd_full_clip.h"

namespace tessmar {
namespace kdfull {
namespace {

// A polygon with guard words behind it, to see writes past its corners.
struct CGuardedPolygon {
    CPolygon poly;
    double guard[16];
};

// A ring of `n` corners alternating on the two sides of x = 0: every edge
// crosses the plane, so a clip keeps n / 2 corners and makes n new ones.
CPolygon zigzag(int n) {
    CPolygon p;
    p.n = n;
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * i / n;
        p.v[i][0] = (i % 2 == 0) ? -1.0 : 1.0;
        p.v[i][1] = std::cos(t);
        p.v[i][2] = std::sin(t);
    }
    return p;
}

TEST(KdFullClip, ClipReportsTooManyCornersInsteadOfWritingPastThem) {
    struct Case {
        const char* name;
        int corners;
        int expected;  // corners of the part on x >= 0
    };
    const Case cases[] = {
        {"six corners make nine", 6, 9},
        {"a convex-sized result fits", 4, 6},
        {"ten corners would make fifteen", 10, POLYGON_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CPolygon in = zigzag(c.corners);
        CGuardedPolygon out;
        std::memset(&out, 0, sizeof out);
        clipPolygon(in, 0, 0.0, true, &out.poly);
        EXPECT_EQ(out.poly.n, c.expected);
        for (double g : out.guard) ASSERT_EQ(g, 0.0) << "written past the polygon";
    }
}

TEST(KdFullClip, FailedPolygonStaysFailedAndFallsBackOnTheBoxTest) {
    CPolygon failed = zigzag(4);
    failed.n = POLYGON_FAILED;
    CPolygon next;
    clipPolygon(failed, 1, 0.0, false, &next);
    EXPECT_EQ(next.n, POLYGON_FAILED) << "a failed polygon must not pass for an empty one's clip";

    const CTriangle tri = {{0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {0.0f, 4.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 0.0f};
    const CBox whole = {{0.0f, 0.0f, 0.0f}, {4.0f, 4.0f, 0.0f}};
    struct Case {
        const char* name;
        CBox box;
        bool meets;
    };
    const Case cases[] = {
        {"box the triangle crosses", {{1.0f, 1.0f, -1.0f}, {2.0f, 2.0f, 1.0f}}, true},
        {"box beside the hypotenuse", {{3.0f, 3.0f, -1.0f}, {4.0f, 4.0f, 1.0f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBox out = {{-9.0f, -9.0f, -9.0f}, {9.0f, 9.0f, 9.0f}};
        EXPECT_EQ(polygonBox(&tri, failed, whole, c.box, &out), c.meets);
        if (c.meets) {
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(out.lo[a], whole.lo[a]);
                EXPECT_EQ(out.hi[a], whole.hi[a]);
            }
        }
    }
}

}  // namespace
}  // namespace kdfull
}  // namespace tessmar
