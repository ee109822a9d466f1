// Mesh surfaces: normals smoothed from the faces (flat where the mesh is flat
// or creased, following the true normal across a sphere), surfaces found for
// their own triangles only, and shading that brings the surface's colours to
// the pixels in range, with the packet renderer giving the single-ray bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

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
// The weld as its contract states it, one corner at a time through an
// ordered map: the grid key of each coordinate, every corner numbered after
// the first corner at its key, vertices in order of first corner.
std::vector<uint32_t> weldByMap(const std::vector<CTriangle>& mesh, uint32_t* vertices) {
    float extent = 0.0f;
    for (const CTriangle& t : mesh) {
        for (const CVec3* p : {&t.p0, &t.p1, &t.p2}) {
            for (float v : {p->x, p->y, p->z}) {
                if (std::isfinite(v)) extent = std::max(extent, std::fabs(v));
            }
        }
    }
    const double step = static_cast<double>(extent) * 1e-6;
    auto key = [step](float v) -> uint64_t {
        if (!(step > 0.0) || !std::isfinite(v)) {
            if (v == 0.0f) v = 0.0f;
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            return 0x8000000000000000ull | bits;
        }
        return static_cast<uint64_t>(std::llround(static_cast<double>(v) / step));
    };
    std::map<std::array<uint64_t, 3>, uint32_t> seen;
    std::vector<uint32_t> corners;
    for (const CTriangle& t : mesh) {
        for (const CVec3* p : {&t.p0, &t.p1, &t.p2}) {
            const std::array<uint64_t, 3> k = {key(p->x), key(p->y), key(p->z)};
            const auto it = seen.emplace(k, static_cast<uint32_t>(seen.size())).first;
            corners.push_back(it->second);
        }
    }
    *vertices = static_cast<uint32_t>(seen.size());
    return corners;
}

struct CWeldCase {
    std::string name;
    std::vector<CTriangle> mesh;
    std::vector<uint32_t> ids;  // a loader's vertex numbers for weldSharedCorners; empty: one per position
};

CTriangle triangleAt(const CVec3& a, const CVec3& b, const CVec3& c) {
    CTriangle t = {};
    t.p0 = a;
    t.p1 = b;
    t.p2 = c;
    return t;
}

std::vector<CWeldCase> weldCases() {
    std::vector<CWeldCase> cases;
    {
        // A height field of quads: every inner vertex shared by six corners,
        // the file's numbering row by row.
        CWeldCase grid{"height_field_shares_vertices", {}, {}};
        const int n = 120;
        auto at = [](int i, int j) { return CVec3{0.1f * i, std::sin(0.3f * i) * std::cos(0.2f * j), 0.1f * j}; };
        auto id = [n](int i, int j) { return static_cast<uint32_t>(i * (n + 1) + j); };
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                grid.mesh.push_back(triangleAt(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
                grid.mesh.push_back(triangleAt(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
                for (uint32_t k : {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)}) {
                    grid.ids.push_back(k);
                }
            }
        }
        cases.push_back(grid);
    }
    {
        // 60,000 triangles over 5,000 points, each point also written twice
        // more under other numbers (as files repeat vertices at seams), and
        // points a rounding error apart: many buckets, many repeats.
        CWeldCase soup{"soup_with_repeated_and_nearby_points", {}, {}};
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
        std::vector<CVec3> points;
        for (int p = 0; p < 5000; ++p) points.push_back({coordinate(random), coordinate(random), coordinate(random)});
        points.push_back({std::nextafter(points[0].x, 100.0f), points[0].y, points[0].z});
        std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(points.size()) - 1);
        std::uniform_int_distribution<uint32_t> copy(0, 2);
        for (int t = 0; t < 60000; ++t) {
            const uint32_t a = pick(random), b = pick(random), c = pick(random);
            soup.mesh.push_back(triangleAt(points[a], points[b], points[c]));
            for (uint32_t k : {a, b, c}) soup.ids.push_back(k + static_cast<uint32_t>(points.size()) * copy(random));
        }
        cases.push_back(soup);
    }
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        CWeldCase odd{"signed_zeros_meet_non_finite_by_bits", {}, {}};
        odd.mesh = {triangleAt({0.0f, 1.0f, 2.0f}, {-0.0f, 1.0f, 2.0f}, {inf, 0.0f, 0.0f}),
                    triangleAt({nan, 0.0f, 0.0f}, {inf, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}),
                    triangleAt({nan, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.0f, -0.0f, 0.0f})};
        odd.ids = {0, 1, 2, 3, 2, 4, 3, 4, 5};
        cases.push_back(odd);
    }
    {
        CWeldCase one{"all_corners_at_one_point", {}, {}};
        for (uint32_t t = 0; t < 20000; ++t) {
            one.mesh.push_back(triangleAt({1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}));
            for (uint32_t k = 0; k < 3; ++k) one.ids.push_back((3 * t + k) % 7);
        }
        cases.push_back(one);
    }
    return cases;
}

