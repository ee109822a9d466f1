/*
 * Folds a scene's appearance into one running 64-bit value: first each object in list order, then
 * each surface slot in number order. Everything passes through mixWord, and arrays go through
 * mixBytes, which puts their length first. Since each step depends on the value before it,
 * reordering the mixing calls changes every fingerprint, and ranks that compare must run the same
 * order.
 */
#include "scene/surface_hash.h"

#include <cstring>

namespace tessmar {

namespace {

constexpr uint64_t FNV_OFFSET = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

// Takes a whole 32-bit word per step, so results differ from byte-wise FNV-1a.
void mixWord(uint64_t* h, uint32_t word) {
    *h ^= word;
    *h *= FNV_PRIME;
}

// The bytes as 32-bit words (a tail shorter than a word padded with zeros),
// after their count, so that adjacent arrays cannot trade bytes.
void mixBytes(uint64_t* h, const void* data, std::size_t size) {
    mixWord(h, static_cast<uint32_t>(size));
    mixWord(h, static_cast<uint32_t>(static_cast<uint64_t>(size) >> 32));
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        mixWord(h, w);
    }
    // Six bytes mix as 6, 0, one full word, then the last two bytes zero-padded; the leading count
    // separates them from eight bytes ending in zeros.
    if (i < size) {
        uint32_t w = 0;
        std::memcpy(&w, p + i, size - i);
        mixWord(h, w);
    }
}

}  // namespace

uint64_t hashSceneSurface(const CObjectList* objects, const CMeshSurfaces* surfaces) {
    uint64_t h = FNV_OFFSET;
    for (uint32_t i = 0; i < objects->count; ++i) {
        const CObjectRef& ref = objects->refs[i];
        mixWord(&h, static_cast<uint32_t>(ref.type));
        if (ref.type == OBJ_SPHERE) {
            const CSphere* s = static_cast<const CSphere*>(ref.object);
            // Float bytes are hashed, not values, so 0.0 and -0.0 give different results.
            mixBytes(&h, s->color, sizeof s->color);
        } else if (ref.type == OBJ_TRIANGLE) {
            const CTriangle* t = static_cast<const CTriangle*>(ref.object);
            mixBytes(&h, t->color, sizeof t->color);
            mixBytes(&h, &t->extra, sizeof t->extra);
        }
    }
    const uint32_t count = surfaces != nullptr ? surfaces->count : 0;
    mixWord(&h, count);
    for (uint32_t n = 0; n < count; ++n) {
        const CMeshSurface* s = surfaces->items[n];
        if (s == nullptr) {
            // An empty slot still mixes a word, keeping later surfaces tied to their numbers.
            mixWord(&h, 0);
            continue;
        }
        mixWord(&h, s->triangleCount);
        mixWord(&h, s->vertexCount);
        // Widened before multiplying: 3 * 1431655766 would wrap to 2 in 32 bits.
        const std::size_t corners = 3 * static_cast<std::size_t>(s->triangleCount);
        mixBytes(&h, s->corners, corners * sizeof(uint32_t));
        mixBytes(&h, s->normals, s->vertexCount * sizeof(CVec3));
        // An absent optional array mixes as length zero, and its null pointer is never read.
        mixBytes(&h, s->colors, s->colors != nullptr ? s->vertexCount * sizeof(float[3]) : 0);
        mixBytes(&h, s->uvs, s->uvs != nullptr ? corners * sizeof(float[2]) : 0);
        mixBytes(&h, s->textureOf, s->textureOf != nullptr ? s->triangleCount * sizeof(uint32_t) : 0);
        mixWord(&h, s->textureCount);
        for (uint32_t t = 0; t < s->textureCount; ++t) {
            const CMeshTexture& texture = s->textures[t];
            mixWord(&h, texture.width);
            mixWord(&h, texture.height);
            mixWord(&h, static_cast<uint32_t>(texture.wrapU));
            mixWord(&h, static_cast<uint32_t>(texture.wrapV));
            mixBytes(&h, texture.rgb, 3 * static_cast<std::size_t>(texture.width) * texture.height);
        }
    }
    return h;
}

}  // namespace tessmar
