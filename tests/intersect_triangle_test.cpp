// The triangle hit test: a table of rays against small triangles (distance,
// barycentric weights, normal orientation, inclusive edges, the near limit,
// degenerate triangles, the area-scaled determinant band, slivers of rounding
// noise, an edge function that only double precision decides), the search's
// handling of triangle hits, and a finely cut closed mesh that no ray aimed at
// its centre passes through (tests/triangle_watertight_test.cpp holds the
// watertightness tests against a double-precision reference).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kd/kd_build.h"
#include "test_scenes.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"

namespace tessmar {
namespace {

constexpr CVec3 A = {0, 0, 0};
constexpr CVec3 B = {1, 0, 0};
constexpr CVec3 C = {0, 1, 0};

struct CTriangleCase {
    const char* name;
    CVec3 p0, p1, p2;
    CRay ray;
    int hit;       // expected result
    float t;       // checked when hit
    float w1, w2;  // checked when hit and not NaN
    CVec3 normal;  // unnormalised (p1 - p0) x (p2 - p0), always written
};

const float ANY = NAN;

std::vector<CTriangleCase> triangleCases() {
    const CVec3 up = {0, 0, 1};
    const CVec3 down = {0, 0, -1};
    return {
        {"WorkedCaseFromAbove", A, B, C, {{0.2f, 0.3f, 1}, {0, 0, -1}}, 1, 1, 0.2f, 0.3f, up},
        {"WorkedCaseFromBelowKeepsTheNormal", A, B, C, {{0.2f, 0.3f, -1}, {0, 0, 1}}, 1, 1, 0.2f, 0.3f, up},
        {"ReversedVertexOrderFlipsTheNormal", A, C, B, {{0.2f, 0.3f, 1}, {0, 0, -1}}, 1, 1, 0.3f, 0.2f, down},
        {"DirectionLengthScalesT", A, B, C, {{0.2f, 0.3f, 4}, {0, 0, -2}}, 1, 2, 0.2f, 0.3f, up},
        {"ObliqueRay", A, B, C, {{0, 0, 1}, {0.25f, 0.25f, -1}}, 1, 1, 0.25f, 0.25f, up},
        {"TriangleBehindTheOrigin", A, B, C, {{0.2f, 0.3f, 1}, {0, 0, 1}}, 0, 0, ANY, ANY, up},
        {"MissBesideTheHypotenuse", A, B, C, {{0.6f, 0.6f, 1}, {0, 0, -1}}, 0, 0, ANY, ANY, up},
        {"MissOnTheNegativeSide", A, B, C, {{-0.1f, 0.5f, 1}, {0, 0, -1}}, 0, 0, ANY, ANY, up},
        // Edges and vertices are inclusive.
        {"ThroughVertexP0", A, B, C, {{0, 0, 1}, {0, 0, -1}}, 1, 1, 0, 0, up},
        {"ThroughVertexP1", A, B, C, {{1, 0, 1}, {0, 0, -1}}, 1, 1, 1, 0, up},
        {"ThroughVertexP2", A, B, C, {{0, 1, 1}, {0, 0, -1}}, 1, 1, 0, 1, up},
        {"ThroughEdgeP0P1", A, B, C, {{0.5f, 0, 1}, {0, 0, -1}}, 1, 1, 0.5f, 0, up},
        {"ThroughEdgeP0P2", A, B, C, {{0, 0.5f, 1}, {0, 0, -1}}, 1, 1, 0, 0.5f, up},
        {"ThroughHypotenuse", A, B, C, {{0.5f, 0.5f, 1}, {0, 0, -1}}, 1, 1, 0.5f, 0.5f, up},
        // Edge b c passes 2^-46 beside the ray, an edge function that rounds to
        // 0 in float: the double-precision one decides, outside for the first
        // (its others positive, it negative), inside for the second.
        {"EdgeFunctionZeroInFloatOutsideInDouble", {-1, 1, 0}, {1 + 0x1p-22f, 1 + 0x1p-23f, 0}, {-1 - 0x1p-23f, -1, 0},
         {{0, 0, 1}, {0, 0, -1}}, 0, 0, ANY, ANY, {0, 0, -4 - 0x1p-21f}},
        {"EdgeFunctionZeroInFloatInsideInDouble", {1, -1, 0}, {1 + 0x1p-22f, 1 + 0x1p-23f, 0}, {-1 - 0x1p-23f, -1, 0},
         {{0, 0, 1}, {0, 0, -1}}, 1, 1, 0.5f, 0.5f, {0, 0, 4}},
        // The near limit: t exactly MIN_HIT_DISTANCE is a hit, just below is not.
        {"AtTheMinimumDistance", A, B, C, {{0.2f, 0.3f, 0.001f}, {0, 0, -1}}, 1, 0.001f, 0.2f, 0.3f, up},
        {"BelowTheMinimumDistance", A, B, C, {{0.2f, 0.3f, 0.0009f}, {0, 0, -1}}, 0, 0, ANY, ANY, up},
        {"OriginInThePlane", A, B, C, {{0.2f, 0.3f, 0}, {0, 0, -1}}, 0, 0, ANY, ANY, up},
        // The determinant band: parallel rays and degenerate triangles.
        {"RayParallelToThePlane", A, B, C, {{-1, 0.2f, 0}, {1, 0, 0}}, 0, 0, ANY, ANY, up},
        {"CollinearVertices", A, B, {2, 0, 0}, {{0.5f, 0, 1}, {0, 0, -1}}, 0, 0, ANY, ANY, {0, 0, 0}},
        {"AllVerticesEqual", A, A, A, {{0, 0, 1}, {0, 0, -1}}, 0, 0, ANY, ANY, {0, 0, 0}},
        // Below doubled area 1 the band shrinks with the area: a small triangle
        // facing the ray is hit, and only rays within about 0.06 degrees of its
        // plane miss (1/2048 and 1/256 are the cosines of the two grazing rays).
        {"SliverFacingTheRay", A, {0.03f, 0, 0}, {0, 0.03f, 0}, {{0.01f, 0.01f, 1}, {0, 0, -1}}, 1, 1,
         1.0f / 3, 1.0f / 3, {0, 0, 0.03f * 0.03f}},
        {"SmallTriangleFacingTheRay", A, {0.05f, 0, 0}, {0, 0.05f, 0}, {{0.01f, 0.01f, 1}, {0, 0, -1}}, 1, 1,
         0.2f, 0.2f, {0, 0, 0.05f * 0.05f}},
        {"SmallTriangleRayInsideTheScaledBand", A, {1.0f / 32, 0, 0}, {0, 1.0f / 32, 0},
         {{-1 + 1.0f / 128, 1.0f / 128, 1.0f / 2048}, {1, 0, -1.0f / 2048}}, 0, 0, ANY, ANY, {0, 0, 1.0f / 1024}},
        {"SmallTriangleRayOutsideTheScaledBand", A, {1.0f / 32, 0, 0}, {0, 1.0f / 32, 0},
         {{-1 + 1.0f / 128, 1.0f / 128, 1.0f / 256}, {1, 0, -1.0f / 256}}, 1, 1, 0.25f, 0.25f,
         {0, 0, 1.0f / 1024}},
        // At doubled area 1 and above the band stays (-0.001, 0.001): here
        // den = 4/2048 lies outside it, though inside 0.001 * |N|.
        {"LargeTriangleKeepsTheFixedBand", A, {2, 0, 0}, {0, 2, 0},
         {{-0.5f, 0.5f, 1.0f / 2048}, {1, 0, -1.0f / 2048}}, 1, 1, 0.25f, 0.25f, {0, 0, 4}},
        {"LargeTriangleRayInsideTheFixedBand", A, {2, 0, 0}, {0, 2, 0},
         {{-0.5f, 0.5f, 1.0f / 8192}, {1, 0, -1.0f / 8192}}, 0, 0, ANY, ANY, {0, 0, 4}},
        // A generated sphere's pole: two vertices 5.5e-16 apart at y = -9, so
        // |N| is about 8e-16, far below one float step squared there. Seen
        // from the origin both vertices are (-1, 11, -1); without the floor
        // this ray is reported hitting at t = 32, the point (0, 23, 0).
        {"PoleSliverBelowTheFloatStepAtItsScale", {5.5e-16f, -9, 0}, {0, -9, 5.5e-16f}, {0, -8, 0},
         {{1, -20, 1}, {-1.0f / 32, 1.34375f, -1.0f / 32}}, 0, 0, ANY, ANY,
         {-5.5e-16f, -5.5e-16f * 5.5e-16f, -5.5e-16f}},
    };
}

class IntersectTriangleCases : public ::testing::TestWithParam<CTriangleCase> {};

TEST_P(IntersectTriangleCases, MatchesTheExpectedHit) {
    const CTriangleCase& c = GetParam();
    float t = -1, w1 = -1, w2 = -1;
    CVec3 n = {NAN, NAN, NAN};
    const int32_t r = intersectTriangle(&c.ray, &c.p0, &c.p1, &c.p2, &t, &w1, &w2, &n);
    EXPECT_EQ(r, c.hit);
    EXPECT_FLOAT_EQ(n.x, c.normal.x);
    EXPECT_FLOAT_EQ(n.y, c.normal.y);
    EXPECT_FLOAT_EQ(n.z, c.normal.z);
    if (r != 0 && c.hit != 0) {
        EXPECT_FLOAT_EQ(t, c.t);
        if (!std::isnan(c.w1)) {
            EXPECT_NEAR(w1, c.w1, 1e-6);
        }
        if (!std::isnan(c.w2)) {
            EXPECT_NEAR(w2, c.w2, 1e-6);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Triangle, IntersectTriangleCases, ::testing::ValuesIn(triangleCases()),
                         [](const ::testing::TestParamInfo<CTriangleCase>& info) { return info.param.name; });

// The search turns a triangle hit into a unit normal oriented by the vertex
// order and keeps the first of equal distances.
TEST(IntersectTriangleSearch, ReportsUnitNormalOfTheVertexOrderAndFirstOfEqualHits) {
    CTriangle big = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0.1f, 0.2f, 0.3f}, 0.5f};
    CTriangle same = {{0, 0, 0}, {0, 4, 0}, {4, 0, 0}, {0.9f, 0.8f, 0.7f}, 0};
    CObjectRef refs[] = {{&big, OBJ_TRIANGLE}, {&same, OBJ_TRIANGLE}};
    const CObjectList list = {refs, 2};
    const CRay fromBelow = {{0.5f, 0.5f, -3}, {0, 0, 1}};
    ASSERT_EQ(intersectObjectList(&list, &fromBelow), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 3);
    EXPECT_FLOAT_EQ(g_hit.normal.z, 1);  // (p1-p0)x(p2-p0) of the first, not towards the ray
    EXPECT_FLOAT_EQ(g_hit.color[0], 0.1f);
    EXPECT_FLOAT_EQ(g_hit.extra, 0.5f);

    refs[0] = {&same, OBJ_TRIANGLE};
    refs[1] = {&big, OBJ_TRIANGLE};
    ASSERT_EQ(intersectObjectList(&list, &fromBelow), 1);
    EXPECT_FLOAT_EQ(g_hit.normal.z, -1);
    EXPECT_FLOAT_EQ(g_hit.color[0], 0.9f);
}

TEST(IntersectTriangleSearch, NearerTriangleLaterInTheListWins) {
    CTriangle far = {{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}, {1, 0, 0}, 0};
    CTriangle near = {{-1, -1, 2}, {1, -1, 2}, {0, 1, 2}, {0, 1, 0}, 0};
    CObjectRef refs[] = {{&far, OBJ_TRIANGLE}, {&near, OBJ_TRIANGLE}};
    const CObjectList list = {refs, 2};
    const CRay ray = {{0, 0, 0}, {0, 0, 1}};
    ASSERT_EQ(intersectObjectList(&list, &ray), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 2);
    EXPECT_FLOAT_EQ(g_hit.color[1], 1);
}

// A sphere of radius 5 cut into about 200,000 triangles: near its poles the
// triangles' doubled areas fall far below 0.001, yet every ray from outside
// aimed at the centre must stop at the surface. The origins lie within 1.5 of
// the surface, where the band, not the distance, is what is tested.
TEST(IntersectTriangleMesh, NoRayAimedAtTheCentrePassesThroughAFineSphere) {
    std::vector<CTriangle> triangles;
    appendSphereMesh(&triangles, 201000, {0, 0, 0}, 5);
    ASSERT_GE(triangles.size(), 200000u);
    std::vector<CObjectRef> refs;
    for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});
    const CObjectList objects = {refs.data(), static_cast<uint32_t>(refs.size())};
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};

    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(-1, 1);
    int passedThrough = 0;
    for (int i = 0; i < 4000; ++i) {
        CVec3 p;
        float lengthSquared;
        do {
            p = {unit(rng), unit(rng), unit(rng)};
            lengthSquared = p.x * p.x + p.y * p.y + p.z * p.z;
        } while (lengthSquared > 1 || lengthSquared < 0.01f);
        // Every fourth ray comes from near a pole, where the thinnest triangles are.
        if (i % 4 == 0) p = {p.x * 0.05f, p.y < 0 ? -1.0f : 1.0f, p.z * 0.05f};
        const CVec3 toCentre = unitVec(-p.x, -p.y, -p.z);
        const float distance = 5.5f + 0.25f * static_cast<float>(i % 5);
        const CRay ray = {{-toCentre.x * distance, -toCentre.y * distance, -toCentre.z * distance}, toCentre};
        if (intersectObjectList(&scene, &ray) == 0 || !(std::fabs(g_hit.distance - (distance - 5)) < 0.01f)) {
            ++passedThrough;
        }
    }
    EXPECT_EQ(passedThrough, 0);
}

}  // namespace
}  // namespace tessmar
