// Rendering on a thread's own trace context, and on the thread pool with 1 to
// 8 threads, against the single-thread renderer on the process-wide state:
// whole frames with reflections, every kd-tree strategy, spheres and
// triangles, must come out as the same bytes with the same ray count, and
// neither path may touch the process-wide records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/parallel_renderer.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/sphere_cloud.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/trace_context.h"

namespace tessmar {
namespace {

// Neither a multiple of the 32-pixel tile nor of the 16-pixel sub-tile, so the
// clipped edge tiles are rendered too.
constexpr uint32_t FRAME_WIDTH = 136;
constexpr uint32_t FRAME_HEIGHT = 102;
constexpr int64_t CAMERA_TIMES_MS[] = {0, 17000, 41000};

// A frame with its ray table; pixels start as a pattern no render leaves.
struct COwnedFrame {
    CFrameBuffer frame{};
    COwnedFrame(uint32_t w, uint32_t h) {
        frame.width = w;
        frame.height = h;
        frame.pixels = new uint8_t[static_cast<std::size_t>(w) * h * 3];
        std::memset(frame.pixels, 0xA5, static_cast<std::size_t>(w) * h * 3);
        buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    }
    ~COwnedFrame() {
        delete[] frame.pixels;
        delete[] frame.rays;
    }
    COwnedFrame(const COwnedFrame&) = delete;
    COwnedFrame& operator=(const COwnedFrame&) = delete;
    std::vector<uint8_t> bytes() const {
        return std::vector<uint8_t>(frame.pixels, frame.pixels + 3 * static_cast<std::size_t>(frame.width) * frame.height);
    }
};

// A scene list holding one kd-tree over its own objects.
struct CTreeScene {
    std::vector<CSphere> spheres;
    std::vector<CTriangle> triangles;
    std::vector<CObjectRef> objectRefs;
    CKdTree* tree = nullptr;
    CObjectRef treeRef{};
    CObjectList scene{};
    ~CTreeScene() { releaseKdTree(&tree); }
};

// The first 20000 spheres of the start-up cloud (the same cloud, denser
// nowhere): leaves of several spheres, reflections between them.
std::unique_ptr<CTreeScene> makeSphereScene(int strategy) {
    auto s = std::make_unique<CTreeScene>();
    s->spheres.resize(20000);
    s->objectRefs.resize(s->spheres.size());
    CObjectList objects = {s->objectRefs.data(), static_cast<uint32_t>(s->objectRefs.size())};
    resetSceneRandom();
    generateSphereCloud(&objects, s->spheres.data());
    compileKdTree(&s->tree, &objects, strategy);
    s->treeRef = {s->tree, OBJ_KDTREE};
    s->scene = {&s->treeRef, 1};
    return s;
}

// The generated terrain, knot, sphere and torus: triangles that share edges.
std::unique_ptr<CTreeScene> makeTriangleScene(int strategy) {
    auto s = std::make_unique<CTreeScene>();
    appendMeshShape(&s->triangles, "scene", 3000);
    for (CTriangle& t : s->triangles) s->objectRefs.push_back({&t, OBJ_TRIANGLE});
    CObjectList objects = {s->objectRefs.data(), static_cast<uint32_t>(s->objectRefs.size())};
    compileKdTree(&s->tree, &objects, strategy);
    s->treeRef = {s->tree, OBJ_KDTREE};
    s->scene = {&s->treeRef, 1};
    return s;
}

struct CFrameCase {
    const char* name;
    bool triangles;
    int strategy;
    int depth;
    bool shadows = false;  // g_lighting.shadows for the case's frames
    uint32_t samples = 1;  // g_sampling's strata for them
    uint32_t aoRays = 0;   // g_lighting.aoRays for them
};

const CFrameCase FRAME_CASES[] = {
    {"SpheresMidpointDepth0", false, 0, 0}, {"SpheresMidpointDepth3", false, 0, 3},
    {"SpheresSahDepth2", false, 1, 2},      {"SpheresSahEmptyDepth2", false, 2, 2},
    {"TrianglesMidpointDepth2", true, 0, 2}, {"TrianglesSahDepth3", true, 1, 3},
    {"TrianglesSahEmptyDepth0", true, 2, 0},
    {"SpheresSahShadowsDepth2", false, 1, 2, true}, {"TrianglesSahShadowsDepth1", true, 1, 1, true},
    {"SpheresMidpointSamples4Shadows", false, 0, 1, true, 4}, {"TrianglesSahSamples3", true, 1, 0, false, 3},
    {"SpheresSahAo3Shadows", false, 1, 1, true, 1, 3},
};

// Sets g_lighting.shadows and g_sampling for a case's frames, and back.
class CaseLighting {
public:
    explicit CaseLighting(const CFrameCase& c) {
        g_lighting.shadows = c.shadows;
        g_sampling = {c.samples, 0, c.samples, nullptr};
        g_lighting.aoRays = c.aoRays;
    }
    ~CaseLighting() {
        g_lighting.shadows = false;
        g_sampling = {1, 0, 1, nullptr};
        g_lighting.aoRays = 0;
    }
};

// Scenes are built once per process and shared by the suites below.
CTreeScene* sceneOf(const CFrameCase& c) {
    static std::map<std::pair<bool, int>, std::unique_ptr<CTreeScene>> scenes;
    std::unique_ptr<CTreeScene>& s = scenes[{c.triangles, c.strategy}];
    if (!s) s = c.triangles ? makeTriangleScene(c.strategy) : makeSphereScene(c.strategy);
    return s.get();
}

void PrintTo(const CFrameCase& c, std::ostream* os) { *os << c.name; }

std::string frameCaseName(const testing::TestParamInfo<CFrameCase>& info) { return info.param.name; }

// The single-thread renderer's bytes and ray count for one camera.
struct CReference {
    std::vector<uint8_t> pixels;
    uint32_t rays;
};

CReference renderReference(CTreeScene* s, const CMatrix4* camera, int depth) {
    COwnedFrame out(FRAME_WIDTH, FRAME_HEIGHT);
    const uint32_t before = s->tree->rayCount;
    renderImageAtDepth(&s->scene, &out.frame, camera, depth);
    return {out.bytes(), s->tree->rayCount - before};
}

// Owns a trace context with a full-size tile arena.
struct COwnedContext {
    CTraceContext ctx;
    COwnedContext() { initTraceContext(&ctx, TILE_ARENA_BYTES); }
    ~COwnedContext() { releaseTraceContext(&ctx); }
    COwnedContext(const COwnedContext&) = delete;
    COwnedContext& operator=(const COwnedContext&) = delete;
};

// Values the process-wide records are set to before a context render, and
// must still hold after it.
void poisonGlobals() {
    g_hit = {{0.25f, 0.5f, 0.75f}, 9.0f, 123.0f, {1.0f, 0.0f, 0.0f}, nullptr, 0.0f, 0.0f};
    g_kdStackTop = 7;
    g_kdInvDir = {3.0f, 4.0f, 5.0f};
    g_color = {0.125f, 0.25f, 0.375f};
    g_tileArenaUsed = 48;
}

void expectGlobalsPoisoned() {
    EXPECT_EQ(g_hit.distance, 123.0f);
    EXPECT_EQ(g_hit.color[1], 0.5f);
    EXPECT_EQ(g_hit.normal.x, 1.0f);
    EXPECT_EQ(g_kdStackTop, 7);
    EXPECT_EQ(g_kdInvDir.z, 5.0f);
    EXPECT_EQ(g_color.g, 0.25f);
    EXPECT_EQ(g_tileArenaUsed, 48u);
}

class ContextRenderTest : public testing::TestWithParam<CFrameCase> {
    CaseLighting lighting_{GetParam()};
};

TEST_P(ContextRenderTest, SameBytesAndRayCountAsTheSingleThreadRenderer) {
    const CFrameCase& c = GetParam();
    CTreeScene* s = sceneOf(c);
    COwnedContext owned;
    for (int64_t ms : CAMERA_TIMES_MS) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        const CReference ref = renderReference(s, &camera, c.depth);
        ASSERT_GT(ref.rays, 0u);

        COwnedFrame out(FRAME_WIDTH, FRAME_HEIGHT);
        poisonGlobals();
        const uint32_t treeRays = s->tree->rayCount;
        clearTraceCounters(&owned.ctx);
        renderImageAtDepthIn(&owned.ctx, &s->scene, &out.frame, &camera, c.depth);
        EXPECT_TRUE(out.bytes() == ref.pixels) << "camera " << ms << " ms";
        EXPECT_EQ(owned.ctx.rayCount, ref.rays) << "camera " << ms << " ms";
        EXPECT_EQ(s->tree->rayCount, treeRays) << "the context counts, the tree does not";
        EXPECT_EQ(owned.ctx.arenaUsed, 0u) << "every sub-tile releases what it placed";
        expectGlobalsPoisoned();
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ContextRenderTest, testing::ValuesIn(FRAME_CASES), frameCaseName);

// Owns a render pool.
struct COwnedPool {
    CRenderPool* pool = nullptr;
    explicit COwnedPool(int threads) { createRenderPool(threads, &pool); }
    ~COwnedPool() { releaseRenderPool(&pool); }
    COwnedPool(const COwnedPool&) = delete;
    COwnedPool& operator=(const COwnedPool&) = delete;
};

// 1 to 4 threads, and more threads than this machine has cores.
constexpr int POOL_THREAD_COUNTS[] = {1, 2, 3, 4, 8};

class PoolRenderTest : public testing::TestWithParam<CFrameCase> {
    CaseLighting lighting_{GetParam()};
};

TEST_P(PoolRenderTest, EveryThreadCountGivesTheSingleThreadBytesAndRayCount) {
    const CFrameCase& c = GetParam();
    CTreeScene* s = sceneOf(c);
    COwnedPool owned(8);
    for (int64_t ms : CAMERA_TIMES_MS) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        const CReference ref = renderReference(s, &camera, c.depth);
        for (int threads : POOL_THREAD_COUNTS) {
            setRenderPoolThreads(owned.pool, threads);
            ASSERT_EQ(renderPoolThreads(owned.pool), threads);
            COwnedFrame out(FRAME_WIDTH, FRAME_HEIGHT);
            poisonGlobals();
            const uint32_t before = s->tree->rayCount;
            renderImageParallel(owned.pool, &s->scene, &out.frame, &camera, c.depth);
            EXPECT_TRUE(out.bytes() == ref.pixels) << threads << " threads, camera " << ms << " ms";
            EXPECT_EQ(s->tree->rayCount - before, ref.rays) << threads << " threads, camera " << ms << " ms";
            expectGlobalsPoisoned();
        }
    }
    g_tileArenaUsed = 0;
}

INSTANTIATE_TEST_SUITE_P(Frames, PoolRenderTest, testing::ValuesIn(FRAME_CASES), frameCaseName);

// A frame cut into runs of tiles of uneven lengths (shorter and longer than
// the thread count), each rendered on its own: together the single-thread
// bytes and ray count, and each run writes its own tiles only.
TEST_P(PoolRenderTest, RunsOfTilesAddUpToTheFrame) {
    const CFrameCase& c = GetParam();
    CTreeScene* s = sceneOf(c);
    COwnedPool owned(3);
    const CMatrix4 camera = cameraMatrixAt(CAMERA_TIMES_MS[1]);
    const CReference ref = renderReference(s, &camera, c.depth);
    for (const ETracer tracer : {ETracer::Ray, ETracer::Packet}) {
        COwnedFrame out(FRAME_WIDTH, FRAME_HEIGHT);
        const uint32_t tiles = frameTileCount(&out.frame);
        ASSERT_EQ(tiles, ((FRAME_WIDTH + 31) / 32) * ((FRAME_HEIGHT + 31) / 32));
        const uint32_t before = s->tree->rayCount;
        uint32_t first = 0;
        for (uint32_t length = 1; first < tiles; length = length % 5 + 1) {
            const uint32_t count = std::min(length, tiles - first);
            const std::vector<uint8_t> earlier = out.bytes();
            renderTileRunParallel(owned.pool, tracer, &s->scene, &out.frame, &camera, c.depth, first, count);
            // Every tile outside this run keeps its bytes.
            const std::vector<uint8_t> now = out.bytes();
            const uint32_t tilesX = (FRAME_WIDTH + 31) / 32;
            for (uint32_t y = 0; y < FRAME_HEIGHT; ++y) {
                for (uint32_t x = 0; x < FRAME_WIDTH; ++x) {
                    const uint32_t t = (y / 32) * tilesX + x / 32;
                    const std::size_t i = (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
                    if (t < first || t >= first + count) {
                        ASSERT_EQ(now[i], earlier[i]) << tracerName(tracer) << " tile " << t;
                    }
                }
            }
            first += count;
        }
        EXPECT_TRUE(out.bytes() == ref.pixels) << tracerName(tracer);
        EXPECT_EQ(s->tree->rayCount - before, ref.rays) << tracerName(tracer);
    }
}

// Pools made for a count render with it; counts outside 1 ... capacity are
// kept within it; frames of every size, down to none and to a single pixel,
// come out as the single-thread renderer's, with either tracer, spheres and
// triangles: packet frames of 32 tiles a thread or more (ManyTiles on one and
// two threads) go out in whole tiles, the others in bands.
TEST(PoolTest, CountsAndFrameSizes) {
    struct CSizeCase {
        const char* name;
        uint32_t width, height;
    };
    const CSizeCase sizes[] = {{"Empty", 0, 0},        {"OnePixel", 1, 1},   {"OneTileExactly", 32, 32},
                               {"TallStrip", 5, 97},   {"WideStrip", 200, 3}, {"ManyTiles", 256, 256}};
    for (const CFrameCase& scene : {FRAME_CASES[0], FRAME_CASES[4]}) {
        CTreeScene* s = sceneOf(scene);
        for (int threads : {1, 2, 3}) {
            COwnedPool owned(threads);
            EXPECT_EQ(renderPoolCapacity(owned.pool), threads);
            EXPECT_EQ(renderPoolThreads(owned.pool), threads);
            for (const CSizeCase& size : sizes) {
                for (const ETracer tracer : {ETracer::Ray, ETracer::Packet}) {
                    const std::string what = std::string(scene.name) + ", " + size.name + ", " +
                                             std::to_string(threads) + " threads, " + tracerName(tracer);
                    const CMatrix4 camera = cameraMatrixAt(23000);
                    COwnedFrame single(size.width, size.height);
                    COwnedFrame pooled(size.width, size.height);
                    const uint32_t before = s->tree->rayCount;
                    renderImageAtDepth(&s->scene, &single.frame, &camera, 2);
                    const uint32_t rays = s->tree->rayCount - before;
                    renderImageParallelWith(owned.pool, tracer, &s->scene, &pooled.frame, &camera, 2);
                    EXPECT_TRUE(pooled.bytes() == single.bytes()) << what;
                    EXPECT_EQ(s->tree->rayCount - before, 2 * rays) << what;
                }
            }
        }
    }
    COwnedPool all(0);
    EXPECT_GE(renderPoolCapacity(all.pool), 1);
    EXPECT_EQ(renderPoolThreads(all.pool), renderPoolCapacity(all.pool));
    setRenderPoolThreads(all.pool, 0);
    EXPECT_EQ(renderPoolThreads(all.pool), 1);
    setRenderPoolThreads(all.pool, 1000);
    EXPECT_EQ(renderPoolThreads(all.pool), renderPoolCapacity(all.pool));
}

// Frames far apart find the pool's threads asleep rather than spinning; they
// must wake for every frame, whatever count it runs with.
TEST(PoolTest, SleepingThreadsWakeForEachFrame) {
    CTreeScene* s = sceneOf(FRAME_CASES[0]);
    const CMatrix4 camera = cameraMatrixAt(11000);
    COwnedFrame single(FRAME_WIDTH, FRAME_HEIGHT);
    renderImageAtDepth(&s->scene, &single.frame, &camera, 1);
    COwnedPool owned(3);
    for (int threads : {3, 1, 2, 3}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        setRenderPoolThreads(owned.pool, threads);
        COwnedFrame pooled(FRAME_WIDTH, FRAME_HEIGHT);
        renderImageParallel(owned.pool, &s->scene, &pooled.frame, &camera, 1);
        EXPECT_TRUE(pooled.bytes() == single.bytes()) << threads << " threads";
    }
}

// A scene list without a tree counts nothing, as the single-thread renderer;
// a list holding a tree after other objects credits that tree.
TEST(PoolTest, RayCountGoesToTheSceneTree) {
    CTreeScene* s = sceneOf(FRAME_CASES[0]);
    CSphere big = {{0, 0, 0}, 4.0f, {1, 0, 0}, 0};
    CObjectRef refs[2] = {{&big, OBJ_SPHERE}, {s->tree, OBJ_KDTREE}};
    const CObjectList flat = {refs, 1};
    const CObjectList mixed = {refs, 2};
    COwnedPool owned(2);
    const CMatrix4 camera = cameraMatrixAt(5000);
    for (const CObjectList* scene : {&flat, &mixed}) {
        COwnedFrame single(FRAME_WIDTH, FRAME_HEIGHT);
        COwnedFrame pooled(FRAME_WIDTH, FRAME_HEIGHT);
        const uint32_t before = s->tree->rayCount;
        renderImageAtDepth(scene, &single.frame, &camera, 2);
        const uint32_t rays = s->tree->rayCount - before;
        renderImageParallel(owned.pool, scene, &pooled.frame, &camera, 2);
        EXPECT_TRUE(pooled.bytes() == single.bytes()) << scene->count << " entries";
        EXPECT_EQ(s->tree->rayCount - before, 2 * rays) << scene->count << " entries";
        if (scene == &mixed) {
            EXPECT_GT(rays, 0u);
        }
    }
}

// The recursive walk on a context counts nodes and empty leaves as the walk
// on the tree does, and finds the same hits.
TEST(ContextWalkTest, RecursiveWalkCountsIntoTheContext) {
    CTreeScene* s = sceneOf(FRAME_CASES[0]);
    COwnedContext owned;
    COwnedFrame frame(FRAME_WIDTH, FRAME_HEIGHT);
    const CMatrix4 camera = cameraMatrixAt(17000);
    s->tree->nodeVisitCount = 0;
    s->tree->emptyLeafCount = 0;
    int hits = 0;
    for (uint32_t i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; i += 7) {
        CRay ray;
        worldRayOfPixel(&frame.frame, &camera, i, &ray);
        const int32_t global = traverseKdTreeRecursive(s->tree, &ray, &s->tree->nodes[0], MIN_HIT_DISTANCE, 1000.0f);
        const int32_t own = traverseKdTreeRecursiveIn(&owned.ctx, s->tree, &ray, &s->tree->nodes[0],
                                                      MIN_HIT_DISTANCE, 1000.0f);
        ASSERT_EQ(own, global) << "pixel " << i;
        if (own != 0) {
            ++hits;
            ASSERT_EQ(owned.ctx.hit.distance, g_hit.distance) << "pixel " << i;
        }
    }
    EXPECT_GT(hits, 0);
    EXPECT_EQ(owned.ctx.nodeVisitCount, s->tree->nodeVisitCount);
    EXPECT_EQ(owned.ctx.emptyLeafCount, s->tree->emptyLeafCount);
    EXPECT_GT(owned.ctx.emptyLeafCount, 0u);
}

// The context's arena places and refuses lists by its own capacity and leaves
// the process-wide arena alone.
TEST(ContextArenaTest, PlacesWhatFitsAndRefusesTheRest) {
    CObjectRef refs[3] = {{nullptr, OBJ_SPHERE}, {nullptr, OBJ_TRIANGLE}, {nullptr, 0}};
    const CObjectList two = {refs, 2};
    const CObjectList three = {refs, 3};
    const uint32_t capacity = sizeof(CObjectList) + 2 * sizeof(CObjectRef);
    CTraceContext ctx;
    initTraceContext(&ctx, capacity);
    g_tileArenaUsed = 16;

    CObjectList* placed = nullptr;
    copyListToArenaIn(&ctx, &placed, &three);
    EXPECT_EQ(placed, nullptr) << "one entry too many";
    EXPECT_EQ(ctx.arenaUsed, 0u);
    copyListToArenaIn(&ctx, &placed, &two);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(placed), ctx.arena);
    EXPECT_EQ(placed->count, 2u);
    EXPECT_EQ(placed->refs[1].type, OBJ_TRIANGLE);
    EXPECT_EQ(ctx.arenaUsed, capacity);
    copyListToArenaIn(&ctx, &placed, &two);
    EXPECT_EQ(placed, nullptr) << "the arena is full";
    EXPECT_EQ(g_tileArenaUsed, 16u);

    releaseTraceContext(&ctx);
    EXPECT_EQ(ctx.arena, nullptr);
    EXPECT_EQ(ctx.arenaBytes, 0u);
    g_tileArenaUsed = 0;
}

}  // namespace
}  // namespace tessmar
