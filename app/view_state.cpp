/*
 * Keeps the viewer's controllable state and applies each key action or mouse drag to it. The
 * camera comes either from the orbit, as a function of its clock, or from a free camera that the
 * first steering input starts at the orbit's current pose. Time enters only as nowMs, so callers
 * must pass values from the same clock throughout. Quit and screenshot actions merely leave
 * requests in the state for its owner to serve.
 */
#include "app/view_state.h"

#include "kd/kd_build.h"
#include "render/camera.h"

namespace tessmar {

namespace {

// The free camera the steering acts on: the current one, or the orbit's pose
// at nowMs taken over exactly.
CFreeCamera* takeOverCamera(CViewState* state, int64_t nowMs) {
    // Only the first steering input copies the orbit's pose. Later ones must keep the steered
    // pose, or each key press would undo the one before.
    if (!state->freeCamera) {
        const CMatrix4 orbit = cameraMatrixAt(orbitClockMs(&state->orbit, nowMs));
        state->camera = freeCameraFromMatrix(&orbit);
        state->freeCamera = true;
    }
    return &state->camera;
}

// Keeps the clock continuous across a pause. With offsetMs -1000, pausing at 5000 freezes it at
// 4000; resuming at 9000 sets the offset to 4000 - 9000 = -5000, so it reads 4000 again and runs
// on from there.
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
    // The offset makes a running clock read startMs at nowMs, and frozenMs holds the same value
    // for a paused start. Both are filled, so either way the first frame shows the same pose.
    state->orbit = {options->startMs - nowMs, options->startMs, options->paused};
    state->freeCamera = false;
    state->camera = {};
    state->reflectDepth = options->reflectDepth;
    state->maxThreads = maxThreads < 1 ? 1 : maxThreads;
    state->threads = state->maxThreads;
    state->quitRequested = false;
    state->screenshotsRequested = 0;
    // One process is assumed here; a larger count has to be stored after this call, which would
    // otherwise reset it.
    state->ranks = 1;
    state->heatmap = false;
}

int64_t orbitClockMs(const COrbitClock* orbit, int64_t nowMs) {
    return orbit->paused ? orbit->frozenMs : nowMs + orbit->offsetMs;
}

CMatrix4 viewCameraMatrix(const CViewState* state, int64_t nowMs) {
    if (state->freeCamera) return freeCameraMatrix(&state->camera);
    return cameraMatrixAt(orbitClockMs(&state->orbit, nowMs));
}

void applyViewAction(CViewState* state, int action, int64_t nowMs) {
    switch (action) {
        case VIEW_ACTION_QUIT:
            state->quitRequested = true;
            break;
        case VIEW_ACTION_PAUSE:
            togglePause(&state->orbit, nowMs);
            break;
        case VIEW_ACTION_FORWARD:
            // The distances are sideways, the unused middle one, and along the view, so back and
            // left are the same calls with the sign reversed.
            moveFreeCamera(takeOverCamera(state, nowMs), 0.0f, 0.0f, VIEW_MOVE_STEP);
            break;
        case VIEW_ACTION_BACK:
            moveFreeCamera(takeOverCamera(state, nowMs), 0.0f, 0.0f, -VIEW_MOVE_STEP);
            break;
        case VIEW_ACTION_LEFT:
            moveFreeCamera(takeOverCamera(state, nowMs), -VIEW_MOVE_STEP, 0.0f, 0.0f);
            break;
        case VIEW_ACTION_RIGHT:
            moveFreeCamera(takeOverCamera(state, nowMs), VIEW_MOVE_STEP, 0.0f, 0.0f);
            break;
        case VIEW_ACTION_TURN_LEFT:
            turnFreeCamera(takeOverCamera(state, nowMs), -VIEW_TURN_STEP, 0.0f);
            break;
        case VIEW_ACTION_TURN_RIGHT:
            turnFreeCamera(takeOverCamera(state, nowMs), VIEW_TURN_STEP, 0.0f);
            break;
        case VIEW_ACTION_TURN_UP:
            turnFreeCamera(takeOverCamera(state, nowMs), 0.0f, VIEW_TURN_STEP);
            break;
        case VIEW_ACTION_TURN_DOWN:
            turnFreeCamera(takeOverCamera(state, nowMs), 0.0f, -VIEW_TURN_STEP);
            break;
        case VIEW_ACTION_ORBIT:
            // The orbit's clock was not stopped by steering, so the view returns to where the
            // orbit is now, not to where it was left. The old free pose is replaced at the next
            // takeover.
            state->freeCamera = false;
            break;
        case VIEW_ACTION_MORE_REFLECT:
            if (state->reflectDepth < VIEW_MAX_REFLECT) state->reflectDepth += 1;
            break;
        case VIEW_ACTION_LESS_REFLECT:
            if (state->reflectDepth > 0) state->reflectDepth -= 1;
            break;
        case VIEW_ACTION_NEXT_THREADS:
            // Starting from all threads, the first press wraps to 1: with a maximum of 4 the
            // counts run 4, 1, 2, 3, 4. With a maximum of 1 it stays at 1.
            state->threads = state->threads >= state->maxThreads ? 1 : state->threads + 1;
            break;
        case VIEW_ACTION_SCREENSHOT:
            // Counted rather than flagged, so two presses before the loop looks are both kept.
            state->screenshotsRequested += 1;
            break;
        case VIEW_ACTION_HEATMAP:
            state->heatmap = !state->heatmap;
            break;
        default:
            break;
    }
}

void applyViewDrag(CViewState* state, int dx, int dy, int64_t nowMs) {
    // An empty drag must return before takeOverCamera, which would otherwise end the orbit without
    // any movement.
    if (dx == 0 && dy == 0) return;
    // Screen y grows downward while a positive pitch turns up, hence the negated dy. A drag of 20
    // pixels right and 10 down turns 0.1 radians right and 0.05 down.
    turnFreeCamera(takeOverCamera(state, nowMs), static_cast<float>(dx) * VIEW_DRAG_TURN_PER_PIXEL,
                   static_cast<float>(-dy) * VIEW_DRAG_TURN_PER_PIXEL);
}

std::string viewCaptionNotes(const std::string& sceneName, int strategy, const CViewState* state) {
    std::string notes;
    auto note = [&notes](const std::string& text) {
        // The first note gets the space that parts it from the caption's figures, later ones a
        // comma: "1000 spheres" with 4 threads gives " 1000 spheres, 4 threads".
        notes += notes.empty() ? " " : ", ";
        notes += text;
    };
    if (!sceneName.empty()) note(sceneName);
    if (state->threads > 1) note(std::to_string(state->threads) + " threads");
    if (state->ranks > 1) note(std::to_string(state->ranks) + " ranks");
    // Compared with midpoint, not with the scene's own default, so a mesh on its default sah-full
    // tree still shows the name.
    if (strategy != KD_BUILD_MIDPOINT) note(kdStrategyName(strategy));
    if (state->reflectDepth > 0) note("reflect " + std::to_string(state->reflectDepth));
    if (state->freeCamera) note("free camera");
    if (state->orbit.paused) note("paused");
    if (state->heatmap) note("heat map");
    return notes;
}

}  // namespace tessmar
