/*
 * Fits the thread count, makes the render pool and frame, and sends each frame step to a hook or
 * to the local renderer. The count from fitViewThreads goes to beginViewFrames, which must run
 * before a step or a resize; endViewFrames comes last. Steps share one pool and one pixel buffer,
 * so a new frame overwrites the last.
 */
#include "app/view_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "render/camera.h"

namespace tessmar {

namespace {

// Pixels and primary rays for a frame of width x height.
void makeFrame(CFrameBuffer* frame, uint32_t width, uint32_t height) {
    *frame = {width, height, nullptr, nullptr};
    // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, past 32 bits.
    frame->pixels = new uint8_t[static_cast<std::size_t>(width) * height * 3];
    const CVec3 extents = viewExtentsFor(width, height);
    try {
        buildPrimaryRays(frame, &extents);
    } catch (...) {
        // The caller's record must not keep a pointer to freed pixels, as freeFrame may still run
        // on it.
        delete[] frame->pixels;
        frame->pixels = nullptr;
        throw;
    }
}

void freeFrame(CFrameBuffer* frame) {
    delete[] frame->pixels;
    delete[] frame->rays;
    frame->pixels = nullptr;
    frame->rays = nullptr;
}

}  // namespace

int fitViewThreads(const CViewOptions* options, CTbbThreadLimit* limit) {
    const int threads = resolveViewThreads(options, std::thread::hardware_concurrency());
    // One count serves both uses: for 16 asked, 18 are probed; if 10 can start, both become 8.
    const CThreadBudget budget = fitThreadBudget(threads, threads, 2);
    if (budget.cut) {
        std::fprintf(stderr, "rtrt_view: only %d threads can start here: rendering and building on %d of the %d asked for\n",
                     budget.startable, budget.render, threads);
    }
    limitTbbThreads(limit, budget.render);
    return budget.render;
}

void beginViewFrames(CViewFrames* frames, const CViewOptions* options, int threads) {
    frames->pool = nullptr;
    frames->frame = {options->width, options->height, nullptr, nullptr};
    if (threads > 1) createRenderPool(threads, &frames->pool);
    makeFrame(&frames->frame, options->width, options->height);
}

void resizeViewFrames(CViewFrames* frames, uint32_t width, uint32_t height) {
    // Freed first, so the old and new buffers are never held together; if making the new frame
    // throws, the old one is already gone.
    freeFrame(&frames->frame);
    makeFrame(&frames->frame, width, height);
}

bool renderViewStep(const CViewFrameHook* hook, const CViewScene* scene, CViewFrames* frames, int threads,
                    ETracer tracer, const CMatrix4* camera, int depth) {
    // A rank without a window passes a null camera and depth 0 here, and loops until the hook
    // returns false.
    if (hook != nullptr) {
        return hook->render(hook->context, scene, frames->pool, threads, tracer, &frames->frame, camera, depth);
    }
    renderViewFrame(scene, frames->pool, threads, &frames->frame, camera, depth, tracer);
    return true;
}

void endViewFrames(CViewFrames* frames) {
    releaseRenderPool(&frames->pool);
    freeFrame(&frames->frame);
}

}  // namespace tessmar
