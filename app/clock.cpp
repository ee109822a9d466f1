/*
 * Keeps one steady-clock reading from static initialisation and returns the distance from it to
 * now, cut to whole milliseconds.
 */
#include "app/clock.h"

#include <chrono>

namespace tessmar {

namespace {

const std::chrono::steady_clock::time_point g_processStart = std::chrono::steady_clock::now();

}  // namespace

int64_t elapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_processStart)
        .count();
}

}  // namespace tessmar
