// The kd build: bounds, the axis and stop rules, distribution and the list
// orders it makes, the driver's cases, and the packed layout of a known tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_midpoint.h"
#include "kd/kd_packed.h"
#include "scene/sphere_cloud.h"
#include "test_scenes.h"

namespace tessmar {
namespace {

void setBox(CKdNode* node, CVec3 lo, CVec3 hi) {
    node->boundsMin[0] = lo.x;
    node->boundsMin[1] = lo.y;
    node->boundsMin[2] = lo.z;
    node->boundsMax[0] = hi.x;
    node->boundsMax[1] = hi.y;
    node->boundsMax[2] = hi.z;
}

std::vector<const void*> objectsOf(const CKdNode* node) {
    std::vector<const void*> out;
    for (const CObjectRef& ref : node->objects) out.push_back(ref.object);
    return out;
}

std::vector<const void*> objectsOf(const CObjectList& list) {
    std::vector<const void*> out;
    for (uint32_t i = 0; i < list.count; ++i) out.push_back(list.refs[i].object);
    return out;
}

TEST(SceneBoundsTest, SpheresTrianglesAndSkippedEntries) {
    CSphere sphere = makeSphere(1, 2, 3, 0.5f);
    CTriangle tri = {{-1, 5, 0}, {0, 0, 9}, {2, 1, 1}, {1, 1, 1}, 0};
    CKdNode node;
    node.objects.push_front({&sphere, OBJ_SPHERE});
    float lo[3], hi[3];
    computeSceneBounds(&node, lo, hi);
    EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{0.5f, 1.5f, 2.5f}));
    EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{1.5f, 2.5f, 3.5f}));

    node.objects.push_front({&tri, OBJ_TRIANGLE});
    node.objects.push_front({nullptr, OBJ_KDTREE});  // never read
    node.objects.push_front({nullptr, 0});
    computeSceneBounds(&node, lo, hi);
    EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{-1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{2.0f, 5.0f, 9.0f}));
}

TEST(SceneBoundsTest, EmptyListIsInvertedAndNaNNeverReplacesABound) {
    CKdNode node;
    float lo[3], hi[3];
    computeSceneBounds(&node, lo, hi);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(lo[a], FLOAT_HUGE);
        EXPECT_EQ(hi[a], -FLOAT_HUGE);
    }
    CSphere nanSphere = makeSphere(std::nanf(""), 0, 0, 1);
    node.objects.push_front({&nanSphere, OBJ_SPHERE});
    computeSceneBounds(&node, lo, hi);
    EXPECT_EQ(lo[0], FLOAT_HUGE);
    EXPECT_EQ(hi[0], -FLOAT_HUGE);
    EXPECT_EQ(lo[1], -1.0f);
}

struct AxisCase {
    const char* name;
    CVec3 extent;
    int axis;
};

class ChooseSplitAxisTest : public testing::TestWithParam<AxisCase> {};

TEST_P(ChooseSplitAxisTest, PicksTheAxis) {
    CKdNode node;
    setBox(&node, {0, 0, 0}, GetParam().extent);
    EXPECT_EQ(chooseSplitAxis(&node), GetParam().axis);
}

