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
    } cases[] = {{0, 0.0f}, {32767, 1.0f}, {16384, 16384.0f / 32767.0f}};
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
    EXPECT_FLOAT_EQ(16384.0f / 32767.0f, 0.5f * (1.0f + 1.0f / 32767.0f));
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
    // The first sphere's anchor and offsets come from the first ten draws.
    const float anchorX = static_cast<float>(16838 / 32767.0f * 20.0f - 10.0);
    EXPECT_NEAR(full[0].center.x, anchorX, 1.0f);
}

TEST(SphereCloudTest, AnEmptyListDrawsNothing) {
    resetSceneRandom();
    CObjectList list = {nullptr, 0};
    generateSphereCloud(&list, nullptr);
    EXPECT_EQ(g_sceneRand.state, 1u);
}

}  // namespace
}  // namespace tessmar
