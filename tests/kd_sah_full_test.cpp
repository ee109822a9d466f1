// The full surface-area build against brute force and against itself: every
// pixel of a sphere cloud (with reflections) and of rays through a mesh must
// find the flat list's hit; every part of a triangle that lies in or along a
// split plane must be found on both sides of it; the tree must not depend on
// the thread count; the depth stays within its budget; entries that cannot be
// hit reach no leaf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kd/kd_packed.h"
#include "kd/kd_sah_full.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/sphere_cloud.h"
#include "support/kd_full_reference.h"
#include "test_scenes.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"

namespace tessmar {
namespace {

struct CHit {
    int32_t code;
    float distance;
    CVec3 normal;
    float color[3];
};

CHit traceOnce(const CObjectList* list, const CRay* ray) {
    CHit h = {};
    h.code = intersectObjectList(list, ray);
    if (h.code != 0) {
        h.distance = g_hit.distance;
        h.normal = g_hit.normal;
        std::memcpy(h.color, g_hit.color, sizeof h.color);
    }
    return h;
}

// A hit through a tree entry reports 1 even for a sphere hit from inside, so
// only hit or miss and the distance are compared.
bool sameHit(const CHit& a, const CHit& b) {
    return (a.code != 0) == (b.code != 0) &&
           (a.code == 0 || std::memcmp(&a.distance, &b.distance, sizeof(float)) == 0);
}

// Another object of the flat list is hit at exactly the same distance: two
// triangles meeting at an edge tie, and a leaf's order may pick either.
bool isTie(const CObjectList* flat, const CRay* ray, const CHit& viaTree) {
    int atDistance = 0;
    for (uint32_t i = 0; i < flat->count; ++i) {
        CObjectRef one = flat->refs[i];
        const CObjectList single = {&one, 1};
        const CHit h = traceOnce(&single, ray);
        atDistance += h.code != 0 && h.distance == viaTree.distance;
    }
    return atDistance > 1;
}

std::string describeRay(const CRay& r) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "ray (%.9g, %.9g, %.9g) dir (%.9g, %.9g, %.9g)", r.origin.x, r.origin.y,
                  r.origin.z, r.direction.x, r.direction.y, r.direction.z);
    return buf;
}

// A list over owned triangles.
struct CTriangleScene {
    std::vector<CTriangle> triangles;
    std::vector<CObjectRef> refs;
    CObjectList list() {
        refs.clear();
        for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});
        return {refs.data(), static_cast<uint32_t>(refs.size())};
    }
};

CTriangleScene meshScene(const char* shape, uint32_t count, float scale) {
    CTriangleScene scene;
    appendMeshShape(&scene.triangles, shape, count);
    for (CTriangle& t : scene.triangles) {
        for (CVec3* p : {&t.p0, &t.p1, &t.p2}) *p = {p->x * scale, p->y * scale, p->z * scale};
    }
    return scene;
}

CObjectList treeScene(CKdTree* tree, CObjectRef* entry) {
    *entry = {tree, OBJ_KDTREE};
    return {entry, 1};
}

// ---- Against brute force ----

// Rays of the camera path (pixels of a small frame) and rays from random
// points inside the scene in random directions, through the tree and through
// the flat list. Returns the number of mismatches (ties at shared edges are
// not mismatches) and reports the first few.
int compareWithBruteForce(CObjectList* flat, CKdTree* tree, const std::vector<int64_t>& times, float reach,
                          int randomRays, int* hits) {
    CObjectRef entry;
    const CObjectList scene = treeScene(tree, &entry);
    CFrameBuffer frame = {96, 72, nullptr, nullptr};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    std::vector<CRay> rays;
    for (int64_t ms : times) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        for (uint32_t i = 0; i < frame.width * frame.height; ++i) {
            CRay ray;
            worldRayOfPixel(&frame, &camera, i, &ray);
            rays.push_back(ray);
        }
    }
    delete[] frame.rays;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> inBox(-reach, reach);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int n = 0; n < randomRays; ++n) {
        CRay ray;
        ray.origin = {inBox(rng), inBox(rng), inBox(rng)};
        const CVec3 d = unitVec(gauss(rng), gauss(rng), gauss(rng));
        ray.direction = {adjustDirectionComponent(d.x), adjustDirectionComponent(d.y), adjustDirectionComponent(d.z)};
        rays.push_back(ray);
    }
    int mismatches = 0;
    *hits = 0;
    for (const CRay& ray : rays) {
        const CHit viaTree = traceOnce(&scene, &ray);
        const CHit brute = traceOnce(flat, &ray);
        *hits += brute.code != 0;
        if (sameHit(viaTree, brute)) continue;
        if (viaTree.code != 0 && viaTree.distance == brute.distance && isTie(flat, &ray, viaTree)) continue;
        if (++mismatches <= 5) {
            ADD_FAILURE() << describeRay(ray) << ": tree " << viaTree.code << " at " << viaTree.distance
                          << ", brute force " << brute.code << " at " << brute.distance;
        }
    }
    return mismatches;
}

