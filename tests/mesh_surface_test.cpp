// Mesh surfaces: normals smoothed from the faces (flat where the mesh is flat
// or creased, following the true normal across a sphere), surfaces found for
// their own triangles only, and shading that brings the surface's colours to
// the pixels in range, with the packet renderer giving the single-ray bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/mesh_surface.h"
#include "scene/triangle_loader.h"
#include "scene/vec_math.h"
#include "tools/mesh/mesh_shapes.h"

namespace tessmar {
namespace {

// A list laid out as the loaders make it, freed by releaseTriangleList.
CObjectList* listOf(const std::vector<CTriangle>& triangles) {
    const uint32_t n = static_cast<uint32_t>(triangles.size());
    CTriangle* array = new CTriangle[n];
    CObjectRef* refs = new CObjectRef[n];
    for (uint32_t i = 0; i < n; ++i) {
        array[i] = triangles[i];
        refs[i] = {&array[i], OBJ_TRIANGLE};
    }
    return new CObjectList{refs, n};
}

const CTriangle& triangleOf(const CObjectList* list, uint32_t i) {
    return *static_cast<const CTriangle*>(list->refs[i].object);
}

CVec3 unit(const CVec3& v) {
    const float len = std::sqrt(vecDot(v, v));
    return {v.x / len, v.y / len, v.z / len};
}

float degreesBetween(const CVec3& a, const CVec3& b) {
    const float c = vecDot(unit(a), unit(b));
    return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c)) * 57.29578f;
}

CVec3 faceNormal(const CTriangle& t) { return unit(vecCross(vecSub(t.p1, t.p0), vecSub(t.p2, t.p0))); }

CVec3 pointAt(const CTriangle& t, float w1, float w2) {
    const float w0 = 1.0f - w1 - w2;
    return {w0 * t.p0.x + w1 * t.p1.x + w2 * t.p2.x, w0 * t.p0.y + w1 * t.p1.y + w2 * t.p2.y,
            w0 * t.p0.z + w1 * t.p1.z + w2 * t.p2.z};
}

// The points of a triangle the tests sample: its corners, edge midpoints, centre.
const float SAMPLES[7][2] = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0}, {0, 0.5f}, {0.5f, 0.5f}, {1 / 3.0f, 1 / 3.0f}};

