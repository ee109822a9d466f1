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

// Drives a view state through scripted times, key actions and drags, then checks the orbit clock,
// the camera matrix, the counters and flags, and the caption text that result. Time is a
// millisecond argument, so nothing waits and the expected readings can be worked out by hand.
// startedState builds the state under test, and actions applied to it in order change it in place.
// Tables feed the parameterised tests; plain tests follow sequences that need checks between
// steps.
struct CTimedAction {
    int64_t nowMs;
    int action;
};

// nowMs is the moment at which the orbit clock reads startMs, so a later reading is startMs plus
// the unpaused time since then. maxThreads is both the starting thread count and the top of the
// thread cycle.
CViewState startedState(int64_t startMs, bool paused, int64_t nowMs, int maxThreads = 2) {
    CViewOptions options;
    options.startMs = startMs;
    options.paused = paused;
    CViewState state;
    startViewState(&state, &options, maxThreads, nowMs);
    return state;
}

// Compares bits, not values: +0 and -0 differ, and so does a single rounding step. A pose reached
// by moving there and back needs a tolerance instead.
bool sameMatrix(const CMatrix4& a, const CMatrix4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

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

TEST_P(OrbitClockTest, ReadsTheExpectedClock) {
    const COrbitCase& c = GetParam();
    CViewState state = startedState(c.startMs, c.startPaused, 100);
    // The pause action is a toggle, and the presses run in listed order, so a case lists its times
    // ascending.
    for (const CTimedAction& a : c.actions) applyViewAction(&state, a.action, a.nowMs);
    EXPECT_EQ(orbitClockMs(&state.orbit, c.askAtMs), c.wantOrbitMs);
    // Off the free camera, the picture is the orbit's at that clock.
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, c.askAtMs), cameraMatrixAt(c.wantOrbitMs)));
}

// A reading is startMs plus the running time since 100 ms. ResumeContinuesWithoutAJump runs 600 -
// 100 = 500, stands until 5000, then runs 200 more: 700. FreeCameraDoesNotStopTheOrbit counts the
// steered time too: 3000 - 100 = 2900. Case names become test names, so they must be unique and
// hold only letters, digits and underscores.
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
                               {{200, VIEW_ACTION_NEXT_THREADS}, {300, VIEW_ACTION_MORE_REFLECT},
                                {400, VIEW_ACTION_SCREENSHOT}, {500, VIEW_ACTION_NONE}},
                               700,
                               1600}),
    [](const testing::TestParamInfo<COrbitCase>& info) { return std::string(info.param.name); });

TEST(FreeCameraStateTest, SteeringStartsFromTheOrbitPoseAndStaysPutWhileTimePasses) {
    CViewState state = startedState(7000, false, 100);
    // Forward then back at 600 ms: the orbit's pose at 600 ms, back where it was.
    applyViewAction(&state, VIEW_ACTION_FORWARD, 600);
    // This second key must move the free camera from where it stands. Taking the orbit's pose
    // again at 650 ms would start from clock 7550, not 7500.
    applyViewAction(&state, VIEW_ACTION_BACK, 650);
    EXPECT_TRUE(state.freeCamera);
    // The clock at the first steering key: 7000 + (600 - 100) = 7500.
    const CMatrix4 orbitThen = cameraMatrixAt(7500);
    const CMatrix4 free = viewCameraMatrix(&state, 5000);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) EXPECT_NEAR(free.m[row][col], orbitThen.m[row][col], 1e-5f);
    }
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, 90000), free)) << "the free camera moved by itself";

    // R: back on the orbit, at the orbit's clock of that moment.
    applyViewAction(&state, VIEW_ACTION_ORBIT, 9000);
    EXPECT_FALSE(state.freeCamera);
    // The orbit ran on under the free camera: 7000 + (9000 - 100) = 15900.
    EXPECT_TRUE(sameMatrix(viewCameraMatrix(&state, 9000), cameraMatrixAt(15900)));
}

