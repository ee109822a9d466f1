// The kd-tree against brute force: the same cloud generator with fewer
// spheres, traced through the packed tree and through the flat list of every
// sphere, must give the same nearest hit for every pixel of several camera
// positions, and the same shaded colour with reflections followed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kd/kd_build.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/sphere_cloud.h"
#include "test_scenes.h"
#include "trace/intersect.h"

namespace tessmar {
namespace {

// One trace's result copied out of the global g_hit, so it outlives the next trace and the tree's
// answer can be set beside the brute-force one.
struct CHitSummary {
    bool hit;
    float distance;
    float color[3];
    CVec3 normal;
};

CHitSummary traceOnce(const CObjectList* list, const CRay* ray) {
    // A miss leaves distance, colour and normal at zero, so nothing from an earlier hit shows up
    // in the failure text.
    CHitSummary s = {};
    s.hit = intersectObjectList(list, ray) != 0;
    if (s.hit) {
        s.distance = g_hit.distance;
        std::memcpy(s.color, g_hit.color, sizeof s.color);
        s.normal = g_hit.normal;
    }
    return s;
}

// Two misses agree without looking at the other fields. Hits are compared byte by byte with no
// tolerance, so even 0.0 and -0.0 count as different.
bool sameHit(const CHitSummary& a, const CHitSummary& b) {
    if (a.hit != b.hit) return false;
    if (!a.hit) return true;
    return std::memcmp(&a.distance, &b.distance, sizeof(float)) == 0 &&
           std::memcmp(a.color, b.color, sizeof a.color) == 0 &&
           std::memcmp(&a.normal, &b.normal, sizeof(CVec3)) == 0;
}

class KdOracleTest : public testing::TestWithParam<int64_t> {
protected:
    static constexpr uint32_t kSpheres = 4000;

    // Runs once for the suite. GoogleTest makes a new fixture object for each camera time, so the
    // cloud and tree are static to be shared between them.
    static void SetUpTestSuite() {
        spheres_ = new std::vector<CSphere>(kSpheres);
        refs_ = new std::vector<CObjectRef>(kSpheres);
        // Points into the vector's storage, so refs_ must not be resized while flat_ is in use.
        flat_ = {refs_->data(), kSpheres};
        resetSceneRandom();
        generateSphereCloud(&flat_, spheres_->data());
        compileKdTree(&tree_, &flat_, KD_BUILD_MIDPOINT);
        // Has to follow the build, because it copies the pointer held in tree_. Wrapping the tree
        // as a list of one object lets both sides go through the same intersectObjectList call.
        treeEntry_ = {tree_, OBJ_KDTREE};
        scene_ = {&treeEntry_, 1};
    }
    static void TearDownTestSuite() {
        releaseKdTree(&tree_);
        delete spheres_;
        delete refs_;
    }

    static std::vector<CSphere>* spheres_;
    static std::vector<CObjectRef>* refs_;
    static CObjectList flat_;
    static CKdTree* tree_;
    static CObjectRef treeEntry_;
    static CObjectList scene_;
};

std::vector<CSphere>* KdOracleTest::spheres_ = nullptr;
std::vector<CObjectRef>* KdOracleTest::refs_ = nullptr;
CObjectList KdOracleTest::flat_ = {nullptr, 0};
CKdTree* KdOracleTest::tree_ = nullptr;
CObjectRef KdOracleTest::treeEntry_ = {nullptr, 0};
CObjectList KdOracleTest::scene_ = {nullptr, 0};

TEST_P(KdOracleTest, EveryPixelMatchesBruteForce) {
    const uint32_t width = 128, height = 96;
    CFrameBuffer frame = {width, height, nullptr, nullptr};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    const CMatrix4 camera = cameraMatrixAt(GetParam());
    int hits = 0, primaryMismatches = 0, shadedMismatches = 0;
    for (uint32_t i = 0; i < width * height; ++i) {
        CRay ray;
        worldRayOfPixel(&frame, &camera, i, &ray);
        const CHitSummary viaTree = traceOnce(&scene_, &ray);
        const CHitSummary brute = traceOnce(&flat_, &ray);
        hits += brute.hit ? 1 : 0;
        if (!sameHit(viaTree, brute)) {
            ++primaryMismatches;
            ADD_FAILURE() << "pixel " << i % width << ", " << i / width << ": ray (" << ray.origin.x << ", "
                          << ray.origin.y << ", " << ray.origin.z << ") dir (" << ray.direction.x << ", "
                          << ray.direction.y << ", " << ray.direction.z << ") tree " << viaTree.hit << " at "
                          << viaTree.distance << ", brute force " << brute.hit << " at " << brute.distance;
        }
        // Reflected rays start on a surface inside the tree's box.
        g_color = {0, 0, 0};
        shadeRay(&scene_, &scene_, 3, &ray, 1.0f);
        // Both passes leave their result in g_color, so the tree's colour is saved before the
        // reset for the flat pass.
        const CColor treeColor = g_color;
        g_color = {0, 0, 0};
        shadeRay(&flat_, &flat_, 3, &ray, 1.0f);
        if (std::memcmp(&treeColor, &g_color, sizeof(CColor)) != 0) {
            ++shadedMismatches;
            ADD_FAILURE() << "pixel " << i % width << ", " << i / width << ": reflected colour differs";
        }
        // The eleventh mismatch ends the loop; one pixel can add two, so the count may reach 12.
        // Breaking rather than returning still frees the rays below.
        if (primaryMismatches + shadedMismatches > 10) break;
    }
    // Two misses count as a match, so a camera facing empty space would otherwise pass without
    // testing anything.
    EXPECT_GT(hits, 100) << "the camera should see the cloud";
    delete[] frame.rays;
}

INSTANTIATE_TEST_SUITE_P(CameraTimes, KdOracleTest, testing::Values(0, 7000, 19000, 38000, 61500),
                         [](const testing::TestParamInfo<int64_t>& info) {
                             // Time 7000 becomes "Ms7000". GoogleTest accepts only letters, digits
                             // and underscores here, so a negative time would need another
                             // spelling.
                             return "Ms" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace tessmar
