// The renderer's pieces: primary rays, the camera path, direction and colour
// conversion, shading with reflection, the tile walk and the list arena.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "test_scenes.h"
#include "trace/intersect.h"

namespace tessmar {
namespace {

// An input and the value expected for it; the name becomes part of the test's name, so it may hold
// only letters, digits and underscores.
struct ComponentCase {
    const char* name;
    float in;
    float out;
};

class DirectionComponentTest : public testing::TestWithParam<ComponentCase> {};

// Magnitudes below 0.001 are raised to 0.001 with their sign kept, and larger ones pass unchanged:
// -0.0005 becomes -0.001, -0.7 stays. Negative zero counts as zero and goes to the positive limit.
TEST_P(DirectionComponentTest, KeepsAwayFromZero) {
    const float got = adjustDirectionComponent(GetParam().in);
    EXPECT_EQ(got, GetParam().out);
    EXPECT_EQ(std::signbit(got), std::signbit(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(Components, DirectionComponentTest,
                         testing::Values(ComponentCase{"Zero", 0.0f, 0.001f}, ComponentCase{"NegativeZero", -0.0f, 0.001f},
                                         ComponentCase{"SmallNegative", -0.0005f, -0.001f},
                                         ComponentCase{"SmallPositive", 0.0005f, 0.001f},
                                         ComponentCase{"AtPlusLimit", 0.001f, 0.001f},
                                         ComponentCase{"AtMinusLimit", -0.001f, -0.001f},
                                         ComponentCase{"Large", -0.7f, -0.7f}),
                         [](const testing::TestParamInfo<ComponentCase>& info) { return std::string(info.param.name); });

TEST(ColorToByteTest, ClampsAndTruncates) {
    // The value is scaled by 255 and cut, not rounded: 0.5 gives 127.5 and so 127, and 0.999 gives
    // 254.7 and so 254. Values outside 0 to 1 are clamped and NaN ends as 0.
    const std::vector<std::pair<float, int>> cases = {{-0.2f, 0}, {0.0f, 0},   {0.5f, 127}, {0.999f, 254},
                                                      {1.0f, 255}, {1.7f, 255}, {std::nanf(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(colorToByte(c.first), c.second) << "value " << c.first;
}

TEST(PrimaryRaysTest, CornersCentreAndUnitLength) {
    CFrameBuffer frame = {512, 384, nullptr, nullptr};
    // Fills frame.rays with an array that the caller owns and must free with delete[], as the end
    // of this test does.
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    auto dir = [&](uint32_t x, uint32_t y) { return frame.rays[y * frame.width + x].direction; };
    // The view is 4/3 wide and 1 high at distance 1, so its corner lies 2/3 to the left and 1/2
    // up.
    const CVec3 topLeft = unitVec(-2.0f / 3.0f, 0.5f, 1.0f);
    EXPECT_NEAR(dir(0, 0).x, topLeft.x, 1e-6f);
    EXPECT_NEAR(dir(0, 0).y, topLeft.y, 1e-6f);
    EXPECT_NEAR(dir(0, 0).z, topLeft.z, 1e-6f);
    // Rays go through u = x / width - 0.5, so column 256 of 512 falls exactly on the axis, and
    // exact comparison is right.
    EXPECT_EQ(dir(256, 192).x, 0.0f);
    EXPECT_EQ(dir(256, 192).y, 0.0f);
    EXPECT_EQ(dir(256, 192).z, 1.0f);
    // Not symmetric: the right column sits at u = 0.5 - 1/width.
    EXPECT_LT(std::fabs(dir(511, 100).x), std::fabs(dir(0, 100).x));
    // The step shares no factor with the width of 512, so the sampled rays move across the columns
    // instead of staying in one.
    for (uint32_t i = 0; i < frame.width * frame.height; i += 997) {
        const CVec3 d = frame.rays[i].direction;
        EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-6f);
        EXPECT_EQ(frame.rays[i].origin.z, 0.0f);
    }
    delete[] frame.rays;
}

TEST(CameraTest, StartsAtMinusSixtyAndAlwaysLooksAtTheOrigin) {
    const CMatrix4 c0 = cameraMatrixAt(0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The identity with -60 in the last row: matrices keep the position in row 3 and the
            // forward direction in row 2, which the checks below rely on.
            const float expected = i == 3 && j == 2 ? -60.0f : (i == j ? 1.0f : 0.0f);
            EXPECT_EQ(c0.m[i][j], expected) << "entry " << i << ", " << j;
        }
    for (int64_t ms : {1234, 20000, 38000, 500000}) {
        const CMatrix4 c = cameraMatrixAt(ms);
        const CVec3 forward = {c.m[2][0], c.m[2][1], c.m[2][2]};
        const CVec3 position = {c.m[3][0], c.m[3][1], c.m[3][2]};
        const float distance = std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
        EXPECT_GT(distance, 26.0f);
        EXPECT_LT(distance, 94.0f);
        // The position is -distance along forward: the camera faces the origin.
        EXPECT_NEAR(position.x, -distance * forward.x, 1e-3f) << "ms " << ms;
        EXPECT_NEAR(position.y, -distance * forward.y, 1e-3f);
        EXPECT_NEAR(position.z, -distance * forward.z, 1e-3f);
        // The matrix must depend on the time alone. A byte-for-byte match shows that no state is
        // carried over from the earlier call.
        const CMatrix4 again = cameraMatrixAt(ms);
        EXPECT_EQ(0, std::memcmp(&c, &again, sizeof c));
    }
}

struct ShadeCase {
    const char* name;
    CVec3 normalFrom;  // ray comes from centre + this * 5, so the normal points this way
    float light;
};

class ShadeLightTest : public testing::TestWithParam<ShadeCase> {};

TEST_P(ShadeLightTest, LightFactorOfTheNormal) {
    CSphere white = makeSphere(0, 0, 0, 1);
    CObjectRef ref = {&white, OBJ_SPHERE};
    CObjectList list = {&ref, 1};
    const CVec3 n = unitVec(GetParam().normalFrom.x, GetParam().normalFrom.y, GetParam().normalFrom.z);
    // The ray starts five units out and aims at the centre, so it meets the unit sphere at n,
    // where the surface normal is n itself.
    const CRay ray = {{5 * n.x, 5 * n.y, 5 * n.z}, {-n.x, -n.y, -n.z}};
    // shadeRay adds to this global instead of setting it, so it must be cleared before each
    // measurement.
    g_color = {0, 0, 0};
    shadeRay(&list, &list, 0, &ray, 1.0f);
    EXPECT_NEAR(g_color.r, GetParam().light, 1e-5f);
    EXPECT_EQ(g_color.r, g_color.b);
}

// The expected factor is 0.7 + 0.707 * (n.x - n.y). The diagonal normals give about 1.69985 and
// -0.29985: shading does not clamp, so values above 1 and below 0 are correct here.
INSTANTIATE_TEST_SUITE_P(Normals, ShadeLightTest,
                         testing::Values(ShadeCase{"FacingTheLight", {1, -1, 0}, 0.7f + 0.707f * 1.41421356f},
                                         ShadeCase{"FacingAway", {-1, 1, 0}, 0.7f - 0.707f * 1.41421356f},
                                         ShadeCase{"AlongZIsAmbient", {0, 0, 1}, 0.7f},
                                         ShadeCase{"PlusX", {1, 0, 0}, 1.407f}),
                         [](const testing::TestParamInfo<ShadeCase>& info) { return std::string(info.param.name); });

TEST(ShadeReflectionTest, FollowsMirrorRaysAtHalfWeightAndStopsAtAMiss) {
    // A ray down -x hits sphere A's +x face head on and reflects straight back
    // to sphere B behind the origin, whose -x face reflects it back again.
    CSphere a = makeSphere(-5, 0, 0, 1, 1, 0, 0);
    CSphere b = makeSphere(5, 0, 0, 1, 0, 1, 0);
    CObjectRef refs[] = {{&a, OBJ_SPHERE}, {&b, OBJ_SPHERE}};
    CObjectList list = {refs, 2};
    const CRay ray = {{0, 0, 0}, {-1, 0, 0}};
    const float lightA = 1.407f;                 // normal +x
    // Slightly negative, -0.007, so the reflection from B lowers the green channel below zero.
    const float lightB = 0.7f - 0.707f;          // normal -x
    g_color = {0, 0, 0};
    shadeRay(&list, &list, 0, &ray, 1.0f);
    EXPECT_NEAR(g_color.r, lightA, 1e-5f);
    EXPECT_EQ(g_color.g, 0.0f) << "depth 0 follows no reflection";
    g_color = {0, 0, 0};
    // Depth 2 allows two reflections, each at half the weight of the one before. A gives 1.407
    // red, B adds 0.5 * -0.007 = -0.0035 green, and A seen again adds 0.25 * 1.407, for about
    // 1.759 red in total.
    shadeRay(&list, &list, 2, &ray, 1.0f);
    EXPECT_NEAR(g_color.r, lightA + 0.25f * lightA, 1e-5f);
    EXPECT_NEAR(g_color.g, 0.5f * lightB, 1e-5f);

    // A lone sphere: the reflection misses and adds nothing, however deep.
    CObjectList lone = {refs, 1};
    g_color = {0, 0, 0};
    shadeRay(&lone, &lone, 5, &ray, 1.0f);
    EXPECT_NEAR(g_color.r, lightA, 1e-5f);
    // A negative depth shades the hit and follows nothing.
    g_color = {0, 0, 0};
    shadeRay(&list, &list, -3, &ray, 1.0f);
    EXPECT_NEAR(g_color.r, lightA, 1e-5f);
    EXPECT_EQ(g_color.g, 0.0f);
}

TEST(RenderTileTest, EveryPixelOfAnOddSizedFrameIsWrittenAndTheArenaRestored) {
    // A sphere in front of the camera covers the centre; the rest misses.
    CSphere sphere = makeSphere(0, 0, 0, 10, 1, 1, 1);
    CObjectRef ref = {&sphere, OBJ_SPHERE};
    CObjectList scene = {&ref, 1};
    CFrameBuffer frame = {500, 300, nullptr, new uint8_t[500 * 300 * 3]};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    const uint8_t sentinel[3] = {7, 200, 13};  // not grey: a white sphere never gives it
    // Every pixel starts with a colour that the scene cannot produce, so one that still holds it
    // was never written.
    clearFrame(&frame, sentinel);
    const uint32_t arenaBefore = g_tileArenaUsed;
    const CMatrix4 camera = cameraMatrixAt(0);
    renderImage(&scene, &frame, &camera);
    EXPECT_EQ(g_tileArenaUsed, arenaBefore);
    int black = 0, lit = 0;
    for (uint32_t i = 0; i < 500 * 300; ++i) {
        const uint8_t* p = &frame.pixels[3 * i];
        ASSERT_FALSE(p[0] == 7 && p[1] == 200 && p[2] == 13) << "pixel " << i % 500 << ", " << i / 500 << " not written";
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++black; else ++lit;
    }
    // Both kinds must occur, or the frame would not show that hits and misses are each handled.
    EXPECT_GT(black, 0);
    EXPECT_GT(lit, 0);
    // The sphere faces the camera at z = -60: the centre pixel sees the ambient
    // term on a white surface.
    EXPECT_EQ(frame.pixels[3 * (150 * 500 + 250)], static_cast<uint8_t>(0.7f * 255.0f));
    delete[] frame.rays;
    delete[] frame.pixels;
}

TEST(TileArenaTest, CopiesListsInOrderAndNeverRunsPastTheArena) {
    CSphere s = makeSphere(0, 0, 0, 1);
    // The middle entry has no object and the last one's type does not fit its object, so the copy
    // must carry entries over as they are, without following or checking them.
    std::vector<CObjectRef> refs = {{&s, OBJ_SPHERE}, {nullptr, 7}, {&s, OBJ_TRIANGLE}};
    CObjectList source = {refs.data(), 3};
    const uint32_t before = g_tileArenaUsed;
    CObjectList* copy = nullptr;
    copyListToArena(&copy, &source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 3u);
    EXPECT_EQ(copy->refs[1].type, 7);
    EXPECT_EQ(copy->refs[2].object, &s);
    // The arena mark moves by exactly the list header plus its entries, with no padding.
    EXPECT_EQ(g_tileArenaUsed, before + sizeof(CObjectList) + 3 * sizeof(CObjectRef));

    // The count is far larger than the three entries that exist, so the size has to be checked
    // before any entry is read.
    CObjectList huge = {refs.data(), TILE_ARENA_BYTES / sizeof(CObjectRef)};  // cannot fit
    const uint32_t mark = g_tileArenaUsed;
    // copy still points to the earlier list, so the null checked next must be set by this call. A
    // refused copy also leaves the arena mark where it was.
    copyListToArena(&copy, &huge);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(g_tileArenaUsed, mark);
    // The arena is global; putting the mark back keeps this test from using up space that later
    // ones need.
    g_tileArenaUsed = before;
}

}  // namespace
}  // namespace tessmar
