// A triangle scene end to end: the generated mesh is written in the file
// format, loaded back, built into a kd-tree with each strategy, and rendered
// from several camera positions through the tree and through the flat list
// (brute force). Every pixel's hit and colour must agree; random rays from
// inside the scene (where reflections start) must agree too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "scene/triangle_loader.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"

namespace tessmar {
namespace {

struct CHitSummary {
    int32_t code;
    float distance;
    CVec3 normal;
};

CHitSummary firstHit(const CObjectList* list, const CRay* ray) {
    const int32_t code = intersectObjectList(list, ray);
    if (code == 0) return {0, 0, {0, 0, 0}};
    return {code, g_hit.distance, g_hit.normal};
}

bool sameHit(const CHitSummary& a, const CHitSummary& b) {
    return a.code == b.code && (a.code == 0 || (a.distance == b.distance && a.normal.x == b.normal.x &&
                                                a.normal.y == b.normal.y && a.normal.z == b.normal.z));
}

// Another triangle of the flat list is hit at exactly `hit`'s distance with
// its normal: two triangles tie (a ray through a shared edge), and the tree's
// leaf order may pick the other one.
bool isTieOf(const CObjectList* flat, const CRay* ray, const CHitSummary& hit) {
    for (uint32_t i = 0; i < flat->count; ++i) {
        CObjectRef one = flat->refs[i];
        const CObjectList single = {&one, 1};
        if (sameHit(firstHit(&single, ray), hit)) return true;
    }
    return false;
}

std::string describeRay(const CRay& r) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "ray (%.9g, %.9g, %.9g) dir (%.9g, %.9g, %.9g)", r.origin.x, r.origin.y,
                  r.origin.z, r.direction.x, r.direction.y, r.direction.z);
    return buf;
}

std::string describeHit(const CHitSummary& h) {
    if (h.code == 0) return "no hit";
    char buf[160];
    std::snprintf(buf, sizeof buf, "code %d at %.9g normal (%.6g, %.6g, %.6g)", h.code, h.distance, h.normal.x,
                  h.normal.y, h.normal.z);
    return buf;
}

// Owns a small frame with its ray table.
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

constexpr uint32_t SCENE_TEST_WIDTH = 96;
constexpr uint32_t SCENE_TEST_HEIGHT = 72;
constexpr uint32_t SCENE_TEST_PIXELS = SCENE_TEST_WIDTH * SCENE_TEST_HEIGHT;
constexpr int64_t SCENE_TEST_TIMES_MS[] = {0, 9000, 17000, 41000};
// The mesh spans about +-10 units; scaled up through the loader's transform
// it fills more of the frame, and the nearest camera positions stand inside
// its box.
constexpr float SCENE_TEST_SCALE = 2.25f;

// The brute-force picture of one camera position: bytes and hits per pixel.
struct CBruteFrame {
    int64_t ms;
    std::vector<uint8_t> pixels;
    std::vector<CHitSummary> hits;
};

// The generated scene, written to a file, loaded back through a scaling
// transform once for all strategies; rendered by brute force on first use.
class TriangleSceneTest : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        appendMeshShape(&s_generated, "scene", 2000);
        char path[] = "/tmp/tessmar_scene_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_TRUE(writeTriangleFile(path, s_generated));
        const float k = SCENE_TEST_SCALE;
        const CMatrix4 scale = {{{k, 0, 0, 0}, {0, k, 0, 0}, {0, 0, k, 0}, {0, 0, 0, 1}}};
        s_loaded = loadTriangleFile(path, &scale);
        unlink(path);
        ASSERT_NE(s_loaded, nullptr);
    }

    // The brute-force frames, rendered on first use (each test may run in a
    // process of its own, and only the rendering test needs them).
    static const std::vector<CBruteFrame>& bruteFrames() {
        if (!s_brute.empty()) return s_brute;
        CSmallFrame slow(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
        for (int64_t ms : SCENE_TEST_TIMES_MS) {
            const CMatrix4 camera = cameraMatrixAt(ms);
            renderImage(s_loaded, &slow.frame, &camera);
            CBruteFrame b{ms, std::vector<uint8_t>(slow.frame.pixels, slow.frame.pixels + 3 * SCENE_TEST_PIXELS), {}};
            for (uint32_t i = 0; i < SCENE_TEST_PIXELS; ++i) {
                CRay ray;
                worldRayOfPixel(&slow.frame, &camera, i, &ray);
                b.hits.push_back(firstHit(s_loaded, &ray));
            }
            s_brute.push_back(std::move(b));
        }
        return s_brute;
    }
    static void TearDownTestSuite() {
        releaseTriangleList(s_loaded);
        s_loaded = nullptr;
        s_generated.clear();
        s_brute.clear();
    }

    static std::vector<CTriangle> s_generated;
    static CObjectList* s_loaded;
    static std::vector<CBruteFrame> s_brute;
};

std::vector<CTriangle> TriangleSceneTest::s_generated;
CObjectList* TriangleSceneTest::s_loaded = nullptr;
std::vector<CBruteFrame> TriangleSceneTest::s_brute;

