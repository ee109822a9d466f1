/*
 * Holds the shared frame, empty until start-up fills it, and a fill that writes one colour over
 * its packed pixels.
 */
#include "app/frame_buffer.h"

namespace tessmar {

CFrameBuffer g_frame = {0, 0, nullptr, nullptr};

void clearFrame(CFrameBuffer* frame, const uint8_t rgb[3]) {
    const uint32_t count = frame->width * frame->height;
    for (uint32_t i = 0; i < count; ++i) {
        frame->pixels[3 * i] = rgb[0];
        frame->pixels[3 * i + 1] = rgb[1];
        frame->pixels[3 * i + 2] = rgb[2];
    }
}

}  // namespace tessmar
