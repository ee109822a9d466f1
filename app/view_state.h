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
#include "render/camera.h"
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
constexpr int VIEW_ACTION_MORE_THREADS = 14;  // up the ladder 1, 2, 4, ..., maxThreads
constexpr int VIEW_ACTION_SCREENSHOT = 15;
constexpr int VIEW_ACTION_HEATMAP = 16;       // show the cost picture instead of the scene, or back
constexpr int VIEW_ACTION_FEWER_THREADS = 17; // down the same ladder
constexpr int VIEW_ACTION_FRAME = 18;         // look at the whole scene from where the view points
constexpr int VIEW_ACTION_OVERLAY = 19;       // show or hide the figures drawn into the frame
constexpr int VIEW_ACTION_HELP = 20;          // show or hide the keys drawn over the frame
constexpr int VIEW_ACTION_RELOAD = 21;        // read the scene's file and build its tree again
constexpr int VIEW_ACTION_SHADOWS = 22;       // hard shadows on or off

// Without a scene's size (useViewFocus), one key press moves the camera this
// far (world units; the cloud spans about 20, the orbit stands 26 to 94 from
// its centre); with one, VIEW_MOVE_STEP_PER_RADIUS of the scene's radius. A
// key turns it VIEW_TURN_STEP.
constexpr float VIEW_MOVE_STEP = 2.0f;
constexpr float VIEW_MOVE_STEP_PER_RADIUS = 0.1f;
constexpr float VIEW_TURN_STEP = 0.05f;             // radians, about 3 degrees
constexpr float VIEW_DRAG_TURN_PER_PIXEL = 0.005f;  // radians per pixel of mouse drag
// One notch of the wheel brings the camera this share of its way nearer the
// centre it turns about (or takes it back as far).
constexpr float VIEW_ZOOM_PER_NOTCH = 0.8f;
// F stands the camera back until the scene's bounding sphere fills this share
// of the narrower field of view.
constexpr float VIEW_FRAME_FILL = 0.95f;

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
    bool turntable;            // a mesh file: the orbit is `table`'s and the free camera stays level
    CTurntable table;
    bool heatmap;              // frames show the cost picture (render/heatmap.h)
    CTurntable focus;          // the scene's centre and the radius of the sphere about it
    CVec3 pivot;               // what a drag turns the free camera about and the wheel zooms towards
    float moveStep;            // world units a move key goes
    uint32_t frameWidth;       // the frame's size, which pans and F are measured in
    uint32_t frameHeight;
    bool overlay;              // the figures are drawn into the frame
    bool help;                 // the keys are drawn over the frame (until the next key)
    int reloadsRequested;      // F5 presses the loop has not yet served
    bool shadows;              // frames are rendered with hard shadows (g_lighting.shadows)
    std::string notice;        // why the last reload failed, for the caption; "" otherwise
};

// The state at the first frame, drawn at clock nowMs: the orbit reads
// options->startMs then (and stays there when options->paused), depth and
// frame size from the options, all `maxThreads` threads, no free camera, no
// requests, overlay and help hidden, the focus the origin with radius 1 and
// the move step VIEW_MOVE_STEP.
void startViewState(CViewState* state, const CViewOptions* options, int maxThreads, int64_t nowMs);

// The scene's centre and size: a drag turns about the centre, F frames its
// sphere, and the move step becomes VIEW_MOVE_STEP_PER_RADIUS of its radius.
void useViewFocus(CViewState* state, const CTurntable* focus);

// The frame's new size (a resized window), which pans and F measure by.
void setViewFrameSize(CViewState* state, uint32_t width, uint32_t height);

// The thread counts T and Shift+T step through: 1, 2, 4, ... below
// maxThreads, then maxThreads itself. Returns the count `count` rungs up
// (positive) or down from `threads`, stopping at either end; from a count
// between two rungs the first step goes to the rung above or below it.
int stepViewThreads(int threads, int maxThreads, int count);

// Shows a mesh file: from now on the orbit circles `table` (turntableMatrixAt)
// and the free camera turns level (turnFreeCameraLevel).
void useViewTurntable(CViewState* state, const CTurntable* table);

// The orbit's clock value at nowMs.
int64_t orbitClockMs(const COrbitClock* orbit, int64_t nowMs);

// The camera matrix to render at nowMs: the free camera's when the user
// steers, otherwise cameraMatrixAt(orbit's clock), or on a turntable
// turntableMatrixAt(table, orbit's clock).
CMatrix4 viewCameraMatrix(const CViewState* state, int64_t nowMs);

// Applies one action at nowMs. A steering action taken on the orbit first
// takes over the orbit's pose at nowMs, so the view continues from where it
// was, and turns about the point of the view's axis nearest the focus's
// centre. Depth and thread count stay in their ranges (+ at the top and - at
// 0 do nothing); F takes over too and stands the camera on its own view axis
// through the focus's centre, as far back as VIEW_FRAME_FILL asks, turning
// about that centre from then on; unknown actions do nothing.
void applyViewAction(CViewState* state, int action, int64_t nowMs);

// A fresh press of a key with this action: while the help is shown the press
// only hides it (a modifier key alone, which may begin a ?, leaves it shown);
// otherwise applyViewAction.
void applyViewKeyPress(CViewState* state, int action, bool modifierOnly, int64_t nowMs);

// A drag with the left button of (dx, dy) pixels, x rightward and y downward
// as on screen: the camera circles the pivot after the mouse, the model
// turning with it (VIEW_DRAG_TURN_PER_PIXEL radians a pixel; dragging right
// turns the view right as the camera goes round to the left), the pivot
// keeping its place in the view. On a turntable it circles the vertical
// through the pivot and rises or sinks with the horizon level
// (orbitFreeCameraLevel). Takes over the orbit's pose first, as a steering
// key does.
void applyViewDrag(CViewState* state, int dx, int dy, int64_t nowMs);

// A drag with the right or middle button: camera and pivot move across the
// view so that what lies at the pivot's depth follows the mouse pixel for
// pixel (the frame's height spans the view's vertical extent).
void applyViewPan(CViewState* state, int dx, int dy, int64_t nowMs);

// `notches` turns of the wheel (positive towards the model): the camera's
// distance to the pivot is multiplied by VIEW_ZOOM_PER_NOTCH for each, or
// divided for each the other way; the axes stay.
void applyViewZoom(CViewState* state, int notches, int64_t nowMs);

// What differs from rtrt, for the caption after the report's figures: a
// space, then comma-separated in this order: `sceneName` (empty for the
// start-up cloud), "N threads" (for more than one), "N ranks" (for more than
// one), the strategy's name (other
// than midpoint), "reflect N" (above 0), "free camera", "paused", "heat map",
// the notice (when not empty).
// Empty when nothing differs.
std::string viewCaptionNotes(const std::string& sceneName, int strategy, const CViewState* state);

}  // namespace tessmar
