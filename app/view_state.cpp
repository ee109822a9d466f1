/*
 * Holds what the viewer's keys and mouse change, and derives the camera and the caption from it.
 * The camera either follows the orbit's clock or is a free one; the first steering action copies
 * the orbit's current pose into the free camera, and from then on steering works on that copy.
 * Drags, pans and zooms share a pivot point, which is chosen at that takeover and moved by panning
 * and framing. startViewState resets the whole record, so the focus, the turntable and later frame
 * sizes are set after it.
 */
#include "app/view_state.h"

#include <algorithm>
#include <cmath>

#include "kd/kd_build.h"
#include "render/camera.h"

namespace tessmar {

namespace {

CMatrix4 orbitMatrix(const CViewState* state, int64_t nowMs) {
    const int64_t ms = orbitClockMs(&state->orbit, nowMs);
    return state->turntable ? turntableMatrixAt(&state->table, ms) : cameraMatrixAt(ms);
}

CVec3 plus(const CVec3& a, const CVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CVec3 minus(const CVec3& a, const CVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CVec3 times(const CVec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dotOf(const CVec3& a, const CVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The free camera the steering acts on: the current one, or the orbit's pose
// at nowMs taken over exactly, turning about the point of its view axis
// nearest the focus's centre (the orbit looks at that centre, or near it).
CFreeCamera* takeOverCamera(CViewState* state, int64_t nowMs) {
    // A camera that is already free is returned as it stands, so the pivot also stays where
    // earlier steering left it.
    if (!state->freeCamera) {
        const CMatrix4 orbit = orbitMatrix(state, nowMs);
        state->camera = freeCameraFromMatrix(&orbit);
        state->freeCamera = true;
        const CFreeCamera& c = state->camera;
        // The centre projected on the view axis, which takes a forward of unit length. A camera at
        // (0, 0, 10) looking along -z at a centre of (1, 0, 0) has along = 10 and its pivot at (0,
        // 0, 0).
        const float along = dotOf(minus(state->focus.center, c.position), c.forward);
        state->pivot = plus(c.position, times(c.forward, along));
    }
    return &state->camera;
}

// The view's half angles: atan of half the extents over the forward one.
float narrowerHalfAngle(const CViewState* state) {
    const CVec3 extents = viewExtentsFor(state->frameWidth, state->frameHeight);
    // extents.x is the forward distance, y the width and z the height. Extents of (2, 4, 3) give
    // atan(0.5 * 3 / 2), about 37 degrees.
    return std::atan(0.5f * std::min(extents.y, extents.z) / extents.x);
}

// F: on the view's own axis through the focus's centre, as far back as shows
// its sphere across VIEW_FRAME_FILL of the narrower field of view.
void frameFocus(CViewState* state, int64_t nowMs) {
    CFreeCamera* camera = takeOverCamera(state, nowMs);
    // A sphere of radius r seen from distance d fills a half angle of asin(r / d), hence the sine
    // and not the tangent. A radius of 1 and an angle of 30 degrees give a distance of 2.
    const float distance = state->focus.radius / std::sin(VIEW_FRAME_FILL * narrowerHalfAngle(state));
    // The pivot becomes the exact centre, so later drags turn about the object itself.
    state->pivot = state->focus.center;
    camera->position = minus(state->focus.center, times(camera->forward, distance));
}

// Turns the free camera (taken over first): level on a turntable.
void turnView(CViewState* state, int64_t nowMs, float yaw, float pitch) {
    CFreeCamera* camera = takeOverCamera(state, nowMs);
    if (state->turntable) {
        turnFreeCameraLevel(camera, yaw, pitch);
    } else {
        turnFreeCamera(camera, yaw, pitch);
    }
}

// Example: with offset -1000, pausing at 5000 freezes the clock at 4000. Resuming at 9000 sets the
// offset to 4000 - 9000 = -5000, and the clock reads 4000 again without a jump.
void togglePause(COrbitClock* orbit, int64_t nowMs) {
    if (orbit->paused) {
        orbit->offsetMs = orbit->frozenMs - nowMs;  // resume from where it stood
        orbit->paused = false;
    } else {
        orbit->frozenMs = nowMs + orbit->offsetMs;
        orbit->paused = true;
    }
}

}  // namespace

void startViewState(CViewState* state, const CViewOptions* options, int maxThreads, int64_t nowMs) {
    // Both forms of the clock read startMs at nowMs: running, it is nowMs + (startMs - nowMs), and
    // paused, it is the frozen value. The view can therefore start in either state.
    state->orbit = {options->startMs - nowMs, options->startMs, options->paused};
    state->freeCamera = false;
    state->camera = {};
    state->reflectDepth = options->reflectDepth;
    state->maxThreads = maxThreads < 1 ? 1 : maxThreads;
    state->threads = state->maxThreads;
    state->quitRequested = false;
    state->screenshotsRequested = 0;
    state->ranks = 1;
    state->heatmap = false;
    state->shadows = options->shadows;
    state->turntable = false;
    // A unit sphere at the origin stands in for the table and the focus until useViewTurntable and
    // useViewFocus supply the scene's own.
    state->table = {{0.0f, 0.0f, 0.0f}, 1.0f};
    state->focus = {{0.0f, 0.0f, 0.0f}, 1.0f};
    state->pivot = {0.0f, 0.0f, 0.0f};
    state->moveStep = VIEW_MOVE_STEP;
    state->frameWidth = options->width;
    state->frameHeight = options->height;
    state->overlay = false;
    state->help = false;
    state->reloadsRequested = 0;
    state->notice.clear();
}

void useViewFocus(CViewState* state, const CTurntable* focus) {
    state->focus = *focus;
    // Steps grow with the scene, so that crossing a large or a small one takes about as many key
    // presses.
    state->moveStep = VIEW_MOVE_STEP_PER_RADIUS * focus->radius;
}

// Framing and panning work from this size, so it has to follow the window for a drag to match the
// pixels on screen.
void setViewFrameSize(CViewState* state, uint32_t width, uint32_t height) {
    state->frameWidth = width;
    state->frameHeight = height;
}

// With a maximum of 12, going up from 1 gives 2, 4, 8, 12 and then stays at 12; going down from 12
// gives 8, 4, 2, 1 and then stays at 1. A count between powers moves to the nearest one in that
// direction, so 6 goes up to 8 or down to 4.
int stepViewThreads(int threads, int maxThreads, int count) {
    int n = std::max(1, std::min(threads, maxThreads));
    for (; count > 0; --count) {  // up: the next power of two, or the top
        int next = 1;
        while (next <= n) next *= 2;
        n = std::min(next, maxThreads);
    }
    for (; count < 0; ++count) {  // down: the power of two below
        // The strict comparison makes an exact power of two move down: 8 stops at 4, since 4 * 2
        // is not below 8.
        int below = 1;
        while (below * 2 < n) below *= 2;
        n = below;
    }
    return n;
}

// Besides the orbit's path, this switches turns and drags of the free camera to their level forms.
void useViewTurntable(CViewState* state, const CTurntable* table) {
    state->turntable = true;
    state->table = *table;
}

int64_t orbitClockMs(const COrbitClock* orbit, int64_t nowMs) {
    return orbit->paused ? orbit->frozenMs : nowMs + orbit->offsetMs;
}

// Reads the pose without taking the camera over, so drawing a frame leaves the orbit in charge.
CMatrix4 viewCameraMatrix(const CViewState* state, int64_t nowMs) {
    if (state->freeCamera) return freeCameraMatrix(&state->camera);
    return orbitMatrix(state, nowMs);
}

// Moves, turns and framing take the camera over from the orbit as a side effect; the other actions
// leave it with whoever has it. An unknown action changes nothing.
void applyViewAction(CViewState* state, int action, int64_t nowMs) {
    switch (action) {
        case VIEW_ACTION_QUIT:
            state->quitRequested = true;
            break;
        case VIEW_ACTION_PAUSE:
            togglePause(&state->orbit, nowMs);
            break;
        case VIEW_ACTION_FORWARD:
            moveFreeCamera(takeOverCamera(state, nowMs), 0.0f, 0.0f, state->moveStep);
            break;
        case VIEW_ACTION_BACK:
            moveFreeCamera(takeOverCamera(state, nowMs), 0.0f, 0.0f, -state->moveStep);
            break;
        case VIEW_ACTION_LEFT:
            moveFreeCamera(takeOverCamera(state, nowMs), -state->moveStep, 0.0f, 0.0f);
            break;
        case VIEW_ACTION_RIGHT:
            moveFreeCamera(takeOverCamera(state, nowMs), state->moveStep, 0.0f, 0.0f);
            break;
        case VIEW_ACTION_TURN_LEFT:
            turnView(state, nowMs, -VIEW_TURN_STEP, 0.0f);
            break;
        case VIEW_ACTION_TURN_RIGHT:
            turnView(state, nowMs, VIEW_TURN_STEP, 0.0f);
            break;
        case VIEW_ACTION_TURN_UP:
            turnView(state, nowMs, 0.0f, VIEW_TURN_STEP);
            break;
        case VIEW_ACTION_TURN_DOWN:
            turnView(state, nowMs, 0.0f, -VIEW_TURN_STEP);
            break;
        case VIEW_ACTION_ORBIT:
            // The orbit's clock went on while the camera was free unless it was paused, so the
            // view returns to where the orbit is by now, not to where it was left.
            state->freeCamera = false;
            break;
        case VIEW_ACTION_MORE_REFLECT:
            if (state->reflectDepth < VIEW_MAX_REFLECT) state->reflectDepth += 1;
            break;
        case VIEW_ACTION_LESS_REFLECT:
            if (state->reflectDepth > 0) state->reflectDepth -= 1;
            break;
        case VIEW_ACTION_MORE_THREADS:
            state->threads = stepViewThreads(state->threads, state->maxThreads, 1);
            break;
        case VIEW_ACTION_FEWER_THREADS:
            state->threads = stepViewThreads(state->threads, state->maxThreads, -1);
            break;
        case VIEW_ACTION_FRAME:
            frameFocus(state, nowMs);
            break;
        case VIEW_ACTION_OVERLAY:
            state->overlay = !state->overlay;
            break;
        case VIEW_ACTION_HELP:
            state->help = !state->help;
            break;
        case VIEW_ACTION_RELOAD:
            // A count and not a flag, so two presses before it is looked at remain two requests.
            state->reloadsRequested += 1;
            break;
        case VIEW_ACTION_SCREENSHOT:
            state->screenshotsRequested += 1;
            break;
        case VIEW_ACTION_HEATMAP:
            state->heatmap = !state->heatmap;
            break;
        case VIEW_ACTION_SHADOWS:
            state->shadows = !state->shadows;
            break;
        default:
            break;
    }
}

void applyViewKeyPress(CViewState* state, int action, bool modifierOnly, int64_t nowMs) {
    if (state->help) {
        // While the help is shown, a key press closes it and its own action is dropped, even
        // quitting. A modifier alone does neither, so Shift can be held first to type another key.
        if (!modifierOnly) state->help = false;
        return;
    }
    applyViewAction(state, action, nowMs);
}

void applyViewDrag(CViewState* state, int dx, int dy, int64_t nowMs) {
    // Without this, a drag of no distance would still take the camera from the orbit.
    if (dx == 0 && dy == 0) return;
    CFreeCamera* camera = takeOverCamera(state, nowMs);
    const float yaw = static_cast<float>(dx) * VIEW_DRAG_TURN_PER_PIXEL;
    // dy is negated, so a drag towards smaller y gives a positive pitch.
    const float pitch = static_cast<float>(-dy) * VIEW_DRAG_TURN_PER_PIXEL;
    if (state->turntable) {
        orbitFreeCameraLevel(camera, &state->pivot, yaw, pitch);
    } else {
        orbitFreeCamera(camera, &state->pivot, yaw, pitch);
    }
}

void applyViewPan(CViewState* state, int dx, int dy, int64_t nowMs) {
    if (dx == 0 && dy == 0) return;
    CFreeCamera* camera = takeOverCamera(state, nowMs);
    // A pixel spans depth * vertical extent / height at the pivot's depth.
    const CVec3 extents = viewExtentsFor(state->frameWidth, state->frameHeight);
    // The distance is measured along the view axis, and its absolute value keeps the drag's
    // direction when the pivot lies behind the camera. At depth 10, with equal vertical and
    // forward extents and 500 rows, a pixel is 10 * 1 / 500 = 0.02 units.
    const float depth = dotOf(minus(state->pivot, camera->position), camera->forward);
    const float perPixel = std::fabs(depth) * extents.z / extents.x / static_cast<float>(std::max(1u, state->frameHeight));
    // The camera goes against the drag, left for a drag to the right, so the picture follows the
    // pointer.
    const CVec3 shift = plus(times(camera->right, -static_cast<float>(dx) * perPixel),
                             times(camera->up, static_cast<float>(dy) * perPixel));
    camera->position = plus(camera->position, shift);
    // The pivot moves along with the camera, which keeps its depth and so the size of a pixel for
    // the next pan.
    state->pivot = plus(state->pivot, shift);
}

void applyViewZoom(CViewState* state, int notches, int64_t nowMs) {
    if (notches == 0) return;
    CFreeCamera* camera = takeOverCamera(state, nowMs);
    // A power makes notches multiply, so two one way and two back cancel out. The camera slides on
    // the line through the pivot and keeps its direction.
    const float factor = std::pow(VIEW_ZOOM_PER_NOTCH, static_cast<float>(notches));
    camera->position = plus(state->pivot, times(minus(camera->position, state->pivot), factor));
}

// Lists what differs from the plain picture, in a fixed order. A mesh on 8 threads with the
// midpoint tree, paused, gives " bunny.obj, 8 threads, paused".
std::string viewCaptionNotes(const std::string& sceneName, int strategy, const CViewState* state) {
    std::string notes;
    auto note = [&notes](const std::string& text) {
        // The first note brings a leading space, so the result can follow other text directly and
        // is empty when there is nothing to tell.
        notes += notes.empty() ? " " : ", ";
        notes += text;
    };
    if (!sceneName.empty()) note(sceneName);
    if (state->threads > 1) note(std::to_string(state->threads) + " threads");
    if (state->ranks > 1) note(std::to_string(state->ranks) + " ranks");
    if (strategy != KD_BUILD_MIDPOINT) note(kdStrategyName(strategy));
    if (state->reflectDepth > 0) note("reflect " + std::to_string(state->reflectDepth));
    if (state->shadows) note("shadows");
    if (state->freeCamera) note("free camera");
    if (state->orbit.paused) note("paused");
    if (state->heatmap) note("heat map");
    if (!state->notice.empty()) note(state->notice);
    return notes;
}

}  // namespace tessmar