struct CMeshCase {
    const char* name;
    const char* shape;
    uint32_t triangles;
    float scale;
};

void PrintTo(const CMeshCase& c, std::ostream* os) { *os << c.name; }

class SahFullMeshTest : public ::testing::TestWithParam<CMeshCase> {};

TEST_P(SahFullMeshTest, EveryRayFindsTheBruteForceHit) {
    const CMeshCase& c = GetParam();
    CTriangleScene mesh = meshScene(c.shape, c.triangles, c.scale);
    CObjectList flat = mesh.list();
    CTreeHolder holder;
    compileKdTreeSahFull(&holder.tree, &flat, 1);
    int hits = 0;
    EXPECT_EQ(compareWithBruteForce(&flat, holder.tree, {0, 9000, 17000, 41000}, 11.0f * c.scale, 3000, &hits), 0);
    EXPECT_GT(hits, 2000) << "the mesh should be in view";
}

// The generated shapes hold many axis-aligned edges and rings at one height
// (grid lines of the terrain, the torus's and sphere's rings), which the
// build's planes fall on; scaled up, the nearest camera positions stand
// inside the box.
INSTANTIATE_TEST_SUITE_P(Shapes, SahFullMeshTest,
                         ::testing::Values(CMeshCase{"scene_2000", "scene", 2000, 2.25f},
                                           CMeshCase{"scene_12000", "scene", 12000, 1.0f},
                                           CMeshCase{"terrain_5000", "terrain", 5000, 2.0f},
                                           CMeshCase{"torus_3000", "torus", 3000, 1.5f},
                                           CMeshCase{"sphere_3000", "sphere", 3000, 1.5f}),
                         [](const ::testing::TestParamInfo<CMeshCase>& info) { return std::string(info.param.name); });

TEST(SahFullSpheres, EveryPixelAndReflectionMatchesBruteForce) {
    CSphereScene cloud;
    cloud.spheres.resize(4000);
    CObjectList flat = cloud.list();
    resetSceneRandom();
    generateSphereCloud(&flat, cloud.spheres.data());
    CTreeHolder holder;
    compileKdTreeSahFull(&holder.tree, &flat, 2);
    int hits = 0;
    EXPECT_EQ(compareWithBruteForce(&flat, holder.tree, {0, 7000, 19000, 38000, 61500}, 11.0f, 3000, &hits), 0);
    EXPECT_GT(hits, 1000);

    // Reflected rays start on a surface inside the box.
    CObjectRef entry;
    const CObjectList scene = treeScene(holder.tree, &entry);
    CFrameBuffer frame = {64, 48, nullptr, nullptr};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    const CMatrix4 camera = cameraMatrixAt(19000);
    int differ = 0;
    for (uint32_t i = 0; i < frame.width * frame.height; ++i) {
        CRay ray;
        worldRayOfPixel(&frame, &camera, i, &ray);
        g_color = {0, 0, 0};
        shadeRay(&scene, &scene, 3, &ray, 1.0f);
        const CColor viaTree = g_color;
        g_color = {0, 0, 0};
        shadeRay(&flat, &flat, 3, &ray, 1.0f);
        differ += std::memcmp(&viaTree, &g_color, sizeof(CColor)) != 0;
    }
    delete[] frame.rays;
    EXPECT_EQ(differ, 0);
}

// ---- Binned plane search against the exact sweep ----

