// The program's outer control: SDL start-up, the bitmap it insists on, the
// scene start-up, the frame loop with its once-a-second caption, event
// handling, shutdown and the console messages.
#pragma once

#include <cstdint>

namespace tessmar {

constexpr int64_t STATS_PERIOD_MS = 1000;  // a report once strictly more than this has passed

// Runs the whole program for a window of width x height. Returns 0 after the
// user ends it (Escape or closing the window), 1 after a start-up failure,
// each with its one line on standard output.
int runRtrt(uint32_t width, uint32_t height);

}  // namespace tessmar
