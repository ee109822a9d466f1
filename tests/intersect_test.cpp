// The nearest-hit search: the sphere test's cases and the list rules (reset,
// first of equal distances, skipped codes, the kd-tree entry).
#include <gtest/gtest.h>

#include "kd/kd_build.h"
#include "test_scenes.h"
#include "trace/intersect.h"

namespace tessmar {
namespace {

// Runs the nearest-hit search over short hand-made lists and checks both of its results: the
// return code (1 for a hit from outside, -1 from inside, 0 for a miss) and the details left in the
// shared g_hit. The sphere cases wrap one sphere in a one-entry list; the other tests use empty,
// longer or nested lists. Since searches share g_hit, its fields must be read before the next
// call.
struct SphereCase {
    const char* name;
    CSphere sphere;
    CRay ray;
    int32_t code;     // expected result
    float distance;   // when code != 0
    CVec3 normal;     // when code != 0
};

class SphereTest : public testing::TestWithParam<SphereCase> {};

TEST_P(SphereTest, HitsAsExpected) {
    const SphereCase& c = GetParam();
    CSphere sphere = c.sphere;
    CObjectRef ref = {&sphere, OBJ_SPHERE};
    CObjectList list = {&ref, 1};
    const int32_t code = intersectObjectList(&list, &c.ray);
    ASSERT_EQ(code, c.code) << "ray from (" << c.ray.origin.x << ", " << c.ray.origin.y << ", "
                            << c.ray.origin.z << ")";
    // A miss ends the case here, because the table gives a distance and a normal only for hits.
    if (code == 0) return;
    EXPECT_FLOAT_EQ(g_hit.distance, c.distance);
    EXPECT_NEAR(g_hit.normal.x, c.normal.x, 1e-6f);
    EXPECT_NEAR(g_hit.normal.y, c.normal.y, 1e-6f);
    EXPECT_NEAR(g_hit.normal.z, c.normal.z, 1e-6f);
    EXPECT_EQ(g_hit.color[0], sphere.color[0]);
    EXPECT_EQ(g_hit.color[2], sphere.color[2]);
}

const CVec3 kPlusZ = {0, 0, 1};

// The rays run along +z, so the distances can be worked out by hand: from z = -5 the unit sphere
// is met at z = -1, which gives 4. From the centre the far side counts, 1 away, and the normal (0,
// 0, -1) points back at the origin. A ray that only touches the sphere is a miss.
INSTANTIATE_TEST_SUITE_P(
    Cases, SphereTest,
    testing::Values(
        SphereCase{"FromOutside", makeSphere(0, 0, 0, 1, 0.2f, 0.4f, 0.6f), {{0, 0, -5}, kPlusZ}, 1, 4.0f, {0, 0, -1}},
        SphereCase{"FromInsideAtCentre", makeSphere(0, 0, 0, 1), {{0, 0, 0}, kPlusZ}, -1, 1.0f, {0, 0, -1}},
        SphereCase{"TangentMisses", makeSphere(1, 0, 0, 1), {{0, 0, -5}, kPlusZ}, 0, 0, {}},
        SphereCase{"WhollyBehindMisses", makeSphere(0, 0, -10, 1), {{0, 0, 0}, kPlusZ}, 0, 0, {}},
        SphereCase{"LeavingFromTheSurfaceMisses", makeSphere(0, 0, 1, 1), {{0, 0, 2}, kPlusZ}, 0, 0, {}},
        // near = 0.002 - 0.001 = 0.001 exactly (sqrt(r*r) == r in binary
        // floating point): rejected, and far (0.003) is not taken instead.
        SphereCase{"AtMinimumDistanceIsRejected", makeSphere(0, 0, 0.002f, 0.001f), {{0, 0, 0}, kPlusZ}, 0, 0, {}},
        SphereCase{"JustBeyondMinimumDistanceHits", makeSphere(0, 0, 1.25f, 1.0f), {{0, 0, 0}, kPlusZ}, 1, 0.25f, {0, 0, -1}}),
    [](const testing::TestParamInfo<SphereCase>& info) { return std::string(info.param.name); });

TEST(IntersectListTest, EmptyListMissesAndResetsTheDistance) {
    // A leftover from an earlier search: if an empty list returned before the reset, 5 would
    // survive.
    g_hit.distance = 5.0f;
    CObjectList empty = {nullptr, 0};
    const CRay ray = {{0, 0, 0}, kPlusZ};
    EXPECT_EQ(intersectObjectList(&empty, &ray), 0);
    EXPECT_EQ(g_hit.distance, NO_HIT_DISTANCE);
}

TEST(IntersectListTest, NearestWinsAndTheFirstOfEqualDistancesWins) {
    // Listed first but 9 away, so the later hit at distance 4 has to replace it.
    CSphere far = makeSphere(0, 0, 10, 1, 1, 0, 0);
    CSphere nearA = makeSphere(0, 0, 5, 1, 0, 1, 0);
    CSphere nearB = makeSphere(0, 0, 5, 1, 0, 0, 1);  // same distance, later in the list
    CObjectRef refs[] = {{&far, OBJ_SPHERE}, {&nearA, OBJ_SPHERE}, {&nearB, OBJ_SPHERE}};
    CObjectList list = {refs, 3};
    const CRay ray = {{0, 0, 0}, kPlusZ};
    ASSERT_EQ(intersectObjectList(&list, &ray), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 4.0f);
    EXPECT_EQ(g_hit.color[1], 1.0f) << "the first of two equal hits must win";
}

TEST(IntersectListTest, UnknownCodesAreSkippedWithoutReadingTheObject) {
    CSphere sphere = makeSphere(0, 0, 5, 1);
    // Null objects: any read of them would crash.
    CObjectRef refs[] = {{nullptr, 0}, {nullptr, -1}, {nullptr, 4}, {&sphere, OBJ_SPHERE}, {nullptr, 99}};
    CObjectList list = {refs, 5};
    const CRay ray = {{0, 0, 0}, kPlusZ};
    EXPECT_EQ(intersectObjectList(&list, &ray), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 4.0f);
}

TEST(IntersectListTest, TreeEntryReportsOneEvenForAnInsideHit) {
    CSphereScene scene;
    scene.spheres = {makeSphere(0, 0, 0, 2)};
    CObjectList objects = scene.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    CObjectRef entry = {holder.tree, OBJ_KDTREE};
    CObjectList sceneList = {&entry, 1};
    const CRay ray = {{0, 0, 0}, kPlusZ};
    // The ray starts at the centre of a sphere of radius 2, so the plain list gives -1, while the
    // same scene behind a tree entry gives 1. The tree is searched last, which makes the distance
    // below its result.
    EXPECT_EQ(intersectObjectList(&objects, &ray), -1);
    EXPECT_EQ(intersectObjectList(&sceneList, &ray), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 2.0f);
}

}  // namespace
}  // namespace tessmar
