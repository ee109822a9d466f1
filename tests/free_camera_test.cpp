// The steered camera: taking over a pose, moving and turning about its own
// axes, judged by where world points land in camera space.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "render/camera.h"
#include "render/free_camera.h"

namespace tessmar {
namespace {

// Camera-space coordinates of a world point: the offset from the camera
// projected on its three axes (the rows are orthonormal).
CVec3 cameraSpaceOf(const CMatrix4& m, const CVec3& p) {
    const float d[3] = {p.x - m.m[3][0], p.y - m.m[3][1], p.z - m.m[3][2]};
    float c[3];
    for (int row = 0; row < 3; ++row) c[row] = d[0] * m.m[row][0] + d[1] * m.m[row][1] + d[2] * m.m[row][2];
    return {c[0], c[1], c[2]};
}

// The world point at camera-space coordinates c: the position plus c through the rows.
CVec3 worldOf(const CMatrix4& m, const CVec3& c) {
    CVec3 p = {m.m[3][0], m.m[3][1], m.m[3][2]};
    const float cs[3] = {c.x, c.y, c.z};
    for (int row = 0; row < 3; ++row) {
        p.x += cs[row] * m.m[row][0];
        p.y += cs[row] * m.m[row][1];
        p.z += cs[row] * m.m[row][2];
    }
    return p;
}

void expectNear(const CVec3& got, const CVec3& want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

float dot(const CVec3& a, const CVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TEST(FreeCameraTest, TakingOverAnOrbitPoseKeepsItsMatrixBitForBit) {
    // The first free frame must show exactly the orbit's last picture.
    for (int64_t ms : {0LL, 7000LL, 31416LL, 123456LL, 3600000LL}) {
        const CMatrix4 orbit = cameraMatrixAt(ms);
        const CFreeCamera camera = freeCameraFromMatrix(&orbit);
        const CMatrix4 back = freeCameraMatrix(&camera);
        EXPECT_EQ(std::memcmp(&orbit, &back, sizeof orbit), 0) << "clock " << ms;
    }
}

struct CMoveCase {
    const char* name;
    float rightward, upward, forward;
};

void PrintTo(const CMoveCase& c, std::ostream* out) { *out << c.name; }

class FreeCameraMoveTest : public testing::TestWithParam<CMoveCase> {};

TEST_P(FreeCameraMoveTest, PointsShiftOppositeToTheMoveInCameraSpace) {
    const CMoveCase& c = GetParam();
    const CMatrix4 orbit = cameraMatrixAt(9000);
    CFreeCamera camera = freeCameraFromMatrix(&orbit);
    moveFreeCamera(&camera, c.rightward, c.upward, c.forward);
    const CMatrix4 moved = freeCameraMatrix(&camera);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(moved.m[k], orbit.m[k], sizeof moved.m[k]), 0) << "row " << k;
    // The cloud's centre, which the orbit looks straight at, and a point off to one side.
    for (const CVec3 world : {CVec3{0.0f, 0.0f, 0.0f}, CVec3{5.0f, -3.0f, 8.0f}}) {
        const CVec3 before = cameraSpaceOf(orbit, world);
        const CVec3 after = cameraSpaceOf(moved, world);
        expectNear(after, {before.x - c.rightward, before.y - c.upward, before.z - c.forward}, 1e-4f, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, FreeCameraMoveTest,
                         testing::Values(CMoveCase{"Forward", 0.0f, 0.0f, 5.0f}, CMoveCase{"Back", 0.0f, 0.0f, -2.0f},
                                         CMoveCase{"Right", 3.0f, 0.0f, 0.0f}, CMoveCase{"Left", -3.0f, 0.0f, 0.0f},
                                         CMoveCase{"Up", 0.0f, 2.0f, 0.0f},
                                         CMoveCase{"AllAtOnce", -1.5f, 0.5f, 4.0f}),
                         [](const testing::TestParamInfo<CMoveCase>& info) { return std::string(info.param.name); });

struct CTurnCase {
    const char* name;
    float yaw, pitch;
    CVec3 seenBefore;  // camera-space direction of a point before the turn, which the turn brings dead ahead
};

void PrintTo(const CTurnCase& c, std::ostream* out) { *out << c.name; }

class FreeCameraTurnTest : public testing::TestWithParam<CTurnCase> {};

TEST_P(FreeCameraTurnTest, TurningBringsThePointInThatDirectionDeadAhead) {
    // Turning right must bring what was right of centre (on screen: +x is the
    // right-hand side) to the centre; up likewise for +y.
    const CTurnCase& c = GetParam();
    const CMatrix4 orbit = cameraMatrixAt(20000);
    const float distance = 10.0f;
    const CVec3 world = worldOf(orbit, {c.seenBefore.x * distance, c.seenBefore.y * distance, c.seenBefore.z * distance});
    CFreeCamera camera = freeCameraFromMatrix(&orbit);
    turnFreeCamera(&camera, c.yaw, c.pitch);
    const CMatrix4 turned = freeCameraMatrix(&camera);
    expectNear(cameraSpaceOf(turned, world), {0.0f, 0.0f, distance}, 1e-4f, c.name);
    expectNear(camera.position, {orbit.m[3][0], orbit.m[3][1], orbit.m[3][2]}, 0.0f, "turning does not move");
}

INSTANTIATE_TEST_SUITE_P(
    Turns, FreeCameraTurnTest,
    testing::Values(CTurnCase{"Right", 0.3f, 0.0f, {std::sin(0.3f), 0.0f, std::cos(0.3f)}},
                    CTurnCase{"Left", -0.3f, 0.0f, {-std::sin(0.3f), 0.0f, std::cos(0.3f)}},
                    CTurnCase{"Up", 0.0f, 0.2f, {0.0f, std::sin(0.2f), std::cos(0.2f)}},
                    CTurnCase{"Down", 0.0f, -0.2f, {0.0f, -std::sin(0.2f), std::cos(0.2f)}},
                    // Yaw first, then pitch about the turned right axis.
                    CTurnCase{"RightThenUp",
                              0.3f,
                              0.2f,
                              {std::sin(0.3f) * std::cos(0.2f), std::sin(0.2f), std::cos(0.3f) * std::cos(0.2f)}}),
    [](const testing::TestParamInfo<CTurnCase>& info) { return std::string(info.param.name); });

TEST(FreeCameraTest, LongSteeringKeepsTheAxesOrthonormalAndRightHanded) {
    // Thousands of small turns, as a held key or a long drag makes: the view
    // must neither skew nor zoom.
    const CMatrix4 orbit = cameraMatrixAt(45000);
    CFreeCamera camera = freeCameraFromMatrix(&orbit);
    for (int k = 0; k < 20000; ++k) {
        turnFreeCamera(&camera, 0.05f * std::sin(0.37f * static_cast<float>(k)),
                       0.04f * std::cos(0.23f * static_cast<float>(k)));
    }
    const CVec3& r = camera.right;
    const CVec3& u = camera.up;
    const CVec3& f = camera.forward;
    EXPECT_NEAR(dot(r, r), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(u, u), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(f, f), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(r, u), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(r, f), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(u, f), 0.0f, 1e-5f);
    // right x up = forward: the picture is not mirrored.
    const CVec3 rxu = {r.y * u.z - r.z * u.y, r.z * u.x - r.x * u.z, r.x * u.y - r.y * u.x};
    expectNear(rxu, f, 1e-5f, "right x up");
}

}  // namespace
}  // namespace tessmar
