// The tracer's time base: milliseconds elapsed since the process started.
// glibc's clock() counts processor time, not elapsed time, so the frame loop's
// statistics and the camera path read this monotonic clock instead.
#pragma once

#include <cstdint>

namespace tessmar {

// Milliseconds since process start (monotonic; the start is taken when the
// library is loaded).
int64_t elapsedMs();

}  // namespace tessmar