// Large nodes try only binned planes: the tree may differ from the exact
// sweep's, but barely in cost, and never in what a ray hits. A low threshold
// makes small scenes bin most of their nodes.
TEST(SahFullBinned, CostsWithinAFewPerCentOfTheExactTreeAndHitsTheSame) {
    struct CCase {
        const char* name;
        CTriangleScene mesh;  // empty: the sphere cloud
        uint32_t spheres;
        float reach;
    };
    CCase cases[] = {{"scene_8000", meshScene("scene", 8000, 1.0f), 0, 11.0f},
                     {"terrain_6000", meshScene("terrain", 6000, 2.0f), 0, 22.0f},
                     {"knot_5000", meshScene("knot", 5000, 1.5f), 0, 16.5f},
                     {"cloud_6000", CTriangleScene{}, 6000, 11.0f}};
    // Both searches get five levels more than the build's budget: at the
    // budget itself nearly every leaf of these meshes stops there, and where
    // the greedy builds are cut off decides their costs more than how well
    // the planes were chosen.
    const CKdSahFullTuning binned = withReference({256, KD_SAH_FULL_TUNING.keepMinStraddlers, false, false, 5});
    CKdSahFullTuning exactSweep = KD_SAH_FULL_EXACT;
    exactSweep.extraDepth = 5;
    for (CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSphereScene cloud;
        CObjectList flat;
        if (c.spheres > 0) {
            cloud.spheres.resize(c.spheres);
            flat = cloud.list();
            resetSceneRandom();
            generateSphereCloud(&flat, cloud.spheres.data());
        } else {
            flat = c.mesh.list();
        }
        CTreeHolder exact, bins;
        CKdBuildOptions one, two;
        one.threads = 1;
        two.threads = 2;
        compileKdTreeSahFullTuned(&exact.tree, &flat, &one, &exactSweep);
        compileKdTreeSahFullTuned(&bins.tree, &flat, &two, &binned);
        const double exactCost = kdSahFullTreeCost(exact.tree);
        const double binnedCost = kdSahFullTreeCost(bins.tree);
        EXPECT_LT(binnedCost, exactCost * 1.05) << "exact " << exactCost << ", binned " << binnedCost;
        EXPECT_GT(binnedCost, exactCost * 0.8) << "exact " << exactCost << ", binned " << binnedCost;
        int hits = 0;
        EXPECT_EQ(compareWithBruteForce(&flat, bins.tree, {0, 9000, 17000, 41000}, c.reach, 2000, &hits), 0);
        EXPECT_GT(hits, 1000);
    }
}

TEST(SahFullBinned, TreeCostOfHandMadeTrees) {
    // One leaf of 4 objects: KI x 4. A root cut in half on x with 1 object on
    // each side, box 2 x 1 x 1 (half-area 5), halves 1 x 1 x 1 (half-area 3):
    // (KT x 5 + KI x (3 x 1 + 3 x 1)) / 5.
    const float lo[3] = {0, 0, 0}, hi[3] = {2, 1, 1};
    CTreeHolder leaf, split;
    leaf.tree = newPackedKdTree(1, 1, 4, lo, hi);
    leaf.tree->nodes[0].bits = packKdLeaf(0, false);
    leaf.tree->leaves[0] = {leaf.tree->leafRefBlock, 4};
    EXPECT_DOUBLE_EQ(kdSahFullTreeCost(leaf.tree), KD_FULL_INTERSECT_COST * 4);
    split.tree = newPackedKdTree(3, 2, 2, lo, hi);
    CObjectRef* refs = split.tree->leafRefBlock;
    split.tree->nodes[0].bits = packKdInner(1, 0);
    split.tree->nodes[0].split = 1.0f;
    split.tree->nodes[1].bits = packKdLeaf(0, false);
    split.tree->nodes[2].bits = packKdLeaf(1, false);
    split.tree->leaves[0] = {refs, 1};
    split.tree->leaves[1] = {refs + 1, 1};
    EXPECT_DOUBLE_EQ(kdSahFullTreeCost(split.tree),
                     (KD_FULL_TRAVERSAL_COST * 5 + KD_FULL_INTERSECT_COST * 6) / 5);
}

// ---- Triangles in and along split planes ----

// The leaves a point lies in, taking a point within `near` of a plane (a
// hair, far less than the rounding margin the build keeps) as lying on it,
// and a point on a plane as lying on both sides.
void leavesAtPoint(const CKdTree* tree, uint32_t index, const float p[3], float near, std::vector<uint32_t>* out) {
    const uint32_t bits = tree->nodes[index].bits;
    if (kdIsLeaf(bits)) {
        out->push_back(kdIndex(bits));
        return;
    }
    const int k = kdAxis(bits);
    const float split = tree->nodes[index].split;
    if (p[k] <= split + near) leavesAtPoint(tree, kdIndex(bits), p, near, out);
    if (p[k] >= split - near) leavesAtPoint(tree, kdIndex(bits) + 1, p, near, out);
}

bool leafHolds(const CKdTree* tree, uint32_t leaf, const void* object) {
    const CObjectList& list = tree->leaves[leaf];
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.refs[i].object == object) return true;
    }
    return false;
}

