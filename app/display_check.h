// Whether SDL 1.2 could open a window at all: without a display and without a
// video driver named, it falls back to painting frames as text into the
// terminal and runs on, which none of the programs is of any use in.
#pragma once

namespace tessmar {

// True when neither DISPLAY nor SDL_VIDEODRIVER is set to a non-empty value,
// the case in which SDL would pick its text-terminal driver.
bool onlyTextTerminal();

}  // namespace tessmar
