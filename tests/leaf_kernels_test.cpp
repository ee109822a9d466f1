// The vector leaf search on every instruction set this processor runs,
// against the plain search (intersectObjectList) as the oracle: lane by lane
// (each entry's accepted distance against that entry searched alone), leaf by
// leaf (the hit code and the whole hit record afterwards, for random leaves of
// 0 to 100 entries of spheres, triangles and unknown codes, with ties, inside
// hits, tangents and NaN), and whole frames of sphere and triangle scenes with
// and without the structure-of-arrays copy.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_full_events.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "scene/sphere_cloud.h"
#include "scene/triangle_band.h"
#include "scene/vec_math.h"
#include "test_scenes.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"
#include "kd/leaf_geometry.h"
#include "trace/leaf_kernels.h"
#include "trace/trace_context.h"

namespace tessmar {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random objects in a small box, dense enough that most rays meet several.
// Coordinates are often whole eighths, so different objects meet a ray at
// exactly the same distance; some objects repeat earlier ones outright.
struct CRandomObjects {
    std::mt19937 rng;
    explicit CRandomObjects(uint32_t seed) : rng(seed) {}

    float coordinate() {
        std::uniform_real_distribution<float> u(-2, 2);
        const float x = u(rng);
        return rng() % 2 == 0 ? std::round(x * 8) / 8 : x;
    }
    float unit() { return std::uniform_real_distribution<float>(0, 1)(rng); }

    CSphere sphere() {
        CSphere s = {{coordinate(), coordinate(), coordinate()}, 0.05f + unit(), {unit(), unit(), unit()}, unit()};
        if (rng() % 64 == 0) s.radius = NAN;
        if (rng() % 64 == 0) s.center.y = NAN;
        if (rng() % 16 == 0) s.radius = 0;
        return s;
    }
    CTriangle triangle() {
        const CVec3 p0 = {coordinate(), coordinate(), coordinate()};
        auto near = [&](float c) { return c + (unit() - 0.5f) * (rng() % 4 == 0 ? 0.01f : 2.0f); };
        CTriangle t = {p0, {near(p0.x), near(p0.y), near(p0.z)}, {near(p0.x), near(p0.y), near(p0.z)},
                       {unit(), unit(), unit()}, unit()};
        if (rng() % 64 == 0) t.p2.x = NAN;
        if (rng() % 32 == 0) t.p2 = t.p1;  // zero area
        return t;
    }
    CRay ray() {
        CRay r;
        r.origin = {coordinate() * 1.5f, coordinate() * 1.5f, coordinate() * 1.5f};
        const CVec3 d = {unit() - 0.5f, unit() - 0.5f, unit() - 0.5f};
        const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        r.direction = {d.x * inv, d.y * inv, d.z * inv};
        switch (rng() % 16) {
            case 0:
                r.direction = {0, 0, rng() % 2 == 0 ? 1.0f : -1.0f};  // along an axis: tangents, exact ties
                r.origin.x = std::round(r.origin.x);
                r.origin.y = std::round(r.origin.y);
                break;
            case 1:
                r.direction.x = NAN;
                break;
            default:
                break;
        }
        return r;
    }
};

// Hand-placed objects for the cases random ones rarely produce: tangents,
// exact ties between a sphere and a triangle, rays from inside.
struct CFixedObjects {
    std::vector<CSphere> spheres = {
        {{0, 0, -1}, 1, {0.1f, 0.2f, 0.3f}, 0},  // top at z = 0
        {{1, 0, 0}, 1, {0.4f, 0.5f, 0.6f}, 0},   // touched by rays at x = 0
        {{0, 0, -1}, 1, {0.7f, 0.8f, 0.9f}, 1},  // the first again, another colour
        {{0, 0, 0}, 3, {1, 1, 1}, 0},            // holds the rays' origins below
        {{0, 0, 0.002f}, 0.001f, {0.2f, 0.2f, 0.2f}, 0},  // near root exactly MIN_HIT_DISTANCE: rejected
    };
    std::vector<CTriangle> triangles = {
        {{-1, -1, 0}, {2, -1, 0}, {-1, 2, 0}, {0.5f, 0.5f, 0.5f}, 0},  // z = 0, under the first sphere's top
        {{-1, -1, 0}, {-1, 2, 0}, {2, -1, 0}, {0.3f, 0.3f, 0.3f}, 0},  // the same, turned over
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.6f, 0.6f, 0.6f}, 0},      // met at exactly MIN_HIT_DISTANCE: hit
        // Area of rounding noise (a generated sphere's pole), which the last
        // ray would meet 31 units past it: never hit.
        {{5.5e-16f, -9, 0}, {0, -9, 5.5e-16f}, {0, -8, 0}, {0.7f, 0.7f, 0.7f}, 0},
        // An edge 2^-46 beside the ray from (0, 0, 1) down: its edge function
        // is 0 in float and only double precision decides (outside, inside).
        {{-1, 1, 0}, {1 + 0x1p-22f, 1 + 0x1p-23f, 0}, {-1 - 0x1p-23f, -1, 0}, {0.1f, 0.7f, 0.7f}, 0},
        {{1, -1, 0}, {1 + 0x1p-22f, 1 + 0x1p-23f, 0}, {-1 - 0x1p-23f, -1, 0}, {0.2f, 0.7f, 0.7f}, 0},
    };
    std::vector<CRay> rays = {
        {{0, 0, 5}, {0, 0, -1}},   // meets sphere 0, 2 and both triangles at exactly 5
        {{0, 0, -5}, {0, 0, 1}},   // from below
        {{0, 0.5f, 2}, {0, 0, -1}},
        {{0.25f, 0.25f, 0.5f}, {0, 0, -1}},  // inside sphere 3
        {{0, 0, 0.5f}, {0, 0.6f, 0.8f}},
        {{0, 0, 0}, {0, 0, 1}},              // the sphere at its near limit
        {{0.2f, 0.3f, 0.001f}, {0, 0, -1}},  // the triangle at its near limit
        // Through the last triangle's corners and edges, which count as inside.
        {{0, 0, 1}, {0, 0, -1}},
        {{1, 0, 1}, {0, 0, -1}},
        {{0, 1, 1}, {0, 0, -1}},
        {{0.5f, 0, 1}, {0, 0, -1}},
        {{0, 0.5f, 1}, {0, 0, -1}},
        {{0.5f, 0.5f, 1}, {0, 0, -1}},
        {{1, -20, 1}, {-1.0f / 32, 1.34375f, -1.0f / 32}},  // along the sliver's plane
    };
};

