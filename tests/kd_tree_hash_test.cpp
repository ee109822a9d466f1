// The tree hash that rtrt_bench prints and MPI ranks compare: it keeps the
// start-up cloud's published value, ignores where the objects lie in memory
// and the never-written word of a leaf, and sees every word the traversal
// reads.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "kd/kd_tree_hash.h"
#include "scene/sphere_cloud.h"
#include "test_scenes.h"

namespace tessmar {
namespace {

// A cloud of `count` spheres and its midpoint tree, the objects in storage of their own.
struct CCloudTree {
    std::vector<CSphere> spheres;
    std::vector<CObjectRef> refs;
    CObjectList list{};
    CTreeHolder holder;
    explicit CCloudTree(uint32_t count) : spheres(count), refs(count) {
        list = {refs.data(), count};
        resetSceneRandom();
        generateSphereCloud(&list, spheres.data());
        compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    }
};

// The value rtrt_bench has always printed for the start-up scene: ranks of
// older and newer builds must keep agreeing on it.
TEST(KdTreeHashTest, StartUpCloudKeepsItsPrintedHash) {
    const CCloudTree cloud(SCENE_SPHERE_COUNT);
    EXPECT_EQ(hashKdTree(cloud.holder.tree, &cloud.list), 0xaf1fd05f1d58fddeull);
}

struct CChangeCase {
    const char* name;
    std::function<void(CKdTree*, const CObjectList*)> change;
    bool hashChanges;
};

// The first leaf, in leaf order, that holds at least two references.
CObjectList* fullLeaf(CKdTree* tree) {
    for (uint32_t l = 0;; ++l) {
        if (tree->leaves[l].count >= 2) return &tree->leaves[l];
    }
}

// The node of the leftmost leaf.
uint32_t firstLeafNode(const CKdTree* tree) {
    uint32_t n = 0;
    while (!kdIsLeaf(tree->nodes[n].bits)) n = kdIndex(tree->nodes[n].bits);
    return n;
}

TEST(KdTreeHashTest, SeesWhatTheWalkReadsAndNothingElse) {
    const std::vector<CChangeCase> cases = {
        {"SameSceneAtOtherAddresses", [](CKdTree*, const CObjectList*) {}, false},
        {"LeafSplitWordNeverWritten",
         [](CKdTree* t, const CObjectList*) { t->nodes[firstLeafNode(t)].split = 12345.0f; }, false},
        {"CountersOfTheWalk",
         [](CKdTree* t, const CObjectList*) {
             t->rayCount = 7;
             t->nodeVisitCount = 9;
         },
         false},
        {"RootSplitLastBit",
         [](CKdTree* t, const CObjectList*) { t->nodes[0].split = std::nextafter(t->nodes[0].split, 1e9f); }, true},
        {"RootAxis", [](CKdTree* t, const CObjectList*) { t->nodes[0].bits ^= 1u; }, true},
        {"BoxCorner", [](CKdTree* t, const CObjectList*) { t->boundsMax[2] += 1.0f; }, true},
        {"TwoReferencesSwapped",
         [](CKdTree* t, const CObjectList*) {
             CObjectList* leaf = fullLeaf(t);
             std::swap(leaf->refs[0], leaf->refs[1]);
         },
         true},
        {"ReferenceToAnotherObject",
         [](CKdTree* t, const CObjectList* objects) {
             CObjectList* leaf = fullLeaf(t);
             leaf->refs[0].object = leaf->refs[0].object == objects->refs[0].object ? objects->refs[1].object
                                                                                   : objects->refs[0].object;
         },
         true},
        {"ReferenceTypeOnly", [](CKdTree* t, const CObjectList*) { fullLeaf(t)->refs[0].type = OBJ_TRIANGLE; }, true},
        {"LeafShortened", [](CKdTree* t, const CObjectList*) { fullLeaf(t)->count -= 1; }, true},
    };
    const CCloudTree reference(3000);
    const uint64_t expected = hashKdTree(reference.holder.tree, &reference.list);
    for (const CChangeCase& c : cases) {
        CCloudTree other(3000);  // the same spheres in storage of their own
        ASSERT_NE(other.spheres.data(), reference.spheres.data());
        c.change(other.holder.tree, &other.list);
        const uint64_t hash = hashKdTree(other.holder.tree, &other.list);
        if (c.hashChanges) {
            EXPECT_NE(hash, expected) << c.name;
        } else {
            EXPECT_EQ(hash, expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace tessmar
