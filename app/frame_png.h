// PNG output of a frame buffer: 8-bit RGB, top row first, through libpng.
//
// The caller opens and closes the file; the writer only fills it.
#pragma once

#include <cstdio>
#include <string>

#include "app/frame_buffer.h"

namespace tessmar {

// Writes frame->pixels as a PNG image to `file` and flushes it. Returns false
// with a one-line reason in *error when libpng or the stream reports a failure
// (a full disk shows up here, at the latest at the flush).
bool writeFramePng(FILE* file, const CFrameBuffer* frame, std::string* error);

}  // namespace tessmar
