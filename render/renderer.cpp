/*
 * Renders a rectangle of the frame by cutting it into square tiles and turning each pixel's ray
 * into three bytes. The tile walk and the list copy are templates over a small state value, which
 * selects either the process-wide arena and colour or those of one CTraceContext; the public
 * functions only choose that state. For each ray the state's colour is cleared, shading leaves its
 * result there, and the bytes are made from it, so two threads must not render on the same state.
 * g_sampling is shared by both kinds of state and decides whether a pixel takes one ray or
 * several.
 */
#include "render/renderer.h"

#include <cstring>

#include "render/shading.h"

namespace tessmar {

// Records are placed here by cast, so the start must be aligned for CObjectList and CObjectRef.
alignas(16) unsigned char g_tileArena[TILE_ARENA_BYTES];
// Offset of the next free byte. It never passes the arena's size, which the subtraction in
// copyListOnState relies on.
uint32_t g_tileArenaUsed = 0;
CSampling g_sampling = {1, 0, 1, nullptr};

namespace {

// The arena and the colour accumulator of each state, and shading on it.
inline uint32_t& arenaUsedOf(CGlobalTraceState) { return g_tileArenaUsed; }
inline uint32_t& arenaUsedOf(CContextTraceState state) { return state.ctx->arenaUsed; }
inline unsigned char* arenaOf(CGlobalTraceState) { return g_tileArena; }
inline unsigned char* arenaOf(CContextTraceState state) { return state.ctx->arena; }
inline uint32_t arenaBytesOf(CGlobalTraceState) { return TILE_ARENA_BYTES; }
inline uint32_t arenaBytesOf(CContextTraceState state) { return state.ctx->arenaBytes; }
inline CColor& accumulatorOf(CGlobalTraceState) { return g_color; }
inline CColor& accumulatorOf(CContextTraceState state) { return state.ctx->color; }
inline void shadeOn(CGlobalTraceState, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                    const CRay* ray) {
    shadeRay(scene, firstHitList, depth, ray, 1.0f);
}
inline void shadeOn(CContextTraceState state, const CObjectList* scene, const CObjectList* firstHitList,
                    int depth, const CRay* ray) {
    shadeRayIn(state.ctx, scene, firstHitList, depth, ray, 1.0f);
}
// Takes no hit argument: it shades what the state's last searchList found, so it may only follow a
// search on the same state that returned non-zero.
inline void shadeFoundOn(CGlobalTraceState, const CObjectList* scene, int depth, const CRay* ray) {
    shadeFoundHit(scene, depth, ray, 1.0f);
}
inline void shadeFoundOn(CContextTraceState state, const CObjectList* scene, int depth, const CRay* ray) {
    shadeFoundHitIn(state.ctx, scene, depth, ray, 1.0f);
}

// renderTile at a depth, on either state (see trace/trace_context.h). Kept
// out of line so that the entries stay thin and the pixel loop keeps its
// registers.
template <typename TState>
[[gnu::noinline]] void renderTileOnState(TState state, const CObjectList* scene, const CObjectList* firstHitList,
                       CFrameBuffer* frame, const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1,
                       uint32_t y1, uint32_t size, int depth) {
    // Sub-tiles arrive unclipped: in a frame 100 wide, the tile at x = 96 comes with x1 = 128 and
    // is cut to 100 here.
    if (x1 >= frame->width) x1 = frame->width;
    if (y1 >= frame->height) y1 = frame->height;

    // size is the step of the cut, not the rectangle's width. A 32 x 32 tile cut at 32 is passed
    // on with size 16, which is a leaf, so the pixel loops below cover all 32 x 32 pixels.
    if (size > TILE_LEAF_SIZE) {
        uint32_t& arenaUsed = arenaUsedOf(state);
        for (uint32_t y = y0; y < y1; y += size) {
            for (uint32_t x = x0; x < x1; x += size) {
                const uint32_t mark = arenaUsed;
                // Sub-tiles search the whole scene first; the caller's firstHitList takes effect
                // only when the call is itself a leaf.
                renderTileOnState(state, scene, scene, frame, camera, x, y, x + size, y + size, size / 2, depth);
                arenaUsed = mark;
            }
        }
        return;
    }

    CColor& color = accumulatorOf(state);
    const CBackground* background = shownBackgroundOf(firstHitList);
    CRay ray;
    const CSampling sampling = g_sampling;
    if (sampling.strata > 1) {
        // A primary miss shows the scene's background of its row, if any.
        const float taken = static_cast<float>(sampling.first + sampling.count);
        const CSampleGrid grid = sampleGridOf(frame, sampling.strata);
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                const uint32_t i = y * frame->width + x;
                float sum[3] = {0.0f, 0.0f, 0.0f};
                // Nothing here zeroes sampling.sums, so they must hold zeros before sample 0 is
                // added. The index is widened before use because three floats a pixel can exceed
                // 32 bits.
                float* kept = sampling.sums != nullptr ? &sampling.sums[3 * static_cast<std::size_t>(i)] : sum;
                float missColor[3] = {0.0f, 0.0f, 0.0f};
                if (background != nullptr) backgroundAt(background, y, frame->height, missColor);
                for (uint32_t s = sampling.first; s < sampling.first + sampling.count; ++s) {
                    sampleRayOfPixel(grid, camera, x, y, i, s, &ray);
                    // The colour is shared by all rays of this state; without the reset, a ray
                    // that adds nothing would show the previous one's.
                    color = {0.0f, 0.0f, 0.0f};
                    if (background == nullptr) {
                        shadeOn(state, scene, firstHitList, depth, &ray);
                    } else if (state.searchList(firstHitList, &ray) != 0) {
                        shadeFoundOn(state, scene, depth, &ray);
                    } else {
                        color = {missColor[0], missColor[1], missColor[2]};
                    }
                    // Clamping comes before the sum so that one bright sample cannot outweigh the
                    // rest: 3.0 and 0.0 average to 0.5 (byte 127), not 1.5 (byte 255).
                    kept[0] += sampleChannel(color.r);
                    kept[1] += sampleChannel(color.g);
                    kept[2] += sampleChannel(color.b);
                }
                uint8_t* px = &frame->pixels[3 * static_cast<std::size_t>(i)];
                // The divisor counts earlier frames' samples too: with first 4 and count 4 the
                // sums hold 8. Without running sums, first must therefore be 0 for this to be a
                // mean.
                px[0] = colorToByte(kept[0] / taken);
                px[1] = colorToByte(kept[1] / taken);
                px[2] = colorToByte(kept[2] / taken);
            }
        }
        return;
    }
    for (uint32_t y = y0; y < y1; ++y) {
        uint8_t missBytes[3];  // the row's background, formed once a row
        // Left unset without a background; the only branch that reads missBytes requires one.
        if (background != nullptr) writeBackgroundPixel(background, y, frame->height, missBytes);
        for (uint32_t x = x0; x < x1; ++x) {
            const uint32_t i = y * frame->width + x;
            worldRayOfPixel(frame, camera, i, &ray);
            color = {0.0f, 0.0f, 0.0f};
            uint8_t* px = &frame->pixels[3 * static_cast<std::size_t>(i)];
            if (background == nullptr) {
                shadeOn(state, scene, firstHitList, depth, &ray);
            } else if (state.searchList(firstHitList, &ray) != 0) {
                shadeFoundOn(state, scene, depth, &ray);  // shadeOn's own two steps
            } else {
                // A miss needs no averaging here, so the row's finished bytes are copied and the
                // colour conversion is skipped.
                px[0] = missBytes[0];
                px[1] = missBytes[1];
                px[2] = missBytes[2];
                continue;
            }
            px[0] = colorToByte(color.r);
            px[1] = colorToByte(color.g);
            px[2] = colorToByte(color.b);
        }
    }
}

