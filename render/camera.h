// The camera: the per-pixel primary-ray table built once at start-up, and the
// clock-driven camera path that every frame is rendered from.
//
// The ray table belongs to the frame buffer; the camera matrix is a value
// rebuilt for every frame.
#pragma once

#include <cstdint>

#include "app/frame_buffer.h"
#include "scene/records.h"

namespace tessmar {

// Extents the program passes: forward 1, horizontal 4/3, vertical 1 (4:3 view).
constexpr CVec3 CAMERA_VIEW_EXTENTS = {1.0f, 1.3333334f, 1.0f};

// The view extents for a frame of width x height: CAMERA_VIEW_EXTENTS itself
// for a 4:3 frame (width * 3 == height * 4), so such frames keep every pixel;
// for any other shape the same forward and vertical extents (the 4:3 view's
// vertical field of view) and a horizontal one of width / height, so that a
// wider frame sees more to the sides, a narrower one less, and nothing is
// stretched. A frame of no height gets CAMERA_VIEW_EXTENTS.
CVec3 viewExtentsFor(uint32_t width, uint32_t height);

// Allocates frame->rays (width * height) and fills each with origin 0 and the
// unit camera-space direction of its pixel: ((x/w - 0.5) * ext.y,
// (0.5 - y/h) * ext.z, ext.x), normalised. No half-pixel offset.
void buildPrimaryRays(CFrameBuffer* frame, const CVec3* extents);

// The camera matrix at a clock value in milliseconds: a rotation about y, one
// about x, and a pull back along the view axis, so the camera always looks at
// the origin from 26 to 94 units away. The same value gives the same matrix.
CMatrix4 cameraMatrixAt(int64_t ms);

// The turntable a mesh is shown on: a bounding sphere of the model, whose
// centre the camera looks at (so it lies on the optical axis), the world's
// vertical axis (+y, as the scene stands meshes) as the turntable's axis, and
// the camera's nearest and farthest distances from that centre.
struct CTurntable {
    CVec3 center;
    float radius;
    float nearest = 0.0f;   // the model spans TURNTABLE_NEAREST_FILL of the view's smaller side, on the mean view
    float farthest = 0.0f;  // it spans at most TURNTABLE_FARTHEST_FILL of it from every side: whole
    // (0, 0: the distances at which the bounding sphere's outline spans those fills in the 4:3 view)
    bool boxRadii = false;  // the triangle text format's framing: TURNTABLE_BOX_FARTHEST to _NEAREST radii
};

// The camera circles the model once in TURNTABLE_TURN_MS; its elevation
// swings between 10 and 30 degrees and its distance between the nearest and
// the farthest, on slower periods.
constexpr int64_t TURNTABLE_TURN_MS = 24000;
constexpr float TURNTABLE_NEAREST_FILL = 0.8f;
constexpr float TURNTABLE_FARTHEST_FILL = 0.6f;
constexpr float TURNTABLE_BOX_NEAREST = 1.7f;
constexpr float TURNTABLE_BOX_FARTHEST = 2.3f;

// The turntable of the finite triangle corners of `objects` (other objects
// and non-finite corners are passed over) for a view whose smaller side is
// 2 viewHalf at unit distance (turntableViewHalf): centred on Ritter's
// bounding sphere of the corners (1990: the sphere over two far-apart
// corners, grown to take in each corner outside it), with the distances at
// which the corners' outline, seen from 16 sides at the mean elevation,
// spans the fills above (found by bisection; a large model's corners are
// sampled). False, *out untouched, when there is no finite corner; a model
// of one point gets radius 1.
bool turntableOf(const CObjectList* objects, CTurntable* out, float viewHalf = 0.5f);

// The turntable of a triangle text file: the centre of the finite corners'
// box and the radius of the sphere around that box, the camera swinging from
// TURNTABLE_BOX_FARTHEST to TURNTABLE_BOX_NEAREST radii away (boxRadii). A
// triangle file is placed as written, and this framing is the one other
// tracers are compared on with the same file. False, *out untouched, when
// there is no finite corner.
bool turntableOfBox(const CObjectList* objects, CTurntable* out);

// The viewHalf of a frame of width x height under viewExtentsFor: half the
// smaller side at unit distance.
float turntableViewHalf(uint32_t width, uint32_t height);

// The camera matrix on the turntable at a clock value in milliseconds: it
// looks at the centre from above the horizon, its right axis level and its
// up axis on the +y side, so the model's +y is always up on the screen; the
// axes are right-handed (right x forward = up), so a right-handed file is
// not mirrored. The same value gives the same matrix.
CMatrix4 turntableMatrixAt(const CTurntable* table, int64_t ms);

// 4 x 4 product x * y (row vectors on the left: x applies first).
CMatrix4 multiplyMatrix(const CMatrix4& x, const CMatrix4& y);

// Renders g_scene into g_frame from the camera of the current clock value,
// primary rays in packets (renderImagePackets: renderImage's bytes and count).
void renderFrame();

}  // namespace tessmar