struct CSteerCase {
    const char* name;
    int action;  // steering key, or VIEW_ACTION_NONE for a drag
    int dragX, dragY;
    float moveForward;  // how far a point ahead comes nearer
    float seenX, seenY; // camera-space direction (with z 1, before normalising) that comes dead ahead
};

void PrintTo(const CSteerCase& c, std::ostream* out) { *out << c.name; }

class SteeringTest : public testing::TestWithParam<CSteerCase> {};

TEST_P(SteeringTest, EachControlMovesOrTurnsTheWayItSays) {
    const CSteerCase& c = GetParam();
    // Paused, so the clock stays at 12000 and the pose the control takes over at 200 ms equals the
    // one read at 100 ms.
    CViewState state = startedState(12000, true, 100);
    const CMatrix4 before = viewCameraMatrix(&state, 100);
    // A world point 20 units away in the direction that should end up dead ahead.
    const float n = std::sqrt(c.seenX * c.seenX + c.seenY * c.seenY + 1.0f);
    // Dividing by n keeps the point 20 away in every direction: for a right turn by angle a, (tan
    // a, 0, 1) / n is (sin a, 0, cos a).
    const float cs[3] = {20.0f * c.seenX / n, 20.0f * c.seenY / n, 20.0f / n};
    float world[3];
    for (int k = 0; k < 3; ++k) {
        // Rows 0, 1 and 2 of the matrix are the camera's right, up and forward axes in world
        // space; row 3 is its position.
        world[k] = before.m[3][k] + cs[0] * before.m[0][k] + cs[1] * before.m[1][k] + cs[2] * before.m[2][k];
    }
    if (c.action != VIEW_ACTION_NONE) {
        applyViewAction(&state, c.action, 200);
    } else {
        applyViewDrag(&state, c.dragX, c.dragY, 200);
    }
    ASSERT_TRUE(state.freeCamera);
    const CMatrix4 after = viewCameraMatrix(&state, 300);
    float seen[3];
    // The reverse of the step above, with the new pose: subtract the position, then project on
    // each axis. It is a true inverse only for unit axes at right angles.
    for (int row = 0; row < 3; ++row) {
        seen[row] = 0.0f;
        for (int k = 0; k < 3; ++k) seen[row] += (world[k] - after.m[3][k]) * after.m[row][k];
    }
    EXPECT_NEAR(seen[0], 0.0f, 1e-3f);
    EXPECT_NEAR(seen[1], 0.0f, 1e-3f);
    // A turn leaves the distance at 20, a forward step makes it 20 - VIEW_MOVE_STEP and a back
    // step 20 + VIEW_MOVE_STEP.
    EXPECT_NEAR(seen[2], 20.0f - c.moveForward, 1e-3f);
}

const float TURN_TAN = std::tan(VIEW_TURN_STEP);
// The 30 is the drag length in the cases below; change them together.
const float DRAG_TAN = std::tan(30 * VIEW_DRAG_TURN_PER_PIXEL);

// Vertical drags count downwards as positive, so DragUp passes -30 and brings a point above the
// centre, at +DRAG_TAN, dead ahead.
INSTANTIATE_TEST_SUITE_P(
    Controls, SteeringTest,
    testing::Values(CSteerCase{"Forward", VIEW_ACTION_FORWARD, 0, 0, VIEW_MOVE_STEP, 0.0f, 0.0f},
                    CSteerCase{"Back", VIEW_ACTION_BACK, 0, 0, -VIEW_MOVE_STEP, 0.0f, 0.0f},
                    CSteerCase{"TurnLeft", VIEW_ACTION_TURN_LEFT, 0, 0, 0.0f, -TURN_TAN, 0.0f},
                    CSteerCase{"TurnRight", VIEW_ACTION_TURN_RIGHT, 0, 0, 0.0f, TURN_TAN, 0.0f},
                    CSteerCase{"TurnUp", VIEW_ACTION_TURN_UP, 0, 0, 0.0f, 0.0f, TURN_TAN},
                    CSteerCase{"TurnDown", VIEW_ACTION_TURN_DOWN, 0, 0, 0.0f, 0.0f, -TURN_TAN},
                    CSteerCase{"DragRight", VIEW_ACTION_NONE, 30, 0, 0.0f, DRAG_TAN, 0.0f},
                    CSteerCase{"DragUp", VIEW_ACTION_NONE, 0, -30, 0.0f, 0.0f, DRAG_TAN}),
    [](const testing::TestParamInfo<CSteerCase>& info) { return std::string(info.param.name); });

