// Entry of rtrt and rtrt_small: the two programs differ only in the frame
// size given at build time.
#include "app/main_loop.h"

#ifndef RTRT_FRAME_WIDTH
#error "RTRT_FRAME_WIDTH must be set by the build"
#endif
#ifndef RTRT_FRAME_HEIGHT
#error "RTRT_FRAME_HEIGHT must be set by the build"
#endif

int main(int, char**) { return tessmar::runRtrt(RTRT_FRAME_WIDTH, RTRT_FRAME_HEIGHT); }
