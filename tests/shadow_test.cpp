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

// Ambient occlusion where a ball rests on a floor: the floor beside the
// contact, whose rays upwards mostly meet the ball, comes out darker than the
// floor far from it; without occlusion both are alike.
TEST(AmbientOcclusion, TheFloorBesideAContactIsDarkerThanTheOpenFloor) {
    CTestObjects made;
    // The floor y = 0 (normal (0, 1, 0) or its opposite: L = 0.7 -+ 0.707), a
    // ball of radius 2 standing on it at the origin.
    made.triangles.push_back({{-40, 0, -40}, {40, 0, -40}, {-40, 0, 40}, {1, 1, 1}, 0});
    made.triangles.push_back({{40, 0, -40}, {40, 0, 40}, {-40, 0, 40}, {1, 1, 1}, 0});
    made.spheres.push_back({{0, 2, 0}, 2.0f, {1, 1, 1}, 0});
    for (CTriangle& t : made.triangles) made.refs.push_back({&t, OBJ_TRIANGLE});
    made.refs.push_back({&made.spheres[0], OBJ_SPHERE});
    const CObjectList objects = made.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    // Rays straight down onto the floor, one beside the ball's foot (1.2 off
    // its contact, under its flank) and one 30 units away.
    const CRay beside = {{2.2f, 10, 0.1f}, {0.0f, -1.0f, 0.001f}};
    const CRay open = {{30, 10, 0.1f}, {0.0f, -1.0f, 0.001f}};
    auto shade = [&](const CRay& ray) {
        g_color = {0.0f, 0.0f, 0.0f};
        shadeRay(&scene, &scene, 0, &ray, 1.0f);
        return g_color.r;
    };
    EXPECT_EQ(shade(beside), shade(open)) << "without occlusion";
    g_lighting.aoRays = 64;
    const float near = shade(beside);
    const float far = shade(open);
    g_lighting.aoRays = 0;
    EXPECT_LT(near, far - 0.15f) << "beside the ball " << near << ", open floor " << far;
    // The open floor of a scene 80 units wide sees no object within 8.
    EXPECT_FLOAT_EQ(far, shade(open));
}

// Sub-pixel samples on an edge: a white square filling the frame's left
// half, its edge through the middle of a column of pixels. Pixels wholly on
// one side keep their one-sample value; a pixel the edge crosses gets a value
// strictly between black and white, near the share of its square the
// triangle covers (a half, give or take the jitter).
TEST(Samples, AnEdgePixelIsTheShareOfItsSquareThatIsCovered) {
    CTestObjects made;
    // The plane z = 0 from x = -50 to x = 0 (a pixel's centre column lies on
    // x = 0: the frame's middle column, x / w - 0.5 = 0), facing -z (L = 0.7).
    made.triangles.push_back({{-50, -50, 0}, {0, -50, 0}, {-50, 50, 0}, {1, 1, 1}, 0});
    made.triangles.push_back({{0, -50, 0}, {0, 50, 0}, {-50, 50, 0}, {1, 1, 1}, 0});
    for (CTriangle& t : made.triangles) made.refs.push_back({&t, OBJ_TRIANGLE});
    const CObjectList objects = made.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    CFrameBuffer frame = {64, 48, nullptr, nullptr};
    std::vector<uint8_t> pixels(64 * 48 * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    CMatrix4 camera = {};
    camera.m[0][0] = camera.m[1][1] = camera.m[2][2] = camera.m[3][3] = 1.0f;
    camera.m[3][2] = -10.0f;
    const uint8_t lit = colorToByte(static_cast<float>(LIGHT_AMBIENT));
    for (uint32_t samples : {1u, 16u}) {
        g_sampling = {samples, 0, samples, nullptr};
        renderImagePackets(&scene, &frame, &camera, 0, nullptr);
        for (uint32_t y : {10u, 24u, 40u}) {
            const uint8_t* row = &pixels[3 * y * 64];
            EXPECT_EQ(row[3 * 20], lit) << samples << " samples, inside";
            EXPECT_EQ(row[3 * 45], 0) << samples << " samples, outside";
            if (samples == 1) continue;
            const float share = static_cast<float>(row[3 * 32]) / static_cast<float>(lit);
            EXPECT_GT(share, 0.25f) << "row " << y;
            EXPECT_LT(share, 0.75f) << "row " << y;
        }
    }
    g_sampling = {1, 0, 1, nullptr};
    delete[] frame.rays;
}

}  // namespace
}  // namespace tessmar
