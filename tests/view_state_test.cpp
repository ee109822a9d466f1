// rtrt_view's controls without a window: the orbit's clock and its pause, the
// free camera's take-over and return, the depth and thread keys, the caption's notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/view_state.h"
#include "kd/kd_build.h"
#include "render/camera.h"

namespace tessmar {
namespace {

// A control action and the time it happens. The tests hand every time in as a number, so no result
// depends on a real clock or on how fast the test runs.
struct CTimedAction {
    int64_t nowMs;
    int action;
};

// Builds a view state whose first frame falls at nowMs; options other than the start time and the
// pause keep their defaults. The state begins with maxThreads threads, which the thread ladder
// test relies on.
CViewState startedState(int64_t startMs, bool paused, int64_t nowMs, int maxThreads = 2) {
    CViewOptions options;
    options.startMs = startMs;
    options.paused = paused;
    CViewState state;
    startViewState(&state, &options, maxThreads, nowMs);
    return state;
}

bool sameMatrix(const CMatrix4& a, const CMatrix4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float dot3(const CVec3& a, const CVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A start, a list of actions in time order, and the orbit clock expected at askAtMs. While
// running, the clock advances one for one with the time passed in; time spent paused is left out.
struct COrbitCase {
    const char* name;
    int64_t startMs;
    bool startPaused;
    std::vector<CTimedAction> actions;  // the first frame is drawn at 100 ms
    int64_t askAtMs;
    int64_t wantOrbitMs;
};

void PrintTo(const COrbitCase& c, std::ostream* out) { *out << c.name; }

class OrbitClockTest : public testing::TestWithParam<COrbitCase> {};

// Replays the actions, then checks the clock twice: directly, and through the camera matrix, which
// must be the one the orbit gives for that same clock value.
TEST_P(OrbitClockTest, ReadsTheExpectedClock) {
    const COrbitCase& c = GetParam();
    // The first frame is at 100 ms, not 0, so code that forgot to subtract the first frame's time
    // would be off by 100 in the running cases.
    CViewState state = startedState(c.startMs, c.startPaused, 100);
    for (const CTimedAction& a : c.actions) applyViewAction(&state, a.action, a.nowMs);
    EXPECT_EQ(orbitClockMs(&state.orbit, c.askAtMs), c.wantOrbitMs);
    // Off the free camera, the picture is the orbit's at that clock.
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, c.askAtMs), cameraMatrixAt(c.wantOrbitMs)));
}

// Without a pause the clock is startMs + (askAtMs - 100): 7000 + 500 = 7500 in the first row.
// ResumeContinuesWithoutAJump stands at 500 when paused at 600, resumes at 5000 and gains 200 by
// 5200, hence 700. ResumeFromAPausedStart only begins to run at 3000, so it reads 7000 + 1000 =
// 8000 at 4000. In the free camera row the orbit keeps running unseen, which gives 3000 - 100 =
// 2900.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrbitClockTest,
    testing::Values(COrbitCase{"StartsAtStartMsAndRuns", 7000, false, {}, 600, 7500},
                    COrbitCase{"StartsPausedAndStays", 7000, true, {}, 90000, 7000},
                    COrbitCase{"PauseFreezesWhereItStood", 0, false, {{600, VIEW_ACTION_PAUSE}}, 5000, 500},
                    COrbitCase{"ResumeContinuesWithoutAJump",
                               0,
                               false,
                               {{600, VIEW_ACTION_PAUSE}, {5000, VIEW_ACTION_PAUSE}},
                               5200,
                               700},
                    COrbitCase{"ResumeFromAPausedStart", 7000, true, {{3000, VIEW_ACTION_PAUSE}}, 4000, 8000},
                    COrbitCase{"FreeCameraDoesNotStopTheOrbit",
                               0,
                               false,
                               {{600, VIEW_ACTION_FORWARD}, {3000, VIEW_ACTION_ORBIT}},
                               3000,
                               2900},
                    COrbitCase{"OtherKeysLeaveTheClockAlone",
                               1000,
                               false,
                               {{200, VIEW_ACTION_MORE_THREADS}, {300, VIEW_ACTION_MORE_REFLECT},
                                {400, VIEW_ACTION_SCREENSHOT}, {500, VIEW_ACTION_NONE}},
                               700,
                               1600}),
    [](const testing::TestParamInfo<COrbitCase>& info) { return std::string(info.param.name); });

