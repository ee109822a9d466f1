// The counting walk and the heat map: the walk that counts finds the plain
// walk's hits, its counts are those of the cells a ray crosses (worked out
// from the tree's planes, without walking), a denser scene shows hotter where
// it is denser, and the painter keeps to the frame and to its scale.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/heatmap.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/sphere_cloud.h"
#include "tests/test_scenes.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"
#include "trace/kd_cost.h"
#include "trace/trace_context.h"

namespace tessmar {
namespace {

// Owns a small frame with its ray table.
struct CCostFrame {
    CFrameBuffer frame{};
    CCostFrame(uint32_t w, uint32_t h) {
        frame.width = w;
        frame.height = h;
        frame.pixels = new uint8_t[static_cast<std::size_t>(w) * h * 3];
        buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    }
    ~CCostFrame() {
        delete[] frame.pixels;
        delete[] frame.rays;
    }
    CCostFrame(const CCostFrame&) = delete;
    CCostFrame& operator=(const CCostFrame&) = delete;
};

struct CContextHolder {
    CTraceContext ctx;
    CContextHolder() { initTraceContext(&ctx, 0); }
    ~CContextHolder() { releaseTraceContext(&ctx); }
};

// A flat list over triangles the caller keeps.
std::vector<CObjectRef> triangleRefs(std::vector<CTriangle>* triangles) {
    std::vector<CObjectRef> refs;
    for (CTriangle& t : *triangles) refs.push_back({&t, OBJ_TRIANGLE});
    return refs;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- The counting walk finds what the plain walk finds ----

struct CSameHitCase {
    const char* name;
    bool mesh;  // the torus knot; else the first 20,000 spheres of the cloud
    int strategy;
};

void PrintTo(const CSameHitCase& c, std::ostream* os) { *os << c.name; }

class CostWalkSameHit : public ::testing::TestWithParam<CSameHitCase> {};

TEST_P(CostWalkSameHit, EveryPixelHitsWhatThePlainSearchHits) {
    const CSameHitCase& c = GetParam();
    CTestObjects made;
    if (c.mesh) {
        makeShapeObjects(&made, "knot", 6000);
    } else {
        makeCloudObjects(&made, 20000);
    }
    const CObjectList flat = made.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &flat, c.strategy);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};

    CCostFrame f(64, 48);
    CContextHolder context;
    uint64_t hits = 0;
    CRayCost total = {0, 0};
    for (const int64_t ms : {0, 9000, 41000}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        for (uint32_t i = 0; i < f.frame.width * f.frame.height; ++i) {
            CRay ray;
            worldRayOfPixel(&f.frame, &camera, i, &ray);
            const int32_t plain = intersectObjectList(&scene, &ray);
            CRayCost cost = {0, 0};
            const int32_t counted = costOfRay(&context.ctx, &scene, &ray, &cost);
            ASSERT_EQ(counted, plain) << c.name << " at " << ms << " ms, pixel " << i;
            total.innerNodes += cost.innerNodes;
            total.objectsTested += cost.objectsTested;
            if (plain == 0) continue;
            ++hits;
            const CHitRecord& a = g_hit;
            const CHitRecord& b = context.ctx.hit;
            ASSERT_TRUE(sameBits(a.distance, b.distance) && sameBits(a.normal.x, b.normal.x) &&
                        sameBits(a.normal.y, b.normal.y) && sameBits(a.normal.z, b.normal.z) &&
                        sameBits(a.color[0], b.color[0]) && sameBits(a.color[1], b.color[1]) &&
                        sameBits(a.color[2], b.color[2]))
                << c.name << " at " << ms << " ms, pixel " << i;
        }
    }
    EXPECT_GT(hits, 100u) << "the frames must show the scene";

    // The frame's walks add to a ray counter what the renderer adds to the tree's.
    const CMatrix4 at9 = cameraMatrixAt(9000);
    holder.tree->rayCount = 0;
    renderImage(&scene, &f.frame, &at9);
    uint32_t rays = 0;
    std::vector<CRayCost> costs(static_cast<std::size_t>(f.frame.width) * f.frame.height);
    measureFrameCosts(&scene, &f.frame, &at9, costs.data(), &rays);
    EXPECT_EQ(rays, holder.tree->rayCount);
    EXPECT_GT(total.innerNodes, 0u);
    EXPECT_GT(total.objectsTested, 0u);

