// The tiled renderer: cuts a frame into square tiles and renders each pixel
// through the camera matrix and shadeRay, and the scratch arena for object
// lists that brackets every sub-tile.
//
// g_tileArena and g_tileArenaUsed are owned here. Whatever a sub-tile places
// in the arena is released when it returns; nothing comes from the heap while
// a frame is rendered. The entries ending in "In" render on a thread's own
// CTraceContext (trace/trace_context.h): its arena, colour, hit record and
// walk, and its ray counter in place of the tree's.
#pragma once

#include <cstdint>

#include "app/frame_buffer.h"
#include "kd/kd_packed.h"
#include "scene/records.h"
#include "trace/trace_context.h"

namespace tessmar {

constexpr uint32_t TILE_START_SIZE = 32;  // renderImage's first tile size
constexpr uint32_t TILE_LEAF_SIZE = 16;   // a tile of this size or less renders pixels
constexpr float DIR_MIN_COMPONENT = 0.001f;
constexpr uint32_t TILE_ARENA_BYTES = 10u * 1024u * 1024u;

alignas(16) extern unsigned char g_tileArena[TILE_ARENA_BYTES];
extern uint32_t g_tileArenaUsed;

// Keeps a world-direction component at least DIR_MIN_COMPONENT from zero; 0 and
// -0 become +DIR_MIN_COMPONENT. The kd box test divides by each component.
inline float adjustDirectionComponent(float c) {
    if (c >= 0.0f && c < DIR_MIN_COMPONENT) return DIR_MIN_COMPONENT;
    if (c > -DIR_MIN_COMPONENT && c < 0.0f) return -DIR_MIN_COMPONENT;
    return c;
}

// The world ray of pixel index i (y * width + x): origin at the camera
// position (row 3), the table direction through the upper-left 3 x 3 block,
// each component kept away from zero. The renderer and the benchmark's
// checksums use this one definition.
inline void worldRayOfPixel(const CFrameBuffer* frame, const CMatrix4* camera, uint32_t i, CRay* ray) {
    const float(*C)[4] = camera->m;
    const CVec3& d = frame->rays[i].direction;
    ray->origin = {C[3][0], C[3][1], C[3][2]};
    ray->direction.x = adjustDirectionComponent(d.x * C[0][0] + d.y * C[1][0] + d.z * C[2][0]);
    ray->direction.y = adjustDirectionComponent(d.x * C[0][1] + d.y * C[1][1] + d.z * C[2][1]);
    ray->direction.z = adjustDirectionComponent(d.x * C[0][2] + d.y * C[1][2] + d.z * C[2][2]);
}

// Renders every pixel of the frame from the camera matrix, primary rays only.
void renderImage(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera);

// renderImage with `depth` mirror reflections followed per pixel (the frame
// loop uses 0; the benchmark offers more).
void renderImageAtDepth(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera, int depth);

// Renders the rectangle [x0, x1) x [y0, y1), clipped to the frame. A size above
// TILE_LEAF_SIZE cuts it into size x size tiles rendered with size / 2,
// restoring g_tileArenaUsed after each.
void renderTile(const CObjectList* scene, const CObjectList* firstHitList, CFrameBuffer* frame,
                const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                uint32_t size);

// renderImageAtDepth on ctx. The pixels are the same bytes.
void renderImageAtDepthIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                          const CMatrix4* camera, int depth);

// renderTile at a reflection depth, on ctx: the rectangle's size x size tiles
// each rendered with size / 2, restoring ctx->arenaUsed after each. Called with
// one TILE_START_SIZE tile of the grid renderImageAtDepth walks, it writes the
// same bytes that call writes there.
void renderTileIn(CTraceContext* ctx, const CObjectList* scene, const CObjectList* firstHitList,
                  CFrameBuffer* frame, const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1,
                  uint32_t y1, uint32_t size, int depth);

// A shading result as a byte: below 0 (or NaN) gives 0, above 1 gives 255, otherwise
// value * 255 truncated toward zero. Inline: every pixel of every frame passes here.
inline uint8_t colorToByte(float value) {
    if (!(value >= 0.0f)) return 0;  // below 0, and NaN, which must not reach the cast
    if (value > 1.0f) return 255;
    return static_cast<uint8_t>(value * 255.0f);
}

// The background a scene list's primary misses show: its sole tree's when
// that is shown (scene/background.h), else null (black, as designed).
inline const CBackground* shownBackgroundOf(const CObjectList* scene) {
    if (scene->count != 1 || scene->refs[0].type != OBJ_KDTREE) return nullptr;
    const CBackground* background = &static_cast<const CKdTree*>(scene->refs[0].object)->background;
    return background->shown ? background : nullptr;
}

// Writes row y's background colour (of a frame `height` rows high) into the
// three bytes at px.
inline void writeBackgroundPixel(const CBackground* background, uint32_t y, uint32_t height, uint8_t* px) {
    float c[3];
    backgroundAt(background, y, height, c);
    px[0] = colorToByte(c[0]);
    px[1] = colorToByte(c[1]);
    px[2] = colorToByte(c[2]);
}

// Places a copy of `source` (record, then entries) in the tile arena and points
// *out at it. When the copy would not fit in the arena, nothing is placed and
// *out is set to null.
void copyListToArena(CObjectList** out, const CObjectList* source);

// copyListToArena into ctx's arena (of ctx->arenaBytes).
void copyListToArenaIn(CTraceContext* ctx, CObjectList** out, const CObjectList* source);

}  // namespace tessmar