// Points on every edge (between the corners: a corner alone meets a plane in
// a point, which no ray finds by rounding) and inside every triangle must be
// in every leaf whose closed cell holds them, or nearly holds them. A
// triangle lying in or beside a plane, or with an edge there, is then needed
// on both sides.
int countMissingParts(const CTriangleScene& scene, const CKdTree* tree) {
    float extent = 0.0f;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, tree->boundsMax[a] - tree->boundsMin[a]);
    const float near = 1e-6f * extent;
    int missing = 0;
    for (const CTriangle& t : scene.triangles) {
        const CVec3 c[3] = {t.p0, t.p1, t.p2};
        std::vector<CVec3> points;
        for (int e = 0; e < 3; ++e) {
            const CVec3& a = c[e];
            const CVec3& b = c[(e + 1) % 3];
            for (float s : {0.25f, 0.5f, 0.75f}) {
                points.push_back({a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s});
            }
        }
        points.push_back({(c[0].x + c[1].x + c[2].x) / 3, (c[0].y + c[1].y + c[2].y) / 3,
                          (c[0].z + c[1].z + c[2].z) / 3});
        for (const CVec3& q : points) {
            const float p[3] = {q.x, q.y, q.z};
            std::vector<uint32_t> leaves;
            leavesAtPoint(tree, 0, p, near, &leaves);
            for (uint32_t leaf : leaves) missing += !leafHolds(tree, leaf, &t);
        }
    }
    return missing;
}

// Columns of small triangles standing in the planes x = k (flat in x), and
// squares whose edges lie in the planes y = k, between clusters that make the
// build cut at those planes.
CTriangleScene planesScene() {
    CTriangleScene scene;
    for (int k = -3; k <= 3; ++k) {
        const float x = static_cast<float>(k);
        for (int j = 0; j < 6; ++j) {
            const float y = static_cast<float>(j) - 3.0f;
            scene.triangles.push_back({{x, y, -1}, {x, y + 0.8f, -1}, {x, y, 1}, {1, 1, 1}, 0});  // flat in x
            // A square standing on the plane y = k, split along its diagonal:
            // both halves have an edge in the plane.
            scene.triangles.push_back({{x + 0.1f, y, 2}, {x + 0.5f, y, 2}, {x + 0.5f, y + 0.4f, 2.5f}, {1, 1, 1}, 0});
            scene.triangles.push_back({{x + 0.1f, y, 2}, {x + 0.5f, y + 0.4f, 2.5f}, {x + 0.1f, y + 0.4f, 2.5f},
                                       {1, 1, 1}, 0});
        }
    }
    return scene;
}

TEST(SahFullPlanes, PartsInAndAlongSplitPlanesAreOnBothSides) {
    struct CCase {
        const char* name;
        CTriangleScene scene;
    };
    CCase cases[] = {{"flat_columns_and_squares", planesScene()},
                     {"terrain_grid", meshScene("terrain", 3000, 1.0f)},
                     {"scene", meshScene("scene", 4000, 1.0f)}};
    for (CCase& c : cases) {
        CObjectList flat = c.scene.list();
        CTreeHolder holder;
        compileKdTreeSahFull(&holder.tree, &flat, 1);
        EXPECT_EQ(countMissingParts(c.scene, holder.tree), 0) << c.name;
    }
}

TEST(SahFullPlanes, ATriangleInTheSplitPlaneIsFoundFromBothSides) {
    // One large triangle in the plane x = 0 and two dense clusters beside it:
    // the exact sweep cuts the root at the triangle's plane, or a rounding
    // margin beside it, over sorted events and over boxes alike (binned
    // planes would pass it by).
    CTriangleScene scene;
    scene.triangles.push_back({{0, -4, -4}, {0, 4, -4}, {0, 0, 4}, {1, 1, 1}, 0});
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int side = -1; side <= 1; side += 2) {
        for (int i = 0; i < 400; ++i) {
            const float x = side * (2.0f + 2.0f * u(rng)), y = 8 * u(rng) - 4, z = 8 * u(rng) - 4;
            scene.triangles.push_back({{x, y, z}, {x + 0.1f, y, z}, {x, y + 0.1f, z + 0.05f}, {1, 1, 1}, 0});
        }
    }
    CObjectList flat = scene.list();
    const CKdSahFullTuning sweptByBoxes = withReference({0xffffffffu, KD_SAH_FULL_TUNING.keepMinStraddlers, false, true, 0});
    for (const CKdSahFullTuning* tuning : {&KD_SAH_FULL_EXACT, &sweptByBoxes}) {
        SCOPED_TRACE(tuning->boxParts ? "boxes" : "events");
        CKdBuildOptions options;
        options.threads = 1;
        CTreeHolder holder;
        compileKdTreeSahFullTuned(&holder.tree, &flat, &options, tuning);
        ASSERT_FALSE(kdIsLeaf(holder.tree->nodes[0].bits));
        ASSERT_EQ(kdAxis(holder.tree->nodes[0].bits), 0);
        ASSERT_LE(std::fabs(holder.tree->nodes[0].split), 1e-4f);

        // Rays from both sides, steep and grazing, at points spread over the triangle.
        CObjectRef entry;
        const CObjectList tree = treeScene(holder.tree, &entry);
        int found = 0, rays = 0;
        for (float dx : {1.0f, 0.3f, 0.02f, -0.02f, -0.3f, -1.0f}) {
            for (int i = 0; i < 40; ++i) {
                const float y = -3.0f + 0.15f * static_cast<float>(i), z = -3.0f + 0.05f * static_cast<float>(i);
                const CVec3 d = unitVec(dx, 0.4f, 0.2f);
                const float t = 7.0f;
                const CRay ray = {{-d.x * t, y - d.y * t, z - d.z * t}, d};
                const CHit viaTree = traceOnce(&tree, &ray);
                const CHit brute = traceOnce(&flat, &ray);
                EXPECT_TRUE(sameHit(viaTree, brute)) << describeRay(ray);
                found += brute.code != 0 && brute.distance > 6.9f && brute.distance < 7.1f;
                ++rays;
            }
        }
        EXPECT_GT(found, rays / 2) << "most rays should meet the triangle in the plane";
    }
}