// Covers the hand-over in both directions: the first steering key copies the orbit's pose of that
// moment, and going back joins the orbit where its clock has got to meanwhile, not where the user
// left it.
TEST(FreeCameraStateTest, SteeringStartsFromTheOrbitPoseAndStaysPutWhileTimePasses) {
    CViewState state = startedState(7000, false, 100);
    // Forward then back at 600 ms: the orbit's pose at 600 ms, back where it was.
    applyViewAction(&state, VIEW_ACTION_FORWARD, 600);
    // This step starts from the free camera's own pose, so the 50 ms the orbit has moved on since
    // the forward key do not matter.
    applyViewAction(&state, VIEW_ACTION_BACK, 650);
    EXPECT_TRUE(state.freeCamera);
    // The orbit began at 7000 with the first frame at 100, so at 600 its clock reads 7000 + 500 =
    // 7500.
    const CMatrix4 orbitThen = cameraMatrixAt(7500);
    const CMatrix4 free = viewCameraMatrix(&state, 5000);
    for (int row = 0; row < 4; ++row) {
        // A tolerance is needed because a step forward and a step back in float need not cancel to
        // the last bit.
        for (int col = 0; col < 4; ++col) EXPECT_NEAR(free.m[row][col], orbitThen.m[row][col], 1e-5f);
    }
    // Here the match must be exact: with no action in between, asking at a later time has to
    // return the same pose.
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, 90000), free)) << "the free camera moved by itself";

    // R: back on the orbit, at the orbit's clock of that moment.
    applyViewAction(&state, VIEW_ACTION_ORBIT, 9000);
    EXPECT_FALSE(state.freeCamera);
    // 7000 + (9000 - 100) = 15900, so the clock was not held up by the time on the free camera.
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, 9000), cameraMatrixAt(15900)));
}

// One steering key and its effect, told as where a point must lie beforehand so that it is
// straight ahead afterwards. That way one test body serves moves and turns.
struct CSteerCase {
    const char* name;
    int action;  // steering key
    float moveForward;  // how far a point ahead comes nearer
    float seenX, seenY; // camera-space direction (with z 1, before normalising) that comes dead ahead
};

void PrintTo(const CSteerCase& c, std::ostream* out) { *out << c.name; }

class SteeringTest : public testing::TestWithParam<CSteerCase> {};

// Places a point 20 units from the camera, applies the key, and asks where the point is now in
// camera space. It must be on the view axis, nearer by moveForward; a turn must leave its distance
// at 20.
TEST_P(SteeringTest, EachControlMovesOrTurnsTheWayItSays) {
    const CSteerCase& c = GetParam();
    // The orbit is paused, so the differing times used below cannot move the camera and any change
    // comes from the key.
    CViewState state = startedState(12000, true, 100);
    const CMatrix4 before = viewCameraMatrix(&state, 100);
    // A world point 20 units away in the direction that should end up dead ahead.
    const float n = std::sqrt(c.seenX * c.seenX + c.seenY * c.seenY + 1.0f);
    // Dividing by n gives the direction unit length before it is scaled to 20. For Forward the
    // direction is (0, 0, 1), so the point is simply 20 units ahead.
    const float cs[3] = {20.0f * c.seenX / n, 20.0f * c.seenY / n, 20.0f / n};
    float world[3];
    for (int k = 0; k < 3; ++k) {
        // Rows 0 to 2 of the matrix are the camera's right, up and forward axes and row 3 is its
        // position, so this goes from camera space to world space.
        world[k] = before.m[3][k] + cs[0] * before.m[0][k] + cs[1] * before.m[1][k] + cs[2] * before.m[2][k];
    }
    applyViewAction(&state, c.action, 200);
    ASSERT_TRUE(state.freeCamera);
    const CMatrix4 after = viewCameraMatrix(&state, 300);
    float seen[3];
    for (int row = 0; row < 3; ++row) {
        seen[row] = 0.0f;
        // The way back to camera space: take off the position and project onto each axis. This
        // undoes the step above only because the axes are unit length and at right angles.
        for (int k = 0; k < 3; ++k) seen[row] += (world[k] - after.m[3][k]) * after.m[row][k];
    }
    EXPECT_NEAR(seen[0], 0.0f, 1e-3f);
    EXPECT_NEAR(seen[1], 0.0f, 1e-3f);
    EXPECT_NEAR(seen[2], 20.0f - c.moveForward, 1e-3f);
}

// The direction (tan a, 0, 1) lies at angle a from straight ahead, so one turn step brings exactly
// that direction to the centre.
const float TURN_TAN = std::tan(VIEW_TURN_STEP);