// The bucketed parallel weld, and the weld through a loader's vertex
// numbers, give the map's numbering; the parallel one the same on one thread.
TEST(MeshWeld, EveryWeldGivesTheFirstCornerNumbering) {
    for (const CWeldCase& c : weldCases()) {
        SCOPED_TRACE(c.name);
        const uint32_t count = static_cast<uint32_t>(c.mesh.size());
        uint32_t expectedVertices = 0;
        const std::vector<uint32_t> expected = weldByMap(c.mesh, &expectedVertices);

        std::vector<uint32_t> corners(3 * c.mesh.size());
        EXPECT_EQ(weldMeshCorners(c.mesh.data(), count, corners.data()), expectedVertices);
        EXPECT_EQ(corners, expected);

        std::vector<uint32_t> alone(3 * c.mesh.size());
        tbb::task_arena oneThread(1);
        oneThread.execute([&] { weldMeshCorners(c.mesh.data(), count, alone.data()); });
        EXPECT_EQ(alone, expected);

        const uint32_t idCount = *std::max_element(c.ids.begin(), c.ids.end()) + 1;
        std::vector<uint32_t> shared(3 * c.mesh.size());
        EXPECT_EQ(weldSharedCorners(c.mesh.data(), count, c.ids.data(), idCount, shared.data()), expectedVertices);
        EXPECT_EQ(shared, expected);
        // A number out of range is not trusted: the plain weld answers.
        std::vector<uint32_t> outOfRange(3 * c.mesh.size());
        EXPECT_EQ(weldSharedCorners(c.mesh.data(), count, c.ids.data(), idCount - 1, outOfRange.data()),
                  expectedVertices);
        EXPECT_EQ(outOfRange, expected);
    }
}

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
        std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> owned(smoothSurfaceOf(list), releaseMeshSurface);
        const CMeshSurface* surface = owned.get();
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

