// The transfer of the frame buffer into the SDL window surface.
#pragma once

#include <SDL/SDL.h>

#include "app/frame_buffer.h"

namespace tessmar {

// Copies the frame into the screen surface as 0x00RRGGBB words, locking the
// surface first when SDL_MUSTLOCK says so. A failed lock copies nothing and
// does not unlock. Rows land `pitch` bytes apart, and only the part of the
// frame that fits the surface is written, so a smaller or padded surface is
// never written past its end.
void blitFrame(const CFrameBuffer* frame, SDL_Surface* screen);

}  // namespace tessmar