// ---- Threads, depth and odd inputs ----

bool sameTree(const CKdTree* a, const CKdTree* b, std::string* why) {
    if (std::memcmp(a->boundsMin, b->boundsMin, sizeof a->boundsMin) != 0 ||
        std::memcmp(a->boundsMax, b->boundsMax, sizeof a->boundsMax) != 0) {
        *why = "bounds";
        return false;
    }
    // Walk both from the root: node words, split bits, leaf lists.
    std::vector<uint32_t> pending = {0};
    while (!pending.empty()) {
        const uint32_t i = pending.back();
        pending.pop_back();
        const CKdPackedNode& x = a->nodes[i];
        const CKdPackedNode& y = b->nodes[i];
        if (x.bits != y.bits) {
            *why = "node " + std::to_string(i);
            return false;
        }
        if (kdIsLeaf(x.bits)) {
            const CObjectList& la = a->leaves[kdIndex(x.bits)];
            const CObjectList& lb = b->leaves[kdIndex(x.bits)];
            if (la.count != lb.count ||
                (la.count != 0 && std::memcmp(la.refs, lb.refs, la.count * sizeof(CObjectRef)) != 0)) {
                *why = "leaf " + std::to_string(kdIndex(x.bits));
                return false;
            }
            continue;
        }
        if (std::memcmp(&x.split, &y.split, sizeof(float)) != 0) {
            *why = "split of node " + std::to_string(i);
            return false;
        }
        pending.push_back(kdIndex(x.bits));
        pending.push_back(kdIndex(x.bits) + 1);
    }
    return true;
}

// A `make_mesh scene` of `triangles` triangles and the start-up cloud's
// first `spheres` spheres: a few straddlers per plane, and very many.
void meshAndCloud(uint32_t triangles, uint32_t spheres, CTriangleScene* mesh, CSphereScene* cloud) {
    *mesh = meshScene("scene", triangles, 1.0f);
    cloud->spheres.resize(spheres);
    CObjectList list = cloud->list();
    resetSceneRandom();
    generateSphereCloud(&list, cloud->spheres.data());
}

TEST(SahFullThreads, ThreadCountDoesNotChangeTheTree) {
    // Large enough that the top nodes are split on several threads.
    CTriangleScene mesh;
    CSphereScene cloud;
    meshAndCloud(60000, 50000, &mesh, &cloud);
    CObjectList triangles = mesh.list();
    CObjectList spheres = cloud.list();
    for (CObjectList* list : {&triangles, &spheres}) {
        CTreeHolder one;
        compileKdTreeSahFull(&one.tree, list, 1);
        for (int threads : {2, 4, 0}) {
            CTreeHolder many;
            compileKdTreeSahFull(&many.tree, list, threads);
            std::string why;
            EXPECT_TRUE(sameTree(one.tree, many.tree, &why))
                << list->count << " objects, " << threads << " threads: " << why;
        }
    }
}

