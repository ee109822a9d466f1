// The packed kd-tree walks: box clipping and its counters, the interval rules
// at a split, acceptance only within the cell's interval, and a stack that is
// never overrun. Hand-made trees hold objects in leaves where geometry would
// not put them, so a leaf that is searched against the rules shows up.
#include <gtest/gtest.h>

#include <vector>

#include "kd/kd_build.h"
#include "test_scenes.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"

namespace tessmar {
namespace {

const CVec3 kPlusX = {1, 0, 0};

// A packed tree built by hand: node 0 splits x at `split` into leaf 0 (low)
// and leaf 1 (high); the leaves hold whatever the test puts in them.
struct CHandTree {
    CKdPackedNode nodes[3];
    CObjectList leaves[2];
    std::vector<CObjectRef> lowRefs, highRefs;
    CKdTree tree;

    CHandTree(float split, std::vector<CSphere*> low, std::vector<CSphere*> high) {
        for (CSphere* s : low) lowRefs.push_back({s, OBJ_SPHERE});
        for (CSphere* s : high) highRefs.push_back({s, OBJ_SPHERE});
        leaves[0] = {lowRefs.data(), static_cast<uint32_t>(lowRefs.size())};
        leaves[1] = {highRefs.data(), static_cast<uint32_t>(highRefs.size())};
        nodes[0] = {packKdInner(1, 0), split};
        nodes[1] = {packKdLeaf(0, lowRefs.empty()), 0.0f};
        nodes[2] = {packKdLeaf(1, highRefs.empty()), 0.0f};
        tree = {{-100, -100, -100}, {100, 100, 100}, nodes, leaves, 0, 0, 0};
    }
};

TEST(TraverseIntervalTest, NearEndOnThePlaneWalksOnlyTheFarChild) {
    CSphere decoy = makeSphere(2, 0, 0, 0.5f);  // would be hit at 1.5, inside [tNear, tFar]
    CHandTree hand(5.0f, {&decoy}, {});
    const CRay ray = {{0, 0, 0}, kPlusX};
    EXPECT_EQ(traverseKdTree(&hand.tree, &ray, &hand.nodes[0], 5.0f, 10.0f), 0);
    // Starting before the plane, the low leaf is searched and its hit taken.
    EXPECT_EQ(traverseKdTree(&hand.tree, &ray, &hand.nodes[0], 1.0f, 10.0f), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 1.5f);
}

TEST(TraverseIntervalTest, FarEndOnThePlaneWalksOnlyTheNearChild) {
    CSphere decoy = makeSphere(2, 0, 0, 0.5f);
    CHandTree hand(5.0f, {}, {&decoy});
    const CRay ray = {{0, 0, 0}, kPlusX};
    EXPECT_EQ(traverseKdTree(&hand.tree, &ray, &hand.nodes[0], 0.001f, 5.0f), 0);
    EXPECT_EQ(g_kdStackTop, -1);
    EXPECT_EQ(traverseKdTree(&hand.tree, &ray, &hand.nodes[0], 0.001f, 5.5f), 1);
}

TEST(TraverseIntervalTest, NegativeDirectionTakesTheHighChildFirst) {
    CSphere inHigh = makeSphere(7, 0, 0, 0.5f);
    CSphere inLow = makeSphere(3, 0, 0, 0.5f);
    CHandTree hand(5.0f, {&inLow}, {&inHigh});
    const CRay ray = {{10, 0, 0}, {-1, 0, 0}};
    ASSERT_EQ(traverseKdTree(&hand.tree, &ray, &hand.nodes[0], 0.001f, 20.0f), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 2.5f);
}

TEST(TraverseAcceptanceTest, HitBeyondTheCellIsFoundAgainInTheCellThatHoldsIt) {
    // A sphere straddling the plane at x = 5 whose front lies in the far cell
    // (the ray passes below the near part): the near leaf's hit lies beyond
    // its interval and must not be accepted there...
    CSphere straddler = makeSphere(5.5f, 0, 0, 1.0f);
    CSphere behind = makeSphere(9, 0, 0, 0.5f);
    // ...so if only the near leaf held it, the walk would find nothing nearer
    // than the sphere behind.
    CHandTree onlyNear(5.0f, {&straddler}, {&behind});
    const CRay ray = {{0, 0.9f, 0}, kPlusX};
    ASSERT_EQ(traverseKdTree(&onlyNear.tree, &ray, &onlyNear.nodes[0], 0.001f, 20.0f), 0);

    CHandTree both(5.0f, {&straddler}, {&straddler, &behind});
    ASSERT_EQ(traverseKdTree(&both.tree, &ray, &both.nodes[0], 0.001f, 20.0f), 1);
    EXPECT_GT(g_hit.distance, 5.0f);
    EXPECT_LT(g_hit.distance, 6.0f);
}

TEST(TraverseAcceptanceTest, NearerLeafEndsTheWalkBeforeTheFartherOne) {
    CSphere front = makeSphere(3, 0, 0, 0.5f, 1, 0, 0);
    CSphere rogue = makeSphere(1, 0, 0, 0.25f, 0, 1, 0);  // nearer, but filed in the far leaf
    CHandTree hand(5.0f, {&front}, {&rogue});
    const CRay ray = {{0, 0, 0}, kPlusX};
    ASSERT_EQ(traverseKdTree(&hand.tree, &ray, &hand.nodes[0], 0.001f, 20.0f), 1);
    EXPECT_EQ(g_hit.color[0], 1.0f) << "the far leaf must not be searched";
    EXPECT_EQ(g_kdStackTop, 0) << "the far leaf is left deferred on the stack";
}

TEST(TraverseStackTest, ChainDeeperThanTheStackIsWalkedWithoutOverrun) {
    // 150 nested splits, each deferring one far subtree: more than the stack
    // holds. The walk must stay inside the stack (the sanitizer build checks).
    // Inner node i sits at index 2i - 1 (the root at 0); its low child is the
    // next inner node, its high child an empty leaf at 2i + 2.
    const int depth = 150;
    std::vector<CKdPackedNode> nodes(2 * depth + 1);
    CObjectList emptyLeaf = {nullptr, 0};
    for (int i = 0; i < depth; ++i) {
        const int at = i == 0 ? 0 : 2 * i - 1;
        nodes[at] = {packKdInner(static_cast<uint32_t>(2 * i + 1), 0), static_cast<float>(depth - i)};
        nodes[2 * i + 2] = {packKdLeaf(0, true), 0};
    }
    nodes[2 * depth - 1] = {packKdLeaf(0, true), 0};
    CKdTree tree = {{-1000, -1, -1}, {1000, 1, 1}, nodes.data(), &emptyLeaf, 0, 0, 0};
    const CRay ray = {{0, 0, 0}, kPlusX};
    EXPECT_EQ(traverseKdTree(&tree, &ray, &nodes[0], 0.5f, 1000.0f), 0);
    EXPECT_EQ(g_kdStackTop, -1);
}

TEST(IntersectKdTreeTest, BoxClippingAndRayCounter) {
    CSphereScene scene;
    scene.spheres = {makeSphere(0, 0, 0, 1), makeSphere(3, 0, 0, 1), makeSphere(-3, 0, 0, 1),
                     makeSphere(0, 3, 0, 1), makeSphere(0, -3, 0, 1)};
    CObjectList list = scene.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    CKdTree* tree = holder.tree;

    const CRay miss = {{0, 10, -10}, unitVec(0.001f, 0.001f, 1)};
    EXPECT_EQ(intersectKdTree(tree, &miss), 0);
    EXPECT_EQ(tree->rayCount, 1u) << "a ray that misses the box counts once";

    const CRay hit = {{-10, 0.2f, 0.1f}, unitVec(1, 0.001f, 0.001f)};
    EXPECT_EQ(intersectKdTree(tree, &hit), 1);
    EXPECT_EQ(tree->rayCount, 3u) << "a ray through the box counts twice";

    const CRay boxBehind = {{10, 0.2f, 0.1f}, unitVec(1, 0.001f, 0.001f)};
    EXPECT_EQ(intersectKdTree(tree, &boxBehind), 0);
    EXPECT_EQ(tree->rayCount, 5u) << "a box behind the origin still gets a walk";
    EXPECT_EQ(g_kdStackTop, -1);

    // Origin inside the box, between spheres: the walk starts at 0.001 and
    // finds the sphere ahead, not the one behind.
    const CRay inside = {{1.5f, 0, 0}, unitVec(1, 0.001f, 0.001f)};
    ASSERT_EQ(intersectKdTree(tree, &inside), 1);
    EXPECT_NEAR(g_hit.distance, 0.5f, 1e-3f);
}

TEST(RecursiveWalkTest, CountsNodesAndEmptyLeavesAndAgreesOnTheHit) {
    CSphere front = makeSphere(7, 0, 0, 0.5f);
    CHandTree hand(5.0f, {}, {&front});
    const CRay ray = {{0, 0, 0}, kPlusX};
    EXPECT_EQ(traverseKdTreeRecursive(&hand.tree, &ray, &hand.nodes[0], 0.001f, 20.0f), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 6.5f);
    EXPECT_EQ(hand.tree.nodeVisitCount, 3u);
    EXPECT_EQ(hand.tree.emptyLeafCount, 1u);
    EXPECT_EQ(hand.tree.rayCount, 0u);
}

}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {

TEST(TraverseAcceptanceTest, TriangleInTheBoxFarFaceIsNotLostToRounding) {
    // The second triangle lies in the plane z = 3, the box's maximum z: the
    // box exit computed by the slab test can round below the triangle's own
    // distance. Every ray must agree with the search over the flat list.
    CTriangle tris[2] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, 0},
                         {{-5, -5, 3}, {5, -5, 3}, {0, 5, 3}, {1, 1, 1}, 0}};
    CObjectRef refs[2] = {{&tris[0], OBJ_TRIANGLE}, {&tris[1], OBJ_TRIANGLE}};
    CObjectList flat = {refs, 2};
    CTreeHolder holder;
    compileKdTree(&holder.tree, &flat, KD_BUILD_MIDPOINT);
    CObjectRef entry = {holder.tree, OBJ_KDTREE};
    CObjectList scene = {&entry, 1};
    int checked = 0;
    for (int iy = -20; iy <= 20; ++iy) {
        for (int ix = -20; ix <= 20; ++ix) {
            // Offsets keep every direction component away from zero, as the
            // renderer does.
            const CRay ray = {{0.37f * ix, 0.29f * iy, -17.0f},
                              unitVec(0.013f * ix + 0.0031f, -0.011f * iy + 0.0037f, 1.0f)};
            const bool brute = intersectObjectList(&flat, &ray) != 0;
            const float bruteDistance = g_hit.distance;
            const bool viaTree = intersectObjectList(&scene, &ray) != 0;
            ASSERT_EQ(viaTree, brute) << "ray from (" << ray.origin.x << ", " << ray.origin.y << ", -17)";
            if (brute) {
                EXPECT_EQ(g_hit.distance, bruteDistance);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(IntersectKdTreeTest, WalkStartsAtTheNearLimitNotAtTheBoxEntry) {
    // The ray starts inside the box (entry at -100) and runs along +x; the
    // root splits x at 0.001, exactly the near limit. The low leaf holds a
    // wall in that plane, hit at exactly t = 0.001 (a triangle hit there
    // counts); the high leaf holds a sphere hit at 2.5. The walk begins at
    // 0.001, on the plane, so only the high child is walked and the sphere is
    // the answer. Begun at the box entry instead, it would search the low leaf
    // first and stop at the wall.
    CTriangle wall = {{0.001f, -1, -1}, {0.001f, 3, -1}, {0.001f, -1, 3}, {0, 1, 0}, 0};
    CSphere ahead = makeSphere(3, 0, 0, 0.5f, 1, 0, 0);
    CObjectRef lowRefs[1] = {{&wall, OBJ_TRIANGLE}};
    CObjectRef highRefs[1] = {{&ahead, OBJ_SPHERE}};
    CObjectList leaves[2] = {{lowRefs, 1}, {highRefs, 1}};
    CKdPackedNode nodes[3] = {{packKdInner(1, 0), 0.001f}, {packKdLeaf(0, false), 0}, {packKdLeaf(1, false), 0}};
    CKdTree tree = {{-100, -100, -100}, {100, 100, 100}, nodes, leaves, 0, 0, 0};
    const CRay ray = {{0, 0, 0}, kPlusX};

    // The wall is there to be found by a walk that begins before its plane.
    ASSERT_EQ(traverseKdTree(&tree, &ray, &nodes[0], -100.0f, 100.0f), 1);
    ASSERT_EQ(g_hit.distance, 0.001f);

    ASSERT_EQ(intersectKdTree(&tree, &ray), 1);
    EXPECT_FLOAT_EQ(g_hit.distance, 2.5f);
    EXPECT_EQ(g_hit.color[0], 1.0f) << "the sphere, not the wall";
}

}  // namespace
}  // namespace tessmar