// A packed tree whose leaves are the given lists: node 2i splits off leaf i
// on its low side, the last leaf is the high child of the last inner node.
struct CChainTree {
    std::vector<CKdPackedNode> nodes;
    std::vector<CObjectList> leaves;
    CKdTree tree{};
    explicit CChainTree(std::vector<std::vector<CObjectRef>>& lists) {
        const uint32_t n = static_cast<uint32_t>(lists.size());
        for (auto& l : lists) leaves.push_back({l.data(), static_cast<uint32_t>(l.size())});
        nodes.resize(2 * n - 1);
        for (uint32_t i = 0; i + 1 < n; ++i) {
            nodes[2 * i] = {packKdInner(2 * i + 1, 0), 0.0f};
            nodes[2 * i + 1] = {packKdLeaf(i, lists[i].empty()), 0.0f};
        }
        nodes[2 * n - 2] = {packKdLeaf(n - 1, lists[n - 1].empty()), 0.0f};
        tree.nodes = nodes.data();
        tree.leaves = leaves.data();
        buildLeafGeometry(&tree, &tree.leafGeometry);
    }
    ~CChainTree() { releaseLeafGeometry(&tree.leafGeometry); }
};

// The plain search of one entry: its accepted distance, or +infinity.
float plainDistance(const CObjectRef& ref, const CRay* ray) {
    CObjectRef one = ref;
    const CObjectList list = {&one, 1};
    return intersectObjectList(&list, ray) != 0 ? g_hit.distance : INF;
}

class LeafKernelsOnEveryTarget : public ::testing::TestWithParam<int64_t> {
protected:
    void SetUp() override {
        useLeafKernels(GetParam());
        ASSERT_EQ(g_leafKernels->target, GetParam());
    }
    void TearDown() override { useLeafKernels(0); }
};

std::string targetName(const ::testing::TestParamInfo<int64_t>& info) { return leafKernelTargetName(info.param); }

