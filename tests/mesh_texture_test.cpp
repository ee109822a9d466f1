// Base-colour textures: the bilinear sample and its wrap modes against values
// worked out by hand, and a textured quad rendered through the scene's own
// assembly, whose pixels are checked against the texel a double-precision
// ray-plane oracle says each pixel sees; a texture that cannot be read leaves
// the base colour and one warning line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/frame_buffer.h"
#include "app/frame_png.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"
#include "scene/mesh_file.h"
#include "scene/mesh_texture.h"
#include "scene/scene_objects.h"

namespace tessmar {
namespace {

TEST(MeshTexture, BilinearSampleAndWrapModes) {
    // Two texels side by side, black then white; one column of red over blue.
    uint8_t rowTexels[6] = {0, 0, 0, 255, 255, 255};
    uint8_t columnTexels[6] = {255, 0, 0, 0, 0, 255};
    struct CCase {
        const char* name;
        bool column;
        ETextureWrap wrap;
        float u, v;
        float want[3];
    };
    const CCase cases[] = {
        {"first texel's centre", false, TEXTURE_REPEAT, 0.25f, 0.5f, {0, 0, 0}},
        {"between the two", false, TEXTURE_REPEAT, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f}},
        {"a quarter of the way", false, TEXTURE_REPEAT, 0.375f, 0.5f, {0.25f, 0.25f, 0.25f}},
        {"repeat: the left edge meets the right texel", false, TEXTURE_REPEAT, 0.0f, 0.5f, {0.5f, 0.5f, 0.5f}},
        {"repeat: one tile on", false, TEXTURE_REPEAT, 1.25f, 0.5f, {0, 0, 0}},
        {"repeat: one tile back", false, TEXTURE_REPEAT, -0.25f, 0.5f, {1, 1, 1}},
        {"clamp: the left edge", false, TEXTURE_CLAMP, 0.0f, 0.5f, {0, 0, 0}},
        {"clamp: far right", false, TEXTURE_CLAMP, 7.0f, 0.5f, {1, 1, 1}},
        {"clamp: far left", false, TEXTURE_CLAMP, -7.0f, 0.5f, {0, 0, 0}},
        {"mirror: the left edge", false, TEXTURE_MIRROR, 0.0f, 0.5f, {0, 0, 0}},
        {"mirror: the second tile is turned", false, TEXTURE_MIRROR, 1.25f, 0.5f, {1, 1, 1}},
        {"NaN samples as 0", false, TEXTURE_CLAMP, NAN, 0.5f, {0, 0, 0}},
        {"v up: the top row", true, TEXTURE_CLAMP, 0.5f, 0.75f, {1, 0, 0}},
        {"v up: the bottom row", true, TEXTURE_CLAMP, 0.5f, 0.25f, {0, 0, 1}},
    };
    for (const CCase& c : cases) {
        const CMeshTexture texture = {c.column ? 1u : 2u, c.column ? 2u : 1u, c.column ? columnTexels : rowTexels,
                                      c.wrap, c.wrap};
        float got[3];
        sampleMeshTexture(&texture, c.u, c.v, got);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], c.want[ch], 1e-6f) << c.name << " channel " << ch;
    }
}

// A folder with a 4 x 4 texture of distinct colours and a unit quad in
// z = 0 facing -z (towards the camera) whose corners carry `lo` .. `hi` as
// texture coordinates on both axes, an OBJ with its MTL.
struct CTexturedQuad {
    std::string folder;
    std::vector<std::string> files;
    uint8_t texels[4 * 4 * 3];

    CTexturedQuad(float lo, float hi, bool clamp, const char* textureName) {
        char name[] = "/tmp/tessmar_texture_XXXXXX";
        folder = mkdtemp(name) != nullptr ? name : "/tmp";
        for (int i = 0; i < 16; ++i) {
            // Each texel a colour of its own, no two alike.
            texels[3 * i] = static_cast<uint8_t>(40 + 60 * (i % 4));
            texels[3 * i + 1] = static_cast<uint8_t>(40 + 60 * (i / 4));
            texels[3 * i + 2] = static_cast<uint8_t>(i % 2 == 0 ? 230 : 20);
        }
        CFrameBuffer image = {4, 4, nullptr, texels};
        const std::string png = folder + "/quad.png";
        FILE* f = std::fopen(png.c_str(), "wb");
        std::string why;
        if (f != nullptr) {
            writeFramePng(f, &image, &why);
            std::fclose(f);
        }
        files.push_back(png);
        write("quad.mtl", std::string("newmtl skin\nKd 1 1 1\nmap_Kd ") + (clamp ? "-clamp on " : "") + textureName +
                              "\n");
        char obj[512];
        std::snprintf(obj, sizeof obj,
                      "mtllib quad.mtl\nusemtl skin\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                      "vt %g %g\nvt %g %g\nvt %g %g\nvt %g %g\nvn 0 0 -1\nf 1/1/1 4/4/1 3/3/1 2/2/1\n",
                      lo, lo, hi, lo, hi, hi, lo, hi);
        write("quad.obj", obj);
    }
    void write(const char* name, const std::string& text) {
        const std::string path = folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        files.push_back(path);
    }
    std::string obj() const { return folder + "/quad.obj"; }
    ~CTexturedQuad() {
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(folder.c_str());
    }
};

// The scene of a mesh file as the programs assemble it (kept where it is),
// rendered from (0, 0, -3) looking along +z.
struct CRenderedMesh {
    CSceneObjects objects = emptySceneObjects();
    CKdTree* tree = nullptr;
    std::vector<uint8_t> single, packets;
    std::string error;
    static constexpr uint32_t W = 96, H = 72;
    CFrameBuffer frame = {W, H, nullptr, nullptr};