// Signs follow the camera's axes, x right and y up: turning left centres a point at negative x,
// turning up one at positive y. Back has a negative moveForward, so its point ends at 20 +
// VIEW_MOVE_STEP.
INSTANTIATE_TEST_SUITE_P(
    Controls, SteeringTest,
    testing::Values(CSteerCase{"Forward", VIEW_ACTION_FORWARD, VIEW_MOVE_STEP, 0.0f, 0.0f},
                    CSteerCase{"Back", VIEW_ACTION_BACK, -VIEW_MOVE_STEP, 0.0f, 0.0f},
                    CSteerCase{"TurnLeft", VIEW_ACTION_TURN_LEFT, 0.0f, -TURN_TAN, 0.0f},
                    CSteerCase{"TurnRight", VIEW_ACTION_TURN_RIGHT, 0.0f, TURN_TAN, 0.0f},
                    CSteerCase{"TurnUp", VIEW_ACTION_TURN_UP, 0.0f, 0.0f, TURN_TAN},
                    CSteerCase{"TurnDown", VIEW_ACTION_TURN_DOWN, 0.0f, 0.0f, -TURN_TAN}),
    [](const testing::TestParamInfo<CSteerCase>& info) { return std::string(info.param.name); });

TEST(SteeringTest, SideStepsMoveAcrossTheView) {
    // A / D: what stood dead ahead is now a step to the right / left of the camera.
    for (const int action : {VIEW_ACTION_LEFT, VIEW_ACTION_RIGHT}) {
        // A new state for each key, so both steps are measured from the same paused orbit pose.
        CViewState state = startedState(12000, true, 100);
        const CMatrix4 before = viewCameraMatrix(&state, 100);
        applyViewAction(&state, action, 200);
        const CMatrix4 after = viewCameraMatrix(&state, 200);
        float side = 0.0f;  // the move along the camera's right axis
        // Projects the change of position onto the old right axis, giving a signed distance:
        // positive to the right, negative to the left.
        for (int k = 0; k < 3; ++k) side += (after.m[3][k] - before.m[3][k]) * before.m[0][k];
        EXPECT_NEAR(side, action == VIEW_ACTION_RIGHT ? VIEW_MOVE_STEP : -VIEW_MOVE_STEP, 1e-4f);
    }
}

// T and Shift+T walk these rungs, stopping at either end.
const std::vector<int> THREAD_LADDERS[] = {
    {1}, {1, 2}, {1, 2, 3}, {1, 2, 4, 8}, {1, 2, 4, 8, 12}, {1, 2, 4, 8, 15}, {1, 2, 4, 8, 16},
};

// The ladder is the powers of two below the maximum, followed by the maximum itself; with a
// maximum of 12 it is 1, 2, 4, 8, 12. The test walks from the top down and up again, with one
// press too many at both ends.
TEST(ViewControlsTest, ThreadsStepDownAndUpTheLadderAndStopAtItsEnds) {
    for (const std::vector<int>& ladder : THREAD_LADDERS) {
        const int top = ladder.back();
        CViewState state = startedState(0, false, 0, top);
        EXPECT_EQ(state.threads, top);
        // The index is unsigned, so it is tested before it is decremented. The body runs from the
        // second-highest rung down to 0, and not at all for the one-rung ladder {1}, where a plain
        // k >= 0 test would never end.
        for (std::size_t k = ladder.size() - 1; k-- > 0;) {
            applyViewAction(&state, VIEW_ACTION_FEWER_THREADS, 0);
            EXPECT_EQ(state.threads, ladder[k]) << "down from " << top;
        }
        // One more press at the bottom must leave 1, since drawing needs at least one thread.
        applyViewAction(&state, VIEW_ACTION_FEWER_THREADS, 0);
        EXPECT_EQ(state.threads, 1) << "below 1, top " << top;
        for (std::size_t k = 1; k < ladder.size(); ++k) {
            applyViewAction(&state, VIEW_ACTION_MORE_THREADS, 0);
            EXPECT_EQ(state.threads, ladder[k]) << "up to " << top;
        }
        applyViewAction(&state, VIEW_ACTION_MORE_THREADS, 0);
        EXPECT_EQ(state.threads, top) << "past the top";
    }
    // A count off the ladder (set by hand) steps to the rungs beside it.
    EXPECT_EQ(stepViewThreads(5, 12, 1), 8);
    EXPECT_EQ(stepViewThreads(5, 12, -1), 4);
}

