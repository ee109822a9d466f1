// The frame step rtrt_view's processes share: the render pool and frame
// buffer a viewer renders into, and the one call that renders a frame, in this
// process or through a hook that spreads it over other processes (rtrt_view
// --mpi: the window's rank and the ranks without a window step through the
// same call).
//
// A CViewFrames is owned by its caller: beginViewFrames makes its pool and
// buffers, endViewFrames frees them. A hook's context belongs to whoever made
// the hook.
#pragma once

#include "app/frame_buffer.h"
#include "app/thread_budget.h"
#include "app/view_options.h"
#include "app/view_scene.h"
#include "render/packet_renderer.h"
#include "render/parallel_renderer.h"

namespace tessmar {

// Frames rendered elsewhere than in this process alone; context is the hook's own.
struct CViewFrameHook {
    void* context;
    int ranks;  // the processes sharing each frame, for the caption
    // Called once the tree is built; false ends the program (it has said why).
    bool (*start)(void* context, const CViewScene* scene, const CViewOptions* options);
    // Renders one frame with up to `threads` of the pool's threads (the pool
    // may be null: one thread); false once there are no more frames to render.
    bool (*render)(void* context, const CViewScene* scene, CRenderPool* pool, int threads, ETracer tracer,
                   CFrameBuffer* frame, const CMatrix4* camera, int depth);
    // Called often while the program is busy between frames (a screenshot
    // being written), so that ranks waiting for the next frame know it lives.
    void (*keepAlive)(void* context);
};

// The threads rtrt_view renders and builds on (--threads, resolved), fitted
// to what can start beside two more (loading or building beside the window,
// and the window's own), said in one line on standard error when cut; oneTBB
// is held to the same count (the smoothing of a mesh's normals runs there).
int fitViewThreads(const CViewOptions* options, CTbbThreadLimit* limit);

// The render pool (null with one thread) and the frame with the view's
// primary rays.
struct CViewFrames {
    CRenderPool* pool;
    CFrameBuffer frame;
};

// Makes a pool of `threads` threads when that is more than one (made once for
// the whole run: a thread count chosen later only changes how many of them
// render) and a frame of the options' size with its primary rays.
void beginViewFrames(CViewFrames* frames, const CViewOptions* options, int threads);

// Gives the frame a new size: its pixels and primary rays made anew for
// width x height (the vertical field of view kept, viewExtentsFor), the old
// ones freed; the pool stays. Both sizes must be at least 1.
void resizeViewFrames(CViewFrames* frames, uint32_t width, uint32_t height);

// Renders one frame into frames->frame from `camera` with `depth`
// reflections, `threads` threads and `tracer`: through the hook when there is
// one, returning its answer, else in this process (renderViewFrame),
// returning true.
bool renderViewStep(const CViewFrameHook* hook, const CViewScene* scene, CViewFrames* frames, int threads,
                    ETracer tracer, const CMatrix4* camera, int depth);

// Frees the pool and the frame's buffers.
void endViewFrames(CViewFrames* frames);

}  // namespace tessmar
