// The sorted candidate search against the direct one, which evaluates every
// candidate plane over the whole list: on many small random scenes both must
// build the same tree, node word for node word, split bit for bit and leaf
// list for leaf list, with either surface-area strategy. The scenes are made
// to hit what the counting must get right: objects touching candidate planes
// (coordinates on a coarse grid), duplicate references, objects reaching
// outside the node's box, degenerate triangles, NaN and huge coordinates,
// entries of other types and near-coincident spheres that the cost test
// cannot separate.
//
// The same scenes, larger, hold the build driver's midpoint path (made from
// arrays, without build nodes) to the tree that subdivideMidpoint and
// flattenKdTree make from the driver's root.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_midpoint.h"
#include "kd/kd_packed.h"
#include "kd/kd_sah.h"
#include "scene/sphere_cloud.h"
#include "support/kd_oracles.h"

namespace tessmar {
namespace {

enum SceneKind {
    SCENE_GRID_SPHERES,    // centres and radii on a 0.25 grid: many touching planes
    SCENE_RANDOM_SPHERES,  // arbitrary floats
    SCENE_TRIANGLES,       // grid and free vertices, a fifth of them degenerate
    SCENE_MIXED,           // spheres and triangles, duplicates, other type codes
    SCENE_ODD_NUMBERS,     // NaN, huge and infinite coordinates among normal objects
    SCENE_CLUSTERED,       // near-coincident spheres
};

struct SceneCase {
    const char* name;
    SceneKind kind;
    int scenes;      // how many random scenes
    int maxObjects;  // objects per scene: 4 ... maxObjects (before duplicates)
};

void PrintTo(const SceneCase& c, std::ostream* out) { *out << c.name; }

// A small deterministic generator (xorshift*), so the scenes are the same on
// every platform and standard library.
struct CTestRandom {
    uint64_t state;
    uint32_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<uint32_t>((state * 2685821657736338717ull) >> 32);
    }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }  // [0, 1)
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool chance(float p) { return unit() < p; }
};

struct CRandomScene {
    std::vector<CSphere> spheres;
    std::vector<CTriangle> triangles;
    std::vector<CObjectRef> refs;
};

float gridOrFree(CTestRandom* rng, bool grid) {
    return grid ? 0.25f * static_cast<float>(rng->below(17)) : 4.0f * rng->unit();
}

// Mostly NaN; now and then a huge or infinite value, which stretches the
// root's box far beyond the other objects.
float oddNumber(CTestRandom* rng) {
    switch (rng->below(16)) {
        case 0: return 1e30f;
        case 1: return -1e30f;
        case 2: return INFINITY;
        case 3: return 3.4e38f;
        default: return NAN;
    }
}