// Not in the table above, whose test expects its point to end on the view axis; a side step leaves
// a point ahead one step off it.
TEST(SteeringTest, SideStepsMoveAcrossTheView) {
    // A / D: what stood dead ahead is now a step to the right / left of the camera.
    for (const int action : {VIEW_ACTION_LEFT, VIEW_ACTION_RIGHT}) {
        CViewState state = startedState(12000, true, 100);
        const CMatrix4 before = viewCameraMatrix(&state, 100);
        applyViewAction(&state, action, 200);
        const CMatrix4 after = viewCameraMatrix(&state, 200);
        float side = 0.0f;  // the move along the camera's right axis
        for (int k = 0; k < 3; ++k) side += (after.m[3][k] - before.m[3][k]) * before.m[0][k];
        EXPECT_NEAR(side, action == VIEW_ACTION_RIGHT ? VIEW_MOVE_STEP : -VIEW_MOVE_STEP, 1e-4f);
    }
}

TEST(ViewControlsTest, DepthStaysInItsRangeAndThreadsCycle) {
    CViewState state = startedState(0, false, 0, 3);
    EXPECT_EQ(state.threads, 3);
    std::vector<int> cycle;
    for (int k = 0; k < 4; ++k) {
        applyViewAction(&state, VIEW_ACTION_NEXT_THREADS, 0);
        cycle.push_back(state.threads);
    }
    EXPECT_EQ(cycle, (std::vector<int>{1, 2, 3, 1}));

    CViewState one = startedState(0, false, 0, 1);
    applyViewAction(&one, VIEW_ACTION_NEXT_THREADS, 0);
    EXPECT_EQ(one.threads, 1);

    applyViewAction(&state, VIEW_ACTION_LESS_REFLECT, 0);
    EXPECT_EQ(state.reflectDepth, 0) << "below zero";
    // Presses past the ceiling must not be stored up: the single LESS press after them has to show
    // at once as VIEW_MAX_REFLECT - 1.
    for (int k = 0; k < VIEW_MAX_REFLECT + 3; ++k) applyViewAction(&state, VIEW_ACTION_MORE_REFLECT, 0);
    EXPECT_EQ(state.reflectDepth, VIEW_MAX_REFLECT) << "past the ceiling";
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

struct CNotesCase {
    const char* name;
    const char* sceneName;
    int strategy;
    int threads;
    int depth;
    bool freeCamera;
    bool paused;
    const char* want;
    // Last and with a default, so cases without a heat map can leave it out of their braces.
    bool heatmap = false;
};

void PrintTo(const CNotesCase& c, std::ostream* out) { *out << c.name; }

class ViewCaptionNotesTest : public testing::TestWithParam<CNotesCase> {};

TEST_P(ViewCaptionNotesTest, SayWhatDiffersFromRtrt) {
    const CNotesCase& c = GetParam();
    CViewState state = startedState(0, c.paused, 0, 4);
    // Set directly, so a case can combine settings without key presses; paused goes through
    // startedState because it belongs to the orbit's clock.
    state.threads = c.threads;
    state.reflectDepth = c.depth;
    state.freeCamera = c.freeCamera;
    state.heatmap = c.heatmap;
    EXPECT_EQ(viewCaptionNotes(c.sceneName, c.strategy, &state), c.want);
}

// An empty scene name, the midpoint build, 1 thread and depth 0 add no note. The first note
// follows a space, later ones a comma and a space, in the order scene, threads, strategy, depth,
// free camera, paused, heat map.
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