// Reflection depth is held between 0 and VIEW_MAX_REFLECT. Screenshots are counted, the heat map
// is switched to and fro, and quitting is a flag that the key sets.
TEST(ViewControlsTest, DepthStaysInItsRangeAndRequestsAreCounted) {
    CViewState state = startedState(0, false, 0, 3);

    applyViewAction(&state, VIEW_ACTION_LESS_REFLECT, 0);
    EXPECT_EQ(state.reflectDepth, 0) << "below zero";
    // Three presses more than the range holds, starting from 0.
    for (int k = 0; k < VIEW_MAX_REFLECT + 3; ++k) applyViewAction(&state, VIEW_ACTION_MORE_REFLECT, 0);
    EXPECT_EQ(state.reflectDepth, VIEW_MAX_REFLECT) << "past the ceiling";
    // A single press must take effect at once, which shows that the extra presses at the ceiling
    // were dropped and not stored up.
    applyViewAction(&state, VIEW_ACTION_LESS_REFLECT, 0);
    EXPECT_EQ(state.reflectDepth, VIEW_MAX_REFLECT - 1);

    applyViewAction(&state, VIEW_ACTION_SCREENSHOT, 0);
    applyViewAction(&state, VIEW_ACTION_SCREENSHOT, 0);
    EXPECT_EQ(state.screenshotsRequested, 2) << "two presses in one frame, two files";
    EXPECT_FALSE(state.heatmap);
    applyViewAction(&state, VIEW_ACTION_HEATMAP, 0);
    EXPECT_TRUE(state.heatmap);
    applyViewAction(&state, VIEW_ACTION_HEATMAP, 0);
    EXPECT_FALSE(state.heatmap) << "H shows the scene again";
    EXPECT_FALSE(state.quitRequested);
    applyViewAction(&state, VIEW_ACTION_QUIT, 0);
    EXPECT_TRUE(state.quitRequested);
}

// The settings that feed the caption and the exact text wanted. The heatmap field comes last and
// has a default so that rows which do not use it can leave it out.
struct CNotesCase {
    const char* name;
    const char* sceneName;
    int strategy;
    int threads;
    int depth;
    bool freeCamera;
    bool paused;
    const char* want;
    bool heatmap = false;
};

void PrintTo(const CNotesCase& c, std::ostream* out) { *out << c.name; }

class ViewCaptionNotesTest : public testing::TestWithParam<CNotesCase> {};

// Sets the fields directly instead of sending key actions, so a row can describe any mix of
// settings without depending on how the keys reach it.
TEST_P(ViewCaptionNotesTest, SayWhatDiffersFromRtrt) {
    const CNotesCase& c = GetParam();
    CViewState state = startedState(0, c.paused, 0, 4);
    state.threads = c.threads;
    state.reflectDepth = c.depth;
    state.freeCamera = c.freeCamera;
    state.heatmap = c.heatmap;
    EXPECT_EQ(viewCaptionNotes(c.sceneName, c.strategy, &state), c.want);
}