TEST(SahFullKeptEvents, KeepingUnchangedEventsInOrderDoesNotChangeTheTree) {
    // Spheres straddle nearly every plane (all ends wide); the mesh's
    // triangles fewer; in the two together a plane cuts both kinds, whose
    // kept events are found in different ways. Re-sorting every straddler's
    // events is the oracle.
    CTriangleScene mesh;
    CSphereScene cloud;
    meshAndCloud(20000, 20000, &mesh, &cloud);
    CObjectList triangles = mesh.list();
    CObjectList spheres = cloud.list();
    std::vector<CObjectRef> bothRefs(triangles.refs, triangles.refs + triangles.count);
    bothRefs.insert(bothRefs.end(), spheres.refs, spheres.refs + spheres.count);
    CObjectList both = {bothRefs.data(), static_cast<uint32_t>(bothRefs.size())};
    const CKdSahFullTuning never = withReference({KD_SAH_FULL_TUNING.binnedMinObjects, 0xffffffffu, false, false, 0});
    const CKdSahFullTuning always = withReference({KD_SAH_FULL_TUNING.binnedMinObjects, 0, false, false, 0});
    const CKdSahFullTuning usual =
        withReference({KD_SAH_FULL_TUNING.binnedMinObjects, KD_SAH_FULL_TUNING.keepMinStraddlers, false, false, 0});
    for (CObjectList* list : {&triangles, &spheres, &both}) {
        CKdBuildOptions options;
        options.threads = 2;
        CTreeHolder resorted;
        compileKdTreeSahFullTuned(&resorted.tree, list, &options, &never);
        for (const CKdSahFullTuning* tuning : {&usual, &always}) {
            CTreeHolder kept;
            compileKdTreeSahFullTuned(&kept.tree, list, &options, tuning);
            std::string why;
            EXPECT_TRUE(sameTree(resorted.tree, kept.tree, &why))
                << list->count << " objects, keeping from " << tuning->keepMinStraddlers << " straddlers: " << why;
        }
    }
}

TEST(SahFullBoxParts, HandingPartsDownAsBoxesMakesTheTreeOfSortedEvents) {
    // The oracle: the same tuning with the sorted events handed down. The
    // cloud of 40,000 and the mesh are split on parallel tasks at the top,
    // and the larger mesh's top nodes hand their parts down on parallel
    // tasks too; with a threshold, the small nodes sweep the events their
    // boxes make.
    // Beside the mesh, the parts built on one thread that hold spheres alone
    // (the cloud beside it has many) are binned at every node either way.
    CTriangleScene mesh;
    CSphereScene cloud;
    meshAndCloud(20000, 40000, &mesh, &cloud);
    CObjectList spheres = cloud.list();
    CObjectList fewSpheres = {spheres.refs, 3000};
    CObjectList triangles = mesh.list();
    CObjectList fewTriangles = {triangles.refs, 6000};
    CTriangleScene largeMesh = meshScene("scene", 150000, 1.0f);
    CObjectList manyTriangles = largeMesh.list();
    CSphereScene beside;
    beside.spheres.assign(cloud.spheres.begin(), cloud.spheres.begin() + 20000);
    for (CSphere& sphere : beside.spheres) sphere.center.x += 40.0f;
    CObjectList besideList = beside.list();
    std::vector<CObjectRef> bothRefs(fewTriangles.refs, fewTriangles.refs + fewTriangles.count);
    bothRefs.insert(bothRefs.end(), besideList.refs, besideList.refs + besideList.count);
    CObjectList both = {bothRefs.data(), static_cast<uint32_t>(bothRefs.size())};
    const uint32_t keep = KD_SAH_FULL_TUNING.keepMinStraddlers;
    const CKdSahFullTuning binnedByEvents = withReference({0, keep, false, false, 0});
    // With the build's long leaves, which a mesh this large has.
    const CKdSahFullTuning binnedByEventsLong = withReference(
        {0, keep, false, false, 0, KD_SAH_FULL_TUNING.longLeafObjects, KD_SAH_FULL_TUNING.longLeafExtraDepth});
    const CKdSahFullTuning sweptByEvents = withReference({256, keep, true, false, 0});
    const CKdSahFullTuning sweptByBoxes = withReference({256, keep, true, true, 0});
    struct CCase {
        const char* name;
        CObjectList* list;
        const CKdSahFullTuning* events;
        const CKdSahFullTuning* boxes;
    };
    const CCase cases[] = {{"cloud_40000", &spheres, &binnedByEvents, &KD_SAH_FULL_TUNING},
                           {"cloud_3000", &fewSpheres, &binnedByEvents, &KD_SAH_FULL_TUNING},
                           {"mesh_20000", &triangles, &binnedByEvents, &KD_SAH_FULL_TUNING},
                           {"mesh_150000", &manyTriangles, &binnedByEventsLong, &KD_SAH_FULL_TUNING},
                           {"mesh_20000_swept_below_256", &triangles, &sweptByEvents, &sweptByBoxes},
                           {"mesh_6000_and_cloud_swept_below_256", &both, &sweptByEvents, &sweptByBoxes}};
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKdBuildOptions options;
        options.threads = 2;
        CTreeHolder events, boxes;
        compileKdTreeSahFullTuned(&events.tree, c.list, &options, c.events);
        compileKdTreeSahFullTuned(&boxes.tree, c.list, &options, c.boxes);
        std::string why;
        EXPECT_TRUE(sameTree(events.tree, boxes.tree, &why)) << why;
    }
}