    // Without a tree every object is tested and the answer is the list's.
    CRay ray;
    const CMatrix4 camera = cameraMatrixAt(0);
    worldRayOfPixel(&f.frame, &camera, f.frame.width * (f.frame.height / 2) + f.frame.width / 2, &ray);
    CRayCost cost = {0, 0};
    ASSERT_EQ(costOfRay(&context.ctx, &flat, &ray, &cost), intersectObjectList(&flat, &ray));
    EXPECT_EQ(cost.innerNodes, 0u);
    EXPECT_EQ(cost.objectsTested, flat.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CostWalkSameHit,
    ::testing::Values(CSameHitCase{"cloud_midpoint", false, KD_BUILD_MIDPOINT},
                      CSameHitCase{"cloud_sah", false, KD_BUILD_SAH},
                      CSameHitCase{"knot_sah_full", true, KD_BUILD_SAH_FULL},
                      CSameHitCase{"knot_midpoint", true, KD_BUILD_MIDPOINT}),
    [](const ::testing::TestParamInfo<CSameHitCase>& info) { return std::string(info.param.name); });

// ---- The counts are those of the cells a ray crosses ----

// Whether the ray's open interval through the box [lo, hi] is not empty and
// reaches beyond the walk's near limit (in double, apart from the walk).
bool rayCrossesBox(const CRay& ray, const double lo[3], const double hi[3]) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    double enter = MIN_HIT_DISTANCE;
    double leave = 1e30;
    for (int k = 0; k < 3; ++k) {
        double a = (lo[k] - o[k]) / d[k];
        double b = (hi[k] - o[k]) / d[k];
        if (a > b) std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
    }
    return enter < leave;
}

// The cost of a ray that hits nothing, from the cells: every inner node whose
// cell the ray crosses is passed once, and every non-empty leaf whose cell it
// crosses is searched once.
void costFromCells(const CKdTree* tree, uint32_t index, double lo[3], double hi[3], const CRay& ray,
                   CRayCost* cost) {
    if (!rayCrossesBox(ray, lo, hi)) return;
    const CKdPackedNode& node = tree->nodes[index];
    if (kdIsLeaf(node.bits)) {
        if (!kdIsEmptyLeaf(node.bits)) cost->objectsTested += tree->leaves[kdIndex(node.bits)].count;
        return;
    }
    cost->innerNodes += 1;
    const int k = kdAxis(node.bits);
    const double keepHi = hi[k];
    hi[k] = node.split;
    costFromCells(tree, kdIndex(node.bits), lo, hi, ray, cost);
    hi[k] = keepHi;
    const double keepLo = lo[k];
    lo[k] = node.split;
    costFromCells(tree, kdIndex(node.bits) + 1, lo, hi, ray, cost);
    lo[k] = keepLo;
}

// (and the any-hit walk of the same rays).
TEST(CostWalkCounts, RaysThatHitNothingCountTheCellsTheyCross) {
    // Few small spheres in a 20-unit cube: most rays through it hit nothing
    // and walk it end to end.
    CSphereScene s;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> at(-10.0f, 10.0f);
    for (int i = 0; i < 300; ++i) s.spheres.push_back(makeSphere(at(random), at(random), at(random), 0.3f));
    const CObjectList flat = s.list();
    std::uniform_real_distribution<float> aim(-8.0f, 8.0f);
    for (const int strategy : {KD_BUILD_MIDPOINT, KD_BUILD_SAH_FULL}) {
        CTreeHolder holder;
        compileKdTree(&holder.tree, &flat, strategy);
        CContextHolder context;
        int misses = 0;
        for (int r = 0; r < 300; ++r) {
            // From outside the box towards a point inside it.
            const CVec3 from = {at(random) * 4.0f, at(random) * 4.0f, 45.0f};
            const CVec3 to = {aim(random), aim(random), aim(random)};
            const CRay ray = {from, unitVec(to.x - from.x, to.y - from.y, to.z - from.z)};
            CRayCost walked = {0, 0};
            if (intersectKdTreeCostIn(&context.ctx, holder.tree, &ray, &walked) != 0) continue;
            ++misses;
            double lo[3] = {holder.tree->boundsMin[0], holder.tree->boundsMin[1], holder.tree->boundsMin[2]};
            double hi[3] = {holder.tree->boundsMax[0], holder.tree->boundsMax[1], holder.tree->boundsMax[2]};
            CRayCost cells = {0, 0};
            costFromCells(holder.tree, 0, lo, hi, ray, &cells);
            ASSERT_EQ(walked.innerNodes, cells.innerNodes) << "strategy " << strategy << ", ray " << r;
            ASSERT_EQ(walked.objectsTested, cells.objectsTested) << "strategy " << strategy << ", ray " << r;
            // The any-hit walk of a ray that meets nothing crosses the same cells.
            CRayCost anyHit = {0, 0};
            ASSERT_FALSE(occludedKdTreeCostIn(&context.ctx, holder.tree, &ray, INFINITY, &anyHit));
            ASSERT_EQ(anyHit.innerNodes, cells.innerNodes) << "any-hit, strategy " << strategy << ", ray " << r;
            ASSERT_EQ(anyHit.objectsTested, cells.objectsTested) << "any-hit, strategy " << strategy << ", ray " << r;
        }
        EXPECT_GT(misses, 150) << "strategy " << strategy;
    }
}

// ---- The heat map ----

// Per-pixel heat of a triangle scene from the camera at `ms`.
std::vector<uint32_t> heatOf(std::vector<CTriangle>* triangles, const CFrameBuffer* frame, int64_t ms) {
    std::vector<CObjectRef> refs = triangleRefs(triangles);
    const CObjectList flat = {refs.data(), static_cast<uint32_t>(refs.size())};
    CTreeHolder holder;
    compileKdTree(&holder.tree, &flat, KD_BUILD_SAH_FULL);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    const CMatrix4 camera = cameraMatrixAt(ms);
    std::vector<CRayCost> costs(static_cast<std::size_t>(frame->width) * frame->height);
    measureFrameCosts(&scene, frame, &camera, costs.data());
    std::vector<uint32_t> heat;
    for (const CRayCost& c : costs) heat.push_back(c.innerNodes + c.objectsTested);
    return heat;
}

TEST(Heatmap, ASecondCopyInsideTheFirstMakesItsPixelsHotter) {
    // A mesh of small scattered triangles filling a 20-unit cube, which rays
    // cross deep before they hit, and for the denser scene a second copy of
    // it shrunk to 0.4 of its size about the centre: inside the first's
    // cells, where it makes the scene about 16 times as dense.
    std::vector<CTriangle> once;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> at(-10.0f, 10.0f);
    std::uniform_real_distribution<float> edge(-0.3f, 0.3f);
    for (int i = 0; i < 6000; ++i) {
        const CVec3 c = {at(random), at(random), at(random)};
        CTriangle t = {};
        for (CVec3* p : {&t.p0, &t.p1, &t.p2}) *p = {c.x + edge(random), c.y + edge(random), c.z + edge(random)};
        t.color[0] = t.color[1] = t.color[2] = 1.0f;
        once.push_back(t);
    }
    std::vector<CTriangle> twice = once;
    for (CTriangle t : once) {
        for (CVec3* p : {&t.p0, &t.p1, &t.p2}) *p = {p->x * 0.4f, p->y * 0.4f, p->z * 0.4f};
        twice.push_back(t);
    }
    float copyMin[3] = {1e30f, 1e30f, 1e30f};
    float copyMax[3] = {-1e30f, -1e30f, -1e30f};
    for (std::size_t i = once.size(); i < twice.size(); ++i) {  // the copy's box
        for (const CVec3* p : {&twice[i].p0, &twice[i].p1, &twice[i].p2}) {
            const float v[3] = {p->x, p->y, p->z};
            for (int k = 0; k < 3; ++k) {
                copyMin[k] = std::min(copyMin[k], v[k]);
                copyMax[k] = std::max(copyMax[k], v[k]);
            }
        }
    }
    CCostFrame f(96, 72);
    for (const int64_t ms : {0, 17000}) {
        const std::vector<uint32_t> before = heatOf(&once, &f.frame, ms);
        const std::vector<uint32_t> after = heatOf(&twice, &f.frame, ms);
        // Pixels whose ray reaches the copy's box, and the others.
        const CMatrix4 camera = cameraMatrixAt(ms);
        double riseInside = 0.0;
        double riseOutside = 0.0;
        int inside = 0;
        int outside = 0;
        const double lo[3] = {copyMin[0], copyMin[1], copyMin[2]};
        const double hi[3] = {copyMax[0], copyMax[1], copyMax[2]};
        for (uint32_t i = 0; i < f.frame.width * f.frame.height; ++i) {
            if (before[i] == 0) continue;  // the ray misses the scene's box
            CRay ray;
            worldRayOfPixel(&f.frame, &camera, i, &ray);
            const double rise = static_cast<double>(after[i]) - static_cast<double>(before[i]);
            if (rayCrossesBox(ray, lo, hi)) {
                riseInside += rise;
                ++inside;
            } else {
                riseOutside += rise;
                ++outside;
            }
        }
        ASSERT_GT(inside, 100) << ms;
        ASSERT_GT(outside, 100) << ms;
        const double meanInside = riseInside / inside;
        const double meanOutside = riseOutside / outside;
        EXPECT_GT(meanInside, 10.0) << ms << " ms";
        EXPECT_GT(meanInside, meanOutside + 10.0)
            << ms << " ms: inside +" << meanInside << ", outside +" << meanOutside;
    }
}

// With shadows, a pixel whose hit the light would brighten also counts its
// shadow ray's walk: no pixel cooler, the lit ones hotter by that walk.
TEST(Heatmap, ShadowsAddTheShadowRaysWalk) {
    CFrameBuffer frame = {64, 48, nullptr, nullptr};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    std::vector<CTriangle> triangles;
    appendMeshShape(&triangles, "scene", 20000);
    const std::vector<uint32_t> plain = heatOf(&triangles, &frame, 3000);
    g_lighting.shadows = true;
    const std::vector<uint32_t> shadowed = heatOf(&triangles, &frame, 3000);
    g_lighting.shadows = false;
    uint32_t hotter = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_GE(shadowed[i], plain[i]) << "pixel " << i;
        hotter += shadowed[i] > plain[i] ? 1 : 0;
    }
    EXPECT_GT(hotter, 20u) << "the scene fills part of the frame";
    delete[] frame.rays;
}

