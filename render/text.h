// The built-in font and the few drawing steps text on a frame needs: glyphs
// of 5 x 7 pixels (printable ASCII: digits, both cases, the usual
// punctuation), each drawn in a cell 6 wide (one column of gap) and 9 high
// (two rows of gap), scaled by whole pixels.
//
// Everything draws into the caller's frame and clips at its edges; nothing
// else is touched.
#pragma once

#include <cstdint>
#include <string>

#include "app/frame_buffer.h"

namespace tessmar {

constexpr uint32_t TEXT_GLYPH_WIDTH = 5;
constexpr uint32_t TEXT_GLYPH_HEIGHT = 7;
constexpr uint32_t TEXT_ADVANCE = 6;      // from one glyph's left edge to the next one's
constexpr uint32_t TEXT_LINE_HEIGHT = 9;  // from one line's top to the next one's

// Width in pixels of `text` at `scale` pixels per font cell: TEXT_ADVANCE
// per character less the last gap (0 for no text).
uint32_t textWidth(const std::string& text, uint32_t scale);

// Draws `text` in `rgb` with its top left corner at (x, y), scale x scale
// pixels per font cell. Characters without a glyph (space among them) leave
// their cell untouched; whatever falls outside the frame is left out.
void drawText(CFrameBuffer* frame, uint32_t x, uint32_t y, uint32_t scale, const std::string& text,
              const uint8_t rgb[3]);

// Sets the pixels of the rectangle (clipped to the frame) to `rgb`.
void fillFrameRect(CFrameBuffer* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                   const uint8_t rgb[3]);

// Darkens the pixels of the rectangle (clipped to the frame) to a quarter of
// their value, a backdrop that text stays readable on and the picture still
// shows through.
void dimFrameRect(CFrameBuffer* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// True when the font has a glyph for `c` (a space has none and draws nothing).
bool textHasGlyph(char c);

}  // namespace tessmar