// The rows fix the order of the notes: scene, threads, strategy, reflection depth, free camera,
// paused, heat map. A value equal to the plain case (one thread, midpoint, depth 0) is left out.
// The text starts with a space because it is added to something before it, and notes are separated
// by a comma and a space; with nothing to say it is empty, without even the space.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewCaptionNotesTest,
    testing::Values(CNotesCase{"AsRtrt", "", KD_BUILD_MIDPOINT, 1, 0, false, false, ""},
                    CNotesCase{"Threads", "", KD_BUILD_MIDPOINT, 2, 0, false, false, " 2 threads"},
                    CNotesCase{"Everything", "1000 spheres", KD_BUILD_SAH, 4, 2, true, true,
                               " 1000 spheres, 4 threads, sah, reflect 2, free camera, paused"},
                    CNotesCase{"EmptySpaceStrategyAndPause", "", KD_BUILD_SAH_EMPTY_SPACE, 1, 0, false, true,
                               " sah-empty, paused"},
                    CNotesCase{"FullSurfaceArea", "knot.obj", KD_BUILD_SAH_FULL, 2, 0, false, false,
                               " knot.obj, 2 threads, sah-full"},
                    CNotesCase{"MeshAndDepth", "bunny.tri", KD_BUILD_MIDPOINT, 1, 5, false, false,
                               " bunny.tri, reflect 5"},
                    CNotesCase{"HeatMapLast", "knot.obj", KD_BUILD_SAH_FULL, 1, 0, false, true,
                               " knot.obj, sah-full, paused, heat map", true}),
    [](const testing::TestParamInfo<CNotesCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

// A mesh on the turntable: the orbit is the turntable's at the orbit's clock,
// taking over its pose is exact, and however the user turns and drags the
// free camera its horizon stays level (right axis flat, up axis on the +y
// side) and the view never tips over the vertical.
TEST(ViewStateTurntable, OrbitIsTheTurntableAndTheFreeCameraStaysLevel) {
    // Starts at 5000 with the first frame at 100 and runs, so at 2100 the orbit's clock is 5000 +
    // 2000 = 7000, the value used for the turntable below.
    CViewState state = startedState(5000, false, 100);
    const CTurntable table = {{3.0f, -2.0f, 1.0f}, 7.5f};
    useViewTurntable(&state, &table);
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, 2100), turntableMatrixAt(&table, 7000)));
    applyViewAction(&state, VIEW_ACTION_FORWARD, 2100);
    const CMatrix4 taken = turntableMatrixAt(&table, 7000);
    const CMatrix4 moved = viewCameraMatrix(&state, 2100);
    for (int row = 0; row < 3; ++row) {
        // A forward step may change only row 3, the position. The three axes must come through the
        // take-over bit for bit, so the picture does not jerk when the user first steers.
        EXPECT_EQ(std::memcmp(taken.m[row], moved.m[row], sizeof taken.m[row]), 0) << "axis " << row << " changed";
    }
    const int turns[] = {VIEW_ACTION_TURN_LEFT, VIEW_ACTION_TURN_UP, VIEW_ACTION_TURN_RIGHT, VIEW_ACTION_TURN_DOWN};
    // A long mixed run, because errors that are invisible after one turn, such as axes drifting
    // from unit length, add up over hundreds of steps.
    for (int k = 0; k < 400; ++k) {
        if (k % 3 == 0) {
            applyViewDrag(&state, 37 - k % 71, k < 200 ? -25 : 31, 2200);  // up past the top, then down past the bottom
        } else {
            // k * 7 % 4 picks the four turn keys evenly over the steps not used for drags, twice
            // each in 12 steps, so the keys cancel out on the whole and the drags decide which
            // pitch limit is reached.
            applyViewAction(&state, turns[(k * 7) % 4], 2200);
        }
        const CFreeCamera& c = state.camera;
        // Exactly zero, not nearly: the right axis has to be built flat, since one merely
        // corrected after each turn could carry a small tilt.
        ASSERT_EQ(c.right.y, 0.0f) << "step " << k << ": the horizon tilted";
        ASSERT_GT(c.up.y, 0.0f) << "step " << k << ": upside down";
        // For a unit vector, y is the sine of its pitch, so this bounds the pitch by
        // FREE_CAMERA_MAX_PITCH with a little room for rounding.
        ASSERT_LT(std::fabs(c.forward.y), std::sin(FREE_CAMERA_MAX_PITCH) + 1e-5f) << "step " << k;
        // Squared lengths, which are 1 exactly when the lengths are 1, so no square root is
        // needed.
        const float lengths[3] = {dot3(c.right, c.right), dot3(c.up, c.up), dot3(c.forward, c.forward)};
        for (float l : lengths) ASSERT_NEAR(l, 1.0f, 1e-5f) << "step " << k;
        ASSERT_NEAR(dot3(c.right, c.forward), 0.0f, 1e-5f) << "step " << k;
        ASSERT_NEAR(dot3(c.up, c.forward), 0.0f, 1e-5f) << "step " << k;
    }
    // Turning right brings what was right of the centre towards it.
    CFreeCamera before = state.camera;
    applyViewAction(&state, VIEW_ACTION_TURN_RIGHT, 2300);
    const CVec3 ahead = state.camera.forward;
    // The old right axis is kept from before the turn; a view that turned right now leans towards
    // it.
    EXPECT_GT(dot3(ahead, before.right), 0.0f);
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

// Where a world point lies in a camera's space (x right, y up, z ahead), in double.
void cameraSpaceOf(const CMatrix4& m, const CVec3& p, double out[3]) {
    // Widened to double before subtracting, so that the measurement adds as little rounding as
    // possible to the float matrices it judges.
    const double d[3] = {static_cast<double>(p.x) - m.m[3][0], static_cast<double>(p.y) - m.m[3][1],
                         static_cast<double>(p.z) - m.m[3][2]};
    // Projects the offset onto the rows for right, up and forward; out[2] is therefore the depth
    // ahead of the camera, negative for a point behind it.
    for (int row = 0; row < 3; ++row) out[row] = d[0] * m.m[row][0] + d[1] * m.m[row][1] + d[2] * m.m[row][2];
}

