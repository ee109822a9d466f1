// The surface-area strategies on hand-made nodes whose costs are worked out
// by hand: the plane chosen, the tie rules, the leaf test, the empty-side
// rule, the candidates and their clamping. Every build runs once with the
// sorted search and once with the direct one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_midpoint.h"
#include "kd/kd_sah.h"
#include "kd/kd_sah_sorted.h"
#include "support/kd_oracles.h"

namespace tessmar {
namespace {

CSphere sphereAt(float x, float y, float z, float r) {
    CSphere s{};
    s.center = {x, y, z};
    s.radius = r;
    return s;
}

CObjectRef refTo(CSphere* s) { return {s, OBJ_SPHERE}; }

// A node with the given box and list (front to back), used as its own root.
std::unique_ptr<CKdNode> makeNode(const float lo[3], const float hi[3],
                                  const std::vector<CObjectRef>& refs) {
    auto node = std::make_unique<CKdNode>();
    for (int a = 0; a < 3; ++a) {
        node->boundsMin[a] = lo[a];
        node->boundsMax[a] = hi[a];
    }
    for (const CObjectRef& r : refs) node->objects.push_back(r);
    return node;
}

std::vector<const void*> objectsOf(const CKdNode* node) {
    std::vector<const void*> out;
    for (const CObjectRef& r : node->objects) out.push_back(r.object);
    return out;
}

const float CUBE_MIN[3] = {0.0f, 0.0f, 0.0f};
const float CUBE_MAX[3] = {10.0f, 10.0f, 10.0f};

// ---------------------------------------------------------------------------
// evaluateSplit and the candidates, which do not depend on the search.

// Four spheres of radius 1 on the line y = z = 5, at x = 1, 2, 8, 9.
struct WorkedExample {
    CSphere s[4] = {sphereAt(1, 5, 5, 1), sphereAt(2, 5, 5, 1), sphereAt(8, 5, 5, 1),
                    sphereAt(9, 5, 5, 1)};
    std::vector<CObjectRef> refs() { return {refTo(&s[0]), refTo(&s[1]), refTo(&s[2]), refTo(&s[3])}; }
};

TEST(KdSahCost, WorkedExamplePlaneCosts) {
    WorkedExample w;
    auto node = makeNode(CUBE_MIN, CUBE_MAX, w.refs());
    struct Plane {
        int axis;
        float position;
        float left;
        float right;
    };
    // x = 5: areas 400 | 400, two spheres each. x = 3: 320 | 480 with the sphere
    // at x = 2 touching the plane and counted on both sides. y = 4: 360 | 440,
    // every sphere touching the plane.
    const Plane planes[] = {
        {0, 5.0f, 10 * 400 * 2 + 3, 10 * 400 * 2 + 3}, {0, 3.0f, 10 * 320 * 2 + 3, 10 * 480 * 3 + 3},
        {0, 7.0f, 10 * 480 * 3 + 3, 10 * 320 * 2 + 3}, {1, 4.0f, 10 * 360 * 4 + 3, 10 * 440 * 4 + 3},
        {2, 6.0f, 10 * 440 * 4 + 3, 10 * 360 * 4 + 3},
    };
    for (const Plane& p : planes) {
        SCOPED_TRACE("axis " + std::to_string(p.axis) + " at " + std::to_string(p.position));
        float left = -1.0f;
        float right = -1.0f;
        const float cost = evaluateSplit(node.get(), &left, &right, p.axis, p.position, CUBE_MIN,
                                         CUBE_MAX, false);
        EXPECT_EQ(left, p.left);
        EXPECT_EQ(right, p.right);
        EXPECT_EQ(cost, p.left + p.right);
    }
    EXPECT_EQ(sahLeafCost(node.get()), 10.0f * 600 * 4 + 3);
}

// A plane on a face of the box: the flat side's area is twice the face, and
// it counts every sphere that reaches the face.
TEST(KdSahCost, PlaneOnAFaceCountsSpheresReachingIt) {
    CSphere s[3] = {sphereAt(-0.5f, 5, 5, 1), sphereAt(5, 5, 5, 1), sphereAt(1, 5, 5, 1)};
    auto node = makeNode(CUBE_MIN, CUBE_MAX, {refTo(&s[0]), refTo(&s[1]), refTo(&s[2])});
    float left;
    float right;
    const float cost = evaluateSplit(node.get(), &left, &right, 0, 0.0f, CUBE_MIN, CUBE_MAX, false);
    EXPECT_EQ(left, 10.0f * 200 * 2 + 3);  // the sphere across the face and the one touching it
    EXPECT_EQ(right, 10.0f * 600 * 3 + 3);
    EXPECT_EQ(cost, left + right);
}

struct EmptySideCase {
    const char* name;
    float boxMaxX;
    float position;
    bool emptyBonus;
    float left;
    float right;
};

class KdSahEmptySide : public ::testing::TestWithParam<EmptySideCase> {};

// Box 0..boxMaxX x 1 x 1 holding one small sphere at x = 50 (or none in
// reach): an empty side costs 3, or 0 under the empty-side rule once its area
// is strictly above a tenth of the whole box's.
TEST_P(KdSahEmptySide, CostsOfEmptySides) {
    const EmptySideCase& c = GetParam();
    CSphere s = sphereAt(50.0f, 0.5f, 0.5f, 0.25f);
    const float lo[3] = {0, 0, 0};
    const float hi[3] = {c.boxMaxX, 1, 1};
    auto node = makeNode(lo, hi, {refTo(&s)});
    float left;
    float right;
    const float cost = evaluateSplit(node.get(), &left, &right, 0, c.position, lo, hi, c.emptyBonus);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(cost, c.left + c.right);
}

// Whole box 100 x 1 x 1: area 402, a tenth 40.2. A side of length L has area 4L + 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, KdSahEmptySide,
    ::testing::Values(
        EmptySideCase{"LeftLength9Area38KeepsCost", 100, 9, true, 3.0f, 10.0f * 366 + 3},
        EmptySideCase{"LeftLength10Area42IsFree", 100, 10, true, 0.0f, 10.0f * 362 + 3},
        EmptySideCase{"LeftLength10WithoutBonusCosts3", 100, 10, false, 3.0f, 10.0f * 362 + 3},
        EmptySideCase{"RightLength9Area38KeepsCost", 100, 91, true, 10.0f * 366 + 3, 3.0f},
        EmptySideCase{"RightLength10Area42IsFree", 100, 90, true, 10.0f * 362 + 3, 0.0f},
        // 14.5 x 1 x 1 has area 60 (the sphere lies outside): a side of
        // length 1 (area 6) is exactly a tenth and keeps its cost.
        EmptySideCase{"ExactlyOneTenthKeepsCost", 14.5f, 1, true, 3.0f, 0.0f}),
    [](const ::testing::TestParamInfo<EmptySideCase>& info) { return std::string(info.param.name); });

TEST(KdSahCandidates, SpheresTrianglesAndOtherEntries) {
    CSphere s = sphereAt(2, 5, -4, 1);
    CTriangle t{};
    t.p0 = {3, 1, 0};
    t.p1 = {-1, 7, 2};
    t.p2 = {0.5f, 4, -6};
    CObjectRef sphere = refTo(&s);
    CObjectRef triangle{&t, OBJ_TRIANGLE};
    CObjectRef other{&s, OBJ_KDTREE};
    float c[2];
    ASSERT_TRUE(sahRawCandidates(&sphere, 0, false, c));
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], 3.0f);
    ASSERT_TRUE(sahRawCandidates(&sphere, 0, true, c));
    EXPECT_EQ(c[0], 0.999f);
    EXPECT_EQ(c[1], 3.001f);
    ASSERT_TRUE(sahRawCandidates(&sphere, 2, true, c));
    EXPECT_EQ(c[0], static_cast<float>(-5.0 - 0.001));
    EXPECT_EQ(c[1], static_cast<float>(-3.0 + 0.001));
    for (bool emptySpace : {false, true}) {
        ASSERT_TRUE(sahRawCandidates(&triangle, 0, emptySpace, c));
        EXPECT_EQ(c[0], -1.0f);
        EXPECT_EQ(c[1], 3.0f);
        ASSERT_TRUE(sahRawCandidates(&triangle, 2, emptySpace, c));
        EXPECT_EQ(c[0], -6.0f);
        EXPECT_EQ(c[1], 2.0f);
        c[0] = c[1] = 42.0f;
        EXPECT_FALSE(sahRawCandidates(&other, 0, emptySpace, c));
        EXPECT_EQ(c[0], 42.0f);
    }
}