TEST(Heatmap, ScaleTopIsTheNextRoundCount) {
    const struct {
        uint32_t largest;
        uint32_t top;
    } cases[] = {{0, 1}, {1, 1}, {7, 7}, {10, 10}, {11, 12}, {13, 15}, {26, 30}, {31, 40}, {81, 100},
                 {123, 150}, {4000000001u, UINT32_MAX}, {UINT32_MAX, UINT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(heatmapScaleTop(c.largest), c.top) << c.largest;
}

TEST(Heatmap, PaintKeepsToTheFrameAndToItsScale) {
    const struct {
        uint32_t width;
        uint32_t height;
    } sizes[] = {{1, 1}, {3, 300}, {300, 3}, {64, 48}, {512, 384}, {1024, 200}};
    for (const auto& size : sizes) {
        const std::size_t n = static_cast<std::size_t>(size.width) * size.height;
        // Heat grows along each row, up to 3 * width; the last pixel is far
        // hotter than the rest, an outlier the scale leaves out.
        std::vector<CRayCost> costs(n);
        for (std::size_t i = 0; i < n; ++i) {
            costs[i] = {static_cast<uint32_t>(i % size.width), static_cast<uint32_t>(2 * (i % size.width))};
        }
        costs[n - 1] = {0, 1000000};
        // Guard bytes after the pixels catch a write past the frame.
        std::vector<uint8_t> pixels(3 * n + 64, 0xA5);
        CFrameBuffer frame = {size.width, size.height, nullptr, pixels.data()};
        CHeatmapSummary summary;
        paintHeatmap(costs.data(), &frame, &summary);
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height);
        for (std::size_t i = 3 * n; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0xA5) << where;

        EXPECT_EQ(summary.largest, 1000000u) << where;
        if (n >= 200) {
            EXPECT_GE(summary.scaleTop, 0.98 * 3 * (size.width - 1)) << where;
            EXPECT_LT(summary.scaleTop, 1000000u) << where;
        }
        double nodes = 0.0;
        double objects = 0.0;
        for (const CRayCost& c : costs) {
            nodes += c.innerNodes;
            objects += c.objectsTested;
        }
        EXPECT_DOUBLE_EQ(summary.meanNodes, nodes / n) << where;
        EXPECT_DOUBLE_EQ(summary.meanObjects, objects / n) << where;

        // Above the legend every pixel has its heat's colour.
        const uint32_t rows = heatmapLegendRows(size.width, size.height);
        EXPECT_LE(3 * rows, size.height) << where;
        for (std::size_t i = 0; i < static_cast<std::size_t>(size.height - rows) * size.width; ++i) {
            uint8_t rgb[3];
            heatmapColor(costs[i].innerNodes + costs[i].objectsTested, summary.scaleTop, rgb);
            ASSERT_EQ(std::memcmp(rgb, &pixels[3 * i], 3), 0) << where << ", pixel " << i;
        }
    }
    // The scale's ends: nothing is dark blue, the top and above it red.
    uint8_t rgb[3];
    heatmapColor(0, 100, rgb);
    EXPECT_TRUE(rgb[0] == 0 && rgb[1] == 0 && rgb[2] > 0);
    for (const uint32_t hot : {100u, 101u, 1000000u}) {
        heatmapColor(hot, 100, rgb);
        EXPECT_TRUE(rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 0) << hot;
    }
}

}  // namespace
}  // namespace tessmar