uint32_t deepestLeaf(const CKdTree* tree, uint32_t index = 0, uint32_t depth = 0) {
    const uint32_t bits = tree->nodes[index].bits;
    if (kdIsLeaf(bits)) return depth;
    return std::max(deepestLeaf(tree, kdIndex(bits), depth + 1), deepestLeaf(tree, kdIndex(bits) + 1, depth + 1));
}

TEST(SahFullDepth, ScenesThatInviteEndlessCuttingStopAtTheBudget) {
    static_assert(KD_FULL_MAX_DEPTH < KD_STACK_CAPACITY, "walks must fit the stack");
    // Spheres shrinking towards a corner: each level cuts off empty space
    // beside the next one, so the cost model alone would go on.
    CSphereScene nested;
    for (int i = 0; i < 80; ++i) {
        const float s = std::ldexp(1.0f, -i / 2);
        nested.spheres.push_back(makeSphere(s, s, s, 0.1f * s));
    }
    // Many copies of one triangle and one sphere: nothing separates them.
    CSphereScene stacked;
    for (int i = 0; i < 200; ++i) stacked.spheres.push_back(makeSphere(1, 2, 3, 0.5f));
    for (CSphereScene* scene : {&nested, &stacked}) {
        CObjectList list = scene->list();
        CTreeHolder holder;
        compileKdTreeSahFull(&holder.tree, &list, 1);
        const int budget = kdSahFullDepthLimit(list.count);
        EXPECT_LE(budget, KD_FULL_MAX_DEPTH);
        EXPECT_LE(deepestLeaf(holder.tree), static_cast<uint32_t>(budget)) << list.count << " spheres";
    }
    EXPECT_EQ(kdSahFullDepthLimit(0), 3);
    EXPECT_EQ(kdSahFullDepthLimit(1000000), 29);
    EXPECT_LE(kdSahFullDepthLimit(0xffffffffu), KD_FULL_MAX_DEPTH);
}

// Every node split at depth `budget` or deeper below node `index` (at
// `depth`) held at least `least` objects: the distinct objects of its
// subtree's leaves, as every object of a node reaches one of its children's
// cells. The longest leaf goes to *longest; returns the subtree's objects
// when `depth` is at least `budget`.
std::set<const void*> checkSplitsPastBudget(const CKdTree* tree, uint32_t index, int depth, int budget, uint32_t least,
                                            uint32_t* longest) {
    std::set<const void*> objects;
    const uint32_t bits = tree->nodes[index].bits;
    if (kdIsLeaf(bits)) {
        const CObjectList& leaf = tree->leaves[kdIndex(bits)];
        *longest = std::max(*longest, leaf.count);
        if (depth >= budget) {
            for (uint32_t i = 0; i < leaf.count; ++i) objects.insert(leaf.refs[i].object);
        }
        return objects;
    }
    objects = checkSplitsPastBudget(tree, kdIndex(bits), depth + 1, budget, least, longest);
    const std::set<const void*> high = checkSplitsPastBudget(tree, kdIndex(bits) + 1, depth + 1, budget, least, longest);
    objects.insert(high.begin(), high.end());
    if (depth >= budget) {
        EXPECT_GE(objects.size(), least) << "a node split at depth " << depth;
    }
    return objects;
}