TEST(KdSahCandidates, ClampedToTheBox) {
    EXPECT_EQ(clampCandidate(-1.5f, 0.0f, 10.0f), 0.0f);
    EXPECT_EQ(clampCandidate(11.5f, 0.0f, 10.0f), 10.0f);
    EXPECT_EQ(clampCandidate(0.5f, 0.0f, 10.0f), 0.5f);
    EXPECT_TRUE(std::isnan(clampCandidate(NAN, 0.0f, 10.0f)));
}

// ---------------------------------------------------------------------------
// Builds, with both searches.

class KdSahBuild : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { useDirectSahSearch(GetParam()); }
    void TearDown() override { useDirectSahSearch(false); }
};

INSTANTIATE_TEST_SUITE_P(Searches, KdSahBuild, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Direct" : "Sorted");
                         });

TEST_P(KdSahBuild, WorkedExampleSplitsAtTheMidpoint) {
    WorkedExample w;
    auto node = makeNode(CUBE_MIN, CUBE_MAX, w.refs());
    subdivideSah(node.get(), node.get(), KD_MAX_DEPTH);
    ASSERT_FALSE(node->isLeaf);
    EXPECT_EQ(node->axis, 0);
    EXPECT_EQ(node->split, 5.0f);
    // Front insertion: each child holds its spheres in reverse list order.
    EXPECT_EQ(objectsOf(node->left), (std::vector<const void*>{&w.s[1], &w.s[0]}));
    EXPECT_EQ(objectsOf(node->right), (std::vector<const void*>{&w.s[3], &w.s[2]}));
    EXPECT_TRUE(node->left->isLeaf);
    EXPECT_TRUE(node->right->isLeaf);
}

