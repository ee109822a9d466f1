/*
 * Steers a camera held as three axes and a position, converting it from and to the row layout of a
 * camera matrix. Turning changes only the axes and moving changes only the position; orbiting does
 * both, by running one of the two turns and then rebuilding the position around the pivot. The
 * free turn accumulates rotations on the current axes, while the level turn derives new axes from
 * forward alone, which drops any roll.
 */
#include "render/free_camera.h"

#include <cmath>

namespace tessmar {

namespace {

CVec3 add(const CVec3& a, const CVec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CVec3 scale(const CVec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const CVec3& a, const CVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CVec3 cross(const CVec3& a, const CVec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector must not be zero: its length is a divisor.
CVec3 normalised(const CVec3& a) { return scale(a, 1.0f / std::sqrt(dot(a, a))); }

// Rotates the pair (a, b) by `angle` in their plane: a turns toward b.
void rotatePair(CVec3* a, CVec3* b, float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Both results are formed before either is stored, since each needs the old a and b.
    const CVec3 newA = add(scale(*a, c), scale(*b, s));
    const CVec3 newB = add(scale(*b, c), scale(*a, -s));
    *a = newA;
    *b = newB;
}

// Turns the camera with `turn` and puts the position where the pivot's
// camera-space place is the same on the new axes as it was on the old ones.
void orbitWith(CFreeCamera* camera, const CVec3* pivot, float yaw, float pitch,
               void (*turn)(CFreeCamera*, float, float)) {
    // The offset has to be measured before the turn overwrites the axes. With the pivot 10 units
    // dead ahead, r = u = 0 and f = -10, so the camera ends 10 units behind the pivot along the
    // new forward.
    const CVec3 away = add(camera->position, scale(*pivot, -1.0f));
    const float r = dot(away, camera->right);
    const float u = dot(away, camera->up);
    const float f = dot(away, camera->forward);
    turn(camera, yaw, pitch);
    camera->position =
        add(*pivot, add(scale(camera->right, r), add(scale(camera->up, u), scale(camera->forward, f))));
}

}  // namespace

CFreeCamera freeCameraFromMatrix(const CMatrix4* matrix) {
    const float(*m)[4] = matrix->m;
    return {{m[0][0], m[0][1], m[0][2]},
            {m[1][0], m[1][1], m[1][2]},
            {m[2][0], m[2][1], m[2][2]},
            {m[3][0], m[3][1], m[3][2]}};
}

CMatrix4 freeCameraMatrix(const CFreeCamera* camera) {
    const CVec3& r = camera->right;
    const CVec3& u = camera->up;
    const CVec3& f = camera->forward;
    const CVec3& p = camera->position;
    return {{{r.x, r.y, r.z, 0.0f}, {u.x, u.y, u.z, 0.0f}, {f.x, f.y, f.z, 0.0f}, {p.x, p.y, p.z, 1.0f}}};
}

void moveFreeCamera(CFreeCamera* camera, float rightward, float upward, float forward) {
    CVec3 p = camera->position;
    p = add(p, scale(camera->right, rightward));
    p = add(p, scale(camera->up, upward));
    p = add(p, scale(camera->forward, forward));
    camera->position = p;
}

void turnFreeCamera(CFreeCamera* camera, float yaw, float pitch) {
    rotatePair(&camera->forward, &camera->right, yaw);
    // Pitch acts on the forward that yaw has already turned, so swapping the two calls gives a
    // different pose.
    rotatePair(&camera->forward, &camera->up, pitch);
    camera->forward = normalised(camera->forward);
    camera->right = normalised(add(camera->right, scale(camera->forward, -dot(camera->right, camera->forward))));
    // This order suits poses where right x up = forward; on one of the opposite handedness it
    // would flip up.
    camera->up = cross(camera->forward, camera->right);
}

void turnFreeCameraLevel(CFreeCamera* camera, float yaw, float pitch) {
    const CVec3 f = camera->forward;
    const float flat = std::sqrt(f.x * f.x + f.z * f.z);
    // The heading (the view's direction on the ground) and the elevation.
    float hx = flat > 1e-6f ? f.x / flat : 0.0f;
    // Near the vertical the heading is too short to divide by, so (0, -1) stands in, making right
    // (1, 0, 0).
    float hz = flat > 1e-6f ? f.z / flat : -1.0f;
    float elevation = std::atan2(f.y, flat);
    // Turning right brings the heading towards right = (-hz, 0, hx).
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    // For example, heading (0, -1) with a yaw of 90 degrees becomes (1, 0), the old right.
    const float nx = hx * c - hz * s;
    const float nz = hz * c + hx * s;
    hx = nx;
    hz = nz;
    elevation += pitch;
    // The limit keeps cos(elevation) above zero, so the next call can still read a heading from
    // forward.
    if (elevation > FREE_CAMERA_MAX_PITCH) elevation = FREE_CAMERA_MAX_PITCH;
    if (elevation < -FREE_CAMERA_MAX_PITCH) elevation = -FREE_CAMERA_MAX_PITCH;
    const float ce = std::cos(elevation);
    camera->forward = {ce * hx, std::sin(elevation), ce * hz};
    camera->right = normalised({-hz, 0.0f, hx});
    // The operands are in the reverse order of turnFreeCamera's, as this pose has the other
    // handedness.
    camera->up = cross(camera->right, camera->forward);
}

void orbitFreeCamera(CFreeCamera* camera, const CVec3* pivot, float yaw, float pitch) {
    orbitWith(camera, pivot, yaw, pitch, turnFreeCamera);
}

void orbitFreeCameraLevel(CFreeCamera* camera, const CVec3* pivot, float yaw, float pitch) {
    orbitWith(camera, pivot, yaw, pitch, turnFreeCameraLevel);
}

}  // namespace tessmar
