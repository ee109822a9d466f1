// Base-colour textures of mesh files: images decoded from PNG, JPEG (and the
// other formats stb_image reads: TGA, BMP, ...) into 8-bit RGB, and sampled
// bilinearly at a surface point's texture coordinates with the file's wrap
// modes.
//
// Texture coordinates follow the convention of the readers (assimp,
// tinyobjloader): u to the right, v up from the image's bottom row; texel
// centres lie at (i + 0.5) / width. A texel's bytes are read as colour values
// 0 to 1 (byte / 255), as the files' other colours are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessmar {

// How coordinates outside 0..1 map into the image.
enum ETextureWrap : uint8_t {
    TEXTURE_REPEAT = 0,  // the image tiles the plane (glTF's and OBJ's default)
    TEXTURE_CLAMP = 1,   // the edge texels stretch outwards
    TEXTURE_MIRROR = 2,  // every other tile mirrored
};

// One decoded image. `rgb` holds width * height texels, rows from the top,
// three bytes each; owned (releaseMeshTexture).
struct CMeshTexture {
    uint32_t width;
    uint32_t height;
    uint8_t* rgb;
    ETextureWrap wrapU;
    ETextureWrap wrapV;
};

// Images larger than this on either side are refused rather than decoded.
constexpr uint32_t TEXTURE_MAX_SIDE = 16384;

// Decodes an image file's bytes into *out (wrap modes set to repeat). False,
// with *why set to one short reason and *out empty, when the bytes are no
// image stb_image reads or the image is larger than TEXTURE_MAX_SIDE.
bool decodeMeshTexture(const void* bytes, std::size_t size, CMeshTexture* out, std::string* why);

// Frees the texels; the record is left empty.
void releaseMeshTexture(CMeshTexture* texture);

// The bilinear sample at (u, v), written as three values 0 to 1. A NaN or
// infinite coordinate samples as 0.
void sampleMeshTexture(const CMeshTexture* texture, float u, float v, float out[3]);

}  // namespace tessmar
