// The packet walk and the packet renderer on every instruction set this
// processor runs, against the single-ray walk as the oracle: lane for lane
// (each ray's outcome, reported entry, hit record and ray count against
// intersectKdTreeIn of that ray alone) on random scenes built to provoke ties,
// objects in split planes, duplicates, empty leaves, NaN objects, triangles
// sharing edges and rays starting inside the box, with every build strategy;
// and whole frames byte for byte, with the same rayCount, against
// renderImageAtDepth on the cloud and on those scenes, at several reflection
// depths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "kd/leaf_geometry.h"
#include "render/camera.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/mesh_surface.h"
#include "scene/sphere_cloud.h"
#include "scene/vec_math.h"
#include "test_scenes.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"
#include "trace/leaf_kernels.h"
#include "trace/packet_trace.h"
#include "trace/trace_context.h"

namespace tessmar {
namespace {

// A scene of random objects in the box [-2, 2]^3 whose coordinates are often
// whole eighths (where midpoint splits fall, and where rays along the axes
// meet objects at equal distances); some objects repeat earlier ones in
// another colour, some triangles share an edge with the one before, some
// objects are NaN. The first `piled` spheres and triangles crowd round the
// origin, near copies of one another that no split separates, so some leaves
// hold several blocks of a record and a partly filled last one.
struct CRandomScene {
    std::vector<CSphere> spheres;
    std::vector<CTriangle> triangles;
    std::vector<CObjectRef> refs;
    CTreeHolder holder;
    CObjectRef treeRef{};
    CObjectList scene{};

    CRandomScene(uint32_t seed, uint32_t sphereCount, uint32_t triangleCount, int strategy, uint32_t piled = 0) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-2, 2);
        auto coordinate = [&] {
            const float x = u(rng);
            return rng() % 2 == 0 ? std::round(x * 8) / 8 : x;
        };
        auto unit = [&] { return std::uniform_real_distribution<float>(0, 1)(rng); };
        spheres.reserve(sphereCount);
        triangles.reserve(triangleCount);
        for (uint32_t i = 0; i < sphereCount; ++i) {
            CSphere s = {{coordinate(), coordinate(), coordinate()}, 0.05f + unit() * 0.3f, {unit(), unit(), unit()}, 0};
            if (!spheres.empty() && rng() % 8 == 0) {
                s = spheres[rng() % spheres.size()];  // a duplicate: only the first in a list may win
                s.color[0] = unit();
            }
            if (i < piled) s = {{unit() * 0.01f, unit() * 0.01f, unit() * 0.01f}, 0.3f + unit() * 0.01f, {unit(), 0, 0}, 0};
            if (rng() % 64 == 0) s.radius = NAN;
            if (rng() % 64 == 0) s.center.x = NAN;
            spheres.push_back(s);
        }
        for (uint32_t i = 0; i < triangleCount; ++i) {
            const CVec3 p0 = {coordinate(), coordinate(), coordinate()};
            auto near = [&](float c) { return std::round((c + (unit() - 0.5f)) * 8) / 8; };
            CTriangle t = {p0, {near(p0.x), near(p0.y), near(p0.z)}, {near(p0.x), near(p0.y), near(p0.z)},
                           {unit(), unit(), unit()}, 0};
            if (!triangles.empty() && rng() % 3 == 0) {
                const CTriangle& prev = triangles.back();  // shares the edge p1-p2 of the one before
                t.p0 = prev.p2;
                t.p1 = prev.p1;
            }
            if (i < piled) {
                t = {{-0.5f + unit() * 0.01f, -0.5f, 0.1f * unit()}, {0.5f, -0.5f + unit() * 0.01f, 0.1f * unit()},
                     {0, 0.5f, 0.1f * unit()}, {unit(), 0, 0}, 0};
            }
            if (rng() % 64 == 0) t.p2.y = NAN;
            triangles.push_back(t);
        }
        for (CSphere& s : spheres) refs.push_back({&s, OBJ_SPHERE});
        for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});
        std::shuffle(refs.begin(), refs.end(), rng);
        const CObjectList objects = {refs.data(), static_cast<uint32_t>(refs.size())};
        compileKdTree(&holder.tree, &objects, strategy);
        treeRef = {holder.tree, OBJ_KDTREE};
        scene = {&treeRef, 1};
    }
};

// Packets of rays from one origin (inside the box, outside, on a split
// plane) in directions around a random one; a few along the axes, a few with
// directions of every sign (which come back for the single-ray walk); and
// packets of mirror rays, as the renderer gathers a block's reflections: each
// lane from its own point in the box (some on split planes), some direction
// components exactly +0 or -0 (a mirror parallel to a coordinate plane).
struct CRandomPackets {
    std::mt19937 rng;
    explicit CRandomPackets(uint32_t seed) : rng(seed) {}
    float unit() { return std::uniform_real_distribution<float>(0, 1)(rng); }

