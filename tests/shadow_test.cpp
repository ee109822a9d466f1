// Hard shadows on a scene made by hand: a lit slope facing the light, and a
// sphere standing between part of it and the light. The pixel whose slope
// point the sphere hides gets the ambient light alone, a pixel beside the
// shadow the full light, with either tracer; with shadows off both are lit.
#include <gtest/gtest.h>

#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "render/camera.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "test_scenes.h"

namespace tessmar {
namespace {

TEST(Shadows, AHiddenPixelGetsTheAmbientAloneAndItsNeighbourTheLight) {
    // The slope x - y - z = 0, its normal (1, -1, -1) / sqrt 3 (L about 1.52),
    // grey 0.5; the sphere four units from the slope's origin towards the light.
    const float grey = 0.5f;
    CTestObjects made;
    made.triangles.push_back({{-30, -30, 0}, {-30, 60, -90}, {60, -30, 90}, {grey, grey, grey}, 0});
    made.spheres.push_back({{4 * LIGHT_DIRECTION.x, 4 * LIGHT_DIRECTION.y, 0}, 1.0f, {1, 0, 0}, 0});
    made.refs.push_back({&made.triangles[0], OBJ_TRIANGLE});
    made.refs.push_back({&made.spheres[0], OBJ_SPHERE});
    const CObjectList objects = made.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};

    // Looking along +z from z = -10: the middle pixel's ray meets the slope
    // at its origin; 16 pixels to the left it meets it near (-3.3, 0, -3.3),
    // whose way to the light passes the sphere 3.7 units off.
    CFrameBuffer frame = {64, 48, nullptr, nullptr};
    std::vector<uint8_t> pixels(64 * 48 * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    CMatrix4 camera = {};
    camera.m[0][0] = camera.m[1][1] = camera.m[2][2] = camera.m[3][3] = 1.0f;
    camera.m[3][2] = -10.0f;
    const std::size_t hidden = 3 * (24 * 64 + 32);
    const std::size_t beside = 3 * (24 * 64 + 16);
    const uint8_t ambient = colorToByte(static_cast<float>(LIGHT_AMBIENT) * grey);

    for (bool shadows : {false, true}) {
        g_lighting.shadows = shadows;
        for (bool packets : {false, true}) {
            SCOPED_TRACE(std::string(shadows ? "shadows" : "no shadows") + (packets ? ", packets" : ", rays"));
            std::fill(pixels.begin(), pixels.end(), 0x5A);
            if (packets) {
                renderImagePackets(&scene, &frame, &camera, 0, nullptr);
            } else {
                renderImageAtDepth(&scene, &frame, &camera, 0);
            }
            EXPECT_GT(pixels[beside], ambient + 60) << "lit";
            EXPECT_EQ(pixels[hidden], shadows ? ambient : pixels[beside]);
            EXPECT_EQ(pixels[hidden + 1], pixels[hidden]) << "grey";
        }
    }
    g_lighting.shadows = false;
    delete[] frame.rays;
}

}  // namespace
}  // namespace tessmar