// An entry of another type counts in N but in no side and reaches no child:
// three spheres stay a leaf (stop rule), three spheres and such an entry make
// four entries, a leaf cost of 10 x 600 x 4 + 3, and a split.
TEST_P(KdSahBuild, OtherEntriesCountOnlyInTheNode) {
    CSphere s[3] = {sphereAt(1, 5, 5, 1), sphereAt(2, 5, 5, 1), sphereAt(8, 5, 5, 1)};
    const std::vector<CObjectRef> spheres = {refTo(&s[0]), refTo(&s[1]), refTo(&s[2])};
    auto three = makeNode(CUBE_MIN, CUBE_MAX, spheres);
    subdivideSahEmptySpace(three.get(), three.get(), KD_MAX_DEPTH);
    EXPECT_TRUE(three->isLeaf);

    std::vector<CObjectRef> refs = spheres;
    refs.insert(refs.begin() + 1, CObjectRef{&s[0], OBJ_KDTREE});
    for (bool emptySpace : {false, true}) {
        auto node = makeNode(CUBE_MIN, CUBE_MAX, refs);
        EXPECT_EQ(sahLeafCost(node.get()), 10.0f * 600 * 4 + 3);
        if (emptySpace) {
            subdivideSahEmptySpace(node.get(), node.get(), KD_MAX_DEPTH);
        } else {
            subdivideSah(node.get(), node.get(), KD_MAX_DEPTH);
        }
        ASSERT_FALSE(node->isLeaf);
        size_t handedOn = 0;
        for (const CKdNode* child : {node->left, node->right}) {
            handedOn += child->objects.size();
            for (const CObjectRef& r : child->objects) EXPECT_EQ(r.type, OBJ_SPHERE);
        }
        EXPECT_GE(handedOn, 3u);
    }
}