    CRayPacket next(std::vector<CRay>* rays) {
        CRayPacket p{};
        rays->clear();
        CVec3 origin = {(unit() - 0.5f) * 12, (unit() - 0.5f) * 12, (unit() - 0.5f) * 12};
        if (rng() % 3 == 0) origin = {(unit() - 0.5f) * 3, (unit() - 0.5f) * 3, (unit() - 0.5f) * 3};  // inside
        if (rng() % 4 == 0) origin.x = std::round(origin.x * 8) / 8;
        const int kind = static_cast<int>(rng() % 8);
        const uint32_t pair = rng() % 3;  // kind 2's axes: pair and the next
        CVec3 toward = {-origin.x + unit() - 0.5f, -origin.y + unit() - 0.5f, -origin.z + unit() - 0.5f};
        const float spread = rng() % 2 == 0 ? 0.02f : 0.3f;
        p.count = 1 + rng() % PACKET_MAX_RAYS;
        if (rng() % 2 == 0) p.count = PACKET_MAX_RAYS;
        for (uint32_t j = 0; j < PACKET_MAX_RAYS; ++j) {
            CRay r;
            r.origin = origin;
            if (kind == 0) {
                // Along z from whole-eighth points: split planes, exact ties.
                r.origin.x = std::round(origin.x * 8) / 8 + (j % 4) / 8.0f;
                r.origin.y = std::round(origin.y * 8) / 8 + (j / 4) / 8.0f;
                r.direction = {0.001f, 0.001f, toward.z > 0 ? 1.0f : -1.0f};
            } else if (kind == 1) {
                r.direction = unitVec(unit() - 0.5f, unit() - 0.5f, unit() - 0.5f);  // mixed signs
            } else if (kind == 2) {
                // About a diagonal between two axes: the lanes' largest
                // direction component (the triangle test's shear axis)
                // differs, a third of them exactly equal magnitudes.
                CVec3 t = toward;
                float* c[3] = {&t.x, &t.y, &t.z};
                const float magnitude = std::fabs(*c[pair]) * (j % 3 == 0 ? 1.0f : 1.0f + (unit() - 0.5f) * 0.02f);
                *c[(pair + 1) % 3] = std::copysign(magnitude, *c[(pair + 1) % 3]);
                r.direction = unitVec(t.x, t.y, t.z);
            } else if (kind == 3) {
                r.origin = {(unit() - 0.5f) * 4, (unit() - 0.5f) * 4, (unit() - 0.5f) * 4};
                if (j % 3 == 0) r.origin.y = std::round(r.origin.y * 8) / 8;
                r.direction = unitVec(toward.x + (unit() - 0.5f) * spread * std::fabs(toward.x) * 2,
                                      toward.y + (unit() - 0.5f) * spread * std::fabs(toward.y) * 2,
                                      toward.z + (unit() - 0.5f) * spread * std::fabs(toward.z) * 2);
                float* c[3] = {&r.direction.x, &r.direction.y, &r.direction.z};
                if (j % 4 == 1) *c[pair] = j % 8 == 1 ? 0.0f : -0.0f;
            } else {
                r.direction = unitVec(toward.x + (unit() - 0.5f) * spread * std::fabs(toward.x) * 2,
                                      toward.y + (unit() - 0.5f) * spread * std::fabs(toward.y) * 2,
                                      toward.z + (unit() - 0.5f) * spread * std::fabs(toward.z) * 2);
            }
            rays->push_back(r);
            setPacketLane(&p, j, r);
        }
        return p;
    }
};

bool sameSigns(const std::vector<CRay>& rays, uint32_t begin, uint32_t end) {
    for (int k = 0; k < 3; ++k) {
        int positive = 0;
        for (uint32_t j = begin; j < end; ++j) positive += axisOf(rays[j].direction, k) > 0.0f ? 1 : 0;
        if (positive != 0 && positive != static_cast<int>(end - begin)) return false;
    }
    return true;
}

struct CContextHolder {
    CTraceContext ctx;
    CContextHolder() { initTraceContext(&ctx, 0); }
    ~CContextHolder() { releaseTraceContext(&ctx); }
};

class PacketsOnEveryTarget : public ::testing::TestWithParam<int64_t> {
protected:
    void SetUp() override {
        usePacketKernels(GetParam());
        ASSERT_EQ(g_packetKernels->target, GetParam());
    }
    void TearDown() override {
        usePacketKernels(0);
        g_packetLeafOrder = EPacketLeafOrder::Cheaper;
    }
};

std::string targetName(const ::testing::TestParamInfo<int64_t>& info) { return leafKernelTargetName(info.param); }

struct CSceneCase {
    const char* name;
    uint32_t spheres;
    uint32_t triangles;
    uint32_t piled = 0;
};

const CSceneCase SCENE_CASES[] = {
    {"Spheres", 300, 0},
    {"Triangles", 0, 300},
    {"Mixed", 150, 150},
    {"Sparse", 12, 8},  // many empty leaves
    {"PiledSpheres", 300, 0, 45},
    {"PiledTriangles", 0, 300, 45},
};

// How a leaf is searched, with the names the failures print.
const std::pair<EPacketLeafOrder, const char*> LEAF_ORDERS[] = {
    {EPacketLeafOrder::Cheaper, "cheaper order"},
    {EPacketLeafOrder::EntryAtATime, "entry at a time"},
    {EPacketLeafOrder::RayAtATime, "ray at a time"},
};

