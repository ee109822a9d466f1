// The turntable a mesh file is shown on: along two whole turns (and the
// elevation's and distance's swings) the model's top stays in the upper half
// of the frame and its bottom in the lower half, its +x side shows on the
// right when seen from +z (not mirrored), and it is framed: large at every
// moment, whole at its farthest.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "scene/mesh_surface.h"
#include "scene/triangle_loader.h"
#include "tools/mesh/mesh_shapes.h"

namespace tessmar {
namespace {

// Where one colour shows in a frame.
struct CColourSpot {
    int pixels = 0;
    double rowSum = 0.0;
    double columnSum = 0.0;
    double row() const { return rowSum / pixels; }
    double column() const { return columnSum / pixels; }
};

TEST(Turntable, KeepsTheModelUprightUnmirroredAndFramed) {
    // A model off the origin: a red ball on top, a blue one at the bottom,
    // a green one on the +x side, and a white rod joining top and bottom.
    const CMeshPoint centre = {30.0, -7.0, 4.0};
    std::vector<CTriangle> triangles;
    auto ball = [&](double dx, double dy, double r, float red, float green, float blue) {
        const std::size_t first = triangles.size();
        appendSphereMesh(&triangles, 600, {centre.x + dx, centre.y + dy, centre.z}, r);
        for (std::size_t i = first; i < triangles.size(); ++i) {
            triangles[i].color[0] = red;
            triangles[i].color[1] = green;
            triangles[i].color[2] = blue;
        }
    };
    ball(0, 6, 1.6, 1, 0, 0);
    ball(0, -6, 1.6, 0, 0, 1);
    ball(2.5, 0, 1.2, 0, 1, 0);
    ball(0, 0, 0.8, 1, 1, 1);
    CObjectRef* refs = new CObjectRef[triangles.size()];
    CTriangle* array = new CTriangle[triangles.size()];
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        array[i] = triangles[i];
        refs[i] = {&array[i], OBJ_TRIANGLE};
    }
    CObjectList* list = new CObjectList{refs, static_cast<uint32_t>(triangles.size())};
    CMeshSurfaces surfaces = emptyMeshSurfaces();
    addMeshSurface(&surfaces, list, smoothSurfaceOf(list));
    CKdTree* tree = nullptr;
    buildKdTree(&tree, list, KD_BUILD_SAH, nullptr);
    tree->surfaces = surfaces;
    CObjectRef treeRef = {tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};

    CTurntable table;
    ASSERT_TRUE(turntableOf(list, &table));
    const uint32_t w = 96, h = 72;
    CFrameBuffer frame = {w, h, nullptr, new uint8_t[w * h * 3]};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    for (int64_t ms = 0; ms <= 2 * TURNTABLE_TURN_MS; ms += 750) {
        const CMatrix4 camera = turntableMatrixAt(&table, ms);
        renderImage(&scene, &frame, &camera);
        CColourSpot red, green, blue;
        uint32_t top = h, bottom = 0;
        bool onBorder = false;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = &frame.pixels[3 * (y * w + x)];
                if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                onBorder = onBorder || x == 0 || y == 0 || x == w - 1 || y == h - 1;
                CColourSpot* spot = nullptr;
                if (p[0] > 0 && p[1] == 0 && p[2] == 0) spot = &red;
                if (p[0] == 0 && p[1] > 0 && p[2] == 0) spot = &green;
                if (p[0] == 0 && p[1] == 0 && p[2] > 0) spot = &blue;
                if (spot == nullptr) continue;
                spot->pixels += 1;
                spot->rowSum += y;
                spot->columnSum += x;
            }
        }
        ASSERT_GT(red.pixels, 0) << "at " << ms << " ms";
        ASSERT_GT(blue.pixels, 0) << "at " << ms << " ms";
        EXPECT_LT(red.row(), h / 2.0) << "the top is not in the upper half at " << ms << " ms";
        EXPECT_GT(blue.row(), h / 2.0) << "the bottom is not in the lower half at " << ms << " ms";
        EXPECT_GE(bottom - top + 1, h / 2) << "the model is small at " << ms << " ms";
        if (ms % TURNTABLE_TURN_MS == 0) {
            // Seen from +z (azimuth 0) and at its farthest: +x on the right, all of it in the frame.
            ASSERT_GT(green.pixels, 0);
            EXPECT_GT(green.column(), w / 2.0) << "mirrored at " << ms << " ms";
            if (ms == 0) {
                EXPECT_FALSE(onBorder) << "not whole at its farthest";
            }
        }
    }
    delete[] frame.pixels;
    delete[] frame.rays;
    releaseKdTree(&tree);
    releaseMeshSurfaces(&surfaces);
    releaseTriangleList(list);
}

}  // namespace
}  // namespace tessmar
