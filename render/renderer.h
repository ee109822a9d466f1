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

#include <cmath>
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

// Sub-pixel sampling (anti-aliasing): each pixel's colour is the mean of the
// colours of rays through `strata` positions in its square, the position of
// sample s in one cell of a c x r grid (c = ceil(sqrt strata),
// r = ceil(strata / c); sampleCellOf), moved within the cell by a jitter fixed by the pixel
// and s alone (so the same on any thread or rank). Each sample's colour is
// clamped to [0, 1] (NaN to 0), the samples summed in order of s, the sum
// divided by their number and rounded once (colorToByte). With strata 1 the
// pixel's own ray alone gives its colour, as without sampling. Read by every
// thread during a frame, changed only between frames.
struct CSampling {
    uint32_t strata;  // sub-pixel positions per pixel (1: the pixel's own ray)
    uint32_t first;   // samples first .. first + count - 1 are rendered this frame
    uint32_t count;
    // Running sums (3 floats a pixel, row-major) the frame's samples are
    // added to and its pixels made from, divided by first + count; null: the
    // sums start at 0 for every pixel.
    float* sums;
};
extern CSampling g_sampling;  // {1, 0, 1, nullptr}
constexpr uint32_t SAMPLES_MAX = 64;

// A jitter in [0, 1) fixed by the pixel index, the sample and which of the
// two coordinates (a 32-bit integer hash, Wang's mix on the three).
inline float sampleJitter(uint32_t pixel, uint32_t sample, uint32_t coordinate) {
    uint32_t h = pixel * 0x9E3779B1u ^ (sample * 0x85EBCA77u + coordinate * 0xC2B2AE3Du);
    h = (h ^ 61u) ^ (h >> 16);
    h *= 9u;
    h ^= h >> 4;
    h *= 0x27D4EB2Du;
    h ^= h >> 15;
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// A frame's sample grid: the c x r cells of `strata` samples (sample s in
// cell (s stride + centre) mod strata: the first near the pixel's middle, the
// next ones spread over it, so that a mean of the first few is already
// even), and the
// camera-space plane the table's directions point at (z = 1), its corner
// (pixel 0's direction over its z) and its steps per pixel, from the table's
// first entry ((0 / w - 0.5) ext.y, 0.5 ext.z, ext.x), normalised.
struct CSampleGrid {
    uint32_t strata, columns, rows, stride, centre;
    float cornerX, cornerY, stepX, stepY;
};

inline CSampleGrid sampleGridOf(const CFrameBuffer* frame, uint32_t strata) {
    CSampleGrid g;
    g.strata = strata;
    g.columns = 1;
    while (g.columns * g.columns < strata) ++g.columns;
    g.rows = (strata + g.columns - 1) / g.columns;
    // The stride: the largest whole number up to 0.618 strata (the golden
    // ratio's share) with no factor in common with strata, so that the
    // cells visited are all different.
    g.stride = 1;
    for (uint32_t k = strata * 618 / 1000; k > 1; --k) {
        uint32_t a = k, b = strata;
        while (b != 0) {
            const uint32_t t = a % b;
            a = b;
            b = t;
        }
        if (a == 1) {
            g.stride = k;
            break;
        }
    }
    g.centre = (g.rows / 2) * g.columns + g.columns / 2;
    const CVec3& corner = frame->rays[0].direction;
    g.cornerX = corner.x / corner.z;
    g.cornerY = corner.y / corner.z;
    g.stepX = -2.0f * g.cornerX / static_cast<float>(frame->width);
    g.stepY = 2.0f * g.cornerY / static_cast<float>(frame->height);
    return g;
}

// The world ray of sample s of pixel (x, y), i = y * width + x: the point
// (x + fx, y + fy) of the grid's plane, (fx, fy) the sample's offset within
// [-0.5, 0.5) (its cell's share of the pixel plus the jitter), normalised,
// then placed as worldRayOfPixel places the pixel's own ray.
inline uint32_t sampleCellOf(const CSampleGrid& g, uint32_t s) {
    return static_cast<uint32_t>((static_cast<uint64_t>(s) * g.stride + g.centre) % g.strata);
}

inline void sampleRayOfPixel(const CSampleGrid& g, const CMatrix4* camera, uint32_t x, uint32_t y, uint32_t i,
                             uint32_t s, CRay* ray) {
    const uint32_t cell = sampleCellOf(g, s);
    const float fx =
        (static_cast<float>(cell % g.columns) + sampleJitter(i, s, 0)) / static_cast<float>(g.columns) - 0.5f;
    const float fy = (static_cast<float>(cell / g.columns) + sampleJitter(i, s, 1)) / static_cast<float>(g.rows) - 0.5f;
    const float vx = g.cornerX + (static_cast<float>(x) + fx) * g.stepX;
    const float vy = g.cornerY - (static_cast<float>(y) + fy) * g.stepY;
    const float inv = 1.0f / std::sqrt(vx * vx + vy * vy + 1.0f);
    const float cx = vx * inv, cy = vy * inv, cz = inv;
    const float(*C)[4] = camera->m;
    ray->origin = {C[3][0], C[3][1], C[3][2]};
    ray->direction.x = adjustDirectionComponent(cx * C[0][0] + cy * C[1][0] + cz * C[2][0]);
    ray->direction.y = adjustDirectionComponent(cx * C[0][1] + cy * C[1][1] + cz * C[2][1]);
    ray->direction.z = adjustDirectionComponent(cx * C[0][2] + cy * C[1][2] + cz * C[2][2]);
}

// A sample's colour channel as the mean takes it: clamped to [0, 1], NaN 0.
inline float sampleChannel(float value) {
    if (!(value >= 0.0f)) return 0.0f;
    return value > 1.0f ? 1.0f : value;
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
