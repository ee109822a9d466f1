// Entry of rtrt and rtrt_small: the two programs differ only in the frame
// size given at build time (and the name and the run command they give when
// there is no display).
#include <cstdio>

#include "app/display_check.h"
#include "app/main_loop.h"

#ifndef RTRT_FRAME_WIDTH
#error "RTRT_FRAME_WIDTH must be set by the build"
#endif
#ifndef RTRT_FRAME_HEIGHT
#error "RTRT_FRAME_HEIGHT must be set by the build"
#endif
#ifndef RTRT_PROGRAM_NAME
#error "RTRT_PROGRAM_NAME must be set by the build"
#endif
#ifndef RTRT_RUN_COMMAND
#error "RTRT_RUN_COMMAND must be set by the build"
#endif

int main(int, char**) {
    // SDL 1.2 would draw the frames as text into the terminal and never end:
    // a start-up failure, with one line on standard output like the others.
    if (tessmar::onlyTextTerminal()) {
        std::printf("%s: no display (DISPLAY is not set): run it on an X display, or headless with %s, which "
                    "starts a virtual one\n",
                    RTRT_PROGRAM_NAME, RTRT_RUN_COMMAND);
        return 1;
    }
    return tessmar::runRtrt(RTRT_FRAME_WIDTH, RTRT_FRAME_HEIGHT);
}