// Every entry's distance, for runs of every length from every start, so each
// lane position and each remainder length occurs.
TEST_P(LeafKernelsOnEveryTarget, EveryLaneMatchesThePlainTestOfItsEntry) {
    CRandomObjects random(7);
    CFixedObjects fixed;
    std::vector<CSphere> spheres = fixed.spheres;
    std::vector<CTriangle> triangles = fixed.triangles;
    while (spheres.size() < 120) spheres.push_back(random.sphere());
    while (triangles.size() < 121) triangles.push_back(random.triangle());
    std::vector<std::vector<CObjectRef>> lists(2);
    for (CSphere& s : spheres) lists[0].push_back({&s, OBJ_SPHERE});
    for (CTriangle& t : triangles) lists[1].push_back({&t, OBJ_TRIANGLE});
    // An entry of an unknown kind (never read) at the end keeps each list in
    // the columns (a list of one kind would get a record instead).
    for (auto& list : lists) list.push_back({reinterpret_cast<void*>(uintptr_t{16}), 77});
    CChainTree chain(lists);
    const CLeafGeometry* g = chain.tree.leafGeometry;

    std::vector<CRay> rays = fixed.rays;
    while (rays.size() < 61) rays.push_back(random.ray());
    std::vector<float> out(101);
    for (const CRay& ray : rays) {
        for (uint32_t begin : {0u, 1u, 3u, 7u, 17u}) {
            for (uint32_t count = 0; count <= 100; count += (count < 40 ? 1 : 13)) {
                std::fill(out.begin(), out.end(), -1.0f);
                g_leafKernels->sphereEntryDistances(&g->spheres, begin, count, &ray, out.data());
                for (uint32_t k = 0; k < count; ++k) {
                    const float plain = plainDistance(lists[0][begin + k], &ray);
                    ASSERT_TRUE(sameBits(out[k], plain)) << "sphere " << begin + k << ": " << out[k] << " vs " << plain;
                }
                ASSERT_EQ(out[count], -1.0f) << "written past the run";
                g_leafKernels->triangleEntryDistances(&g->triangles, begin, count, &ray, out.data());
                for (uint32_t k = 0; k < count; ++k) {
                    const float plain = plainDistance(lists[1][begin + k], &ray);
                    ASSERT_TRUE(sameBits(out[k], plain)) << "triangle " << begin + k << ": " << out[k] << " vs " << plain;
                }
            }
        }
    }
}

// What a search leaves behind: the code and the whole hit record.
struct CSearchResult {
    int32_t code;
    CHitRecord hit;
};

// Runs a search with the hit record first filled with a pattern, so fields a
// search must not write keep it on both sides.
template <typename TSearch>
CSearchResult runSearch(const TSearch& search) {
    std::memset(static_cast<void*>(&g_hit), 0x5A, sizeof g_hit);
    const int32_t code = search();
    return {code, g_hit};
}

void expectSameSearch(const CSearchResult& vector, const CSearchResult& plain, const std::string& what) {
    EXPECT_EQ(vector.code, plain.code) << what;
    EXPECT_EQ(std::memcmp(&vector.hit, &plain.hit, sizeof(CHitRecord)), 0)
        << what << ": distance " << vector.hit.distance << " vs " << plain.hit.distance << ", colour "
        << vector.hit.color[0] << " vs " << plain.hit.color[0];
}

struct CLeafMix {
    const char* name;
    int sphereShare;   // of 8 entries, about how many are spheres
    int triangleShare; // and triangles; the rest carry unknown codes
};

const CLeafMix LEAF_MIXES[] = {
    {"OnlySpheres", 8, 0},
    {"OnlyTriangles", 0, 8},
    {"SpheresAndTriangles", 4, 4},
    {"WithUnknownCodes", 5, 2},
};