double lengthOf(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

const CTurntable MODEL = {{3.0f, -2.0f, 1.0f}, 7.5f};

// The state on the paused orbit, the cloud's (with a focus off its axis) or a mesh's turntable.
CViewState orbitingState(bool turntable) {
    // Paused at 12000, so until the first action the camera matrix is the same whatever time is
    // asked for, and tests may compare poses taken at different times.
    CViewState state = startedState(12000, true, 100);
    if (turntable) {
        useViewTurntable(&state, &MODEL);
        // The turntable decides the path of the orbit, while the focus is the centre and radius
        // the mouse controls work with. They are set separately, which lets the cloud have a focus
        // but no turntable.
        useViewFocus(&state, &MODEL);
    } else {
        const CTurntable cloud = {{1.0f, 2.0f, -3.0f}, 15.0f};
        useViewFocus(&state, &cloud);
    }
    return state;
}

// The point of the matrix's view axis nearest `c`, in double.
void nearestOnAxis(const CMatrix4& m, const CVec3& c, double out[3]) {
    double cs[3];
    cameraSpaceOf(m, c, cs);
    // The foot of the perpendicular from the point to the view axis: the camera's position plus
    // the point's depth times the forward axis.
    for (int k = 0; k < 3; ++k) out[k] = m.m[3][k] + cs[2] * m.m[2][k];
}

// Mouse movement in pixels, with x to the right and y downwards. Exactly one of dx and dy may be
// non-zero in a row, because the test body works out the angle from their sum and picks one axis
// to check.
struct CDragCase {
    const char* name;
    bool turntable;
    int dx, dy;
};

void PrintTo(const CDragCase& c, std::ostream* out) { *out << c.name; }

class OrbitDragTest : public testing::TestWithParam<CDragCase> {};

// The first drag takes the camera off the orbit and swings it round a pivot, the point of the view
// axis nearest the focus centre. For the cloud, whose focus is off the axis, that is not the focus
// centre itself, which is why the pivot is computed here and not read from the focus.
TEST_P(OrbitDragTest, CirclesThePivotWhichStaysDeadAheadAtTheSameDistance) {
    const CDragCase& c = GetParam();
    CViewState state = orbitingState(c.turntable);
    const CMatrix4 before = viewCameraMatrix(&state, 100);
    double pivot[3];
    nearestOnAxis(before, state.focus.center, pivot);
    const CVec3 pivotF = {static_cast<float>(pivot[0]), static_cast<float>(pivot[1]), static_cast<float>(pivot[2])};
    double ahead[3];
    cameraSpaceOf(before, pivotF, ahead);

    applyViewDrag(&state, c.dx, c.dy, 200);
    ASSERT_TRUE(state.freeCamera);
    const CMatrix4 after = viewCameraMatrix(&state, 300);
    double seen[3];
    cameraSpaceOf(after, pivotF, seen);
    // Comes to a thousandth of the radius, so it grows with the scene: 0.0075 for the model's 7.5
    // and 0.015 for the cloud's 15.
    const double tolerance = 1e-4 * state.focus.radius * 10;
    EXPECT_NEAR(seen[0], 0.0, tolerance);
    EXPECT_NEAR(seen[1], 0.0, tolerance);
    EXPECT_NEAR(seen[2], ahead[2], tolerance);

    // The camera went round the pivot by the drag's angle, the other way than the view turned.
    double from[3];
    double to[3];
    double moved[3];
    for (int k = 0; k < 3; ++k) {
        from[k] = before.m[3][k] - pivot[k];
        to[k] = after.m[3][k] - pivot[k];
        moved[k] = after.m[3][k] - before.m[3][k];
    }
    // The sum is the one non-zero component, so a drag of 40 pixels wants 40 times the angle per
    // pixel.
    const double want = std::abs(c.dx + c.dy) * static_cast<double>(VIEW_DRAG_TURN_PER_PIXEL);
    double angle = 0.0;
    if (c.turntable && c.dx != 0) {  // round the vertical
        // Compares compass bearings about the vertical. The plain angle between the two arms would
        // come out smaller whenever the camera is above or below the pivot. The difference holds
        // only while the path does not cross the negative x side, where atan2 jumps by a full
        // turn; mind this when adding rows.
        angle = std::abs(std::atan2(from[2], from[0]) - std::atan2(to[2], to[0]));
    } else if (c.turntable) {        // over the top
        // The height over the length of the arm is the sine of its elevation, so this is the
        // change in elevation.
        angle = std::abs(std::asin(from[1] / lengthOf(from)) - std::asin(to[1] / lengthOf(to)));
    } else {
        const double cosine = (from[0] * to[0] + from[1] * to[1] + from[2] * to[2]) / (lengthOf(from) * lengthOf(to));
        // Rounding can push the cosine of two nearly equal directions just above 1, where acos
        // would return NaN.
        angle = std::acos(std::min(1.0, cosine));
    }
    EXPECT_NEAR(angle, want, 1e-4);
    const int row = c.dx != 0 ? 0 : 1;  // right or up
    // The camera's move measured along its old right or up axis; only the sign is used, to tell
    // which way round it went.
    const double along = moved[0] * before.m[row][0] + moved[1] * before.m[row][1] + moved[2] * before.m[row][2];
    if (c.dx > 0) { EXPECT_LT(along, 0.0) << "dragging right takes the camera round to the left"; }
    if (c.dx < 0) { EXPECT_GT(along, 0.0); }
    if (c.dy > 0) { EXPECT_GT(along, 0.0) << "dragging down takes the camera up over the model"; }
    if (c.dy < 0) { EXPECT_LT(along, 0.0); }
    if (c.turntable) { EXPECT_EQ(state.camera.right.y, 0.0f) << "the horizon tilted"; }
}

INSTANTIATE_TEST_SUITE_P(Drags, OrbitDragTest,
                         testing::Values(CDragCase{"TurntableRight", true, 40, 0},
                                         CDragCase{"TurntableLeft", true, -25, 0},
                                         CDragCase{"TurntableDown", true, 0, 30},
                                         CDragCase{"TurntableUp", true, 0, -20},
                                         CDragCase{"CloudRight", false, 40, 0},
                                         CDragCase{"CloudUp", false, 0, -30}),
                         [](const testing::TestParamInfo<CDragCase>& info) { return std::string(info.param.name); });

// Zoom is checked first, in and then out, and pan afterwards from the zoomed position. Both may
// move the camera but must leave its axes bit for bit as they were.
TEST(ViewPanZoomTest, PanFollowsTheMouseAndTheWheelZoomsTowardsThePivot) {
    CViewState state = orbitingState(true);  // 512 x 384 frame
    applyViewZoom(&state, 1, 200);
    const CMatrix4 start = viewCameraMatrix(&state, 200);
    double ahead[3];
    cameraSpaceOf(start, MODEL.center, ahead);
    const CMatrix4 orbit = turntableMatrixAt(&MODEL, 12000);
    double orbitAhead[3];
    cameraSpaceOf(orbit, MODEL.center, orbitAhead);
    // A notch inwards multiplies the distance to the pivot by VIEW_ZOOM_PER_NOTCH.
    EXPECT_NEAR(ahead[2], VIEW_ZOOM_PER_NOTCH * orbitAhead[2], 1e-4) << "one notch in";
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(std::memcmp(start.m[row], orbit.m[row], sizeof start.m[row]), 0) << "zoom turned axis " << row;
    }
    // One notch in and then two out leave one notch out in total, hence the division in the check
    // below.
    applyViewZoom(&state, -2, 200);
    cameraSpaceOf(viewCameraMatrix(&state, 200), MODEL.center, ahead);
    EXPECT_NEAR(ahead[2], orbitAhead[2] / VIEW_ZOOM_PER_NOTCH, 1e-3) << "two notches out";

    // What lay at the centre moves with the mouse, pixel for pixel (y down on screen).
    const CMatrix4 before = viewCameraMatrix(&state, 200);
    applyViewPan(&state, 24, -10, 200);
    double seen[3];
    cameraSpaceOf(viewCameraMatrix(&state, 200), MODEL.center, seen);
    // Projects to pixels: x / z times the focal length, which for this camera equals the frame's
    // height, 384. A pan of 24 pixels must therefore shift the model's centre by 24 at its own
    // depth; points nearer or farther shift by other amounts.
    EXPECT_NEAR(384.0 * seen[0] / seen[2], 24.0, 1e-2);
    // Negated because y points up in camera space and down on the screen, so a pan of -10 moves
    // the picture up.
    EXPECT_NEAR(-384.0 * seen[1] / seen[2], -10.0, 1e-2);
    // The pivot went with it: still dead ahead.
    cameraSpaceOf(viewCameraMatrix(&state, 200), state.pivot, seen);
    // If the pivot had stayed at the model's centre, the next drag would circle a point away from
    // the middle of the picture.
    EXPECT_NEAR(seen[0], 0.0, 1e-3);
    EXPECT_NEAR(seen[1], 0.0, 1e-3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(std::memcmp(before.m[row], viewCameraMatrix(&state, 200).m[row], sizeof before.m[row]), 0);
    }
}

