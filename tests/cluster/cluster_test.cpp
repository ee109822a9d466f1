// Frames shared by the ranks of one mpirun (the test is started as
// `mpirun -np 3 tessmar_cluster_tests`): rank 0's frame and its tree's ray
// count after renderClusterFrame equal the one-thread renderer's, for frame
// sizes that cut tiles short, reflections, one thread or a pool, and thread
// counts that change from frame to frame. Every rank runs every test in the
// same order; only rank 0 judges (its output is the one shown).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "app/frame_buffer.h"
#include "cluster/cluster.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/shading.h"
#include "render/camera.h"
#include "render/packet_renderer.h"
#include "render/parallel_renderer.h"
#include "render/renderer.h"
#include "scene/sphere_cloud.h"

namespace tessmar {
namespace {

CCluster* g_testCluster = nullptr;  // set by main before any test runs

// The first 20000 spheres of the start-up cloud under a midpoint tree.
struct CCloud {
    std::vector<CSphere> spheres = std::vector<CSphere>(20000);
    std::vector<CObjectRef> refs = std::vector<CObjectRef>(20000);
    CKdTree* tree = nullptr;
    CObjectRef treeRef{};
    CObjectList scene{};
    CCloud() {
        CObjectList objects = {refs.data(), static_cast<uint32_t>(refs.size())};
        resetSceneRandom();
        generateSphereCloud(&objects, spheres.data());
        compileKdTree(&tree, &objects, KD_BUILD_MIDPOINT);
        treeRef = {tree, OBJ_KDTREE};
        scene = {&treeRef, 1};
    }
    ~CCloud() { releaseKdTree(&tree); }
};

struct CFrame {
    CFrameBuffer frame{};
    CFrame(uint32_t w, uint32_t h) {
        frame = {w, h, nullptr, new uint8_t[static_cast<std::size_t>(w) * h * 3]};
        std::memset(frame.pixels, 0xA5, static_cast<std::size_t>(w) * h * 3);
        buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    }
    ~CFrame() {
        delete[] frame.pixels;
        delete[] frame.rays;
    }
    std::vector<uint8_t> bytes() const {
        return {frame.pixels, frame.pixels + static_cast<std::size_t>(frame.width) * frame.height * 3};
    }
};

struct CClusterCase {
    uint32_t width;
    uint32_t height;
    int depth;
    int poolThreads;  // 0: no pool (one thread)
    ETracer tracer;
    bool shadows = false;  // set on rank 0 only: the others take it from the frame's job
    uint32_t samples = 1;  // likewise (g_sampling)
};

TEST(ClusterFrameTest, EveryFrameEqualsTheOneThreadRenderer) {
    static CCloud cloud;
    const CClusterCase cases[] = {
        {136, 102, 0, 0, ETracer::Ray},    {136, 102, 2, 2, ETracer::Ray},    {500, 300, 1, 2, ETracer::Ray},
        {32, 32, 3, 0, ETracer::Ray},      {7, 5, 1, 2, ETracer::Ray},        {96, 64, 2, 3, ETracer::Ray},
        {136, 102, 2, 0, ETracer::Packet}, {500, 300, 1, 2, ETracer::Packet}, {7, 5, 3, 3, ETracer::Packet},
        {136, 102, 1, 2, ETracer::Packet, true}, {96, 64, 2, 0, ETracer::Ray, true},
        {136, 102, 0, 2, ETracer::Packet, true, 4}, {96, 64, 1, 0, ETracer::Ray, false, 3},
    };
    for (const CClusterCase& c : cases) {
        CRenderPool* pool = nullptr;
        if (c.poolThreads > 0) createRenderPool(c.poolThreads, &pool);
        CFrame shared(c.width, c.height);
        for (int k = 0; k < 3; ++k) {
            const CMatrix4 camera = cameraMatrixAt(9000 * k + 500);
            const int threads = c.poolThreads > 0 ? 1 + k % c.poolThreads : 1;  // changes per frame
            if (g_testCluster->rank != 0) {
                renderClusterFrame(g_testCluster, pool, threads, c.tracer, &cloud.scene, &shared.frame, &camera, c.depth);
                continue;
            }
            g_lighting.shadows = c.shadows;
            g_sampling = {c.samples, 0, c.samples, nullptr};
            CFrame reference(c.width, c.height);
            uint32_t before = cloud.tree->rayCount;
            renderImageAtDepth(&cloud.scene, &reference.frame, &camera, c.depth);
            const uint32_t rays = cloud.tree->rayCount - before;
            before = cloud.tree->rayCount;
            EXPECT_TRUE(renderClusterFrame(g_testCluster, pool, threads, c.tracer, &cloud.scene, &shared.frame, &camera,
                                           c.depth));
            EXPECT_TRUE(shared.bytes() == reference.bytes())
                << c.width << "x" << c.height << " depth " << c.depth << " frame " << k << " "
                << tracerName(c.tracer);
            EXPECT_EQ(cloud.tree->rayCount - before, rays)
                << c.width << "x" << c.height << " depth " << c.depth << " frame " << k;
        }
        releaseRenderPool(&pool);
    }
    g_lighting.shadows = false;
    g_sampling = {1, 0, 1, nullptr};
}

// Rank 0 busy between two frames for longer than the others wait for a frame
// (as writing a 16383 x 16383 PNG is): its keep-alives hold the run together,
// and the frame after the pause is still the one-thread renderer's.
TEST(ClusterFrameTest, RankZeroBusyPastTheWaitKeepsTheRunAlive) {
    static CCloud cloud;
    CFrame shared(64, 48);
    const CMatrix4 camera = cameraMatrixAt(2500);
    for (int k = 0; k < 2; ++k) {
        if (g_testCluster->rank != 0) {
            EXPECT_TRUE(renderClusterFrame(g_testCluster, nullptr, 1, ETracer::Packet, &cloud.scene, &shared.frame,
                                           &camera, 1));
            continue;
        }
        if (k == 1) {
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(CLUSTER_BETWEEN_FRAMES_MS + 2 * CLUSTER_KEEP_ALIVE_MS);
            while (std::chrono::steady_clock::now() < until) {
                keepClusterAlive(g_testCluster);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        CFrame reference(64, 48);
        renderImageAtDepth(&cloud.scene, &reference.frame, &camera, 1);
        EXPECT_TRUE(renderClusterFrame(g_testCluster, nullptr, 1, ETracer::Packet, &cloud.scene, &shared.frame,
                                       &camera, 1));
        EXPECT_TRUE(shared.bytes() == reference.bytes()) << "frame " << k;
    }
}

}  // namespace
}  // namespace tessmar

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    tessmar::CCluster cluster;
    if (!tessmar::startCluster(&argc, &argv, "tessmar_cluster_tests", &cluster)) return 1;
    tessmar::g_testCluster = &cluster;
    if (!tessmar::checkClusterScene(&cluster, true, 1, 1, 0, 0)) {
        tessmar::finishCluster(&cluster, 1);
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    tessmar::finishCluster(&cluster, 0);
    return cluster.rank == 0 ? status : 0;
}
