/*
 * Sets up, steps and frees what a viewer renders into. The caller must begin before the first step
 * and end after the last, with the same record throughout.
 */
#include "app/view_frames.h"

#include <cstddef>
#include <cstdint>

#include "render/camera.h"

namespace tessmar {

void beginViewFrames(CViewFrames* frames, const CViewOptions* options, int threads) {
    frames->pool = nullptr;
    // The size goes in first because the extents and the ray table below are worked out from it.
    frames->frame = {options->width, options->height, nullptr, nullptr};
    if (threads > 1) createRenderPool(threads, &frames->pool);
    frames->frame.pixels = new uint8_t[static_cast<std::size_t>(options->width) * options->height * 3];
    const CVec3 extents = viewExtentsFor(frames->frame.width, frames->frame.height);
    buildPrimaryRays(&frames->frame, &extents);
}

bool renderViewStep(const CViewFrameHook* hook, const CViewScene* scene, CViewFrames* frames, int threads,
                    ETracer tracer, const CMatrix4* camera, int depth) {
    if (hook != nullptr) {
        // A false answer goes straight back to the caller, whose loop can end on it; local
        // rendering always answers true.
        return hook->render(hook->context, scene, frames->pool, threads, tracer, &frames->frame, camera, depth);
    }
    renderViewFrame(scene, frames->pool, threads, &frames->frame, camera, depth, tracer);
    return true;
}

void endViewFrames(CViewFrames* frames) {
    releaseRenderPool(&frames->pool);
    delete[] frames->frame.pixels;
    delete[] frames->frame.rays;
    frames->frame.pixels = nullptr;
    frames->frame.rays = nullptr;
}

}  // namespace tessmar