// A frame size and half the angle seen across its shorter side, which is the side that limits how
// large the scene can be shown.
struct CFrameCase {
    uint32_t width, height;
    double halfAngle;  // of the narrower field of view
};

TEST(ViewFrameTest, FShowsTheWholeSceneDeadAheadAndMovesScaleWithIt) {
    // The tangent of the half angle is half the shorter side over the height: 50 / 100 = 0.5 for
    // 300 x 100, and 50 / 200 = 0.25 for 100 x 200. The tall frame shows that width, not only
    // height, is taken into account.
    const CFrameCase cases[] = {{160, 120, std::atan(0.5)}, {300, 100, std::atan(0.5)}, {100, 200, std::atan(0.25)}};
    for (const CFrameCase& c : cases) {
        CViewState state = orbitingState(true);
        setViewFrameSize(&state, c.width, c.height);
        // Wander off: forward, a pan, a turn, a zoom; then F.
        for (int k = 0; k < 5; ++k) applyViewAction(&state, VIEW_ACTION_FORWARD, 200);
        applyViewPan(&state, 40, 25, 200);
        applyViewAction(&state, VIEW_ACTION_TURN_LEFT, 200);
        applyViewZoom(&state, 3, 200);
        // Taken after the wandering and just before F, because F must keep the direction the user
        // has turned to and change only the position.
        const CFreeCamera axes = state.camera;
        applyViewAction(&state, VIEW_ACTION_FRAME, 200);
        double seen[3];
        cameraSpaceOf(viewCameraMatrix(&state, 200), MODEL.center, seen);
        EXPECT_NEAR(seen[0], 0.0, 1e-4) << c.width << "x" << c.height;
        EXPECT_NEAR(seen[1], 0.0, 1e-4);
        // A sphere of radius R at distance d fills a half angle of asin(R / d). Using the tangent
        // would put the camera slightly too near, as the outline of a sphere is seen from its
        // tangent lines.
        EXPECT_NEAR(std::asin(MODEL.radius / seen[2]), VIEW_FRAME_FILL * c.halfAngle, 1e-5);
        EXPECT_EQ(std::memcmp(&axes.forward, &state.camera.forward, sizeof axes.forward), 0) << "F turned the view";
        // A drag now turns about the centre.
        applyViewDrag(&state, 30, 10, 200);
        // The centre still being dead ahead after a drag shows that F also moved the pivot there,
        // undoing the earlier pan.
        cameraSpaceOf(viewCameraMatrix(&state, 200), MODEL.center, seen);
        EXPECT_NEAR(seen[0], 0.0, 1e-3);
        EXPECT_NEAR(seen[1], 0.0, 1e-3);
    }
    // One move key goes a tenth of the scene's radius.
    CViewState state = orbitingState(true);
    // A new state without the wandering, so the step is measured from the orbit's pose.
    const CMatrix4 before = viewCameraMatrix(&state, 200);
    applyViewAction(&state, VIEW_ACTION_BACK, 200);
    double seen[3];
    double was[3];
    cameraSpaceOf(viewCameraMatrix(&state, 200), MODEL.center, seen);
    cameraSpaceOf(before, MODEL.center, was);
    // Moving back leaves the axes alone, so the depth grows by the whole step: 0.75 for a radius
    // of 7.5. With a focus set, the step follows the scene's size.
    EXPECT_NEAR(seen[2] - was[2], 0.1 * MODEL.radius, 1e-4);
}

// While the help is shown, a key press is used up by hiding it. The flag after the action marks a
// modifier, which is let through without hiding the help, since otherwise reaching for a Shift
// combination would close it.
TEST(ViewHelpTest, TheNextKeyOnlyHidesTheHelpAndAModifierLeavesIt) {
    CViewState state = startedState(0, false, 0, 4);
    applyViewKeyPress(&state, VIEW_ACTION_HELP, false, 0);
    EXPECT_TRUE(state.help);
    applyViewKeyPress(&state, VIEW_ACTION_NONE, true, 0);  // Shift, say
    EXPECT_TRUE(state.help);
    // Quit is used because it would do the most harm if it slipped through; the same key works
    // normally on the second press, once the help is gone.
    applyViewKeyPress(&state, VIEW_ACTION_QUIT, false, 0);
    EXPECT_FALSE(state.help);
    EXPECT_FALSE(state.quitRequested) << "the key that hides the help does nothing else";
    applyViewKeyPress(&state, VIEW_ACTION_QUIT, false, 0);
    EXPECT_TRUE(state.quitRequested);
}

}  // namespace
}  // namespace tessmar