TEST_F(TriangleSceneTest, FileRoundTripKeepsEveryCoordinateThroughTheTransform) {
    ASSERT_NE(s_loaded, nullptr);
    ASSERT_EQ(s_loaded->count, s_generated.size());
    for (uint32_t i = 0; i < s_loaded->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(s_loaded->refs[i].object);
        const CTriangle& g = s_generated[i];
        // Through the matrix x' = x*k + y*0 + z*0 + 0, which is x*k exactly.
        ASSERT_EQ(t->p0.x, g.p0.x * SCENE_TEST_SCALE) << "triangle " << i;
        ASSERT_EQ(t->p1.y, g.p1.y * SCENE_TEST_SCALE) << "triangle " << i;
        ASSERT_EQ(t->p2.z, g.p2.z * SCENE_TEST_SCALE) << "triangle " << i;
    }
}

TEST_P(TriangleSceneTest, TreeRendersWhatBruteForceRenders) {
    ASSERT_NE(s_loaded, nullptr);
    const int strategy = GetParam();
    CKdTree* tree = nullptr;
    compileKdTree(&tree, s_loaded, strategy);
    CObjectRef treeRef = {tree, OBJ_KDTREE};
    const CObjectList treeScene = {&treeRef, 1};

    CSmallFrame fast(SCENE_TEST_WIDTH, SCENE_TEST_HEIGHT);
    int ties = 0;
    int hits = 0;
    int mismatches = 0;
    for (const CBruteFrame& brute : bruteFrames()) {
        const CMatrix4 camera = cameraMatrixAt(brute.ms);
        renderImage(&treeScene, &fast.frame, &camera);
        for (uint32_t i = 0; i < SCENE_TEST_PIXELS; ++i) {
            CRay ray;
            worldRayOfPixel(&fast.frame, &camera, i, &ray);
            const CHitSummary viaTree = firstHit(&treeScene, &ray);
            hits += brute.hits[i].code != 0;
            const bool samePixel = std::memcmp(&fast.frame.pixels[3 * i], &brute.pixels[3 * i], 3) == 0;
            if (sameHit(viaTree, brute.hits[i]) && samePixel) continue;
            if (viaTree.code != 0 && viaTree.distance == brute.hits[i].distance &&
                isTieOf(s_loaded, &ray, viaTree)) {
                ++ties;
                continue;
            }
            if (++mismatches <= 10) {
                ADD_FAILURE() << "camera " << brute.ms << " ms, pixel (" << i % SCENE_TEST_WIDTH << ", "
                              << i / SCENE_TEST_WIDTH << "), " << describeRay(ray) << ": tree "
                              << describeHit(viaTree) << ", brute force " << describeHit(brute.hits[i]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    const int total = static_cast<int>(bruteFrames().size() * SCENE_TEST_PIXELS);
    EXPECT_GT(hits, total / 5) << "the scene should fill a good part of the frames";
    std::printf("strategy %d: %d of %d pixels hit, %d ties at a shared edge\n", strategy, hits, total, ties);
    releaseKdTree(&tree);
}

TEST_P(TriangleSceneTest, RaysFromInsideTheSceneFindTheBruteForceHit) {
    ASSERT_NE(s_loaded, nullptr);
    CKdTree* tree = nullptr;
    compileKdTree(&tree, s_loaded, GetParam());
    CObjectRef treeRef = {tree, OBJ_KDTREE};
    const CObjectList treeScene = {&treeRef, 1};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> inBox(-11.0f * SCENE_TEST_SCALE, 11.0f * SCENE_TEST_SCALE);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    int mismatches = 0;
    for (int n = 0; n < 4000; ++n) {
        CRay ray;
        ray.origin = {inBox(rng), inBox(rng), inBox(rng)};
        CVec3 d = {gauss(rng), gauss(rng), gauss(rng)};
        const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ray.direction = {adjustDirectionComponent(d.x * inv), adjustDirectionComponent(d.y * inv),
                         adjustDirectionComponent(d.z * inv)};
        const CHitSummary viaTree = firstHit(&treeScene, &ray);
        const CHitSummary brute = firstHit(s_loaded, &ray);
        if (sameHit(viaTree, brute)) continue;
        if (viaTree.code != 0 && viaTree.distance == brute.distance && isTieOf(s_loaded, &ray, viaTree)) continue;
        if (++mismatches <= 10) {
            ADD_FAILURE() << describeRay(ray) << ": tree " << describeHit(viaTree) << ", brute force "
                          << describeHit(brute);
        }
    }
    EXPECT_EQ(mismatches, 0);
    releaseKdTree(&tree);
}

std::string strategyName(const ::testing::TestParamInfo<int>& info) {
    switch (info.param) {
        case KD_BUILD_MIDPOINT: return "Midpoint";
        case KD_BUILD_SAH: return "Sah";
        default: return "SahEmptySpace";
    }
}

INSTANTIATE_TEST_SUITE_P(Strategies, TriangleSceneTest,
                         ::testing::Values(KD_BUILD_MIDPOINT, KD_BUILD_SAH, KD_BUILD_SAH_EMPTY_SPACE), strategyName);

}  // namespace
}  // namespace tessmar