    explicit CRenderedMesh(const std::string& path) {
        CSceneRequest request = {0, std::string(), path, false};
        if (!loadSceneObjects(&objects, &request, &error)) return;
        buildKdTree(&tree, &objects.objects, KD_BUILD_SAH, nullptr);
        tree->surfaces = objects.surfaces;
        CObjectRef ref = {tree, OBJ_KDTREE};
        const CObjectList scene = {&ref, 1};
        buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
        const CMatrix4 camera = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -3, 1}}};
        single.resize(W * H * 3);
        packets.resize(W * H * 3);
        frame.pixels = single.data();
        renderImage(&scene, &frame, &camera);
        frame.pixels = packets.data();
        renderImagePackets(&scene, &frame, &camera, 0, nullptr);
    }
    ~CRenderedMesh() {
        releaseKdTree(&tree);
        releaseSceneObjects(&objects);
        delete[] frame.rays;
    }
};

// The texel index a wrap mode makes of integer i on a side of 4.
int wrappedTexel(double i, bool clamp) {
    if (clamp) return static_cast<int>(std::fmin(std::fmax(i, 0.0), 3.0));
    return static_cast<int>(i - 4.0 * std::floor(i / 4.0));
}

// The bilinear blend of the four texels around (u, v), in double.
void expectedSample(const uint8_t* texels, double u, double v, bool clamp, double out[3]) {
    if (clamp) {
        u = std::fmin(std::fmax(u, 0.0), 1.0);
        v = std::fmin(std::fmax(v, 0.0), 1.0);
    }
    const double x = u * 4 - 0.5, y = (1 - v) * 4 - 0.5;  // row 0 at the top
    const double x0 = std::floor(x), y0 = std::floor(y);
    for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const double w = (dx ? x - x0 : 1 - (x - x0)) * (dy ? y - y0 : 1 - (y - y0));
                const int column = wrappedTexel(x0 + dx, clamp), row = wrappedTexel(y0 + dy, clamp);
                sum += w * texels[3 * (row * 4 + column) + ch];
            }
        }
        out[ch] = sum;
    }
}

TEST(MeshTexture, TexelsReachThePixelsThatSeeThem) {
    struct CCase {
        const char* name;
        float lo, hi;
        bool clamp;
    };
    const CCase cases[] = {{"once across", 0.0f, 1.0f, false},
                           {"repeated twice", 0.0f, 2.0f, false},
                           {"clamped beyond the edges", -0.5f, 1.5f, true}};
    for (const CCase& c : cases) {
        CTexturedQuad quad(c.lo, c.hi, c.clamp, "quad.png");
        CRenderedMesh mesh(quad.obj());
        ASSERT_EQ(mesh.error, "") << c.name;
        EXPECT_EQ(mesh.objects.warning, "") << c.name;
        EXPECT_EQ(mesh.single, mesh.packets) << c.name << ": packets and one ray differ";
        int checked = 0;
        for (uint32_t y = 0; y < CRenderedMesh::H; ++y) {
            for (uint32_t x = 0; x < CRenderedMesh::W; ++x) {
                // Where the pixel's ray meets z = 0, in double.
                const CRay& r = mesh.frame.rays[y * CRenderedMesh::W + x];
                const double t = 3.0 / r.direction.z;
                const double px = t * r.direction.x, py = t * r.direction.y;
                if (std::fabs(px) > 0.98 || std::fabs(py) > 0.98) continue;
                const double u = c.lo + (px + 1) / 2 * (c.hi - c.lo);
                const double v = c.lo + (py + 1) / 2 * (c.hi - c.lo);
                double want[3];
                expectedSample(quad.texels, u, v, c.clamp, want);
                const uint8_t* got = &mesh.single[3 * (y * CRenderedMesh::W + x)];
                // The same colour under one light factor: each channel in the sample's proportion.
                const double k = static_cast<double>(got[0] + got[1] + got[2]) / (want[0] + want[1] + want[2]);
                for (int ch = 0; ch < 3; ++ch) {
                    EXPECT_NEAR(got[ch], k * want[ch], 3.0) << c.name << ": pixel (" << x << ", " << y << ")";
                }
                checked += 1;
            }
        }
        EXPECT_GT(checked, 100) << c.name;
    }
}

// A texture that cannot be had leaves the material's colour and gives one
// warning line naming it.
TEST(MeshTexture, UnreadableTextureLeavesTheBaseColour) {
    struct CCase {
        const char* name;
        const char* texture;
        const char* why;
    };
    const CCase cases[] = {{"missing", "none.png", "cannot open"},
                           {"outside the model's folder", "../../etc/passwd", "outside"},
                           {"not an image", "quad.mtl", "not an image"}};
    for (const CCase& c : cases) {
        CTexturedQuad quad(0.0f, 1.0f, false, c.texture);
        CRenderedMesh mesh(quad.obj());
        ASSERT_EQ(mesh.error, "") << c.name;
        EXPECT_EQ(mesh.objects.warning.find('\n'), std::string::npos) << c.name;
        EXPECT_NE(mesh.objects.warning.find(c.texture), std::string::npos) << c.name << ": " << mesh.objects.warning;
        EXPECT_NE(mesh.objects.warning.find(c.why), std::string::npos) << c.name << ": " << mesh.objects.warning;
        // Kd 1 1 1: every lit pixel grey.
        const uint8_t* centre = &mesh.single[3 * (CRenderedMesh::H / 2 * CRenderedMesh::W + CRenderedMesh::W / 2)];
        EXPECT_GT(centre[0], 100) << c.name;
        EXPECT_EQ(centre[0], centre[1]) << c.name;
        EXPECT_EQ(centre[1], centre[2]) << c.name;
    }
}

}  // namespace
}  // namespace tessmar