// Spheres A (x 1..3), B (7..9) and two spheres over x 4..6: the planes x = 3
// and x = 7 both cost 3203 + 19203 and beat the midpoint (24006); the one of
// the entry that comes first in the list wins.
TEST_P(KdSahBuild, EqualCostKeepsTheEarlierEntry) {
    CSphere a = sphereAt(2, 5, 5, 1);
    CSphere b = sphereAt(8, 5, 5, 1);
    CSphere c = sphereAt(5, 5, 5, 1);
    CSphere d = sphereAt(5, 5, 5, 1);
    auto aFirst = makeNode(CUBE_MIN, CUBE_MAX, {refTo(&a), refTo(&b), refTo(&c), refTo(&d)});
    subdivideSah(aFirst.get(), aFirst.get(), KD_MAX_DEPTH);
    ASSERT_FALSE(aFirst->isLeaf);
    EXPECT_EQ(aFirst->axis, 0);
    EXPECT_EQ(aFirst->split, 3.0f);  // A's high candidate
    auto bFirst = makeNode(CUBE_MIN, CUBE_MAX, {refTo(&b), refTo(&a), refTo(&c), refTo(&d)});
    subdivideSah(bFirst.get(), bFirst.get(), KD_MAX_DEPTH);
    ASSERT_FALSE(bFirst->isLeaf);
    EXPECT_EQ(bFirst->axis, 0);
    EXPECT_EQ(bFirst->split, 7.0f);  // B's low candidate
}

// E (x 3..7) listed first, then spheres over 0..2, 4..6 and 8..10: E's two
// candidates tie as the cheapest planes (20806); the low one wins.
TEST_P(KdSahBuild, EqualCostKeepsTheLowCandidateOfAnEntry) {
    CSphere s[4] = {sphereAt(5, 5, 5, 2), sphereAt(1, 5, 5, 1), sphereAt(5, 5, 5, 1),
                    sphereAt(9, 5, 5, 1)};
    auto node = makeNode(CUBE_MIN, CUBE_MAX, {refTo(&s[0]), refTo(&s[1]), refTo(&s[2]), refTo(&s[3])});
    subdivideSah(node.get(), node.get(), KD_MAX_DEPTH);
    ASSERT_FALSE(node->isLeaf);
    EXPECT_EQ(node->axis, 0);
    EXPECT_EQ(node->split, 3.0f);
}

// Four coincident spheres in a 10 x 10 x 20 box, strategy 1: every plane puts
// all four on both sides, so every split costs 48006, the same as the midpoint
// guess (z = 10), which keeps it; the leaf cost 40003 is lower, so the node
// becomes a leaf that keeps the midpoint plane.
TEST_P(KdSahBuild, CostLeafKeepsItsBestPlane) {
    CSphere s[4] = {sphereAt(5, 5, 10, 3), sphereAt(5, 5, 10, 3), sphereAt(5, 5, 10, 3),
                    sphereAt(5, 5, 10, 3)};
    const float hi[3] = {10, 10, 20};
    auto node = makeNode(CUBE_MIN, hi, {refTo(&s[0]), refTo(&s[1]), refTo(&s[2]), refTo(&s[3])});
    subdivideSah(node.get(), node.get(), KD_MAX_DEPTH);
    EXPECT_TRUE(node->isLeaf);
    EXPECT_EQ(node->left, nullptr);
    EXPECT_EQ(node->right, nullptr);
    EXPECT_EQ(node->objects.size(), 4u);
    EXPECT_EQ(node->axis, 2);
    EXPECT_EQ(node->split, 10.0f);
}