TEST(SahFullDepth, LongLeavesGoPastTheBudgetAsFarAsAllowedAndFindTheBruteForceHit) {
    // A budget cut eight levels short leaves long leaves all over the mesh.
    CTriangleScene mesh = meshScene("scene", 12000, 1.0f);
    CObjectList flat = mesh.list();
    CKdSahFullTuning shortBudget = KD_SAH_FULL_TUNING;
    shortBudget.extraDepth = -8;
    const int budget = kdSahFullDepthLimit(flat.count) - 8;
    struct CCase {
        const char* name;
        uint32_t longLeafObjects;
        int longLeafExtraDepth;
    };
    const CCase cases[] = {{"no allowance", 0, 0}, {"the build's allowance", 96, 4}, {"every node, two levels", 1, 2}};
    uint32_t longestWithout = 0;
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKdSahFullTuning tuning = shortBudget;
        tuning.longLeafObjects = c.longLeafObjects;
        tuning.longLeafExtraDepth = c.longLeafExtraDepth;
        CKdBuildOptions options;
        options.threads = 2;
        CTreeHolder holder;
        compileKdTreeSahFullTuned(&holder.tree, &flat, &options, &tuning);
        EXPECT_LE(deepestLeaf(holder.tree), static_cast<uint32_t>(budget + c.longLeafExtraDepth));
        uint32_t longest = 0;
        checkSplitsPastBudget(holder.tree, 0, 0, budget, c.longLeafObjects, &longest);
        if (c.longLeafExtraDepth == 0) {
            longestWithout = longest;
        } else {
            EXPECT_LT(longest, longestWithout) << "the long leaves should be split";
        }
        int hits = 0;
        EXPECT_EQ(compareWithBruteForce(&flat, holder.tree, {17000}, 11.0f, 1000, &hits), 0);
    }
}

TEST(SahFullInputs, OnlyHittableSpheresAndTrianglesReachLeaves) {
    CSphereScene scene;
    for (int i = 0; i < 50; ++i) scene.spheres.push_back(makeSphere(static_cast<float>(i % 7), static_cast<float>(i / 7), 0, 0.3f));
    CObjectList list = scene.list();
    CTriangle nan = {{NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, 0};
    int marker = 0;
    std::vector<CObjectRef> refs(list.refs, list.refs + list.count);
    refs.push_back({&nan, OBJ_TRIANGLE});
    refs.push_back({&marker, OBJ_KDTREE});
    refs.push_back({&marker, 7});
    const CObjectList mixed = {refs.data(), static_cast<uint32_t>(refs.size())};
    CTreeHolder holder;
    compileKdTreeSahFull(&holder.tree, &mixed, 1);
    ASSERT_FALSE(kdIsLeaf(holder.tree->nodes[0].bits));
    // Every sphere is somewhere, in ascending input order within each leaf;
    // nothing else is anywhere.
    std::vector<int> seen(refs.size(), 0);
    std::vector<uint32_t> pending = {0};
    while (!pending.empty()) {
        const uint32_t bits = holder.tree->nodes[pending.back()].bits;
        pending.pop_back();
        if (!kdIsLeaf(bits)) {
            pending.push_back(kdIndex(bits));
            pending.push_back(kdIndex(bits) + 1);
            continue;
        }
        const CObjectList& leaf = holder.tree->leaves[kdIndex(bits)];
        EXPECT_EQ(kdIsEmptyLeaf(bits), leaf.count == 0);
        for (uint32_t i = 0; i < leaf.count; ++i) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const CSphere*>(leaf.refs[i].object) -
                                                            scene.spheres.data());
            ASSERT_EQ(leaf.refs[i].type, OBJ_SPHERE);
            ASSERT_LT(at, scene.spheres.size());
            if (i > 0) {
                EXPECT_LT(leaf.refs[i - 1].object, leaf.refs[i].object) << "ascending input order";
            }
            seen[at] = 1;
        }
    }
    for (std::size_t i = 0; i < scene.spheres.size(); ++i) EXPECT_EQ(seen[i], 1) << "sphere " << i;
}

TEST(SahFullInputs, EmptyAndUnboundedScenesAreOneLeaf) {
    const CObjectList empty = {nullptr, 0};
    CTreeHolder none;
    compileKdTreeSahFull(&none.tree, &empty, 1);
    EXPECT_EQ(none.tree->nodes[0].bits, packKdLeaf(0, true));
    EXPECT_EQ(none.tree->boundsMin[0], FLOAT_HUGE);
    EXPECT_EQ(none.tree->boundsMax[0], -FLOAT_HUGE);
    EXPECT_EQ(none.tree->rayCount, 0u);

    CSphereScene scene;
    for (int i = 0; i < 20; ++i) scene.spheres.push_back(makeSphere(static_cast<float>(i), 0, 0, 0.4f));
    scene.spheres.push_back(makeSphere(0, 0, 0, INFINITY));
    CObjectList list = scene.list();
    CTreeHolder holder;
    compileKdTreeSahFull(&holder.tree, &list, 1);
    EXPECT_EQ(holder.tree->nodes[0].bits, packKdLeaf(0, false));
    EXPECT_EQ(holder.tree->leaves[0].count, list.count);
}

}  // namespace
}  // namespace tessmar