// Every ray of a packet against the single walk of that ray alone, with the
// leaves searched each way.
TEST_P(PacketsOnEveryTarget, EveryLaneFindsWhatTheSingleWalkFinds) {
    CContextHolder single;
    CContextHolder alone;
    for (const auto& order : LEAF_ORDERS) {
        g_packetLeafOrder = order.first;
        uint32_t seed = 1;
        for (const CSceneCase& scene : SCENE_CASES) {
            for (int s = 0; s < KD_BUILD_STRATEGY_COUNT; ++s) {
                const int strategy = KD_BUILD_STRATEGY_NAMES[s].strategy;
                SCOPED_TRACE(std::string(scene.name) + " " + KD_BUILD_STRATEGY_NAMES[s].name + " " + order.second);
                CRandomScene random(seed++, scene.spheres, scene.triangles, strategy, scene.piled);
                if (scene.piled != 0) {
                    // The pile must give leaves of more than two blocks. (A
                    // tree of spheres alone gets its copy only here.)
                    if (random.holder.tree->leafGeometry == nullptr) {
                        buildLeafGeometry(random.holder.tree, &random.holder.tree->leafGeometry);
                    }
                    const CLeafGeometry* g = random.holder.tree->leafGeometry;
                    uint32_t largest = 0;
                    for (uint32_t l = 0; l < g->leafCount; ++l) {
                        largest = std::max(largest, g->ranges[l].sphereCount + g->ranges[l].triangleCount);
                    }
                    ASSERT_GT(largest, 2 * LEAF_RECORD_BLOCK);
                }
                CRandomPackets packets(seed++);
                std::vector<CRay> rays;
                uint32_t hits = 0;
                for (int n = 0; n < 300; ++n) {
                    const CRayPacket packet = packets.next(&rays);
                    CPacketResult result;
                    std::memset(&result, 0x5A, sizeof result);
                    g_packetKernels->tracePacket(random.holder.tree, &packet, &result);
                    uint32_t expectedRays = 0;
                    for (uint32_t j = 0; j < packet.count; ++j) {
                        const std::string what = "packet " + std::to_string(n) + " ray " + std::to_string(j);
                        const uint32_t group = j / g_packetKernels->lanes * g_packetKernels->lanes;
                        const uint32_t groupEnd = std::min(group + g_packetKernels->lanes, packet.count);
                        ASSERT_EQ(result.status[j] == PACKET_RAY_SINGLE, !sameSigns(rays, group, groupEnd)) << what;
                        if (result.status[j] == PACKET_RAY_SINGLE) continue;
                        single.ctx.rayCount = 0;
                        std::memset(static_cast<void*>(&single.ctx.hit), 0x5A, sizeof(CHitRecord));
                        const int32_t code = intersectKdTreeIn(&single.ctx, random.holder.tree, &rays[j]);
                        expectedRays += single.ctx.rayCount;
                        ASSERT_EQ(result.status[j], code != 0 ? PACKET_RAY_HIT : PACKET_RAY_MISS) << what;
                        if (code == 0) continue;
                        ++hits;
                        const CObjectList winner = {const_cast<CObjectRef*>(result.winner[j]), 1};
                        std::memset(static_cast<void*>(&alone.ctx.hit), 0x5A, sizeof(CHitRecord));
                        ASSERT_EQ(intersectObjectListIn(&alone.ctx, &winner, &rays[j]), code) << what;
                        ASSERT_EQ(std::memcmp(&alone.ctx.hit, &single.ctx.hit, sizeof(CHitRecord)), 0)
                            << what << ": distance " << alone.ctx.hit.distance << " vs " << single.ctx.hit.distance;
                    }
                    ASSERT_EQ(result.rayCount, expectedRays) << "packet " << n;
                }
                EXPECT_GT(hits, 200u) << "the rays should meet the scene";
            }
        }
    }
}

// Frames of the packet renderer against the single-ray renderer: the same
// bytes and the same rayCount, on the global records and on a context (whole
// frame and runs of tiles).
void expectSameFrames(const CObjectList* scene, CKdTree* tree, uint32_t width, uint32_t height,
                      const std::vector<CMatrix4>& cameras, const std::vector<int>& depths) {
    CFrameBuffer frame = {width, height, nullptr, nullptr};
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    CContextHolder holder;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        for (int depth : depths) {
            const std::string what = "camera " + std::to_string(c) + " depth " + std::to_string(depth);
            std::fill(pixels.begin(), pixels.end(), 0x5A);
            tree->rayCount = 0;
            renderImageAtDepth(scene, &frame, &cameras[c], depth);
            const std::vector<uint8_t> expected = pixels;
            const uint32_t expectedRays = tree->rayCount;

            std::fill(pixels.begin(), pixels.end(), 0x5A);
            tree->rayCount = 0;
            CPacketStats stats = {};
            renderImagePackets(scene, &frame, &cameras[c], depth, &stats);
            EXPECT_TRUE(pixels == expected) << what;
            EXPECT_EQ(tree->rayCount, expectedRays) << what;
            const uint64_t samples = g_sampling.strata > 1 ? g_sampling.count : 1;
            EXPECT_EQ(stats.rays, static_cast<uint64_t>(width) * height * samples) << what;

            // On a context, in runs of three tiles.
            std::fill(pixels.begin(), pixels.end(), 0x5A);
            tree->rayCount = 0;
            clearTraceCounters(&holder.ctx);
            for (uint32_t t = 0; t < frameTileCount(&frame); t += 3) {
                renderTileRunPacketsIn(&holder.ctx, scene, &frame, &cameras[c], depth, t, 3);
            }
            EXPECT_TRUE(pixels == expected) << what << " on a context";
            EXPECT_EQ(holder.ctx.rayCount, expectedRays) << what << " on a context";
            EXPECT_EQ(tree->rayCount, 0u) << "the tree's counter is left alone";
            if (::testing::Test::HasFailure()) break;
        }
    }
    delete[] frame.rays;
}

// The random scenes seen from inside and outside their box, every strategy,
// with reflections; the frame is not a whole number of tiles or blocks.
TEST_P(PacketsOnEveryTarget, RandomSceneFramesEqualTheSingleRayRenderer) {
    std::vector<CMatrix4> cameras;
    for (float z : {-6.0f, -1.0f, 0.5f}) {
        CMatrix4 m = cameraMatrixAt(0);
        m.m[3][0] = 0.3f;
        m.m[3][1] = 0.25f;  // a whole eighth: rays start in split planes
        m.m[3][2] = z;
        cameras.push_back(m);
    }
    cameras.push_back(cameraMatrixAt(23000));  // far outside
    uint32_t seed = 100;
    for (const CSceneCase& sceneCase : SCENE_CASES) {
        for (int s = 0; s < KD_BUILD_STRATEGY_COUNT; ++s) {
            SCOPED_TRACE(std::string(sceneCase.name) + " " + KD_BUILD_STRATEGY_NAMES[s].name);
            CRandomScene random(seed++, sceneCase.spheres * 4, sceneCase.triangles * 4,
                                KD_BUILD_STRATEGY_NAMES[s].strategy, sceneCase.piled);
            expectSameFrames(&random.scene, random.holder.tree, 70, 45, cameras, {0, 1, 3});
            if (HasFailure()) return;
        }
    }
}

