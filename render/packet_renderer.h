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
#include <cstring>

#include "app/frame_buffer.h"
#include "render/renderer.h"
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

// The horizontal bands renderTileBandPacketsIn cuts a tile into, each
// TILE_START_SIZE / TILE_BANDS rows (a whole number of blocks) high.
constexpr uint32_t TILE_BANDS = 4;
static_assert(TILE_START_SIZE % (TILE_BANDS * 4) == 0, "a band holds whole rows of 4 x 4 blocks");

// Renders band `band` (from the top; of TILE_BANDS) of tile t of the grid with
// packets on ctx: the bytes those pixels get from renderImageAtDepth. A scene
// that is not one kd-tree is rendered a tile at a time (the tile renderer
// makes its lists for the whole tile): band 0 renders the whole tile and the
// others nothing. Tiles or bands past the last are ignored; bands on
// different contexts may be rendered at once.
void renderTileBandPacketsIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                             const CMatrix4* camera, int depth, uint32_t t, uint32_t band);

// The packet renderer's depth-0 shading of one row of a block: lanes j .. j + 3
// of a traced packet (j a multiple of 4) written to pixels[0 .. 11], and ctx's
// colour and hit record left as shading the four one by one (the winner's
// plain test, then shadeFoundHitIn) leaves them, when the lanes are misses and
// sphere hits the plain test accepts, or misses and hits on triangles without
// a mesh surface; else false, with nothing written.
bool shadeRowOfHitsIn(CTraceContext* ctx, const CRayPacket* packet, const CPacketResult* result, uint32_t j,
                      uint8_t* pixels);

// The number of TILE_START_SIZE tiles of the frame's grid.
uint32_t frameTileCount(const CFrameBuffer* frame);

// Four floats, or four lanes' compare results, in one vector register (GCC's
// and Clang's vector extension: SSE2 on any x86-64). Each lane does the IEEE
// operation the scalar code does; no lane is contracted into a fused
// multiply-add (-ffp-contract=off, and the baseline has none).
typedef float CFloat4 __attribute__((vector_size(16)));
typedef int32_t CInt4 __attribute__((vector_size(16)));

// Lane by lane: a where `mask` is set (all ones), else b; the bits unchanged.
inline CFloat4 selectLanes(CInt4 mask, CFloat4 a, CFloat4 b) {
    return (CFloat4)((mask & (CInt4)a) | (~mask & (CInt4)b));
}

// adjustDirectionComponent on four lanes: the same float in every lane (0 and
// -0 to +DIR_MIN_COMPONENT, NaN passed through), without its branches.
inline CFloat4 adjustDirectionComponents(CFloat4 c) {
    const CFloat4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const CFloat4 low = {DIR_MIN_COMPONENT, DIR_MIN_COMPONENT, DIR_MIN_COMPONENT, DIR_MIN_COMPONENT};
    const CInt4 up = (c >= zero) & (c < low);    // to +DIR_MIN_COMPONENT
    const CInt4 down = (c > -low) & (c < zero);  // to -DIR_MIN_COMPONENT (never with up)
    const CInt4 kept = ~(up | down);
    return (CFloat4)((up & (CInt4)low) | (down & (CInt4)(-low)) | (kept & (CInt4)c));
}

// worldRayOfPixel for the pixels i .. i + 3 of one row, written to lanes
// lane .. lane + 3 of *packet (lane a multiple of 4): the same floats, four
// rays at a time, as the packet renderer fills a block's rows.
inline void worldRaysOfFour(const CFrameBuffer* frame, const CMatrix4* camera, uint32_t i, CRayPacket* packet,
                            uint32_t lane) {
    const float(*C)[4] = camera->m;
    const CRay* t = &frame->rays[i];
    const CFloat4 dx = {t[0].direction.x, t[1].direction.x, t[2].direction.x, t[3].direction.x};
    const CFloat4 dy = {t[0].direction.y, t[1].direction.y, t[2].direction.y, t[3].direction.y};
    const CFloat4 dz = {t[0].direction.z, t[1].direction.z, t[2].direction.z, t[3].direction.z};
    const CFloat4 wx = adjustDirectionComponents(dx * C[0][0] + dy * C[1][0] + dz * C[2][0]);
    const CFloat4 wy = adjustDirectionComponents(dx * C[0][1] + dy * C[1][1] + dz * C[2][1]);
    const CFloat4 wz = adjustDirectionComponents(dx * C[0][2] + dy * C[1][2] + dz * C[2][2]);
    const CFloat4 ox = {C[3][0], C[3][0], C[3][0], C[3][0]};
    const CFloat4 oy = {C[3][1], C[3][1], C[3][1], C[3][1]};
    const CFloat4 oz = {C[3][2], C[3][2], C[3][2], C[3][2]};
    std::memcpy(packet->ox + lane, &ox, sizeof ox);
    std::memcpy(packet->oy + lane, &oy, sizeof oy);
    std::memcpy(packet->oz + lane, &oz, sizeof oz);
    std::memcpy(packet->dx + lane, &wx, sizeof wx);
    std::memcpy(packet->dy + lane, &wy, sizeof wy);
    std::memcpy(packet->dz + lane, &wz, sizeof wz);
}

}  // namespace tessmar