// Random leaves of 0 to 100 entries: the search through the copy must report
// what the plain search of the leaf's list reports, hit record and all.
TEST_P(LeafKernelsOnEveryTarget, EveryLeafSearchMatchesThePlainSearch) {
    for (const CLeafMix& mix : LEAF_MIXES) {
        SCOPED_TRACE(mix.name);
        CRandomObjects random(11);
        CFixedObjects fixed;
        std::vector<CSphere> spheres(4000);
        std::vector<CTriangle> triangles(4000);
        for (CSphere& s : spheres) s = random.sphere();
        for (CTriangle& t : triangles) t = random.triangle();
        for (std::size_t i = 0; i < fixed.spheres.size(); ++i) spheres[i] = fixed.spheres[i];
        for (std::size_t i = 0; i < fixed.triangles.size(); ++i) triangles[i] = fixed.triangles[i];
        std::vector<CSphere> sphereTwins;
        std::vector<CTriangle> triangleTwins;
        sphereTwins.reserve(6000);  // never reallocated: the lists point into them
        triangleTwins.reserve(6000);
        std::vector<std::vector<CObjectRef>> lists;
        std::size_t nextSphere = 0, nextTriangle = 0;
        // The fixed objects first, in both orders, then random leaves.
        lists.push_back({{&spheres[0], OBJ_SPHERE}, {&triangles[0], OBJ_TRIANGLE}, {&spheres[2], OBJ_SPHERE},
                         {&triangles[1], OBJ_TRIANGLE}, {&spheres[1], OBJ_SPHERE}, {&spheres[3], OBJ_SPHERE}});
        lists.push_back({{&triangles[1], OBJ_TRIANGLE}, {&spheres[2], OBJ_SPHERE}, {&triangles[0], OBJ_TRIANGLE},
                         {&spheres[0], OBJ_SPHERE}});
        lists.push_back({{&spheres[4], OBJ_SPHERE}, {&triangles[2], OBJ_TRIANGLE}});
        for (uint32_t size = 0; size <= 100; ++size) {
            std::vector<CObjectRef> list;
            for (uint32_t k = 0; k < size; ++k) {
                const int pick = static_cast<int>(random.rng() % 8);
                const CObjectRef& earlier = list.empty() ? CObjectRef{nullptr, 0} : list[random.rng() % list.size()];
                if (earlier.type == OBJ_SPHERE && random.rng() % 6 == 0) {
                    // A twin in another colour: the same distance, and only the first may win.
                    sphereTwins.push_back(*static_cast<const CSphere*>(earlier.object));
                    sphereTwins.back().color[0] += 0.5f;
                    list.push_back({&sphereTwins.back(), OBJ_SPHERE});
                } else if (earlier.type == OBJ_TRIANGLE && random.rng() % 6 == 0) {
                    triangleTwins.push_back(*static_cast<const CTriangle*>(earlier.object));
                    triangleTwins.back().color[0] += 0.5f;
                    list.push_back({&triangleTwins.back(), OBJ_TRIANGLE});
                } else if (pick < mix.sphereShare) {
                    list.push_back({&spheres[8 + nextSphere++ % 3992], OBJ_SPHERE});
                } else if (pick < mix.sphereShare + mix.triangleShare) {
                    list.push_back({&triangles[8 + nextTriangle++ % 3992], OBJ_TRIANGLE});
                } else {
                    // Never read: a search or the copy that dereferences it crashes.
                    const int32_t codes[] = {0, -1, 4, 77};
                    list.push_back({reinterpret_cast<void*>(uintptr_t{16}), codes[random.rng() % 4]});
                }
            }
            lists.push_back(list);
        }
        CChainTree chain(lists);
        std::vector<CRay> rays = fixed.rays;
        while (rays.size() < 41) rays.push_back(random.ray());
        for (uint32_t leaf = 0; leaf < lists.size(); ++leaf) {
            for (const CRay& ray : rays) {
                const CSearchResult plain = runSearch([&] { return intersectObjectList(&chain.leaves[leaf], &ray); });
                const CSearchResult vector = runSearch([&] { return searchKdLeafCopy(&chain.tree, leaf, &ray); });
                expectSameSearch(vector, plain, "leaf " + std::to_string(leaf));
                // The walk's search from the leaf's node (straight to its record, where it has one).
                const CKdPackedNode* node = &chain.nodes[leaf + 1 < lists.size() ? 2 * leaf + 1 : 2 * leaf];
                const CSearchResult fromNode =
                    runSearch([&] { return searchKdLeafNodeOn(CGlobalTraceState{}, &chain.tree, node, &ray); });
                expectSameSearch(fromNode, plain, "leaf node " + std::to_string(leaf));
                // The walk's search within a cell's reach: the plain search's
                // answer wherever the plain hit lies within it (at the hit's
                // own distance too), and nothing kept beyond it.
                if (plain.code != 0) {
                    const float d = plain.hit.distance;
                    for (const float reach : {d, std::nextafter(d, 0.0f), FLOAT_HUGE, 0.0f}) {
                        const CSearchResult within = runSearch([&] {
                            return searchKdLeafNodeWithinOn(CGlobalTraceState{}, &chain.tree, node, &ray, reach);
                        });
                        const std::string what = "leaf node " + std::to_string(leaf) + " within " +
                                                 std::to_string(reach);
                        if (reach >= d) {
                            expectSameSearch(within, plain, what);
                        } else if (within.code != 0) {
                            // Not skipped (a leaf without a record): then the whole answer.
                            expectSameSearch(within, plain, what);
                        }
                    }
                }
                if (HasFailure()) return;
            }
        }
    }
}

