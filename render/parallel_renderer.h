// The parallel renderer: a persistent pool of threads that renders the
// 32 x 32 tiles of a frame at once, each thread on its own trace context, with
// the same bytes the single-thread renderer writes.
//
// A CRenderPool owns its worker threads (capacity - 1 of them, started by
// createRenderPool and idle between frames; the caller of
// renderImageParallel is the last thread) and one trace context per thread,
// each with a tile arena of TILE_ARENA_BYTES. The pool is driven by one
// thread at a time: the one that calls its functions. Its own small pool of
// std::thread, mutex and condition variable rather than a task library: the
// frame's work is a single list of tiles handed out from one atomic counter,
// and every ordering it relies on is one ThreadSanitizer can see, so the
// sanitizer build checks the whole path without suppressions.
// A frame writes only the frame's pixels and, once every tile is done, the
// counters of the scene's first kd-tree entry: the process-wide hit record,
// walk stack, colour and tile arena are never touched, so the single-thread
// renderer can be used beside it (not at the same moment).
//
// Counters: each context counts the rays it walks; after the frame the
// contexts' counts are added, in context order, to the first OBJ_KDTREE entry
// of the scene list, so that tree's rayCount grows by exactly what
// renderImageAtDepth would have added. The program's scene holds one tree. In
// a list of several trees the single-thread renderer spreads the count over
// them; here their sum goes to the first, and a list without a tree counts
// nothing (as the single-thread renderer).
#pragma once

#include "app/frame_buffer.h"
#include "render/packet_renderer.h"
#include "scene/records.h"

namespace tessmar {

struct CRenderPool;

// Creates a pool for up to `threads` threads (0 or less: one per core this
// process may run on) that renders with all of them, and stores it in *out.
// More threads than cores are honoured. Allocation failures propagate as
// std::bad_alloc, a thread that cannot start as std::system_error; either way
// *out stays null and nothing is left running.
void createRenderPool(int threads, CRenderPool** out);

// Frees the pool and sets *pool to null; null is ignored.
void releaseRenderPool(CRenderPool** pool);

// The number of threads the next frame is rendered with.
int renderPoolThreads(const CRenderPool* pool);

// The most threads the pool can render with (what it was created for).
int renderPoolCapacity(const CRenderPool* pool);

// Renders the following frames with `threads` threads, kept within 1 ...
// capacity. Costs nothing: the threads above the count sleep through frames.
void setRenderPoolThreads(CRenderPool* pool, int threads);

// renderImageAtDepth on the pool: every pixel gets the byte the single-thread
// renderer gives it, and the scene's first kd-tree gains the same rayCount.
void renderImageParallel(CRenderPool* pool, const CObjectList* scene, CFrameBuffer* frame,
                         const CMatrix4* camera, int depth);

// renderImageParallel with the given tracer for the primary rays: with
// ETracer::Packet the threads render their tiles with renderTileRunPacketsIn,
// the same bytes and counts.
void renderImageParallelWith(CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
                             const CMatrix4* camera, int depth);

// renderImageParallelWith for the tiles [firstTile, firstTile + tileCount)
// of the frame's TILE_START_SIZE grid (frameTileCount, row-major) only: those
// pixels get the bytes the whole frame gives them, the other pixels are left
// alone, and the first kd-tree gains these tiles' rays.
void renderTileRunParallel(CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
                           const CMatrix4* camera, int depth, uint32_t firstTile, uint32_t tileCount);

// The packet figures of every frame the pool has rendered.
CPacketStats renderPoolPacketStats(const CRenderPool* pool);

}  // namespace tessmar
