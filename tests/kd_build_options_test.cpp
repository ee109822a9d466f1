// The programs' one build entry: buildKdTree gives every strategy's own tree,
// reports progress through the options' callback, and stops on the options'
// flag with nothing left behind (the sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "kd/kd_sah_full.h"
#include "scene/sphere_cloud.h"
#include "test_scenes.h"

namespace tessmar {
namespace {

CSphereScene randomSpheres(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(-10.0f, 10.0f);
    std::uniform_real_distribution<float> size(0.05f, 0.5f);
    CSphereScene scene;
    for (int i = 0; i < count; ++i) scene.spheres.push_back(makeSphere(place(random), place(random), place(random), size(random)));
    return scene;
}

// Walks both trees from the root: the same node words, planes and leaf lists.
void expectSameSubtree(const CKdTree* a, const CKdTree* b, uint32_t node, int depth = 0) {
    const CKdPackedNode& x = a->nodes[node];
    const CKdPackedNode& y = b->nodes[node];
    ASSERT_EQ(x.bits, y.bits) << "node " << node;
    if (kdIsLeaf(x.bits)) {
        const CObjectList& p = a->leaves[kdIndex(x.bits)];
        const CObjectList& q = b->leaves[kdIndex(y.bits)];
        ASSERT_EQ(p.count, q.count) << "leaf of node " << node;
        for (uint32_t i = 0; i < p.count; ++i) EXPECT_EQ(p.refs[i].object, q.refs[i].object);
        return;
    }
    ASSERT_EQ(x.split, y.split) << "node " << node;
    ASSERT_LT(depth, KD_STACK_CAPACITY);
    expectSameSubtree(a, b, kdIndex(x.bits), depth + 1);
    expectSameSubtree(a, b, kdIndex(x.bits) + 1, depth + 1);
}

TEST(BuildKdTreeTest, EveryStrategyOfTheTableBuildsItsOwnTree) {
    CSphereScene scene = randomSpheres(3000, 7);
    const CObjectList list = scene.list();
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        const CKdStrategyName& entry = KD_BUILD_STRATEGY_NAMES[k];
        SCOPED_TRACE(entry.name);
        CTreeHolder direct;
        if (entry.strategy == KD_BUILD_SAH_FULL) {
            compileKdTreeSahFull(&direct.tree, &list, 1);
        } else {
            compileKdTree(&direct.tree, &list, entry.strategy);
        }
        CKdBuildOptions options;
        options.threads = 2;
        CTreeHolder entered;
        buildKdTree(&entered.tree, &list, entry.strategy, &options);
        expectSameSubtree(direct.tree, entered.tree, 0);
        int code = -1;
        ASSERT_TRUE(kdStrategyFromName(entry.name, &code));
        EXPECT_EQ(code, entry.strategy);
        EXPECT_STREQ(kdStrategyName(entry.strategy), entry.name);
    }
    EXPECT_EQ(kdStrategyNames("|"), "midpoint|sah|sah-empty|sah-full");
}

TEST(BuildKdTreeTest, RaisedStopFlagCancelsEveryStrategyLeavingTheOutputAlone) {
    CSphereScene scene = randomSpheres(3000, 11);
    const CObjectList list = scene.list();
    std::atomic<bool> stop{true};
    CKdBuildOptions options;
    options.cancel = &stop;
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        SCOPED_TRACE(KD_BUILD_STRATEGY_NAMES[k].name);
        CKdTree* const untouched = reinterpret_cast<CKdTree*>(0x10);
        CKdTree* out = untouched;
        EXPECT_THROW(buildKdTree(&out, &list, KD_BUILD_STRATEGY_NAMES[k].strategy, &options), CKdBuildCancelled);
        EXPECT_EQ(out, untouched);
    }
    stop = false;
    CTreeHolder holder;
    buildKdTree(&holder.tree, &list, KD_BUILD_SAH_FULL, &options);
    EXPECT_NE(holder.tree, nullptr) << "a lowered flag lets the build finish";
}