template <typename TState>
void copyListOnState(TState state, CObjectList** out, const CObjectList* source) {
    // Computed in size_t so that a large count cannot wrap and pass the check below.
    const std::size_t need = sizeof(CObjectList) + static_cast<std::size_t>(source->count) * sizeof(CObjectRef);
    uint32_t& used = arenaUsedOf(state);
    unsigned char* const arena = arenaOf(state);
    // Compared against the space left rather than adding to used, which could overflow. On refusal
    // used is unchanged, so callers need only test for null.
    if (need > arenaBytesOf(state) - used) {
        *out = nullptr;  // would run past the arena: place nothing
        return;
    }
    // The copy lives until the tile loop resets the arena to its mark; later tiles then overwrite
    // it.
    CObjectList* list = reinterpret_cast<CObjectList*>(arena + used);
    used += sizeof(CObjectList);
    CObjectRef* refs = reinterpret_cast<CObjectRef*>(arena + used);
    used += source->count * static_cast<uint32_t>(sizeof(CObjectRef));
    // An empty list may have null refs, which memcpy must not be given even for zero bytes. Only
    // the entries are copied; the objects they point to stay shared with the source.
    if (source->count != 0) std::memcpy(refs, source->refs, source->count * sizeof(CObjectRef));
    list->refs = refs;
    list->count = source->count;
    *out = list;
}

}  // namespace

void renderImage(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera) {
    renderImageAtDepth(scene, frame, camera, 0);
}

void renderImageAtDepth(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera, int depth) {
    renderTileOnState(CGlobalTraceState{}, scene, scene, frame, camera, 0, 0, frame->width, frame->height,
                      TILE_START_SIZE, depth);
}

void renderTile(const CObjectList* scene, const CObjectList* firstHitList, CFrameBuffer* frame,
                const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                uint32_t size) {
    renderTileOnState(CGlobalTraceState{}, scene, firstHitList, frame, camera, x0, y0, x1, y1, size, 0);
}

void renderImageAtDepthIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                          const CMatrix4* camera, int depth) {
    renderTileOnState(CContextTraceState{ctx}, scene, scene, frame, camera, 0, 0, frame->width, frame->height,
                      TILE_START_SIZE, depth);
}

void renderTileIn(CTraceContext* ctx, const CObjectList* scene, const CObjectList* firstHitList,
                  CFrameBuffer* frame, const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1,
                  uint32_t y1, uint32_t size, int depth) {
    // Pixel index and sample jitter come from frame coordinates, not the tile's corner, so the
    // bytes do not depend on which tiles are rendered or in what order.
    renderTileOnState(CContextTraceState{ctx}, scene, firstHitList, frame, camera, x0, y0, x1, y1, size, depth);
}

void copyListToArena(CObjectList** out, const CObjectList* source) {
    copyListOnState(CGlobalTraceState{}, out, source);
}

void copyListToArenaIn(CTraceContext* ctx, CObjectList** out, const CObjectList* source) {
    copyListOnState(CContextTraceState{ctx}, out, source);
}

}  // namespace tessmar