// A hit names its mesh by number: the table answers for each surface's own
// triangles only, however many meshes a scene holds (far more than any fixed
// number of slots), and for nothing else.
TEST(MeshSurface, HitsFindTheirOwnMeshAmongMany) {
    std::vector<CTriangle> cube;
    appendCube(&cube, 1.0f);
    CMeshSurfaces surfaces = emptyMeshSurfaces();
    std::vector<CObjectList*> lists;
    for (uint32_t k = 1; k <= 40; ++k) {
        lists.push_back(listOf(cube));
        EXPECT_EQ(addMeshSurface(&surfaces, lists.back(), smoothSurfaceOf(lists.back())), k);
    }
    CObjectList* loose = listOf(cube);  // no surface: extra stays 0
    struct CCase {
        const char* name;
        float number;
        const CTriangle* triangle;
        const CMeshSurface* want;
    };
    const CTriangle& first = triangleOf(lists[0], 0);
    const CTriangle& last = triangleOf(lists[39], lists[39]->count - 1);
    const CCase cases[] = {
        {"first mesh", first.extra, &first, surfaces.items[0]},
        {"40th mesh, its last triangle", last.extra, &last, surfaces.items[39]},
        {"17th mesh", 17.0f, &triangleOf(lists[16], 3), surfaces.items[16]},
        {"a number that names another mesh", 2.0f, &first, nullptr},
        {"one past the array", 1.0f, &first + lists[0]->count, nullptr},
        {"no surface (extra 0)", triangleOf(loose, 0).extra, &triangleOf(loose, 0), nullptr},
        {"a number on triangles of no mesh", 1.0f, &triangleOf(loose, 0), nullptr},
        {"number past the table", 41.0f, &first, nullptr},
        {"NaN", NAN, &first, nullptr},
        {"null triangle", 1.0f, nullptr, nullptr},
    };
    for (const CCase& c : cases) EXPECT_EQ(meshSurfaceOfHit(&surfaces, c.number, c.triangle), c.want) << c.name;
    EXPECT_EQ(meshSurfaceOfHit(nullptr, 1.0f, &first), nullptr) << "no table";
    EXPECT_EQ(addMeshSurface(&surfaces, loose, smoothSurfaceOf(lists[0])), 0u) << "a surface of other triangles";
    releaseMeshSurfaces(&surfaces);
    EXPECT_EQ(surfaces.count, 0u);
    for (CObjectList* list : lists) releaseTriangleList(list);
    releaseTriangleList(loose);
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
    CMeshSurfaces surfaces = emptyMeshSurfaces();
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
        addMeshSurface(&surfaces, plain, smoothSurfaceOf(plain));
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
        addMeshSurface(&surfaces, painted, surface);
        for (const CObjectList* l : {painted, plain}) refs.insert(refs.end(), l->refs, l->refs + l->count);
        flat = {refs.data(), static_cast<uint32_t>(refs.size())};
        buildKdTree(&tree, &flat, KD_BUILD_SAH, nullptr);
        tree->surfaces = surfaces;
        treeRef = {tree, OBJ_KDTREE};
        list = {&treeRef, 1};
    }
    ~CColouredScene() {
        releaseKdTree(&tree);
        releaseMeshSurfaces(&surfaces);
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

// A mesh scene's misses show its background, graded from the top row to the
// bottom one, on every tracer alike; a hit that lights to black stays black.
TEST(MeshShading, MissesShowTheBackgroundOnEveryTracer) {
    CColouredScene scene;
    scene.tree->background = BACKGROUND_MESH;
    for (int64_t ms : {0, 7000}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        CSmallFrame single(128, 96);
        CSmallFrame packets(128, 96);
        renderImageAtDepth(&scene.list, &single.frame, &camera, 2);
        renderImagePackets(&scene.list, &packets.frame, &camera, 2, nullptr);
        EXPECT_EQ(std::memcmp(single.frame.pixels, packets.frame.pixels, 128 * 96 * 3), 0) << "at " << ms << " ms";
        // The corners see past the spheres.
        const uint8_t* topLeft = &single.frame.pixels[0];
        const uint8_t* bottomRight = &single.frame.pixels[3 * (128 * 96 - 1)];
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(topLeft[ch], colorToByte(BACKGROUND_MESH.top[ch])) << "at " << ms << " ms";
            EXPECT_EQ(bottomRight[ch], colorToByte(BACKGROUND_MESH.bottom[ch])) << "at " << ms << " ms";
        }
    }
    // Black material on the painted sphere: its pixels stay black, not background.
    CMeshSurface* painted = scene.surfaces.items[1];
    for (uint32_t v = 0; v < painted->vertexCount; ++v) painted->colors[v][0] = painted->colors[v][1] = painted->colors[v][2] = 0.0f;
    CSmallFrame frame(160, 120);
    const CMatrix4 camera = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -30, 1}}};
    renderImagePackets(&scene.list, &frame.frame, &camera, 0, nullptr);
    const uint8_t* middleOfPainted = &frame.frame.pixels[3 * (60 * 160 + 56)];
    EXPECT_EQ(middleOfPainted[0] + middleOfPainted[1] + middleOfPainted[2], 0);
}

}  // namespace
}  // namespace tessmar
