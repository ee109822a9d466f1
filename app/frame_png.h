// PNG output of a frame buffer: 8-bit RGB, top row first, through libpng.
//
// The caller opens and closes the file; the writer only fills it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/frame_buffer.h"

namespace tessmar {

// Called after each row a writer has written (rows written, rows in all): a
// large frame takes tens of seconds to compress, and a caller may show how
// far it is or keep others waiting on it informed. Must not throw.
struct CPngProgress {
    void (*rowsWritten)(void* context, uint32_t done, uint32_t rows);
    void* context;
};

// Writes frame->pixels as a PNG image to `file` and flushes it, telling
// `progress` (may be null) after every row. Returns false with a one-line
// reason in *error when libpng or the stream reports a failure (a full disk
// shows up here, at the latest at the flush).
bool writeFramePng(FILE* file, const CFrameBuffer* frame, std::string* error,
                   const CPngProgress* progress = nullptr);

}  // namespace tessmar
