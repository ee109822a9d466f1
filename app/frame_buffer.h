// The one image the tracer renders into: frame size, the camera's per-pixel
// primary-ray table, and 8-bit RGB pixels, row-major, top row first.
//
// The record owns both arrays; their sizes never change after start-up. The
// transfer to an SDL surface lives with the SDL shell (app/blit.h).
#pragma once

#include <cstdint>

#include "scene/records.h"

namespace tessmar {

struct CFrameBuffer {
    uint32_t width;
    uint32_t height;
    CRay* rays;        // width * height entries, pixel (x, y) at y * width + x
    uint8_t* pixels;   // width * height * 3 bytes: red, green, blue per pixel
};

extern CFrameBuffer g_frame;

// Sets every pixel of the frame to the colour rgb[0..2]; writes nothing for an
// empty frame.
void clearFrame(CFrameBuffer* frame, const uint8_t rgb[3]);

}  // namespace tessmar
