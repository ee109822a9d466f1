#include "render/camera.h"

#include <cmath>

#include "app/clock.h"
#include "app/scene_globals.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"

namespace tessmar {

void buildPrimaryRays(CFrameBuffer* frame, const CVec3* extents) {
    const uint32_t w = frame->width;
    const uint32_t h = frame->height;
    frame->rays = new CRay[static_cast<std::size_t>(w) * h];
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(w) - 0.5f;
            const float v = 0.5f - static_cast<float>(y) / static_cast<float>(h);
            const CVec3 d = {u * extents->y, v * extents->z, extents->x};
            const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            frame->rays[static_cast<std::size_t>(y) * w + x] = {{0.0f, 0.0f, 0.0f},
                                                                {d.x * inv, d.y * inv, d.z * inv}};
        }
    }
}

CMatrix4 multiplyMatrix(const CMatrix4& x, const CMatrix4& y) {
    CMatrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += x.m[i][k] * y.m[k][j];
            r.m[i][j] = sum;
        }
    }
    return r;
}

CMatrix4 cameraMatrixAt(int64_t ms) {
    const float pi = 3.1415927f;
    // The camera's time runs at 0.2 per second; the product is formed in double.
    const float t = static_cast<float>(static_cast<float>(ms) * 0.2 / 1000);
    const float a = static_cast<float>(t * 0.3);
    const float theta1 = static_cast<float>(pi * std::sin(a) + 1.5 * t);
    const float theta2 = static_cast<float>(pi * std::sin(a) + 1.25 * t);
    const float s1 = std::sin(theta1);
    const float c1 = std::cos(theta1);
    const float s2 = std::sin(theta2);
    const float c2 = std::cos(theta2);
    const float p = static_cast<float>(std::pow(static_cast<double>(std::sin(t)), 3.0));
    const float dist = 40.0f * std::sin(p) - 60.0f;
    const CMatrix4 A = {{{c1, 0, -s1, 0}, {0, 1, 0, 0}, {s1, 0, c1, 0}, {0, 0, 0, 1}}};
    const CMatrix4 B = {{{1, 0, 0, 0}, {0, c2, s2, 0}, {0, -s2, c2, 0}, {0, 0, 0, 1}}};
    const CMatrix4 T = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, dist, 1}}};
    return multiplyMatrix(T, multiplyMatrix(A, B));
}

void renderFrame() {
    const CMatrix4 camera = cameraMatrixAt(elapsedMs());
    // Primary rays in packets: the bytes and the ray count of renderImage.
    renderImagePackets(&g_scene, &g_frame, &camera, 0, nullptr);
}

}  // namespace tessmar
