// The packet renderer: the tiled renderer's frames with primary rays traced
// in packets of 4 x 4 pixels (trace/packet_trace.h), the rays of a block whose
// direction signs differ in sub-packets of one sign class each, reflections
// and the rays a packet still hands back on the single-ray path.
//
// Every pixel gets the byte renderImageAtDepth gives it, and the scene's
// kd-tree (or the context) the same rayCount: a packet reports per ray the
// leaf entry the single walk's accepting leaf search reports, and that entry
// searched alone writes the hit record the single walk leaves, from which
// shading goes on as shadeRay does. The packets apply when the scene list is
// one kd-tree entry, as the program's scene is; any other list is rendered
// ray by ray.
//
// The global entry works on the process-wide records as renderImageAtDepth
// does (one thread); the entries ending in "In" on a thread's CTraceContext,
// counting rays into ctx->rayCount and the packet figures into ctx->packets.
#pragma once

#include <cstdint>

#include "app/frame_buffer.h"
#include "scene/records.h"
#include "trace/packet_trace.h"
#include "trace/trace_context.h"

namespace tessmar {

// Which tracer a program renders its primary rays with.
enum class ETracer { Ray, Packet };

// The tracer names that options, usage texts and result lines use.
struct CTracerName {
    const char* name;
    ETracer tracer;
};
extern const CTracerName TRACER_NAMES[2];  // "ray", "packet"

// The name of a tracer.
const char* tracerName(ETracer tracer);

// Sets *tracer to the one called `name` and returns true; false (leaving
// *tracer alone) for a name outside the table.
bool tracerFromName(const char* name, ETracer* tracer);

// renderImageAtDepth with packets; the packet figures are added to *stats
// unless it is null.
void renderImagePackets(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera, int depth,
                        CPacketStats* stats);

// renderImagePackets on ctx.
void renderImagePacketsIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                          const CMatrix4* camera, int depth);

// Renders tiles first .. first + count - 1 of the frame's TILE_START_SIZE grid
// (numbered row-major; those past the last are ignored) with packets on ctx:
// the bytes those tiles get from renderImageAtDepth. Runs of tiles on
// different contexts may be rendered at once.
void renderTileRunPacketsIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                            const CMatrix4* camera, int depth, uint32_t first, uint32_t count);

// The number of TILE_START_SIZE tiles of the frame's grid.
uint32_t frameTileCount(const CFrameBuffer* frame);

}  // namespace tessmar
