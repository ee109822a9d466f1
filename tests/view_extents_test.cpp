// Frames of any shape: a frame that is not 4:3 keeps the 4:3 frame's
// vertical field of view and sees more (wider) or less (narrower) to the
// sides, so its middle row shows what the 4:3 frame's middle row shows; a
// 4:3 frame keeps the extents it always had.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/frame_buffer.h"
#include "render/camera.h"
#include "render/renderer.h"

namespace tessmar {
namespace {

struct COwnedFrame {
    CFrameBuffer frame{};
    COwnedFrame(uint32_t w, uint32_t h) {
        frame.width = w;
        frame.height = h;
        frame.pixels = new uint8_t[static_cast<std::size_t>(w) * h * 3]();
        const CVec3 extents = viewExtentsFor(w, h);
        buildPrimaryRays(&frame, &extents);
    }
    ~COwnedFrame() {
        delete[] frame.pixels;
        delete[] frame.rays;
    }
    COwnedFrame(const COwnedFrame&) = delete;
    COwnedFrame& operator=(const COwnedFrame&) = delete;
};

// 4:3 frames of any size get exactly the extents they always had, so every
// pixel of rtrt, rtrt_small and the default windows stays as it was.
TEST(ViewExtents, FourThirdsFramesKeepTheirExtents) {
    const uint32_t sizes[][2] = {{512, 384}, {256, 192}, {4, 3}, {1600, 1200}};
    for (const auto& s : sizes) {
        const CVec3 e = viewExtentsFor(s[0], s[1]);
        EXPECT_EQ(std::memcmp(&e, &CAMERA_VIEW_EXTENTS, sizeof e), 0) << s[0] << " x " << s[1];
    }
}

// A row of spheres across the view, wider than any frame here shows.
std::vector<CSphere> sphereRow() {
    std::vector<CSphere> spheres;
    for (int i = -20; i <= 20; ++i) {
        spheres.push_back({{1.7f * i, 0.3f * (i % 3), 5.0f + (i % 4)}, 0.6f, {0.2f, 0.5f + 0.01f * i, 0.9f}, 0.0f});
    }
    return spheres;
}

// The middle row of a wide (800 x 300) and of a narrow (200 x 300) frame shows
// the 4:3 frame's (400 x 300) middle row, offset to the frame's centre: the
// same ray directions (to rounding) and the same pixels; the wide one shows
// more on both sides.
TEST(ViewExtents, OtherShapesKeepTheVerticalFieldOfView) {
    std::vector<CSphere> spheres = sphereRow();
    std::vector<CObjectRef> refs;
    for (CSphere& s : spheres) refs.push_back({&s, OBJ_SPHERE});
    const CObjectList scene = {refs.data(), static_cast<uint32_t>(refs.size())};
    const CMatrix4 camera = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -12, 1}}};
    const uint32_t height = 300;
    const uint32_t row = height / 2;
    COwnedFrame square(400, height);
    renderTile(&scene, &scene, &square.frame, &camera, 0, row, 400, row + 1, TILE_LEAF_SIZE);
    for (uint32_t width : {800u, 200u}) {
        COwnedFrame other(width, height);
        renderTile(&scene, &scene, &other.frame, &camera, 0, row, width, row + 1, TILE_LEAF_SIZE);
        const int32_t offset = (static_cast<int32_t>(width) - 400) / 2;  // other's x of square's x = 0
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t sx = static_cast<int32_t>(x) - offset;
            if (sx < 0 || sx >= 400) continue;
            const CVec3& a = other.frame.rays[row * width + x].direction;
            const CVec3& b = square.frame.rays[row * 400 + sx].direction;
            EXPECT_NEAR(a.x, b.x, 1e-6f) << width << " wide, x " << x;
            EXPECT_NEAR(a.y, b.y, 1e-6f) << width << " wide, x " << x;
            EXPECT_NEAR(a.z, b.z, 1e-6f) << width << " wide, x " << x;
            EXPECT_EQ(std::memcmp(&other.frame.pixels[3 * (row * width + x)], &square.frame.pixels[3 * (row * 400 + sx)], 3), 0)
                << width << " wide, x " << x;
        }
        if (width > 400) {
            // Beyond the 4:3 frame's sides, the wide one still finds spheres.
            int beyond = 0;
            for (uint32_t x = 0; x < static_cast<uint32_t>(offset); ++x) {
                beyond += other.frame.pixels[3 * (row * width + x) + 2] != 0;
                beyond += other.frame.pixels[3 * (row * width + width - 1 - x) + 2] != 0;
            }
            EXPECT_GT(beyond, 20);
        }
    }
}

}  // namespace
}  // namespace tessmar