CRandomScene makeScene(SceneKind kind, uint64_t seed, int maxObjects) {
    CTestRandom rng{seed * 0x9E3779B97F4A7C15ull + 1};
    CRandomScene scene;
    const int count = 4 + rng.below(maxObjects - 3);
    // Reserved up front: the references point into these arrays.
    scene.spheres.reserve(count);
    scene.triangles.reserve(count);
    const float clusterX = 2.0f * rng.unit();
    for (int i = 0; i < count; ++i) {
        bool triangle = kind == SCENE_TRIANGLES;
        if (kind == SCENE_MIXED || kind == SCENE_ODD_NUMBERS) triangle = rng.chance(0.4f);
        const bool grid = kind == SCENE_GRID_SPHERES || kind == SCENE_CLUSTERED ||
                          ((kind == SCENE_TRIANGLES || kind == SCENE_MIXED) && rng.chance(0.5f));
        if (triangle) {
            CTriangle t{};
            CVec3* v[3] = {&t.p0, &t.p1, &t.p2};
            for (CVec3* p : v) *p = {gridOrFree(&rng, grid), gridOrFree(&rng, grid), gridOrFree(&rng, grid)};
            if (rng.chance(0.2f)) {
                switch (rng.below(3)) {
                    case 0: t.p1 = t.p0; break;  // two equal vertices
                    case 1:                      // collinear
                        t.p2 = {2 * t.p1.x - t.p0.x, 2 * t.p1.y - t.p0.y, 2 * t.p1.z - t.p0.z};
                        break;
                    default: t.p1 = t.p0; t.p2 = t.p0; break;  // a point
                }
            }
            if (kind == SCENE_ODD_NUMBERS && rng.chance(0.2f)) {
                float* coords = &v[rng.below(3)]->x;
                coords[rng.below(3)] = oddNumber(&rng);
            }
            scene.triangles.push_back(t);
            scene.refs.push_back({&scene.triangles.back(), OBJ_TRIANGLE});
        } else {
            CSphere s{};
            if (kind == SCENE_CLUSTERED) {
                // Large spheres strung closely along x: every plane cuts
                // most of them, and a split sheds only a few.
                s.center = {clusterX + 0.05f * static_cast<float>(rng.below(40)),
                            2.0f + 0.01f * static_cast<float>(rng.below(3)), 2.0f};
                s.radius = 1.0f + 0.25f * static_cast<float>(rng.below(2));
            } else {
                s.center = {gridOrFree(&rng, grid), gridOrFree(&rng, grid), gridOrFree(&rng, grid)};
                s.radius = grid ? 0.25f * static_cast<float>(1 + rng.below(4)) : 0.05f + 1.2f * rng.unit();
            }
            if (kind == SCENE_ODD_NUMBERS && rng.chance(0.2f)) {
                float* fields = &s.center.x;
                fields[rng.below(4)] = oddNumber(&rng);  // a centre coordinate or the radius
            }
            scene.spheres.push_back(s);
            scene.refs.push_back({&scene.spheres.back(), OBJ_SPHERE});
        }
        if (kind != SCENE_CLUSTERED && rng.chance(0.12f)) {
            scene.refs.push_back(scene.refs[rng.below(static_cast<int>(scene.refs.size()))]);
        }
        if ((kind == SCENE_MIXED || kind == SCENE_ODD_NUMBERS) && rng.chance(0.05f)) {
            // Never read: other type codes are passed over without their object.
            const int32_t codes[3] = {OBJ_KDTREE, 0, 7};
            scene.refs.push_back({&scene.refs, codes[rng.below(3)]});
        }
    }
    return scene;
}

std::string describeScene(const CRandomScene& scene) {
    std::ostringstream out;
    out.precision(9);
    for (const CObjectRef& r : scene.refs) {
        if (r.type == OBJ_SPHERE) {
            const CSphere* s = static_cast<const CSphere*>(r.object);
            out << "  sphere (" << s->center.x << ", " << s->center.y << ", " << s->center.z
                << ") r " << s->radius << "\n";
        } else if (r.type == OBJ_TRIANGLE) {
            const CTriangle* t = static_cast<const CTriangle*>(r.object);
            out << "  triangle (" << t->p0.x << ", " << t->p0.y << ", " << t->p0.z << ") ("
                << t->p1.x << ", " << t->p1.y << ", " << t->p1.z << ") (" << t->p2.x << ", "
                << t->p2.y << ", " << t->p2.z << ")\n";
        } else {
            out << "  entry of type " << r.type << "\n";
        }
    }
    return out.str();
}

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

bool sameRef(const CObjectRef& a, const CObjectRef& b) { return a.object == b.object && a.type == b.type; }