// Strategy 2, four coincident spheres that stop 0.0005 short of every face of
// the cube: the first candidate, x = -0.0005 clamped to the face x = 0, leaves
// an empty flat side (area 200 > 60, free) and the whole box on the other, so
// its cost equals the leaf cost exactly; that makes a leaf, keeping x = 0.
TEST_P(KdSahBuild, LeafCostEqualToBestMakesALeaf) {
    CSphere s[4];
    for (CSphere& one : s) one = sphereAt(5, 5, 5, 4.9995f);
    auto node = makeNode(CUBE_MIN, CUBE_MAX, {refTo(&s[0]), refTo(&s[1]), refTo(&s[2]), refTo(&s[3])});
    float left;
    float right;
    EXPECT_EQ(evaluateSplit(node.get(), &left, &right, 0, 0.0f, CUBE_MIN, CUBE_MAX, true),
              sahLeafCost(node.get()));
    subdivideSahEmptySpace(node.get(), node.get(), KD_MAX_DEPTH);
    EXPECT_TRUE(node->isLeaf);
    EXPECT_EQ(node->left, nullptr);
    EXPECT_EQ(node->axis, 0);
    EXPECT_EQ(node->split, 0.0f);
    EXPECT_FALSE(std::signbit(node->split));
}

// A box from x = 2e38 to 3e38 (thin on y and z, so that its areas stay
// finite): the ends' sum overflows, but the midpoint guess is 2.5e38, not an
// infinite plane of NaN cost that no candidate could beat, and it separates
// the four point-like spheres two and two.
TEST_P(KdSahBuild, MidpointGuessNearTheFloatLimit) {
    const float lo[3] = {2e38f, 0.0f, 0.0f};
    const float hi[3] = {3e38f, 1e-20f, 1e-20f};
    CSphere s[4] = {sphereAt(2.2e38f, 5e-21f, 5e-21f, 1e-21f), sphereAt(2.4e38f, 5e-21f, 5e-21f, 1e-21f),
                    sphereAt(2.6e38f, 5e-21f, 5e-21f, 1e-21f), sphereAt(2.8e38f, 5e-21f, 5e-21f, 1e-21f)};
    auto node = makeNode(lo, hi, {refTo(&s[0]), refTo(&s[1]), refTo(&s[2]), refTo(&s[3])});
    subdivideSah(node.get(), node.get(), KD_MAX_DEPTH);
    ASSERT_FALSE(node->isLeaf);
    EXPECT_EQ(node->axis, 0);
    EXPECT_EQ(node->split, 2.5e38f);
    EXPECT_EQ(node->left->objects.size(), 2u);
    EXPECT_EQ(node->right->objects.size(), 2u);
}

// A node stopped by the stop rules leaves axis and split as they were.
TEST_P(KdSahBuild, StopRulesLeaveAxisAndSplit) {
    CSphere s[3] = {sphereAt(1, 1, 1, 1), sphereAt(5, 5, 5, 1), sphereAt(9, 9, 9, 1)};
    auto node = makeNode(CUBE_MIN, CUBE_MAX, {refTo(&s[0]), refTo(&s[1]), refTo(&s[2])});
    node->axis = 2;
    node->split = 7.5f;
    node->isLeaf = false;
    subdivideSah(node.get(), node.get(), KD_MAX_DEPTH);
    EXPECT_TRUE(node->isLeaf);
    EXPECT_EQ(node->axis, 2);
    EXPECT_EQ(node->split, 7.5f);
    WorkedExample w;
    auto spent = makeNode(CUBE_MIN, CUBE_MAX, w.refs());
    spent->axis = 1;
    spent->split = -2.0f;
    subdivideSahEmptySpace(spent.get(), spent.get(), 0);
    EXPECT_TRUE(spent->isLeaf);
    EXPECT_EQ(spent->axis, 1);
    EXPECT_EQ(spent->split, -2.0f);
}

}  // namespace
}  // namespace tessmar
