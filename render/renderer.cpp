#include "render/renderer.h"

#include <cstring>

#include "render/shading.h"

namespace tessmar {

alignas(16) unsigned char g_tileArena[TILE_ARENA_BYTES];
uint32_t g_tileArenaUsed = 0;

uint8_t colorToByte(float value) {
    if (!(value >= 0.0f)) return 0;  // below 0, and NaN, which must not reach the cast
    if (value > 1.0f) return 255;
    return static_cast<uint8_t>(value * 255.0f);
}

namespace {

void renderTileAtDepth(const CObjectList* scene, const CObjectList* firstHitList, CFrameBuffer* frame,
                       const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                       uint32_t size, int depth);

}  // namespace

void renderImage(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera) {
    renderImageAtDepth(scene, frame, camera, 0);
}

void renderImageAtDepth(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera, int depth) {
    renderTileAtDepth(scene, scene, frame, camera, 0, 0, frame->width, frame->height, TILE_START_SIZE, depth);
}

void renderTile(const CObjectList* scene, const CObjectList* firstHitList, CFrameBuffer* frame,
                const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                uint32_t size) {
    renderTileAtDepth(scene, firstHitList, frame, camera, x0, y0, x1, y1, size, 0);
}

namespace {

void renderTileAtDepth(const CObjectList* scene, const CObjectList* firstHitList, CFrameBuffer* frame,
                       const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                       uint32_t size, int depth) {
    if (x1 >= frame->width) x1 = frame->width;
    if (y1 >= frame->height) y1 = frame->height;

    if (size > TILE_LEAF_SIZE) {
        for (uint32_t y = y0; y < y1; y += size) {
            for (uint32_t x = x0; x < x1; x += size) {
                const uint32_t mark = g_tileArenaUsed;
                renderTileAtDepth(scene, scene, frame, camera, x, y, x + size, y + size, size / 2, depth);
                g_tileArenaUsed = mark;
            }
        }
        return;
    }

    CRay ray;
    for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            const uint32_t i = y * frame->width + x;
            worldRayOfPixel(frame, camera, i, &ray);
            g_color = {0.0f, 0.0f, 0.0f};
            shadeRay(scene, firstHitList, depth, &ray, 1.0f);
            uint8_t* px = &frame->pixels[3 * static_cast<std::size_t>(i)];
            px[0] = colorToByte(g_color.r);
            px[1] = colorToByte(g_color.g);
            px[2] = colorToByte(g_color.b);
        }
    }
}

}  // namespace

void copyListToArena(CObjectList** out, const CObjectList* source) {
    const std::size_t need = sizeof(CObjectList) + static_cast<std::size_t>(source->count) * sizeof(CObjectRef);
    if (need > TILE_ARENA_BYTES - g_tileArenaUsed) {
        *out = nullptr;  // would run past the arena: place nothing
        return;
    }
    CObjectList* list = reinterpret_cast<CObjectList*>(g_tileArena + g_tileArenaUsed);
    g_tileArenaUsed += sizeof(CObjectList);
    CObjectRef* refs = reinterpret_cast<CObjectRef*>(g_tileArena + g_tileArenaUsed);
    g_tileArenaUsed += source->count * static_cast<uint32_t>(sizeof(CObjectRef));
    if (source->count != 0) std::memcpy(refs, source->refs, source->count * sizeof(CObjectRef));
    list->refs = refs;
    list->count = source->count;
    *out = list;
}

}  // namespace tessmar
