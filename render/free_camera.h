// A camera the user steers: a position and three axes, taken over from any
// camera matrix (the orbit's pose at the moment the user takes control) and
// turned and moved about its own axes from then on.
//
// The record is a value its holder owns; nothing here keeps state.
#pragma once

#include "scene/records.h"

namespace tessmar {

// The rows of a camera matrix, by name. Camera space is +x right, +y up,
// +z forward, so right x up = forward for every pose these functions make.
struct CFreeCamera {
    CVec3 right;     // row 0: world direction of the screen's rightward axis
    CVec3 up;        // row 1: world direction of the screen's upward axis
    CVec3 forward;   // row 2: world direction the centre pixel looks along
    CVec3 position;  // row 3: where the camera stands
};

// The free camera of a camera matrix (rows 0-3, first three columns), taken
// over exactly: freeCameraMatrix of the result is bit for bit the same matrix
// when its last column is (0, 0, 0, 1), as every camera matrix's is.
CFreeCamera freeCameraFromMatrix(const CMatrix4* matrix);

// The camera matrix of a free camera: the four rows, last column (0, 0, 0, 1).
CMatrix4 freeCameraMatrix(const CFreeCamera* camera);

// Moves the position by the given distances along the camera's own right, up
// and forward axes; the axes stay as they are.
void moveFreeCamera(CFreeCamera* camera, float rightward, float upward, float forward);

// Turns the camera about its own axes, in radians: first `yaw` about its up
// axis (positive turns the view to the right), then `pitch` about its right
// axis (positive turns it up). The axes are made orthonormal again afterwards
// (Gram-Schmidt from forward), so that rounding never piles up into a skewed
// or scaled view however long the user steers.
void turnFreeCamera(CFreeCamera* camera, float yaw, float pitch);

// turnFreeCamera for a right-handed, level pose (as the turntable's, see
// render/camera.h): `yaw` turns about the world's vertical axis (+y), positive
// to the right; `pitch` raises the view, which stops FREE_CAMERA_MAX_PITCH
// short of straight up or down. Afterwards right is level (right =
// forward x (0, 1, 0), normalised) and up = right x forward, so the horizon
// stays level however the user steers. A forward straight up or down turns as
// if it looked along -z.
void turnFreeCameraLevel(CFreeCamera* camera, float yaw, float pitch);

constexpr float FREE_CAMERA_MAX_PITCH = 1.48f;  // radians, about 85 degrees

// turnFreeCamera, with the position carried round `pivot` by the same
// rotation: where the pivot lies in camera space stays where it was, so a
// pivot dead ahead stays dead ahead at the same distance.
void orbitFreeCamera(CFreeCamera* camera, const CVec3* pivot, float yaw, float pitch);

// The same for turnFreeCameraLevel: the camera circles the vertical through
// the pivot and rises or sinks over it, its horizon level.
void orbitFreeCameraLevel(CFreeCamera* camera, const CVec3* pivot, float yaw, float pitch);

}  // namespace tessmar
