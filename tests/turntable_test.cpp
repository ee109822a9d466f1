// The turntable a mesh file is shown on: along two whole turns (and the
// elevation's and distance's swings) the model's top stays in the upper half
// of the frame and its bottom in the lower half, its +x side shows on the
// right when seen from +z (not mirrored), and it is framed: large at every
// moment, whole at its farthest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The turntable of a model rendered at a clock value: the box of its lit
// pixels, measured against the frame's smaller side.
struct CFramedModel {
    uint32_t left, right, top, bottom;  // inclusive
    bool onBorder;
};

CFramedModel renderFramed(const std::vector<CTriangle>& triangles, uint32_t w, uint32_t h, int64_t ms) {
    std::vector<CTriangle> array = triangles;
    std::vector<CObjectRef> refs(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) refs[i] = {&array[i], OBJ_TRIANGLE};
    const CObjectList list = {refs.data(), static_cast<uint32_t>(refs.size())};
    CKdTree* tree = nullptr;
    buildKdTree(&tree, &list, KD_BUILD_SAH, nullptr);
    CObjectRef treeRef = {tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    CTurntable table;
    turntableOf(&list, &table, turntableViewHalf(w, h));
    CFrameBuffer frame = {w, h, nullptr, new uint8_t[w * h * 3]};
    const CVec3 extents = viewExtentsFor(w, h);
    buildPrimaryRays(&frame, &extents);
    const CMatrix4 camera = turntableMatrixAt(&table, ms);
    renderImage(&scene, &frame, &camera);
    CFramedModel box = {w, 0, h, 0, false};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &frame.pixels[3 * (y * w + x)];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            box = {std::min(box.left, x), std::max(box.right, x), std::min(box.top, y), std::max(box.bottom, y),
                   box.onBorder || x == 0 || y == 0 || x == w - 1 || y == h - 1};
        }
    }
    delete[] frame.pixels;
    delete[] frame.rays;
    releaseKdTree(&tree);
    return box;
}

// At its nearest the model spans 70 to 85 % of the frame's smaller side and
// sits in the middle (its bounding sphere's centre on the optical axis); at
// its farthest it is whole; for landscape and portrait frames alike.
TEST(Turntable, FramesTheModelWholeAndLarge) {
    std::vector<CTriangle> ball, ring;
    appendSphereMesh(&ball, 1500, {3, -2, 40}, 5.0);
    appendTorusMesh(&ring, 1500, {-100, 7, 2}, 6.0, 1.5);
    struct CCase {
        const char* name;
        const std::vector<CTriangle>* triangles;
        uint32_t w, h;
    };
    const CCase cases[] = {{"ball, 4:3", &ball, 160, 120},
                           {"ring, 4:3", &ring, 160, 120},
                           {"ball, wide", &ball, 240, 100},
                           {"ball, portrait", &ball, 90, 160}};
    const int64_t nearest = 6500;  // half the distance's 13 s period
    for (const CCase& c : cases) {
        const double side = std::min(c.w, c.h);
        const CFramedModel near = renderFramed(*c.triangles, c.w, c.h, nearest);
        const double span = std::max(near.right - near.left + 1, near.bottom - near.top + 1) / side;
        EXPECT_GE(span, 0.70) << c.name;
        EXPECT_LE(span, 0.85) << c.name;
        EXPECT_NEAR((near.left + near.right + 1) / 2.0, c.w / 2.0, 0.04 * side) << c.name << ": off centre";
        if (c.triangles == &ball) {
            EXPECT_NEAR((near.top + near.bottom + 1) / 2.0, c.h / 2.0, 0.04 * side) << c.name << ": off centre";
        }
        for (int64_t ms : {int64_t{0}, int64_t{13000}, int64_t{26000}}) {
            EXPECT_FALSE(renderFramed(*c.triangles, c.w, c.h, ms).onBorder) << c.name << ": not whole at " << ms;
        }
    }
}

// A triangle file keeps the box framing other tracers share: centre of the
// corners' box, the sphere around that box, 2.3 radii away at the start of
// the distance's swing and 1.7 radii at its middle (13 s period), looking at
// the centre.
TEST(Turntable, TriangleFilesKeepTheBoxFraming) {
    CTriangle t[2] = {};
    t[0].p0 = {1, 2, 3}, t[0].p1 = {5, 2, 3}, t[0].p2 = {1, 4, 3};
    t[1].p0 = {1, 2, 7}, t[1].p1 = {5, 4, 7}, t[1].p2 = {1, 4, 7};
    CObjectRef refs[2] = {{&t[0], OBJ_TRIANGLE}, {&t[1], OBJ_TRIANGLE}};
    const CObjectList list = {refs, 2};
    CTurntable table;
    ASSERT_TRUE(turntableOfBox(&list, &table));
    EXPECT_TRUE(table.boxRadii);
    EXPECT_FLOAT_EQ(table.center.x, 3.0f);
    EXPECT_FLOAT_EQ(table.center.y, 3.0f);
    EXPECT_FLOAT_EQ(table.center.z, 5.0f);
    EXPECT_FLOAT_EQ(table.radius, 3.0f);  // half of the box's diagonal (4, 2, 4)
    struct {
        int64_t ms;
        double radii;
    } const cases[] = {{0, 2.3}, {6500, 1.7}};
    for (const auto& c : cases) {
        const CMatrix4 m = turntableMatrixAt(&table, c.ms);
        const double d[3] = {m.m[3][0] - 3.0, m.m[3][1] - 3.0, m.m[3][2] - 5.0};
        const double distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        EXPECT_NEAR(distance, c.radii * 3.0, 1e-4) << c.ms;
        // The forward axis points from the camera at the centre.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[2][k], -d[k] / distance, 1e-5) << c.ms;
    }
    const CObjectList none = {nullptr, 0};
    EXPECT_FALSE(turntableOfBox(&none, &table));
}

}  // namespace
}  // namespace tessmar
