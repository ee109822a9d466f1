/*
 * Decodes an encoded image from memory into tightly packed 8-bit RGB rows, top row first, and
 * samples such an image with bilinear filtering. Sampling turns each coordinate into texel units,
 * splits it into a whole part and a fraction, maps the two neighbouring indices into the image by
 * that axis's wrap mode, and blends four texels. A texture must have been decoded successfully
 * before it is sampled, because sampling checks neither the pointer nor the sides.
 */
#include "scene/mesh_texture.h"

#include <cmath>
#include <cstring>

#include <stb/stb_image.h>

namespace tessmar {

namespace {

// The texel index of integer coordinate i on a side of n texels.
uint32_t wrapIndex(int64_t i, uint32_t n, ETextureWrap wrap) {
    const int64_t side = static_cast<int64_t>(n);
    if (wrap == TEXTURE_CLAMP) return static_cast<uint32_t>(i < 0 ? 0 : (i >= side ? side - 1 : i));
    if (wrap == TEXTURE_MIRROR) {
        // Folds i into one period of 2n, whose second half runs backwards. With n = 4, i = 4 gives
        // 3, and i = -1 becomes 7 and gives 0.
        int64_t k = i % (2 * side);
        if (k < 0) k += 2 * side;
        return static_cast<uint32_t>(k < side ? k : 2 * side - 1 - k);
    }
    int64_t k = i % side;
    // C++ remainders keep the sign of i, so -1 on 4 texels must be lifted to 3.
    if (k < 0) k += side;
    return static_cast<uint32_t>(k);
}

// The coordinate in texel units, kept where integer arithmetic stays exact:
// a repeating or mirrored image is the same every 2 n texels.
double texelCoordinate(float c, uint32_t n, ETextureWrap wrap) {
    if (!std::isfinite(c)) c = 0.0f;
    // Texel centres lie at half units: on 4 texels, c = 0.125 gives 0, exactly texel 0.
    double x = static_cast<double>(c) * n - 0.5;
    if (wrap != TEXTURE_CLAMP) {
        const double period = 2.0 * n;
        x = std::fmod(x, period);
    } else if (x < -1.0) {
        // One texel beyond the edge is enough, since wrapIndex clamps both neighbours to the same
        // edge texel.
        x = -1.0;
    } else if (x > n) {
        x = n;
    }
    return x;
}

}  // namespace

// On failure `why` is set and `out` stays empty, so releasing it is harmless.
bool decodeMeshTexture(const void* bytes, std::size_t size, CMeshTexture* out, std::string* why) {
    *out = {0, 0, nullptr, TEXTURE_REPEAT, TEXTURE_REPEAT};
    // stb_image takes the length as an int.
    if (size == 0 || size > static_cast<std::size_t>(INT32_MAX)) {
        *why = size == 0 ? "empty" : "too large";
        return false;
    }
    const stbi_uc* data = static_cast<const stbi_uc*>(bytes);
    int w = 0, h = 0, channels = 0;
    // Reads only the header, so an oversized image is refused before its texels are allocated.
    if (stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels) == 0) {
        *why = std::string("not an image it can read (") + stbi_failure_reason() + ")";
        return false;
    }
    if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > TEXTURE_MAX_SIDE || static_cast<uint32_t>(h) > TEXTURE_MAX_SIDE) {
        *why = "an image of " + std::to_string(w) + " x " + std::to_string(h) + " texels (at most " +
               std::to_string(TEXTURE_MAX_SIDE) + " a side)";
        return false;
    }
    stbi_uc* texels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 3);
    if (texels == nullptr) {
        *why = std::string("cannot decode it (") + stbi_failure_reason() + ")";
        return false;
    }
    const std::size_t count = 3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Copied so that releaseMeshTexture can use delete[]; stb's buffer needs its own free
    // function.
    out->rgb = new uint8_t[count];
    std::memcpy(out->rgb, texels, count);
    stbi_image_free(texels);
    out->width = static_cast<uint32_t>(w);
    out->height = static_cast<uint32_t>(h);
    return true;
}

void releaseMeshTexture(CMeshTexture* texture) {
    delete[] texture->rgb;
    *texture = {0, 0, nullptr, TEXTURE_REPEAT, TEXTURE_REPEAT};
}

void sampleMeshTexture(const CMeshTexture* texture, float u, float v, float out[3]) {
    const uint32_t w = texture->width, h = texture->height;
    // Row 0 is the image's top, where v is 1.
    const double x = texelCoordinate(u, w, texture->wrapU);
    const double y = texelCoordinate(1.0f - v, h, texture->wrapV);
    const double x0 = std::floor(x), y0 = std::floor(y);
    // Taken before the indices wrap, so the blend stays continuous across a seam.
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    const int64_t ix = static_cast<int64_t>(x0), iy = static_cast<int64_t>(y0);
    const uint32_t c0 = wrapIndex(ix, w, texture->wrapU), c1 = wrapIndex(ix + 1, w, texture->wrapU);
    const uint32_t r0 = wrapIndex(iy, h, texture->wrapV), r1 = wrapIndex(iy + 1, h, texture->wrapV);
    const uint8_t* a = texture->rgb + 3 * (static_cast<std::size_t>(r0) * w + c0);
    const uint8_t* b = texture->rgb + 3 * (static_cast<std::size_t>(r0) * w + c1);
    const uint8_t* c = texture->rgb + 3 * (static_cast<std::size_t>(r1) * w + c0);
    const uint8_t* d = texture->rgb + 3 * (static_cast<std::size_t>(r1) * w + c1);
    for (int ch = 0; ch < 3; ++ch) {
        const float top = a[ch] + fx * (b[ch] - a[ch]);
        const float bottom = c[ch] + fx * (d[ch] - c[ch]);
        out[ch] = (top + fy * (bottom - top)) * (1.0f / 255.0f);
    }
}

}  // namespace tessmar