// Rays all but parallel to a triangle, their determinants on either side of
// the triangle's band limit: the copy's stored limit must put the edge of the
// parallel case exactly where the plain test puts it, for triangles whose band
// scales with their area and for those that keep the fixed one. Each triangle
// is right-angled with legs s (a power of two) in the plane z = 0, so its
// cross product is (0, 0, s * s) and a direction (1, 0, -D / (s * s)) gives
// the determinant D exactly; the ray meets the plane inside the triangle.
TEST_P(LeafKernelsOnEveryTarget, NearlyParallelRaysMeetTheBandEdgeWhereThePlainTestDoes) {
    struct CBandCase {
        const char* name;
        float s;      // leg length
        float limit;  // the band's half-width the plain test forms
    };
    const CBandCase cases[] = {
        {"SubPixelTriangle", 1.0f / 32, TRIANGLE_DET_EPSILON * (1.0f / 1024)},
        {"SmallTriangle", 0.5f, TRIANGLE_DET_EPSILON * 0.25f},
        {"AreaOneKeepsTheFixedBand", 1.0f, TRIANGLE_DET_EPSILON},
        {"LargeTriangle", 4.0f, TRIANGLE_DET_EPSILON},
    };
    for (const CBandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CVec3 p0 = {3 * c.s, -2 * c.s, 0};
        std::vector<CTriangle> triangles = {
            {p0, {p0.x + c.s, p0.y, 0}, {p0.x, p0.y + c.s, 0}, {1, 1, 1}, 0},
            {p0, {p0.x, p0.y + c.s, 0}, {p0.x + c.s, p0.y, 0}, {1, 1, 1}, 0},  // turned over
        };
        const CTriangle& t = triangles[0];
        EXPECT_EQ(triangleBandLimit(&t.p0, &t.p1, &t.p2, vecCross(vecSub(t.p1, t.p0), vecSub(t.p2, t.p0))),
                  c.limit);
        // A list of one kind gets a record; the unknown entry keeps the other
        // in the columns.
        std::vector<std::vector<CObjectRef>> lists(2);
        for (CTriangle& tri : triangles) {
            lists[0].push_back({&tri, OBJ_TRIANGLE});
            lists[1].push_back({&tri, OBJ_TRIANGLE});
        }
        lists[1].push_back({reinterpret_cast<void*>(uintptr_t{16}), 77});
        CChainTree chain(lists);
        const float L = c.limit;
        for (const float D : {L, std::nextafter(L, 0.0f), std::nextafter(L, 1.0f), -L, std::nextafter(-L, 0.0f),
                              std::nextafter(-L, -1.0f), TRIANGLE_DET_EPSILON, std::nextafter(TRIANGLE_DET_EPSILON, 0.0f)}) {
            const float dz = -D / (c.s * c.s);
            const CVec3 target = {p0.x + c.s / 4, p0.y + c.s / 4, 0};
            const CRay ray = {{target.x - 1, target.y, -dz}, {1, 0, dz}};
            const bool inBand = -L < D && D < L;
            float out[2] = {0, 0};
            g_leafKernels->triangleEntryDistances(&chain.tree.leafGeometry->triangles, 0, 2, &ray, out);
            for (uint32_t k = 0; k < 2; ++k) {
                const float plain = plainDistance(lists[1][k], &ray);
                EXPECT_TRUE(sameBits(out[k], plain)) << "triangle " << k << " at D " << D;
                // The edge itself: inside the band no hit, on it and past it
                // the ray meets the triangle at about 1.
                EXPECT_EQ(plain == INF, inBand) << "triangle " << k << " at D " << D << ": " << plain;
            }
            for (uint32_t leaf = 0; leaf < 2; ++leaf) {
                const CSearchResult plain = runSearch([&] { return intersectObjectList(&chain.leaves[leaf], &ray); });
                const CSearchResult vector = runSearch([&] { return searchKdLeafCopy(&chain.tree, leaf, &ray); });
                expectSameSearch(vector, plain, "leaf " + std::to_string(leaf) + " at D " + std::to_string(D));
            }
        }
    }
}