// Empty when the packed trees are identical, else where they first differ.
std::string comparePackedTrees(const CKdTree* a, const CKdTree* b) {
    for (int k = 0; k < 3; ++k) {
        if (bitsOf(a->boundsMin[k]) != bitsOf(b->boundsMin[k]) ||
            bitsOf(a->boundsMax[k]) != bitsOf(b->boundsMax[k])) {
            return "tree boxes differ";
        }
    }
    std::vector<uint32_t> pending{0};
    while (!pending.empty()) {
        const uint32_t i = pending.back();
        pending.pop_back();
        const CKdPackedNode& na = a->nodes[i];
        const CKdPackedNode& nb = b->nodes[i];
        std::ostringstream where;
        where << "node " << i << ": ";
        if (na.bits != nb.bits) {
            where << "bits " << na.bits << " vs " << nb.bits;
            return where.str();
        }
        if (kdIsLeaf(na.bits)) {
            const CObjectList& la = a->leaves[kdIndex(na.bits)];
            const CObjectList& lb = b->leaves[kdIndex(nb.bits)];
            if (la.count != lb.count) {
                where << "leaf sizes " << la.count << " vs " << lb.count;
                return where.str();
            }
            for (uint32_t k = 0; k < la.count; ++k) {
                if (!sameRef(la.refs[k], lb.refs[k])) {
                    where << "leaf entry " << k << " differs";
                    return where.str();
                }
            }
        } else {
            if (bitsOf(na.split) != bitsOf(nb.split)) {
                where << "split " << na.split << " vs " << nb.split;
                return where.str();
            }
            pending.push_back(kdIndex(na.bits));
            pending.push_back(kdIndex(na.bits) + 1);
        }
    }
    return "";
}

// Empty when the build trees are identical in every field the strategies set
// (a leaf's axis and split included), else where they first differ.
std::string compareBuildTrees(const CKdNode* a, const CKdNode* b, const std::string& path) {
    if (a->isLeaf != b->isLeaf) return path + ": leaf vs inner";
    if (a->axis != b->axis || bitsOf(a->split) != bitsOf(b->split)) {
        std::ostringstream out;
        out << path << ": plane " << a->axis << " @ " << a->split << " vs " << b->axis << " @ "
            << b->split;
        return out.str();
    }
    for (int k = 0; k < 3; ++k) {
        if (bitsOf(a->boundsMin[k]) != bitsOf(b->boundsMin[k]) ||
            bitsOf(a->boundsMax[k]) != bitsOf(b->boundsMax[k])) {
            return path + ": boxes differ";
        }
    }
    if (a->objects.size() != b->objects.size()) return path + ": list sizes differ";
    auto ib = b->objects.begin();
    for (const CObjectRef& r : a->objects) {
        if (!sameRef(r, *ib++)) return path + ": lists differ";
    }
    if (a->isLeaf) return "";
    if ((a->left == nullptr) != (b->left == nullptr) || (a->right == nullptr) != (b->right == nullptr)) {
        return path + ": children differ";
    }
    std::string diff = compareBuildTrees(a->left, b->left, path + "L");
    if (diff.empty()) diff = compareBuildTrees(a->right, b->right, path + "R");
    return diff;
}

void subdivideWith(int strategy, bool direct, CKdNode* root) {
    useDirectSahSearch(direct);
    if (strategy == KD_BUILD_SAH) {
        subdivideSah(root, root, KD_MAX_DEPTH);
    } else {
        subdivideSahEmptySpace(root, root, KD_MAX_DEPTH);
    }
    useDirectSahSearch(false);
}

// Builds the packed tree of `list` with the sorted and with the direct search
// and returns where they differ ("" when identical).
std::string diffSortedAgainstDirect(const CObjectList* list, int strategy) {
    CKdTree* sorted = nullptr;
    CKdTree* direct = nullptr;
    useDirectSahSearch(false);
    compileKdTree(&sorted, list, strategy);
    useDirectSahSearch(true);
    compileKdTree(&direct, list, strategy);
    useDirectSahSearch(false);
    const std::string diff = comparePackedTrees(sorted, direct);
    releaseKdTree(&sorted);
    releaseKdTree(&direct);
    return diff;
}

class KdSahOracleBase {
protected:
    // One list cell kept alive for the whole test: the cell arena hands its
    // blocks back to the heap whenever its last cell is freed, and thousands
    // of small builds would otherwise each take and return a 32 MiB block
    // (slow under the sanitizers).
    KdSahOracleBase() { arenaHolder_.objects.push_back(CObjectRef{nullptr, 0}); }
    ~KdSahOracleBase() { useDirectSahSearch(false); }

private:
    CKdNode arenaHolder_;
};

