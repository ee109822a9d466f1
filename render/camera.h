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

// Allocates frame->rays (width * height) and fills each with origin 0 and the
// unit camera-space direction of its pixel: ((x/w - 0.5) * ext.y,
// (0.5 - y/h) * ext.z, ext.x), normalised. No half-pixel offset.
void buildPrimaryRays(CFrameBuffer* frame, const CVec3* extents);

// The camera matrix at a clock value in milliseconds: a rotation about y, one
// about x, and a pull back along the view axis, so the camera always looks at
// the origin from 26 to 94 units away. The same value gives the same matrix.
CMatrix4 cameraMatrixAt(int64_t ms);

// 4 x 4 product x * y (row vectors on the left: x applies first).
CMatrix4 multiplyMatrix(const CMatrix4& x, const CMatrix4& y);

// Renders g_scene into g_frame from the camera of the current clock value,
// primary rays in packets (renderImagePackets: renderImage's bytes and count).
void renderFrame();

}  // namespace tessmar