INSTANTIATE_TEST_SUITE_P(Extents, ChooseSplitAxisTest,
                         testing::Values(AxisCase{"AllEqualKeepsX", {1, 1, 1}, 0},
                                         AxisCase{"YAndZTiedKeepsY", {1, 2, 2}, 1},
                                         AxisCase{"ZBeatsY", {1, 1, 2}, 2},
                                         AxisCase{"ZBeatsYEvenWhenXIsLargest", {10, 1, 2}, 2},
                                         AxisCase{"XLargest", {2, 1, 1}, 0}),
                         [](const testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

// Four spheres filling a cube node of edge 100, under a root of the same box.
struct StopFixture {
    CSphere spheres[4] = {makeSphere(10, 10, 10, 1), makeSphere(90, 90, 90, 1), makeSphere(50, 50, 50, 1),
                          makeSphere(20, 80, 20, 1)};
    CKdNode root;
    CKdNode node;
    StopFixture() {
        setBox(&root, {0, 0, 0}, {100, 100, 100});
        setBox(&node, {0, 0, 0}, {100, 100, 100});
        for (CSphere& s : spheres) node.objects.push_front({&s, OBJ_SPHERE});
    }
};

TEST(StopsSubdivisionTest, ObjectCountDepthAndThinAxes) {
    StopFixture f;
    EXPECT_FALSE(stopsSubdivision(&f.node, &f.root, 5)) << "four objects, depth left, not thin";
    EXPECT_TRUE(stopsSubdivision(&f.node, &f.root, 0)) << "depth 0";
    f.node.boundsMax[1] = 2.9f;  // y below 3 % of the root's 100, x and z full
    EXPECT_TRUE(stopsSubdivision(&f.node, &f.root, 5));
    f.node.boundsMax[1] = 0.03f * 100.0f;  // exactly 3 %: still split
    EXPECT_FALSE(stopsSubdivision(&f.node, &f.root, 5));
    f.node.objects.pop_front();
    EXPECT_TRUE(stopsSubdivision(&f.node, &f.root, 5)) << "three objects";
}

TEST(DistributeObjectsTest, ReversesOrderAndSendsPlaneTouchingSpheresToBothSides) {
    CSphere a = makeSphere(1, 5, 5, 1), b = makeSphere(2, 5, 5, 1), c = makeSphere(3, 5, 5, 1);
    CSphere onPlane = makeSphere(5, 5, 5, 1);   // centre on the plane
    CSphere touching = makeSphere(6, 5, 5, 1);  // touches the plane x = 5 from the right
    CSphere right = makeSphere(8, 5, 5, 1);
    CKdNode node;
    setBox(&node, {0, 0, 0}, {10, 10, 10});
    // List order a, b, c, onPlane, touching, unknown, right (front insertion in reverse).
    for (CObjectRef ref : std::vector<CObjectRef>{{&right, OBJ_SPHERE}, {nullptr, 7}, {&touching, OBJ_SPHERE},
                                                  {&onPlane, OBJ_SPHERE}, {&c, OBJ_SPHERE}, {&b, OBJ_SPHERE},
                                                  {&a, OBJ_SPHERE}})
        node.objects.push_front(ref);
    const std::vector<const void*> before = objectsOf(&node);
    node.axis = 0;
    node.split = 5.0f;
    createKdChildren(&node);
    distributeObjects(&node);

    EXPECT_EQ(node.left->boundsMax[0], 5.0f);
    EXPECT_EQ(node.right->boundsMin[0], 5.0f);
    EXPECT_EQ(node.left->boundsMin[0], 0.0f);
    EXPECT_EQ(node.right->boundsMax[0], 10.0f);
    EXPECT_EQ(objectsOf(node.left), (std::vector<const void*>{&touching, &onPlane, &c, &b, &a}));
    EXPECT_EQ(objectsOf(node.right), (std::vector<const void*>{&right, &touching, &onPlane}));
    EXPECT_EQ(objectsOf(&node), before) << "the parent keeps its own list";
}

TEST(SubdivideMidpointTest, CubeSplitsXYZInTurnAndStopsSixteenLevelsDown) {
    // Four spheres that each cover the whole cube: every node keeps all four,
    // so only the thin-extent rule can stop it.
    CSphere big[4] = {makeSphere(0, 0, 0, 100), makeSphere(1, 0, 0, 100), makeSphere(0, 1, 0, 100),
                      makeSphere(0, 0, 1, 100)};
    CSphereScene scene;
    CKdNode root;
    for (CSphere& s : big) root.objects.push_front({&s, OBJ_SPHERE});
    setBox(&root, {-8, -8, -8}, {8, 8, 8});
    subdivideMidpoint(&root, &root, KD_MAX_DEPTH);

    int depth = 0;
    const CKdNode* node = &root;
    while (!node->isLeaf) {
        EXPECT_EQ(node->axis, depth % 3) << "depth " << depth;
        node = node->left;
        ++depth;
    }
    EXPECT_EQ(depth, 16);
    int nodes = 0, leaves = 0;
    countKdNodes(&root, &nodes, &leaves);
    EXPECT_EQ(leaves, 1 << 16) << "every leaf lies 16 levels down";
    EXPECT_EQ(nodes, 2 * (leaves - 1) + 1);
    releaseKdChildren(&root);
}

TEST(CompileKdTreeTest, FewObjectsMakeOneLeafInReverseOrder) {
    CSphereScene scene;
    scene.spheres = {makeSphere(0, 0, 0, 1), makeSphere(5, 0, 0, 1), makeSphere(10, 0, 0, 1)};
    CObjectList list = scene.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    EXPECT_EQ(holder.tree->nodes[0].bits, 0x04u);
    EXPECT_EQ(objectsOf(holder.tree->leaves[0]),
              (std::vector<const void*>{&scene.spheres[2], &scene.spheres[1], &scene.spheres[0]}));
    EXPECT_EQ(holder.tree->boundsMin[0], -1.0f);
    EXPECT_EQ(holder.tree->boundsMax[0], 11.0f);
    EXPECT_EQ(holder.tree->rayCount, 0u);
    EXPECT_EQ(kdArenaReservedBytes(), 0u) << "no build list cell may survive the build";
}

TEST(CompileKdTreeTest, EmptyInputGivesOneEmptyLeafAndAnInvertedBox) {
    CObjectList empty = {nullptr, 0};
    CTreeHolder holder;
    compileKdTree(&holder.tree, &empty, KD_BUILD_MIDPOINT);
    EXPECT_EQ(holder.tree->nodes[0].bits, 0x05u);
    EXPECT_EQ(holder.tree->leaves[0].count, 0u);
    EXPECT_EQ(holder.tree->boundsMin[2], FLOAT_HUGE);
    EXPECT_EQ(holder.tree->boundsMax[2], -FLOAT_HUGE);
}

TEST(CompileKdTreeTest, UnknownStrategyGivesOneLeafHoldingEverything) {
    CSphereScene scene;
    for (int i = 0; i < 50; ++i) scene.spheres.push_back(makeSphere(static_cast<float>(i), 0, 0, 0.4f));
    CObjectList list = scene.list();
    for (int strategy : {-1, 3, 1000}) {
        CTreeHolder holder;
        compileKdTree(&holder.tree, &list, strategy);
        EXPECT_EQ(holder.tree->nodes[0].bits, 0x04u) << "strategy " << strategy;
        ASSERT_EQ(holder.tree->leaves[0].count, 50u);
        EXPECT_EQ(holder.tree->leaves[0].refs[0].object, &scene.spheres[49]);
    }
}

TEST(CompileKdTreeTest, PackedTreeOfACloudIsConsistent) {
    std::vector<CSphere> spheres(3000);
    std::vector<CObjectRef> refs(3000);
    CObjectList list = {refs.data(), 3000};
    resetSceneRandom();
    generateSphereCloud(&list, spheres.data());
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    // Walk the packed tree: every child index in range, every sphere reached.
    std::vector<uint32_t> pending{0};
    uint32_t inner = 0, leaves = 0, maxNode = 0;
    std::vector<bool> seen(spheres.size(), false);
    while (!pending.empty()) {
        const uint32_t index = pending.back();
        pending.pop_back();
        maxNode = std::max(maxNode, index);
        const uint32_t bits = holder.tree->nodes[index].bits;
        if (kdIsLeaf(bits)) {
            const CObjectList& leaf = holder.tree->leaves[kdIndex(bits)];
            EXPECT_EQ(kdIsEmptyLeaf(bits), leaf.count == 0);
            EXPECT_EQ(kdIndex(bits), leaves) << "leaves are numbered in depth-first order";
            ++leaves;
            for (uint32_t k = 0; k < leaf.count; ++k)
                seen[static_cast<const CSphere*>(leaf.refs[k].object) - spheres.data()] = true;
        } else {
            ++inner;
            pending.push_back(kdIndex(bits) + 1);
            pending.push_back(kdIndex(bits));
        }
    }
    EXPECT_EQ(maxNode, 2 * inner) << "nodeCount = 2 * inner + 1";
    EXPECT_EQ(leaves, inner + 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(FlattenKdTreeTest, KnownTreeGivesTheExactNodeWords) {
    // Root split on y; its left child split on x into two leaves; its right
    // child a leaf. Leaves hold one object each.
    CSphere a = makeSphere(0, 0, 0, 1), b = makeSphere(1, 0, 0, 1), c = makeSphere(2, 0, 0, 1);
    for (bool firstLeafEmpty : {false, true}) {
        CKdNode root;
        root.isLeaf = false;
        root.axis = 1;
        root.split = 2.5f;
        root.left = new CKdNode();
        root.right = new CKdNode();
        CKdNode* l = root.left;
        l->isLeaf = false;
        l->axis = 0;
        l->split = -1.25f;
        l->left = new CKdNode();
        l->right = new CKdNode();
        if (!firstLeafEmpty) l->left->objects.push_front({&a, OBJ_SPHERE});
        l->right->objects.push_front({&b, OBJ_SPHERE});
        root.right->objects.push_front({&c, OBJ_SPHERE});
        CTreeHolder holder;
        flattenKdTree(&root, &holder.tree);
        const CKdPackedNode* n = holder.tree->nodes;
        EXPECT_EQ(n[0].bits, 0x09u);
        EXPECT_EQ(n[1].bits, 0x18u);
        EXPECT_EQ(n[2].bits, 0x14u);
        EXPECT_EQ(n[3].bits, firstLeafEmpty ? 0x05u : 0x04u);
        EXPECT_EQ(n[4].bits, 0x0Cu);
        EXPECT_EQ(n[0].split, 2.5f);
        EXPECT_EQ(n[1].split, -1.25f);
        EXPECT_EQ(holder.tree->leaves[1].refs[0].object, &b);
        EXPECT_EQ(holder.tree->leaves[2].refs[0].object, &c);
        EXPECT_EQ(holder.tree->leaves[0].count, firstLeafEmpty ? 0u : 1u);
        releaseKdChildren(&root);
    }
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

TEST(SubdivideMidpointTest, BoxesThatNoPlaneCanCutBecomeLeaves) {
    // Near the float limit (min + max) overflows; with all objects at one
    // point the middle equals both ends; with infinite coordinates it is NaN.
    // Each would repeat the parent's box down to the depth limit (a million
    // leaves); each must give a small tree instead.
    struct Case {
        const char* name;
        float a, b;
    } cases[] = {{"NearFloatLimit", 3e38f, 3.2e38f}, {"AllAtOnePoint", 2.0f, 2.0f},
                 {"Infinite", -INFINITY, INFINITY}};
    for (const Case& c : cases) {
        std::vector<CTriangle> tris;
        for (int i = 0; i < 8; ++i) {
            const float f = static_cast<float>(i % 2);
            tris.push_back({{c.a, f, 0}, {c.b, 0, f}, {c.a, 1, 1}, {1, 1, 1}, 0});
            if (c.a == c.b) tris.back() = {{c.a, c.a, c.a}, {c.a, c.a, c.a}, {c.a, c.a, c.a}, {1, 1, 1}, 0};
        }
        std::vector<CObjectRef> refs;
        for (CTriangle& t : tris) refs.push_back({&t, OBJ_TRIANGLE});
        CObjectList list = {refs.data(), static_cast<uint32_t>(refs.size())};
        CTreeHolder holder;
        compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
        int nodes = 0;
        std::vector<uint32_t> pending{0};
        while (!pending.empty()) {
            const uint32_t bits = holder.tree->nodes[pending.back()].bits;
            pending.pop_back();
            ++nodes;
            if (!kdIsLeaf(bits)) {
                pending.push_back(kdIndex(bits));
                pending.push_back(kdIndex(bits) + 1);
            }
        }
        EXPECT_LT(nodes, 1000) << c.name;
    }
    EXPECT_EQ(midpointOf(-3.0f, 5.0f), 1.0f);
    EXPECT_EQ(midpointOf(3e38f, 3.2e38f), 3.1e38f);
}

}  // namespace
}  // namespace tessmar