// A leaf list holding a kd-tree entry is left to the plain search.
TEST_P(LeafKernelsOnEveryTarget, ALeafWithATreeEntryIsLeftToThePlainSearch) {
    CSphere s = {{0, 0, 0}, 1, {1, 1, 1}, 0};
    CKdTree other{};
    std::vector<std::vector<CObjectRef>> lists = {{{&s, OBJ_SPHERE}, {&other, OBJ_KDTREE}}, {{&s, OBJ_SPHERE}}};
    CChainTree chain(lists);
    const CRay ray = {{0, 0, 5}, {0, 0, -1}};
    EXPECT_EQ(g_leafKernels->nearestInLeaf(chain.tree.leafGeometry, 0, &ray), LEAF_SEARCH_PLAIN);
    EXPECT_EQ(g_leafKernels->nearestInLeaf(chain.tree.leafGeometry, 1, &ray), 0u);
}

INSTANTIATE_TEST_SUITE_P(Targets, LeafKernelsOnEveryTarget, ::testing::ValuesIn(leafKernelTargets()), targetName);

// Whole frames: with the copy, on every instruction set, and without it (the
// plain search) a tree must give the same bytes, with reflections.
struct CFrameScene {
    const char* name;
    bool triangles;
};

class LeafCopyFrames : public ::testing::TestWithParam<CFrameScene> {};