// A cloud and a triangle mesh along the orbit, with every strategy.
TEST_P(PacketsOnEveryTarget, CloudAndMeshFramesEqualTheSingleRayRenderer) {
    std::vector<CMatrix4> cameras;
    for (int64_t ms : {0, 4000, 23000, 61000}) cameras.push_back(cameraMatrixAt(ms));
    for (bool triangles : {false, true}) {
        CTestObjects made;
        if (triangles) {
            makeShapeObjects(&made, "scene", 20000);
        } else {
            makeCloudObjects(&made, 20000);
        }
        const CObjectList objects = made.list();
        for (int s = 0; s < KD_BUILD_STRATEGY_COUNT; ++s) {
            SCOPED_TRACE(std::string(triangles ? "mesh " : "cloud ") + KD_BUILD_STRATEGY_NAMES[s].name);
            CTreeHolder holder;
            compileKdTree(&holder.tree, &objects, KD_BUILD_STRATEGY_NAMES[s].strategy);
            CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
            const CObjectList scene = {&treeRef, 1};
            expectSameFrames(&scene, holder.tree, 132, 99, cameras, {0, 2});
            if (HasFailure()) return;
        }
    }
}

// Blocks that straddle a plane through the camera parallel to a coordinate
// plane hold rays of different direction signs: those rays come back from
// their packet, are traced again in a sub-packet per sign class, and none is
// left for the single-ray walk; the frames are the single-ray renderer's.
TEST_P(PacketsOnEveryTarget, BlocksOfMixedSignsAreTracedInSubPackets) {
    CTestObjects cloud;
    makeCloudObjects(&cloud, 20000);
    const CObjectList list = cloud.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    CFrameBuffer frame = {132, 99, nullptr, nullptr};
    std::vector<uint8_t> pixels(static_cast<std::size_t>(frame.width) * frame.height * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    uint32_t mixedBlocks = 0;
    for (int64_t ms : {0, 4000, 23000, 61000}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        // Which 4 x 4 blocks hold rays of more than one sign class.
        for (uint32_t by = 0; by < frame.height; by += 4) {
            for (uint32_t bx = 0; bx < frame.width; bx += 4) {
                int first = -1;
                bool mixed = false;
                for (uint32_t y = by; y < std::min(by + 4, frame.height); ++y) {
                    for (uint32_t x = bx; x < std::min(bx + 4, frame.width); ++x) {
                        CRay ray;
                        worldRayOfPixel(&frame, &camera, y * frame.width + x, &ray);
                        const int cls = (ray.direction.x > 0) | (ray.direction.y > 0) << 1 | (ray.direction.z > 0) << 2;
                        if (first < 0) first = cls;
                        mixed = mixed || cls != first;
                    }
                }
                mixedBlocks += mixed ? 1 : 0;
            }
        }
        holder.tree->rayCount = 0;
        renderImageAtDepth(&scene, &frame, &camera, 1);
        const std::vector<uint8_t> expected = pixels;
        const uint32_t expectedRays = holder.tree->rayCount;
        std::fill(pixels.begin(), pixels.end(), 0x5A);
        holder.tree->rayCount = 0;
        CPacketStats stats = {};
        renderImagePackets(&scene, &frame, &camera, 1, &stats);
        EXPECT_TRUE(pixels == expected) << "camera " << ms << " ms";
        EXPECT_EQ(holder.tree->rayCount, expectedRays) << "camera " << ms << " ms";
        EXPECT_EQ(stats.singleRays, 0u) << "camera " << ms << " ms";
    }
    EXPECT_GT(mixedBlocks, 10u) << "the cameras should see blocks of mixed signs";
    delete[] frame.rays;
}

// Any-hit: every shadow-ray lane of a packet against the single any-hit walk
// of that ray alone (its answer and ray count), and both against brute force
// over the scene's objects, each tested alone by the plain test (a different
// algorithm: no tree, no walk). Rays go in random directions, and along the
// light's direction and coordinate planes, where a direction component is +0
// or -0 and the reciprocal is infinite; reaches are unlimited or short.
TEST_P(PacketsOnEveryTarget, EveryShadowLaneAnswersAsTheSingleAnyHitWalk) {
    CContextHolder single;
    CContextHolder brute;
    const float inf = std::numeric_limits<float>::infinity();
    const CVec3 planeDirections[] = {LIGHT_DIRECTION, {LIGHT_DIRECTION.x, LIGHT_DIRECTION.y, -0.0f},
                                     {0.0f, -0.0f, 1.0f}, {-1.0f, 0.0f, -0.0f}};
    uint32_t seed = 500;
    for (const auto& order : LEAF_ORDERS) {
        g_packetLeafOrder = order.first;
        for (const CSceneCase& sceneCase : SCENE_CASES) {
            for (int s = 0; s < KD_BUILD_STRATEGY_COUNT; ++s) {
                SCOPED_TRACE(std::string(sceneCase.name) + " " + KD_BUILD_STRATEGY_NAMES[s].name + " " +
                             order.second);
                CRandomScene random(seed++, sceneCase.spheres, sceneCase.triangles,
                                    KD_BUILD_STRATEGY_NAMES[s].strategy, sceneCase.piled);
                CRandomPackets packets(seed++);
                std::vector<CRay> rays;
                uint32_t hidden = 0;
                uint32_t open = 0;
                for (int n = 0; n < 200; ++n) {
                    CRayPacket packet = packets.next(&rays);
                    if (n % 2 == 1) {
                        // One direction for every lane, origins spread over the box.
                        const CVec3 dir = planeDirections[(n / 2) % 4];
                        for (uint32_t j = 0; j < PACKET_MAX_RAYS; ++j) {
                            rays[j].direction = dir;
                            rays[j].origin = {(packets.unit() - 0.5f) * 5, (packets.unit() - 0.5f) * 5,
                                              std::round((packets.unit() - 0.5f) * 32) / 8};
                            setPacketLane(&packet, j, rays[j]);
                        }
                    }
                    const float reach = n % 3 == 0 ? 0.75f : inf;
                    CPacketResult result;
                    std::memset(&result, 0x5A, sizeof result);
                    g_packetKernels->occludedPacket(random.holder.tree, &packet, reach, &result);
                    uint32_t expectedRays = 0;
                    bool anyHandedBack = false;
                    for (uint32_t j = 0; j < packet.count; ++j) {
                        const std::string what = "packet " + std::to_string(n) + " ray " + std::to_string(j);
                        single.ctx.rayCount = 0;
                        const bool occluded = occludedKdTreeIn(&single.ctx, random.holder.tree, &rays[j], reach);
                        bool met = false;
                        for (const CObjectRef& ref : random.refs) {
                            const CObjectList one = {const_cast<CObjectRef*>(&ref), 1};
                            met = met || (intersectObjectListIn(&brute.ctx, &one, &rays[j]) != 0 &&
                                          brute.ctx.hit.distance < reach);
                        }
                        EXPECT_EQ(occluded, met) << what;
                        if (result.status[j] == PACKET_RAY_SINGLE) {
                            anyHandedBack = true;
                            continue;
                        }
                        expectedRays += single.ctx.rayCount;
                        ASSERT_EQ(result.status[j], occluded ? PACKET_RAY_HIT : PACKET_RAY_MISS) << what;
                        (occluded ? hidden : open) += 1;
                    }
                    if (!anyHandedBack) {
                        ASSERT_EQ(result.rayCount, expectedRays) << "packet " << n;
                    }
                    if (n % 2 == 1) {
                        ASSERT_FALSE(anyHandedBack) << "one direction is one sign class";
                    }
                }
                EXPECT_GT(hidden, 100u);
                EXPECT_GT(open, 100u);
            }
        }
    }
}

// Frames with shadows: the packet renderer (the block's shadow rays in one
// any-hit packet) against the single-ray renderer, which traces each shadow
// ray alone, with reflections; the cloud, a triangle mesh and the random
// scenes.
TEST_P(PacketsOnEveryTarget, ShadowedFramesEqualTheSingleRayRenderer) {
    struct CShadowsOn {
        CShadowsOn() { g_lighting.shadows = true; }
        ~CShadowsOn() { g_lighting.shadows = false; }
    } on;
    std::vector<CMatrix4> cameras;
    for (int64_t ms : {0, 23000}) cameras.push_back(cameraMatrixAt(ms));
    aimKeyLight(&cameras[0]);
    // The cloud, a mesh shaded flat, and the same mesh with a smooth surface
    // (its key light's shadows).
    for (int kind : {0, 1, 2}) {
        CTestObjects made;
        if (kind != 0) {
            makeShapeObjects(&made, "scene", 20000);
        } else {
            makeCloudObjects(&made, 20000);
        }
        struct CSurfaces {
            CMeshSurfaces table = emptyMeshSurfaces();
            ~CSurfaces() { releaseMeshSurfaces(&table); }
        } surfaces;
        if (kind == 2) {
            CObjectList list = made.list();
            ASSERT_EQ(addMeshSurface(&surfaces.table, &list, smoothSurfaceOf(&list)), 1u);
        }
        const CObjectList objects = made.list();
        SCOPED_TRACE(kind == 0 ? "cloud" : kind == 1 ? "flat mesh" : "smooth mesh");
        CTreeHolder holder;
        compileKdTree(&holder.tree, &objects, KD_BUILD_SAH);
        holder.tree->surfaces = surfaces.table;
        CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
        const CObjectList scene = {&treeRef, 1};
        expectSameFrames(&scene, holder.tree, 132, 99, cameras, {0, 2});
    }
    CMatrix4 inside = cameraMatrixAt(0);
    inside.m[3][0] = 0.3f;
    inside.m[3][1] = 0.25f;
    inside.m[3][2] = -1.0f;
    uint32_t seed = 700;
    for (const CSceneCase& sceneCase : SCENE_CASES) {
        SCOPED_TRACE(sceneCase.name);
        CRandomScene random(seed++, sceneCase.spheres * 4, sceneCase.triangles * 4, KD_BUILD_MIDPOINT,
                            sceneCase.piled);
        expectSameFrames(&random.scene, random.holder.tree, 70, 45, {inside, cameraMatrixAt(23000)}, {0, 1});
        if (HasFailure()) return;
    }
}

// Frames of sub-pixel samples (a square number, a number that leaves the
// grid's last row short, with shadows, ambient occlusion and reflections, on
// black and on a background): the packet renderer
// (a packet per sample, four rays made at a time) against the single-ray
// renderer; and the samples rendered a frame at a time into running sums (as
// the viewer gathers them) give, at the last, the frame of all at once.
TEST_P(PacketsOnEveryTarget, SampledFramesEqualTheSingleRayRenderer) {
    struct CRestore {
        ~CRestore() {
            g_sampling = {1, 0, 1, nullptr};
            g_lighting.shadows = false;
            g_lighting.aoRays = 0;
        }
    } restore;
    CTestObjects made;
    makeCloudObjects(&made, 20000);
    const CObjectList objects = made.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    const std::vector<CMatrix4> cameras = {cameraMatrixAt(0), cameraMatrixAt(23000)};
    const struct {
        uint32_t samples;
        bool shadows;
        uint32_t aoRays;
    } cases[] = {{4, false, 0}, {3, true, 0}, {16, false, 0}, {1, false, 3}, {2, true, 2}};
    for (const auto& c : cases) {
        for (bool backdrop : {false, true}) {
            SCOPED_TRACE(std::to_string(c.samples) + (c.shadows ? " samples, shadows" : " samples") + ", ao " +
                         std::to_string(c.aoRays) + (backdrop ? ", background" : ""));
            holder.tree->background = backdrop ? BACKGROUND_MESH : BACKGROUND_BLACK;
            g_sampling = {c.samples, 0, c.samples, nullptr};
            g_lighting.shadows = c.shadows;
            g_lighting.aoRays = c.aoRays;
            expectSameFrames(&scene, holder.tree, 70, 45, cameras, {0, 1});
        }
    }

    // Gathered one sample a frame, on either tracer.
    g_lighting.shadows = true;
    g_lighting.aoRays = 0;
    CFrameBuffer frame = {70, 45, nullptr, nullptr};
    std::vector<uint8_t> pixels(70 * 45 * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    g_sampling = {5, 0, 5, nullptr};
    renderImageAtDepth(&scene, &frame, &cameras[0], 0);
    const std::vector<uint8_t> whole = pixels;
    for (bool packets : {false, true}) {
        std::vector<float> sums(70 * 45 * 3, 0.0f);
        for (uint32_t k = 0; k < 5; ++k) {
            g_sampling = {5, k, 1, sums.data()};
            std::fill(pixels.begin(), pixels.end(), 0x5A);
            if (packets) {
                renderImagePackets(&scene, &frame, &cameras[0], 0, nullptr);
            } else {
                renderImageAtDepth(&scene, &frame, &cameras[0], 0);
            }
        }
        EXPECT_TRUE(pixels == whole) << (packets ? "packets" : "rays");
    }
    delete[] frame.rays;
}

INSTANTIATE_TEST_SUITE_P(Targets, PacketsOnEveryTarget, ::testing::ValuesIn(packetKernelTargets()), targetName);

// The start-up cloud at the program's size, on the best instruction set.
TEST(PacketRenderer, StartUpFramesEqualTheSingleRayRenderer) {
    CTestObjects cloud;
    makeCloudObjects(&cloud, SCENE_SPHERE_COUNT);
    const CObjectList list = cloud.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    expectSameFrames(&scene, holder.tree, 512, 384, {cameraMatrixAt(0), cameraMatrixAt(9000)}, {0, 1});
}

// A block's rows of four rays, made four at a time, against worldRayOfPixel
// ray by ray, bit for bit: table directions whose world components land on
// the clamp's edges (0, -0, just inside and at +-DIR_MIN_COMPONENT,
// subnormals, infinities, NaN) under an identity camera, and the same table
// under orbit cameras, which mix the components.
TEST(PacketRenderer, RowsOfFourRaysAreTheSingleRaysBitForBit) {
    const float inside = std::nextafter(DIR_MIN_COMPONENT, 0.0f);
    const float values[] = {0.0f,       -0.0f,          DIR_MIN_COMPONENT, -DIR_MIN_COMPONENT, inside,
                            -inside,    1e-40f,         -1e-40f,           1e-4f,              -1e-4f,
                            0.25f,      -0.75f,         INFINITY,          -INFINITY,          NAN,
                            -NAN,       std::nextafter(DIR_MIN_COMPONENT, 1.0f), 3.0f,      -1.0f};
    const uint32_t count = sizeof values / sizeof values[0];
    const uint32_t width = 4 * count;
    std::vector<CRay> table(width);
    for (uint32_t i = 0; i < width; ++i) {
        table[i].origin = {0.0f, 0.0f, 0.0f};
        table[i].direction = {values[i % count], values[(i / 4 + 3 * i) % count], values[(7 * i + 5) % count]};
    }
    CFrameBuffer frame = {width, 1, table.data(), nullptr};
    CMatrix4 identity = {};
    for (int k = 0; k < 4; ++k) identity.m[k][k] = 1.0f;
    identity.m[3][0] = 0.5f;
    identity.m[3][1] = -2.0f;
    identity.m[3][2] = 7.0f;
    for (const CMatrix4& camera : {identity, cameraMatrixAt(0), cameraMatrixAt(9000), cameraMatrixAt(23000)}) {
        for (uint32_t i = 0; i + 4 <= width; i += 4) {
            CRayPacket packet;
            worldRaysOfFour(&frame, &camera, i, &packet, 8);
            for (uint32_t k = 0; k < 4; ++k) {
                CRay expected;
                worldRayOfPixel(&frame, &camera, i + k, &expected);
                const float got[6] = {packet.ox[8 + k], packet.oy[8 + k], packet.oz[8 + k],
                                      packet.dx[8 + k], packet.dy[8 + k], packet.dz[8 + k]};
                const float want[6] = {expected.origin.x,    expected.origin.y,    expected.origin.z,
                                       expected.direction.x, expected.direction.y, expected.direction.z};
                EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "pixel " << i + k;
            }
        }
    }
}

// A block row's vector shading against the pixel-by-pixel loop it replaces
// (each lane's winner searched alone, then shadeFoundHitIn), lane for lane:
// the bytes, and the colour and hit record left behind; rows it must leave to
// that loop (kinds mixed, a mesh surface, a lane handed back, a sphere winner
// its plain test rejects) write nothing.
enum class ELane { Miss, Sphere, Triangle, HandedBack };
struct CRowLane {
    ELane kind;
    int object;     // index into the row test's spheres or triangles
    CVec3 origin;
    CVec3 target;   // the direction is towards it, unit
};
struct CRowCase {
    const char* name;
    CRowLane lanes[4];
    bool shaded;  // else left to the pixel loop
};
void PrintTo(const CRowCase& c, std::ostream* out) { *out << c.name; }

const CVec3 AT_ORIGIN = {0.0f, 0.0f, 0.0f};
const CVec3 INSIDE_S2 = {0.5f, 0.2f, 0.1f};
const CRowCase ROW_CASES[] = {
    {"OutsideHits",
     {{ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 1, AT_ORIGIN, {2, -1, 8}},
      {ELane::Sphere, 0, AT_ORIGIN, {0.9999f, 0, 5}},  // grazing
      {ELane::Sphere, 1, AT_ORIGIN, {3.1f, 0.2f, 7}}},
     true},
    {"MissesBetweenHits",
     {{ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}},
      {ELane::Sphere, 0, AT_ORIGIN, {0.3f, 0.2f, 5}},
      {ELane::Miss, 0, AT_ORIGIN, {1, 0, 0}},
      {ELane::Sphere, 1, AT_ORIGIN, {1.5f, -2.2f, 8}}},
     true},
    {"LastLaneMisses",
     {{ELane::Sphere, 0, AT_ORIGIN, {0, 0.5f, 5}},
      {ELane::Sphere, 1, AT_ORIGIN, {2, -1, 8}},
      {ELane::Sphere, 0, AT_ORIGIN, {-0.5f, 0, 5}},
      {ELane::Miss, 0, AT_ORIGIN, {0, -1, 0}}},
     true},
    {"FromInside",
     {{ELane::Sphere, 2, INSIDE_S2, {0, 0, 9}},
      {ELane::Sphere, 2, INSIDE_S2, {-4, 1, -3}},
      {ELane::Sphere, 2, INSIDE_S2, {5, 5, 0}},
      {ELane::Sphere, 2, INSIDE_S2, {0, -9, 0.5f}}},
     true},
    {"LightBelowZeroAndAboveOne",
     {{ELane::Sphere, 3, {-5, 5, 5}, {0, 0, 5}},
      {ELane::Sphere, 1, AT_ORIGIN, {1.2f, -1.4f, 8}},
      {ELane::Sphere, 3, {-5, 4, 5}, {0, 0, 5}},
      {ELane::Sphere, 1, {6, -6, 8}, {2, -1, 8}}},
     true},
    {"BehindTheOrigin",
     {{ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 4, AT_ORIGIN, {0, 0, 1}},
      {ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}},
      {ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}}},
     false},
    {"NearerThanTheMinimum",
     {{ELane::Sphere, 5, AT_ORIGIN, {0, 0, 1}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}}},
     false},
    {"NaNSphere",
     {{ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 6, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}}},
     false},
    {"TriangleHits",
     {{ELane::Triangle, 0, AT_ORIGIN, {0, 0, 3}},
      {ELane::Triangle, 1, AT_ORIGIN, {0, 0, 6.6666667f}},
      {ELane::Triangle, 0, AT_ORIGIN, {0.2f, -0.5f, 3}},
      {ELane::Triangle, 1, {0.3f, -0.2f, 9}, {0.5f, 0.5f, 7}}},  // from behind
     true},
    {"TrianglesAndMisses",
     {{ELane::Triangle, 1, AT_ORIGIN, {-0.4f, 0.3f, 6.8666667f}},
      {ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}},
      {ELane::Triangle, 0, AT_ORIGIN, {-0.3f, 0.2f, 3}},
      {ELane::Miss, 0, AT_ORIGIN, {0, -1, 0}}},
     true},
    {"SphereAndTriangle",
     {{ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}},
      {ELane::Triangle, 0, AT_ORIGIN, {0, 0, 3}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}}},
     false},
    {"TriangleWithAMeshSurface",
     {{ELane::Triangle, 0, AT_ORIGIN, {0, 0, 3}},
      {ELane::Triangle, 2, AT_ORIGIN, {0, 0, 3}},
      {ELane::Miss, 0, AT_ORIGIN, {0, 1, 0}},
      {ELane::Triangle, 0, AT_ORIGIN, {0, 0, 3}}},
     false},
    {"HandedBackLane",
     {{ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::Sphere, 0, AT_ORIGIN, {0, 0, 5}},
      {ELane::HandedBack, 0, AT_ORIGIN, {0, 0, 5}}},
     false},
};

