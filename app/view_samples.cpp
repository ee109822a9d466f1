/*
 * Compares the view about to be drawn with the last one and sets g_sampling to a plain frame or to
 * the next sample of a still view.
 */
#include "app/view_samples.h"

#include <algorithm>
#include <cstring>

#include "render/renderer.h"

namespace tessmar {

namespace {

bool sameStill(const CViewStill& a, const CViewStill& b) {
    // The camera is compared bit by bit, so the smallest movement counts as a change.
    return std::memcmp(a.camera.m, b.camera.m, sizeof a.camera.m) == 0 && a.shadows == b.shadows &&
           a.depth == b.depth && a.width == b.width && a.height == b.height && a.scene == b.scene;
}

}  // namespace

bool nextViewSamples(CViewSamples* samples, const CViewStill* now, bool gather) {
    // Must be worked out before samples->still is overwritten below.
    const bool still = gather && samples->have && sameStill(samples->still, *now);
    samples->still = *now;
    samples->have = gather;  // a frame not gathered (a heat map) starts the next one afresh
    if (!still) {
        samples->gathered = 0;
        g_sampling = {1, 0, 1, nullptr};
        return true;
    }
    const uint32_t target = samples->target < 1 ? 1 : samples->target;
    // With a target of 4, a still view gets one plain frame, then samples 0 to 3, then false.
    if (target == 1 || samples->gathered >= target) return false;  // settled
    const std::size_t floats = static_cast<std::size_t>(now->width) * now->height * 3;
    if (samples->gathered == 0) samples->sums.assign(floats, 0.0f);
    g_sampling = {target, samples->gathered, 1, samples->sums.data()};
    samples->gathered += 1;
    return true;
}

uint32_t viewSamplesShown(const CViewSamples* samples) { return samples->gathered == 0 ? 1 : samples->gathered; }

}  // namespace tessmar
