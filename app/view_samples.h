// The viewer's pictures that settle: while the camera and everything else a
// frame depends on stand still, each frame adds one more sub-pixel sample of
// every pixel to running sums and shows their mean; once `target` samples are
// in, the picture is the one rtrt_bench --samples target makes of that view,
// and the viewer stops rendering until something changes. Any change starts
// again from a plain frame (the pixels' own rays).
//
// A CViewSamples is owned by the viewer's loop; it owns its sums.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/records.h"

namespace tessmar {

// What a frame's picture depends on, besides the scene's own state.
struct CViewStill {
    CMatrix4 camera;
    bool shadows;
    int depth;
    uint32_t width, height;
    const void* scene;  // changes when the scene is read again
};

struct CViewSamples {
    uint32_t target = 1;      // samples a still view gathers (--samples)
    uint32_t gathered = 0;    // samples in `sums`; 0 while the last frame was a plain one
    bool have = false;        // `still` holds the last frame's view
    CViewStill still{};
    std::vector<float> sums;  // 3 floats a pixel
};

// Decides the next frame for the view `now`: sets g_sampling for it and
// returns true, or returns false when the view has settled (nothing to
// render). `gather` false (a heat map shown, frames shared with other
// processes) makes every frame a plain one that never settles.
bool nextViewSamples(CViewSamples* samples, const CViewStill* now, bool gather);

// The samples the shown picture averages (1 for a plain frame).
uint32_t viewSamplesShown(const CViewSamples* samples);

}  // namespace tessmar
