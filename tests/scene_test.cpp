// The system's random source and the sphere cloud drawn from it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scene/sphere_cloud.h"

namespace tessmar {
namespace {

TEST(PortableRandTest, FollowsTheStandardExampleSequenceFromStateOne) {
    // The C standard's example generator seeded with 1 gives this sequence.
    CPortableRand gen = {1u};
    const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int value : expected) EXPECT_EQ(portableRandNext(&gen), value);
}

TEST(PortableRandTest, RandomUnitDividesBy32767) {
    // Find states that give the extreme values, then check the division.
    struct {
        int draw;
        float expected;
    } cases[] = {{0, 0.0f}, {32767, 1.0f}, {16384, static_cast<float>(0.5 * (1.0 + 1.0 / 32767.0))}};
    for (const auto& c : cases) {
        CPortableRand probe = {1u};
        uint32_t before = probe.state;
        int guard = 0;
        while (portableRandNext(&probe) != c.draw) {
            before = probe.state;
            ASSERT_LT(++guard, 1 << 22) << "draw " << c.draw << " not met";
        }
        g_sceneRand.state = before;
        EXPECT_EQ(randomUnit(), c.expected) << "draw " << c.draw;
    }
    resetSceneRandom();
}

std::vector<CSphere> makeCloud(uint32_t count, std::vector<CObjectRef>* refs) {
    std::vector<CSphere> spheres(count);
    refs->assign(count, CObjectRef{nullptr, 0});
    CObjectList list = {refs->data(), count};
    resetSceneRandom();
    generateSphereCloud(&list, spheres.data());
    return spheres;
}

TEST(SphereCloudTest, SpheresLieInTheirRangesAndEntryIReferencesSphereI) {
    std::vector<CObjectRef> refs;
    const std::vector<CSphere> spheres = makeCloud(20000, &refs);
    for (uint32_t i = 0; i < spheres.size(); ++i) {
        const CSphere& s = spheres[i];
        ASSERT_EQ(refs[i].object, &spheres[i]) << "entry " << i;
        ASSERT_EQ(refs[i].type, OBJ_SPHERE);
        ASSERT_GE(s.radius, 0.125f);
        ASSERT_LE(s.radius, 0.625f);
        for (float c : {s.center.x, s.center.y, s.center.z}) {
            ASSERT_GE(c, -11.0f);
            ASSERT_LE(c, 11.0f);
        }
        for (float c : s.color) {
            ASSERT_GE(c, 0.0f);
            ASSERT_LE(c, 1.0f);
        }
    }
}

TEST(SphereCloudTest, IsTheSameOnEveryRunAndSmallerCloudsArePrefixes) {
    std::vector<CObjectRef> refsA, refsB;
    const std::vector<CSphere> full = makeCloud(5000, &refsA);
    const std::vector<CSphere> prefix = makeCloud(1234, &refsB);
    for (uint32_t i = 0; i < prefix.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(&full[i], &prefix[i], sizeof(CSphere))) << "sphere " << i;
    }
}

// The first two spheres, worked out by hand from the generator's first twenty
// values (16838 5758 10113 | 17515 31051 5627 | 23010 | 7419 16212 4086, then
// 2749 12767 9084 | 12060 32225 17543 | 25089 | 21183 25137 25566): per
// sphere an anchor x, y, z (u * 20 - 10, u = value / 32767 in float, the
// product in float), then centre x, y, z (anchor + (u * 20 - 10) * 0.1), the
// radius (u + 0.25) * 0.5 and the colour r, g, b = u, each rounded to float.
// E.g. sphere 0: anchor x = 16838 / 32767 * 20 - 10 = 0.2774134, plus
// (17515 / 32767 * 20 - 10) * 0.1 = 0.0690634 gives centre x 0.3464767. Any
// change in the order of the ten draws moves some field by far more than a
// float step.
struct CPinnedSphere {
    const char* name;
    float center[3];
    float radius;
    float color[3];
};

const CPinnedSphere PINNED_SPHERES[] = {
    {"Sphere0", {0.346476734f, -5.59022808f, -4.48387098f}, 0.476115465f, {0.226416826f, 0.494766086f, 0.124698631f}},
    {"Sphere1", {-8.58598518f, -1.24048567f, -4.38462496f}, 0.507839441f, {0.646473587f, 0.767143786f, 0.780236185f}},
};

TEST(SphereCloudTest, FirstTwoSpheresFollowTheDrawOrder) {
    std::vector<CObjectRef> refs;
    const std::vector<CSphere> spheres = makeCloud(2, &refs);
    for (uint32_t i = 0; i < 2; ++i) {
        const CPinnedSphere& want = PINNED_SPHERES[i];
        const CSphere& got = spheres[i];
        EXPECT_EQ(got.center.x, want.center[0]) << want.name;
        EXPECT_EQ(got.center.y, want.center[1]) << want.name;
        EXPECT_EQ(got.center.z, want.center[2]) << want.name;
        EXPECT_EQ(got.radius, want.radius) << want.name;
        EXPECT_EQ(got.color[0], want.color[0]) << want.name;
        EXPECT_EQ(got.color[1], want.color[1]) << want.name;
        EXPECT_EQ(got.color[2], want.color[2]) << want.name;
    }
    // Ten draws per sphere, no more.
    CPortableRand afterTwenty = {1u};
    for (int k = 0; k < 20; ++k) portableRandNext(&afterTwenty);
    EXPECT_EQ(g_sceneRand.state, afterTwenty.state);
}

TEST(SphereCloudTest, AnEmptyListDrawsNothing) {
    resetSceneRandom();
    CObjectList list = {nullptr, 0};
    generateSphereCloud(&list, nullptr);
    EXPECT_EQ(g_sceneRand.state, 1u);
}

}  // namespace
}  // namespace tessmar