class PacketRowShading : public ::testing::TestWithParam<CRowCase> {};

TEST_P(PacketRowShading, IsTheWinnersPlainTestAndShadingLaneForLane) {
    const CSphere spheres[] = {
        makeSphere(0, 0, 5, 1, 0.9f, 0.4f, 0.1f),       makeSphere(2, -1, 8, 2, 1.5f, -0.3f, 0.7f),
        makeSphere(0, 0, 0, 3, 0.2f, 0.8f, 0.6f),       makeSphere(0, 0, 5, 1, 0.5f, 0.5f, 0.5f),
        makeSphere(0, 0, -5, 1),                        makeSphere(0, 0, 1.0005f, 1),
        makeSphere(NAN, 0, 5, 1)};
    // The third triangle names a mesh surface (its `extra`, the mesh's number).
    const CTriangle triangles[2] = {{{-1, -1, 3}, {1, -1, 3}, {0, 1, 3}, {0.3f, 0.9f, 0.5f}, 0.0f},
                                    {{-2, -1, 6}, {2, -1, 6}, {0, 2, 8}, {1.2f, 0.1f, 0.8f}, 0.0f}};
    CTriangle surfaced[1] = {triangles[0]};
    surfaced[0].extra = 1.0f;
    CObjectRef refs[7];
    for (int k = 0; k < 7; ++k) refs[k] = {const_cast<CSphere*>(&spheres[k]), OBJ_SPHERE};
    const CObjectRef triangleRefs[3] = {{const_cast<CTriangle*>(&triangles[0]), OBJ_TRIANGLE},
                                        {const_cast<CTriangle*>(&triangles[1]), OBJ_TRIANGLE},
                                        {const_cast<CTriangle*>(&surfaced[0]), OBJ_TRIANGLE}};
    const CObjectList scene = {refs, 7};

    const uint32_t j = 4;  // the block's second row
    CRayPacket packet;
    CPacketResult result;
    for (uint32_t k = 0; k < PACKET_MAX_RAYS; ++k) {
        setPacketLane(&packet, k, CRay{{0, 0, 0}, {0, 0, 1}});
        result.status[k] = PACKET_RAY_MISS;
        result.winner[k] = nullptr;
    }
    packet.count = PACKET_MAX_RAYS;
    CRay rays[4];
    for (uint32_t k = 0; k < 4; ++k) {
        const CRowLane& lane = GetParam().lanes[k];
        const CVec3 d = vecSub(lane.target, lane.origin);
        const float inv = 1.0f / std::sqrt(vecDot(d, d));
        rays[k] = {lane.origin, {d.x * inv, d.y * inv, d.z * inv}};
        setPacketLane(&packet, j + k, rays[k]);
        result.status[j + k] = lane.kind == ELane::Miss         ? PACKET_RAY_MISS
                               : lane.kind == ELane::HandedBack ? PACKET_RAY_SINGLE
                                                                : PACKET_RAY_HIT;
        if (lane.kind == ELane::Sphere) result.winner[j + k] = &refs[lane.object];
        if (lane.kind == ELane::Triangle) result.winner[j + k] = &triangleRefs[lane.object];
    }

    // The pixel loop, on its own context.
    CContextHolder plain;
    std::memset(static_cast<void*>(&plain.ctx.hit), 0x5A, sizeof(CHitRecord));
    uint8_t expected[12];
    for (uint32_t k = 0; k < 4; ++k) {
        plain.ctx.color = {0.0f, 0.0f, 0.0f};
        if (result.status[j + k] == PACKET_RAY_HIT) {
            const CObjectList winner = {const_cast<CObjectRef*>(result.winner[j + k]), 1};
            if (intersectObjectListIn(&plain.ctx, &winner, &rays[k]) != 0) {
                shadeFoundHitIn(&plain.ctx, &scene, 0, &rays[k], 1.0f);
            }
        }
        expected[3 * k] = colorToByte(plain.ctx.color.r);
        expected[3 * k + 1] = colorToByte(plain.ctx.color.g);
        expected[3 * k + 2] = colorToByte(plain.ctx.color.b);
    }

    // The row's sphere test on every instruction set this processor runs.
    struct CBestKernelsAfter {
        ~CBestKernelsAfter() { usePacketKernels(0); }
    } bestAfter;
    for (const int64_t target : packetKernelTargets()) {
        SCOPED_TRACE(leafKernelTargetName(target));
        usePacketKernels(target);
        CContextHolder rows;
        std::memset(static_cast<void*>(&rows.ctx.hit), 0x5A, sizeof(CHitRecord));
        rows.ctx.color = {7.0f, 7.0f, 7.0f};
        uint8_t pixels[12];
        std::memset(pixels, 0xA5, sizeof pixels);
        const bool shaded = shadeRowOfHitsIn(&rows.ctx, &packet, &result, j, pixels);
        ASSERT_EQ(shaded, GetParam().shaded);
        if (!shaded) {
            for (uint8_t b : pixels) EXPECT_EQ(b, 0xA5) << "written though left to the pixel loop";
            EXPECT_EQ(rows.ctx.color.r, 7.0f);
            continue;
        }
        for (int b = 0; b < 12; ++b) EXPECT_EQ(pixels[b], expected[b]) << "lane " << b / 3 << " channel " << b % 3;
        EXPECT_EQ(std::memcmp(&rows.ctx.color, &plain.ctx.color, sizeof(CColor)), 0) << "the colour left behind";
        EXPECT_EQ(std::memcmp(&rows.ctx.hit, &plain.ctx.hit, sizeof(CHitRecord)), 0) << "the hit record left behind";
        EXPECT_NE(std::memcmp(expected, "\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0) << "a row of black tells nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, PacketRowShading, ::testing::ValuesIn(ROW_CASES),
                         [](const ::testing::TestParamInfo<CRowCase>& info) { return std::string(info.param.name); });

// A scene list that is not one tree is rendered ray by ray, with the same bytes.
TEST(PacketRenderer, OtherSceneListsAreRenderedRayByRay) {
    CSphereScene spheres;
    spheres.spheres = {makeSphere(0, 0, 0, 10, 1, 0.5f, 0.2f), makeSphere(3, 2, -20, 4)};
    const CObjectList list = spheres.list();
    CFrameBuffer frame = {40, 30, nullptr, nullptr};
    std::vector<uint8_t> pixels(40 * 30 * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    const CMatrix4 camera = cameraMatrixAt(0);
    renderImageAtDepth(&list, &frame, &camera, 1);
    const std::vector<uint8_t> expected = pixels;
    std::fill(pixels.begin(), pixels.end(), 0);
    renderImagePackets(&list, &frame, &camera, 1, nullptr);
    EXPECT_TRUE(pixels == expected);
    EXPECT_NE(std::count(expected.begin(), expected.end(), 0), static_cast<long>(expected.size()));
    delete[] frame.rays;
}

}  // namespace
}  // namespace tessmar
