// The program's outer control: SDL start-up, the bitmap it insists on, the
// scene start-up, the frame loop with its once-a-second caption, event
// handling, shutdown and the console messages. When a statistics report is
// due and what it says lives in app/frame_report.h.
#pragma once

#include <cstdint>

namespace tessmar {

// Runs the whole program for a window of width x height. Returns 0 after the
// user ends it (Escape or closing the window), 1 after a start-up failure,
// each with its one line on standard output.
int runRtrt(uint32_t width, uint32_t height);

}  // namespace tessmar