void appendCube(std::vector<CTriangle>* out, float h) {
    // Two triangles per side, wound outwards.
    const CVec3 c[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                        {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    for (const auto& q : quads) {
        out->push_back({c[q[0]], c[q[1]], c[q[2]], {1, 1, 1}, 0});
        out->push_back({c[q[0]], c[q[2]], c[q[3]], {1, 1, 1}, 0});
    }
}

// Where the file gives no normals: on flat and creased meshes every point
// gets its face's normal; on a sphere every point gets (nearly) the true
// normal, which the faces themselves miss by several degrees.
TEST(MeshSurface, SmoothedNormalsFollowTheShape) {
    std::vector<CTriangle> plane;
    // A tilted plane cut into uneven cells: the smoothing must not tilt it.
    appendMeshGrid(
        &plane, 7, 5, false, false,
        [](double s, double t) { return CMeshPoint{10 * s * s, 3 * t + 2 * s * s, 5 * t}; },
        [](double, double) { return CMeshPoint{0, 100, -100}; });
    std::vector<CTriangle> cube;
    appendCube(&cube, 2.0f);
    std::vector<CTriangle> sphere;
    appendSphereMesh(&sphere, 2000, {0, 0, 0}, 10.0);

    struct CCase {
        const char* name;
        const std::vector<CTriangle>* triangles;
        bool curved;  // compare with the sphere's true normal, else with the face normal
    };
    const CCase cases[] = {{"tilted plane", &plane, false}, {"cube", &cube, false}, {"sphere", &sphere, true}};
    for (const CCase& c : cases) {
        CObjectList* list = listOf(*c.triangles);
        attachSmoothSurface(list);
        const CMeshSurface* surface = meshSurfaceOf(&triangleOf(list, 0));
        ASSERT_NE(surface, nullptr) << c.name;
        float worst = 0.0f;      // the smooth normal against the truth
        float worstFace = 0.0f;  // the face normal against the truth
        for (uint32_t i = 0; i < list->count; ++i) {
            const CTriangle& t = triangleOf(list, i);
            for (const auto& w : SAMPLES) {
                const CVec3 truth = c.curved ? pointAt(t, w[0], w[1]) : faceNormal(t);
                const float e = degreesBetween(meshNormalAt(surface, i, w[0], w[1]), truth);
                worst = std::fmax(worst, e);
                worstFace = std::fmax(worstFace, degreesBetween(faceNormal(t), truth));
            }
        }
        EXPECT_LT(worst, c.curved ? 2.0f : 0.05f) << c.name;
        if (c.curved) {
            EXPECT_GT(worstFace, 3.0f) << c.name << ": the faces alone would pass";
        }
        releaseTriangleList(list);
    }
}

// A surface answers for its own array's triangles only, goes with its array,
// and a list that already has one keeps it.
TEST(MeshSurface, FoundForItsOwnTrianglesOnly) {
    std::vector<CTriangle> cube;
    appendCube(&cube, 1.0f);
    CObjectList* a = listOf(cube);
    CObjectList* b = listOf(cube);
    attachSmoothSurface(a);
    const CMeshSurface* surface = meshSurfaceOf(&triangleOf(a, 0));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(meshSurfaceOf(&triangleOf(a, a->count - 1)), surface);
    EXPECT_EQ(meshSurfaceOf(&triangleOf(a, 0) + a->count), nullptr) << "one past the array";
    EXPECT_EQ(meshSurfaceOf(&triangleOf(b, 0)), nullptr);
    EXPECT_EQ(meshSurfaceOf(nullptr), nullptr);
    attachSmoothSurface(a);
    EXPECT_EQ(meshSurfaceOf(&triangleOf(a, 0)), surface) << "a second surface replaced the first";
    releaseTriangleList(a);
    releaseTriangleList(b);

    // With every slot taken a further mesh has no surface (and is shaded flat).
    std::vector<CObjectList*> lists;
    for (int i = 0; i <= MESH_SURFACE_SLOTS; ++i) {
        lists.push_back(listOf(cube));
        attachSmoothSurface(lists.back());
    }
    EXPECT_EQ(meshSurfaceOf(&triangleOf(lists.back(), 0)), nullptr);
    EXPECT_NE(meshSurfaceOf(&triangleOf(lists.front(), 0)), nullptr);
    for (CObjectList* list : lists) releaseTriangleList(list);
}

struct CSmallFrame {
    CFrameBuffer frame{};
    CSmallFrame(uint32_t w, uint32_t h) {
        frame.width = w;
        frame.height = h;
        frame.pixels = new uint8_t[static_cast<std::size_t>(w) * h * 3];
        buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    }
    ~CSmallFrame() {
        delete[] frame.pixels;
        delete[] frame.rays;
    }
    CSmallFrame(const CSmallFrame&) = delete;
    CSmallFrame& operator=(const CSmallFrame&) = delete;
};

// Two spheres side by side: one with vertex colours (red where x < 0, blue
// where x > 0), one with only its material colour (green) on its triangles.
struct CColouredScene {
    CObjectList* painted;
    CObjectList* plain;
    std::vector<CObjectRef> refs;
    CObjectList flat;
    CKdTree* tree = nullptr;
    CObjectRef treeRef;
    CObjectList list;

    CColouredScene() {
        std::vector<CTriangle> a, b;
        appendSphereMesh(&a, 3000, {-6, 0, 0}, 5.5);
        appendSphereMesh(&b, 3000, {6, 0, 0}, 5.5);
        for (CTriangle& t : b) t.color[0] = t.color[1] = t.color[2] = 0.0f, t.color[1] = 1.0f;
        painted = listOf(a);
        plain = listOf(b);
        attachSmoothSurface(plain);
        // The painted sphere: one vertex per corner, coloured by its side.
        const CTriangle* ta = &triangleOf(painted, 0);
        CMeshSurface* surface = newMeshSurface(ta, painted->count, 3 * painted->count, true);
        for (uint32_t c = 0; c < 3 * painted->count; ++c) {
            const CTriangle& t = ta[c / 3];
            const CVec3 p = c % 3 == 0 ? t.p0 : (c % 3 == 1 ? t.p1 : t.p2);
            surface->corners[c] = c;
            surface->normals[c] = unit({p.x + 6, p.y, p.z});
            const bool left = p.x < -6;
            surface->colors[c][0] = left ? 1.0f : 0.0f;
            surface->colors[c][1] = 0.0f;
            surface->colors[c][2] = left ? 0.0f : 1.0f;
        }
        attachMeshSurface(surface);
        for (const CObjectList* l : {painted, plain}) refs.insert(refs.end(), l->refs, l->refs + l->count);
        flat = {refs.data(), static_cast<uint32_t>(refs.size())};
        buildKdTree(&tree, &flat, KD_BUILD_SAH, nullptr);
        treeRef = {tree, OBJ_KDTREE};
        list = {&treeRef, 1};
    }
    ~CColouredScene() {
        releaseKdTree(&tree);
        releaseTriangleList(painted);
        releaseTriangleList(plain);
    }
};

// Seen from the front, the spheres' colours reach the pixels: red and blue on
// the painted one, green on the other, nothing else; no lit pixel above the
// light's top (0.95) and none of the spheres black (below the ambient).
TEST(MeshShading, ColoursReachThePixelsInRange) {
    CColouredScene scene;
    CSmallFrame small(160, 120);
    const CMatrix4 camera = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -30, 1}}};
    renderImage(&scene.list, &small.frame, &camera);
    int red = 0, green = 0, blue = 0;
    const uint8_t top = static_cast<uint8_t>((MESH_AMBIENT + MESH_DIFFUSE) * 255.0f);
    const uint8_t least = static_cast<uint8_t>(MESH_AMBIENT * 255.0f);
    for (uint32_t i = 0; i < 160 * 120; ++i) {
        const uint8_t* px = &small.frame.pixels[3 * i];
        if (px[0] == 0 && px[1] == 0 && px[2] == 0) continue;  // background
        const int brightest = std::max(px[0], std::max(px[1], px[2]));
        EXPECT_LE(brightest, top) << "pixel " << i;
        EXPECT_GE(px[0] + px[1] + px[2], least) << "pixel " << i;
        const uint32_t x = i % 160;
        if (x < 80) {
            EXPECT_EQ(px[1], 0) << "pixel " << i << " on the painted sphere";
            red += px[0] > px[2];
            blue += px[2] > px[0];
        } else {
            EXPECT_TRUE(px[0] == 0 && px[2] == 0 && px[1] > 0) << "pixel " << i << " on the green sphere";
            green += 1;
        }
    }
    EXPECT_GT(red, 500);
    EXPECT_GT(blue, 500);
    EXPECT_GT(green, 1000);
    // Facing the eye, the middle of the green sphere is lit near the top.
    const uint8_t* middle = &small.frame.pixels[3 * (60 * 160 + 104)];
    EXPECT_GE(middle[1], top - 3);
}

// Whole frames of a mesh with smooth normals, colours and reflections: the
// packet renderer writes the single-ray renderer's bytes.
TEST(MeshShading, PacketsGiveTheSingleRayBytes) {
    CColouredScene scene;
    for (int64_t ms : {0, 7000, 23000}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        CSmallFrame single(128, 96);
        CSmallFrame packets(128, 96);
        renderImageAtDepth(&scene.list, &single.frame, &camera, 3);
        renderImagePackets(&scene.list, &packets.frame, &camera, 3, nullptr);
        EXPECT_EQ(std::memcmp(single.frame.pixels, packets.frame.pixels, 128 * 96 * 3), 0) << "at " << ms << " ms";
    }
}

}  // namespace
}  // namespace tessmar
