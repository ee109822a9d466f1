/*
 * Expands the frame's packed 3-byte pixels into 32-bit words on the surface, row by row, between
 * an optional lock and its unlock.
 */
#include "app/blit.h"

#include <cstdint>

namespace tessmar {

void blitFrame(const CFrameBuffer* frame, SDL_Surface* screen) {
    const bool mustLock = SDL_MUSTLOCK(screen);
    if (mustLock && SDL_LockSurface(screen) < 0) return;
    // Honour the surface's own size and pitch: for the window surface the
    // program asks for they equal the frame's width and width * 4.
    const uint32_t rows = frame->height < static_cast<uint32_t>(screen->h) ? frame->height
                                                                             : static_cast<uint32_t>(screen->h);
    uint32_t cols = frame->width < static_cast<uint32_t>(screen->w) ? frame->width
                                                                    : static_cast<uint32_t>(screen->w);
    // The pitch counts bytes, so a quarter of it is the whole words a row can hold: a pitch of
    // 2560 allows 640 columns.
    if (cols > screen->pitch / 4u) cols = screen->pitch / 4u;
    uint8_t* base = static_cast<uint8_t*>(screen->pixels);
    for (uint32_t y = 0; y < rows; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(base + static_cast<std::size_t>(y) * screen->pitch);
        // Source rows step by the full frame width, not by cols, so clipped columns are skipped:
        // at width 640, row 2 starts at byte 3840.
        const uint8_t* src = frame->pixels + static_cast<std::size_t>(y) * frame->width * 3;
        for (uint32_t x = 0; x < cols; ++x) {
            row[x] = (static_cast<uint32_t>(src[3 * x]) << 16) | (static_cast<uint32_t>(src[3 * x + 1]) << 8) |
                     static_cast<uint32_t>(src[3 * x + 2]);
        }
    }
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
}

}  // namespace tessmar