class KdSahOracle : public ::testing::TestWithParam<SceneCase>, protected KdSahOracleBase {};
class KdSahOracleLarger : public ::testing::Test, protected KdSahOracleBase {};

TEST_P(KdSahOracle, SortedSearchBuildsTheDirectTree) {
    const SceneCase& c = GetParam();
    for (int seed = 0; seed < c.scenes; ++seed) {
        CRandomScene scene = makeScene(c.kind, static_cast<uint64_t>(seed) + 1000u * c.kind, c.maxObjects);
        CObjectList list{scene.refs.data(), static_cast<uint32_t>(scene.refs.size())};
        for (int strategy : {KD_BUILD_SAH, KD_BUILD_SAH_EMPTY_SPACE}) {
            // The whole driver: root box from the objects, packed trees compared.
            const std::string packedDiff = diffSortedAgainstDirect(&list, strategy);

            // A root whose box is smaller than the objects' (every object may
            // reach outside it), build trees compared field by field.
            CKdNode rootSorted;
            CKdNode rootDirect;
            for (const CObjectRef& r : scene.refs) {
                rootSorted.objects.push_back(r);
                rootDirect.objects.push_back(r);
            }
            CTestRandom rng{static_cast<uint64_t>(seed) * 7919u + 17u};
            for (int k = 0; k < 3; ++k) {
                const float lo = 0.25f * static_cast<float>(rng.below(5));
                const float hi = 4.0f - 0.25f * static_cast<float>(rng.below(5));
                rootSorted.boundsMin[k] = rootDirect.boundsMin[k] = lo;
                rootSorted.boundsMax[k] = rootDirect.boundsMax[k] = hi;
            }
            subdivideWith(strategy, false, &rootSorted);
            subdivideWith(strategy, true, &rootDirect);
            const std::string buildDiff = compareBuildTrees(&rootSorted, &rootDirect, "root");
            releaseKdChildren(&rootSorted);
            releaseKdChildren(&rootDirect);

            if (!packedDiff.empty() || !buildDiff.empty()) {
                ADD_FAILURE() << "scene " << seed << " of " << c.name << ", strategy " << strategy
                              << "\n  packed trees: " << (packedDiff.empty() ? "same" : packedDiff)
                              << "\n  build trees under a smaller box: "
                              << (buildDiff.empty() ? "same" : buildDiff) << "\n"
                              << describeScene(scene);
                return;
            }
        }
    }
}