// A build long enough to report: the callback sees nodes and, for the
// one-thread surface-area build, the share of the volume done, and its stop
// request ends the build at the next node.
struct CStopOnFirstReport {
    std::atomic<bool> stop{false};
    int reports = 0;
    CKdBuildProgress last = {};
};

TEST(BuildKdTreeTest, ProgressCallbackSeesTheBuildAndCanStopIt) {
    CSphereScene scene = randomSpheres(400000, 3);
    const CObjectList list = scene.list();
    for (const int strategy : {KD_BUILD_SAH, KD_BUILD_SAH_FULL}) {
        SCOPED_TRACE(kdStrategyName(strategy));
        CStopOnFirstReport listener;
        CKdBuildOptions options;
        options.threads = 2;
        options.cancel = &listener.stop;
        options.progressUser = &listener;
        options.progress = [](void* user, const CKdBuildProgress* progress) {
            CStopOnFirstReport* l = static_cast<CStopOnFirstReport*>(user);
            ++l->reports;
            l->last = *progress;
            l->stop = true;
        };
        CTreeHolder holder;
        EXPECT_THROW(buildKdTree(&holder.tree, &list, strategy, &options), CKdBuildCancelled);
        EXPECT_EQ(holder.tree, nullptr);
        ASSERT_EQ(listener.reports, 1);
        EXPECT_GT(listener.last.nodes, 0u);
        EXPECT_GE(listener.last.seconds, 0.2);
        if (strategy == KD_BUILD_SAH) {
            EXPECT_GE(listener.last.shareDone, 0.0);
            EXPECT_LE(listener.last.shareDone, 1.0);
        } else {
            EXPECT_EQ(listener.last.shareDone, -1.0) << "a parallel build does not track the volume";
        }
    }
}

// A scene past what the sah-full layout can number is a size limit, named as
// such, not a shortage of memory. The count is checked before any object is
// read, so a list that only claims the count shows it.
TEST(BuildKdTreeTest, TooManyObjectsIsASizeLimitNotOutOfMemory) {
    CObjectRef one = {nullptr, OBJ_SPHERE};
    const CObjectList claimed = {&one, 0x80000000u};
    CKdTree* out = nullptr;
    try {
        buildKdTree(&out, &claimed, KD_BUILD_SAH_FULL, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const CKdSizeLimit& e) {
        EXPECT_NE(std::string(e.what()).find("2147483647"), std::string::npos) << e.what();
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "reported as out of memory";
    }
    EXPECT_EQ(out, nullptr);
}

// Heavy overlap: copies of one triangle fall into every leaf the midpoint rule
// makes around them, so the references grow far past the objects. A budget
// stops the build as a size limit, with nothing built; the same scene under a
// budget it stays within, and the cloud under the programs' budget, build.
TEST(BuildKdTreeTest, MidpointPastItsReferenceBudgetIsASizeLimit) {
    CTriangle tri = {{0.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {0.0f, 4.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 0.0f};
    std::vector<CObjectRef> refs(10000, CObjectRef{&tri, OBJ_TRIANGLE});
    const CObjectList copies = {refs.data(), static_cast<uint32_t>(refs.size())};
    CKdBuildOptions options;
    options.maxReferences = 1000000;
    CKdTree* out = nullptr;
    try {
        buildKdTree(&out, &copies, KD_BUILD_MIDPOINT, &options);
        ADD_FAILURE() << "no exception";
    } catch (const CKdSizeLimit& e) {
        EXPECT_NE(std::string(e.what()).find("1000000 references"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("--strategy sah-full"), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, nullptr);

    const CObjectList few = {refs.data(), 10};
    CTreeHolder small;
    buildKdTree(&small.tree, &few, KD_BUILD_MIDPOINT, &options);
    ASSERT_NE(small.tree, nullptr);

    CSphereScene cloud = randomSpheres(20000, 7);
    options.maxReferences = kdProgramReferenceBudget();
    const CObjectList cloudList = cloud.list();
    CTreeHolder built;
    buildKdTree(&built.tree, &cloudList, KD_BUILD_MIDPOINT, &options);
    EXPECT_NE(built.tree, nullptr);
}

}  // namespace
}  // namespace tessmar