TEST_P(LeafCopyFrames, FramesWithTheCopyEqualFramesWithout) {
    CTestObjects made;
    if (GetParam().triangles) {
        makeShapeObjects(&made, "scene", 30000);
    } else {
        makeCloudObjects(&made, 20000);
    }
    const CObjectList objects = made.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    // The build attaches the copy to trees over triangles only; the sphere
    // tree gets one here, so that its leaves take the vector search too.
    EXPECT_EQ(holder.tree->leafGeometry != nullptr, GetParam().triangles);
    if (holder.tree->leafGeometry == nullptr) buildLeafGeometry(holder.tree, &holder.tree->leafGeometry);
    CObjectRef treeRef = {holder.tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};

    CFrameBuffer frame = {120, 90, nullptr, nullptr};
    std::vector<uint8_t> pixels(120 * 90 * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    for (int64_t ms : {0, 23000}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        std::vector<std::vector<uint8_t>> withCopy;
        for (int64_t target : leafKernelTargets()) {
            useLeafKernels(target);
            renderImageAtDepth(&scene, &frame, &camera, 2);
            withCopy.push_back(pixels);
        }
        useLeafKernels(0);
        CLeafGeometry* copy = holder.tree->leafGeometry;
        holder.tree->leafGeometry = nullptr;
        renderImageAtDepth(&scene, &frame, &camera, 2);
        holder.tree->leafGeometry = copy;
        for (std::size_t k = 0; k < withCopy.size(); ++k) {
            EXPECT_TRUE(withCopy[k] == pixels) << leafKernelTargetName(leafKernelTargets()[k]) << " at " << ms << " ms";
        }
    }
    delete[] frame.rays;
}

INSTANTIATE_TEST_SUITE_P(Scenes, LeafCopyFrames,
                         ::testing::Values(CFrameScene{"Spheres", false}, CFrameScene{"Triangles", true}),
                         [](const ::testing::TestParamInfo<CFrameScene>& info) { return info.param.name; });

// The copy is filled on parallel tasks: on four threads it must hold the
// bytes one thread writes (ranges, every column up to its slack, slots and
// records), over a tree of thousands of leaves of spheres, triangles and
// both mixed, so that the leaves are shared among tasks. And its block is
// made over the pages of the large-array pool (what a sah-full build left
// there): a copy written over pages full of old bytes must hold the bytes
// one written into fresh, zeroed pages holds, or some byte it reads was
// never written.
TEST(LeafCopyThreads, FourThreadsAndReusedPagesWriteTheBytesOneThreadWrites) {
    std::vector<CTriangle> triangles;
    appendMeshShape(&triangles, "scene", 20000);
    std::vector<CSphere> spheres(6000);
    std::vector<CObjectRef> refs(spheres.size());
    CObjectList cloud = {refs.data(), static_cast<uint32_t>(refs.size())};
    resetSceneRandom();
    generateSphereCloud(&cloud, spheres.data());
    for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});
    const CObjectList objects = {refs.data(), static_cast<uint32_t>(refs.size())};
    CTreeHolder holder;
    compileKdTree(&holder.tree, &objects, KD_BUILD_MIDPOINT);
    ASSERT_NE(holder.tree->leafGeometry, nullptr);

    struct CCopyBytes {
        std::vector<unsigned char> ranges, spheres, triangles, slots, records;
    };
    const auto copyOn = [&](int threads, bool overOldPages) {
        kdfull::releaseLargeArrays();
        if (overOldPages) {
            // More than the copy takes, in blocks of several sizes, each
            // page written with a pattern no copy holds.
            std::vector<void*> blocks;
            for (std::size_t kib : {4096, 1024, 300, 8192, 2048}) {
                blocks.push_back(kdfull::takeLargeArray(kib << 10));
                std::memset(blocks.back(), 0xa5, kib << 10);
            }
            for (void* block : blocks) kdfull::giveLargeArray(block);
        }
        CLeafGeometry* g = nullptr;
        tbb::task_arena arena(threads);
        arena.execute([&] { buildLeafGeometry(holder.tree, &g); });
        // Each array's written part: the runs the ranges name, plus the slack.
        uint32_t sphereEnd = 0, triangleEnd = 0, slotEnd = 0, recordLeaves = 0, slotLeaves = 0;
        for (uint32_t l = 0; l < g->leafCount; ++l) {
            const CLeafRange& r = g->ranges[l];
            if (r.slotBegin == LEAF_IN_RECORD) {
                ++recordLeaves;
                continue;
            }
            if (r.slotBegin == LEAF_SEARCH_PLAIN) continue;
            sphereEnd = std::max(sphereEnd, r.sphereBegin + r.sphereCount);
            triangleEnd = std::max(triangleEnd, r.triangleBegin + r.triangleCount);
            if (r.slotBegin != LEAF_SLOTS_IN_ORDER) {
                ++slotLeaves;
                slotEnd = std::max(slotEnd, r.slotBegin + r.sphereCount + r.triangleCount);
            }
        }
        EXPECT_GT(g->leafCount, 4 * 2048u);
        EXPECT_GT(recordLeaves, 0u);
        EXPECT_GT(slotLeaves, 0u);
        const auto bytesOf = [](const void* p, std::size_t n) {
            const unsigned char* b = static_cast<const unsigned char*>(p);
            return std::vector<unsigned char>(b, b + n);
        };
        CCopyBytes c;
        c.ranges = bytesOf(g->ranges, g->leafCount * sizeof(CLeafRange));
        for (int k = 0; k < 4; ++k) {
            const float* column = k == 0 ? g->spheres.x : k == 1 ? g->spheres.y : k == 2 ? g->spheres.z : g->spheres.radiusSquared;
            const std::vector<unsigned char> b = bytesOf(column, (sphereEnd + LEAF_COLUMN_SLACK) * sizeof(float));
            c.spheres.insert(c.spheres.end(), b.begin(), b.end());
        }
        for (uint32_t k = 0; k < LEAF_TRIANGLE_FLOATS; ++k) {
            const float* column = k < 9 ? g->triangles.p[k] : k < 12 ? g->triangles.n[k - 9] : g->triangles.limit;
            const std::vector<unsigned char> b = bytesOf(column, (triangleEnd + LEAF_COLUMN_SLACK) * sizeof(float));
            c.triangles.insert(c.triangles.end(), b.begin(), b.end());
        }
        c.slots = bytesOf(g->slots, slotEnd * sizeof(uint32_t));
        c.records = bytesOf(g->records, static_cast<std::size_t>(static_cast<const unsigned char*>(g->block) + g->bytes - g->records));
        releaseLeafGeometry(&g);
        return c;
    };
    struct CCopyCase {
        const char* name;
        int threads;
        bool overOldPages;
    };
    const CCopyCase cases[] = {
        {"four threads, fresh pages", 4, false},
        {"one thread, old pages", 1, true},
        {"four threads, old pages", 4, true},
    };
    const CCopyBytes one = copyOn(1, false);
    for (const CCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CCopyBytes other = copyOn(c.threads, c.overOldPages);
        EXPECT_TRUE(one.ranges == other.ranges);
        EXPECT_TRUE(one.spheres == other.spheres);
        EXPECT_TRUE(one.triangles == other.triangles);
        EXPECT_TRUE(one.slots == other.slots);
        EXPECT_TRUE(one.records == other.records);
    }
    kdfull::releaseLargeArrays();
}

}  // namespace
}  // namespace tessmar