// Larger nodes than the random scenes have: the start of the start-up cloud's
// sequence, 1200 spheres, and 400 of them with every other one replaced by a
// triangle across it, through the whole driver with both strategies.
TEST_F(KdSahOracleLarger, CloudSamplesBuildTheDirectTree) {
    struct Sample {
        uint32_t count;
        bool triangles;
    };
    for (const Sample& sample : {Sample{1200, false}, Sample{400, true}}) {
        std::vector<CSphere> spheres(sample.count);
        std::vector<CTriangle> triangles(sample.count);
        std::vector<CObjectRef> refs(sample.count);
        CObjectList list{refs.data(), sample.count};
        resetSceneRandom();
        generateSphereCloud(&list, spheres.data());
        if (sample.triangles) {
            for (uint32_t i = 1; i < sample.count; i += 2) {
                const CSphere& s = spheres[i];
                CTriangle& t = triangles[i];
                t.p0 = {s.center.x - s.radius, s.center.y, s.center.z};
                t.p1 = {s.center.x + s.radius, s.center.y + s.radius, s.center.z};
                t.p2 = {s.center.x, s.center.y - s.radius, s.center.z + s.radius};
                refs[i] = {&t, OBJ_TRIANGLE};
            }
        }
        for (int strategy : {KD_BUILD_SAH, KD_BUILD_SAH_EMPTY_SPACE}) {
            EXPECT_EQ(diffSortedAgainstDirect(&list, strategy), "")
                << sample.count << (sample.triangles ? " spheres and triangles" : " spheres")
                << ", strategy " << strategy;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, KdSahOracle,
    ::testing::Values(SceneCase{"GridSpheres", SCENE_GRID_SPHERES, 150, 60},
                      SceneCase{"RandomSpheres", SCENE_RANDOM_SPHERES, 150, 60},
                      SceneCase{"Triangles", SCENE_TRIANGLES, 80, 30},
                      SceneCase{"Mixed", SCENE_MIXED, 100, 40},
                      SceneCase{"OddNumbers", SCENE_ODD_NUMBERS, 100, 40},
                      SceneCase{"Clustered", SCENE_CLUSTERED, 40, 40}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// The driver's midpoint tree, and the one the strategy called directly makes
// from the driver's root (the input in reverse order, its box computed),
// flattened; where they differ ("" when identical).
std::string diffMidpointDriverAgainstStrategy(const CObjectList* list) {
    CKdTree* driven = nullptr;
    compileKdTree(&driven, list, KD_BUILD_MIDPOINT);
    CKdNode root;
    for (uint32_t i = 0; i < list->count; ++i) root.objects.push_front(list->refs[i]);
    computeSceneBounds(&root, root.boundsMin, root.boundsMax);
    subdivideMidpoint(&root, &root, KD_MAX_DEPTH);
    CKdTree* plain = nullptr;
    flattenKdTree(&root, &plain);
    releaseKdChildren(&root);
    const std::string diff = comparePackedTrees(driven, plain);
    releaseKdTree(&driven);
    releaseKdTree(&plain);
    return diff;
}

class KdMidpointOracle : public ::testing::TestWithParam<SceneCase>, protected KdSahOracleBase {};

TEST_P(KdMidpointOracle, DriverBuildsTheStrategysTree) {
    const SceneCase& c = GetParam();
    for (int seed = 0; seed < c.scenes; ++seed) {
        CRandomScene scene = makeScene(c.kind, static_cast<uint64_t>(seed) + 7000u * c.kind, c.maxObjects);
        CObjectList list{scene.refs.data(), static_cast<uint32_t>(scene.refs.size())};
        const std::string diff = diffMidpointDriverAgainstStrategy(&list);
        if (!diff.empty()) {
            ADD_FAILURE() << "scene " << seed << " of " << c.name << ": " << diff << "\n" << describeScene(scene);
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, KdMidpointOracle,
    ::testing::Values(SceneCase{"GridSpheres", SCENE_GRID_SPHERES, 60, 100},
                      SceneCase{"RandomSpheres", SCENE_RANDOM_SPHERES, 60, 100},
                      SceneCase{"Triangles", SCENE_TRIANGLES, 40, 100},
                      SceneCase{"Mixed", SCENE_MIXED, 60, 100},
                      SceneCase{"OddNumbers", SCENE_ODD_NUMBERS, 60, 100},
                      SceneCase{"Clustered", SCENE_CLUSTERED, 4, 40}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// Deep trees: the start-up cloud's first 30000 spheres (leaves 16 levels
// down), and none, one and three objects (a root that stays a leaf).
TEST(KdMidpointOracleCloud, DriverBuildsTheStrategysTree) {
    std::vector<CSphere> spheres(30000);
    std::vector<CObjectRef> refs(spheres.size());
    CObjectList list{refs.data(), static_cast<uint32_t>(refs.size())};
    resetSceneRandom();
    generateSphereCloud(&list, spheres.data());
    for (uint32_t count : {0u, 1u, 3u, 4u, 30000u}) {
        CObjectList part{refs.data(), count};
        EXPECT_EQ(diffMidpointDriverAgainstStrategy(&part), "") << count << " spheres";
    }
}

}  // namespace
}  // namespace tessmar
