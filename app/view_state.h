// What the user of rtrt_view controls, and the rules by which the controls
// change it: the orbit's clock and its pause, the free camera, the reflection
// depth, the thread count, and the requests to end and to save a screenshot.
// Also the notes of the window caption that report all of it.
//
// The state is a plain value owned by the frame loop. Nothing here reads a
// clock or touches SDL: the loop passes the time in and turns key presses into
// the actions below, so every rule can be checked without a window.
#pragma once

#include <cstdint>
#include <string>

#include "app/view_options.h"
#include "render/free_camera.h"
#include "scene/records.h"

namespace tessmar {

// Actions of the controls (the keys the shell maps to each are in the help text).
constexpr int VIEW_ACTION_NONE = 0;
constexpr int VIEW_ACTION_QUIT = 1;
constexpr int VIEW_ACTION_PAUSE = 2;          // stop or restart the orbit's clock
constexpr int VIEW_ACTION_FORWARD = 3;        // move along the view
constexpr int VIEW_ACTION_BACK = 4;
constexpr int VIEW_ACTION_LEFT = 5;           // move sideways
constexpr int VIEW_ACTION_RIGHT = 6;
constexpr int VIEW_ACTION_TURN_LEFT = 7;
constexpr int VIEW_ACTION_TURN_RIGHT = 8;
constexpr int VIEW_ACTION_TURN_UP = 9;
constexpr int VIEW_ACTION_TURN_DOWN = 10;
constexpr int VIEW_ACTION_ORBIT = 11;         // leave the free camera
constexpr int VIEW_ACTION_MORE_REFLECT = 12;
constexpr int VIEW_ACTION_LESS_REFLECT = 13;
constexpr int VIEW_ACTION_NEXT_THREADS = 14;  // 1, 2, ..., maxThreads, 1, ...
constexpr int VIEW_ACTION_SCREENSHOT = 15;
constexpr int VIEW_ACTION_HEATMAP = 16;       // show the cost picture instead of the scene, or back

// One key press moves the camera this far (world units; the cloud spans about
// 20, the orbit stands 26 to 94 from its centre) or turns it this much.
constexpr float VIEW_MOVE_STEP = 2.0f;
constexpr float VIEW_TURN_STEP = 0.05f;             // radians, about 3 degrees
constexpr float VIEW_DRAG_TURN_PER_PIXEL = 0.005f;  // radians per pixel of mouse drag

// The orbit's clock: it reads nowMs + offsetMs while it runs and stands at
// frozenMs while it is paused.
struct COrbitClock {
    int64_t offsetMs;
    int64_t frozenMs;
    bool paused;
};

struct CViewState {
    COrbitClock orbit;
    bool freeCamera;          // the user steers; `camera` is the pose
    CFreeCamera camera;
    int reflectDepth;         // 0 ... VIEW_MAX_REFLECT
    int threads;              // 1 ... maxThreads
    int maxThreads;
    bool quitRequested;
    int screenshotsRequested;  // F12 presses the loop has not yet served
    int ranks;                 // processes rendering each frame (1 without --mpi)
    bool heatmap;              // frames show the cost picture (render/heatmap.h)
};

// The state at the first frame, drawn at clock nowMs: the orbit reads
// options->startMs then (and stays there when options->paused), depth from the
// options, all `maxThreads` threads, no free camera, no requests.
void startViewState(CViewState* state, const CViewOptions* options, int maxThreads, int64_t nowMs);

// The orbit's clock value at nowMs.
int64_t orbitClockMs(const COrbitClock* orbit, int64_t nowMs);

// The camera matrix to render at nowMs: the free camera's when the user
// steers, otherwise cameraMatrixAt(orbit's clock).
CMatrix4 viewCameraMatrix(const CViewState* state, int64_t nowMs);

// Applies one action at nowMs. A steering action taken on the orbit first
// takes over the orbit's pose at nowMs, so the view continues from where it
// was. Depth and thread count stay in their ranges (+ at the top and - at 0
// do nothing); unknown actions do nothing.
void applyViewAction(CViewState* state, int action, int64_t nowMs);

// A mouse drag of (dx, dy) pixels, x rightward and y downward as on screen:
// turns the view after the mouse (right and up for positive dx and negative
// dy), taking over the orbit's pose first as a steering key does.
void applyViewDrag(CViewState* state, int dx, int dy, int64_t nowMs);

// What differs from rtrt, for the caption after the report's figures: a
// space, then comma-separated in this order: `sceneName` (empty for the
// start-up cloud), "N threads" (for more than one), "N ranks" (for more than
// one), the strategy's name (other
// than midpoint), "reflect N" (above 0), "free camera", "paused", "heat map".
// Empty when nothing differs.
std::string viewCaptionNotes(const std::string& sceneName, int strategy, const CViewState* state);

}  // namespace tessmar
