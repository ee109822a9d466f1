// The kd build: bounds, the axis and stop rules, distribution and the list
// orders it makes, the driver's cases, and the packed layout of a known tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_midpoint.h"
#include "kd/kd_packed.h"
#include "kd/kd_sah.h"
#include "scene/sphere_cloud.h"
#include "test_scenes.h"
#include "support/kd_oracles.h"

namespace tessmar {
namespace {

// Checks the kd build in stages, from single rules applied to hand-made CKdNode boxes up to whole
// trees packed by compileKdTree. A build node carries a box, an object list and, once split, an
// axis, a plane and two children; flattening turns such nodes into an array of node words and a
// numbered array of leaf lists, which later tests walk by index. Lists are compared by address and
// in order, because front insertion reverses them and the tests pin the result. The choice of
// surface-area search is a shared switch, so it is lowered again after use.
void setBox(CKdNode* node, CVec3 lo, CVec3 hi) {
    node->boundsMin[0] = lo.x;
    node->boundsMin[1] = lo.y;
    node->boundsMin[2] = lo.z;
    node->boundsMax[0] = hi.x;
    node->boundsMax[1] = hi.y;
    node->boundsMax[2] = hi.z;
}

// Gives the addresses in list order, so a comparison checks identity and order, not equal values.
// Entries with a null object stay in the result as nulls.
std::vector<const void*> objectsOf(const CKdNode* node) {
    std::vector<const void*> out;
    for (const CObjectRef& ref : node->objects) out.push_back(ref.object);
    return out;
}

// The same view for a packed leaf. With count 0 the refs pointer is not touched, so an empty leaf
// may hold null there.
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

    // The triangle widens the sphere's box on both ends of each axis: x runs from -1 to 2, y from
    // 0 to 5 and z from 0 to 9. The two entries added after it have null objects, so the bounds
    // must go by the type code before reading anything.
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
    // The smallest bound starts at the largest float and the largest at its negative, so the first
    // real coordinate replaces both. With no objects the starting values remain, and the box is
    // inverted.
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(lo[a], FLOAT_HUGE);
        EXPECT_EQ(hi[a], -FLOAT_HUGE);
    }
    // Comparisons with NaN are false, so the x bounds keep their inverted start values. The y
    // coordinate of the same sphere is ordinary and still counts: 0 - 1 = -1.
    CSphere nanSphere = makeSphere(std::nanf(""), 0, 0, 1);
    node.objects.push_front({&nanSphere, OBJ_SPHERE});
    computeSceneBounds(&node, lo, hi);
    EXPECT_EQ(lo[0], FLOAT_HUGE);
    EXPECT_EQ(hi[0], -FLOAT_HUGE);
    EXPECT_EQ(lo[1], -1.0f);
}

// One box per case. Its lower corner is the origin, so extent serves directly as the upper corner.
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

// The cases pin the order of the comparisons as well as the ties. With extents 10, 1, 2 the answer
// is z, because z exceeds y, even though x is far longer; a plain longest-axis rule would fail
// that case. A tie keeps the earlier axis.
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
    // The thin-axis rule measures a node against this box, so the root is kept apart from the node
    // and stays at edge 100 while the test shrinks the node.
    CKdNode root;
    CKdNode node;
    StopFixture() {
        setBox(&root, {0, 0, 0}, {100, 100, 100});
        setBox(&node, {0, 0, 0}, {100, 100, 100});
        // The list points into this object's own array, so the fixture has to stay where it was
        // built.
        for (CSphere& s : spheres) node.objects.push_front({&s, OBJ_SPHERE});
    }
};

TEST(StopsSubdivisionTest, ObjectCountDepthAndThinAxes) {
    StopFixture f;
    EXPECT_FALSE(stopsSubdivision(&f.node, &f.root, 5)) << "four objects, depth left, not thin";
    EXPECT_TRUE(stopsSubdivision(&f.node, &f.root, 0)) << "depth 0";
    // One thin axis is enough to stop: 2.9 lies below the limit of 3, although the node still has
    // four objects and depth left.
    f.node.boundsMax[1] = 2.9f;  // y below 3 % of the root's 100, x and z full
    EXPECT_TRUE(stopsSubdivision(&f.node, &f.root, 5));
    // The limit is strict, so an extent equal to it may still be split.
    f.node.boundsMax[1] = 0.03f * 100.0f;  // exactly 3 %: still split
    EXPECT_FALSE(stopsSubdivision(&f.node, &f.root, 5));
    // The box was accepted just above, so the drop from four objects to three is the only reason
    // left to stop.
    f.node.objects.pop_front();
    EXPECT_TRUE(stopsSubdivision(&f.node, &f.root, 5)) << "three objects";
}

// Children are filled by front insertion while the parent's list is read from front to back, which
// is why both expected lists run backwards. The entry of type 7 goes to neither side, and its null
// object must not be read.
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
    // The axis and the plane must be set before the children are made, since the children's boxes
    // are cut from them: x from 0 to 5 on the left and from 5 to 10 on the right.
    node.axis = 0;
    node.split = 5.0f;
    createKdChildren(&node);
    distributeObjects(&node);

    EXPECT_EQ(node.left->boundsMax[0], 5.0f);
    EXPECT_EQ(node.right->boundsMin[0], 5.0f);
    EXPECT_EQ(node.left->boundsMin[0], 0.0f);
    EXPECT_EQ(node.right->boundsMax[0], 10.0f);
    // The sphere at x = 6 with radius 1 reaches exactly x = 5. Contact counts as overlap, so it
    // appears on both sides, as does the one centred on the plane; c ends at x = 4 and stays on
    // the left.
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
    // The edge is 16, so an axis is thin below 3 % of it, 0.48. Fifteen splits halve each axis
    // five times, to 0.5, which may still be cut; the sixteenth takes x to 0.25 and ends the
    // branch.
    setBox(&root, {-8, -8, -8}, {8, 8, 8});
    // The root is passed twice: once as the node to split and once as the box that thinness is
    // measured against.
    subdivideMidpoint(&root, &root, KD_MAX_DEPTH);

    int depth = 0;
    const CKdNode* node = &root;
    // Follows left children only. The axis turns x, y, z because equal extents keep x, and after
    // that cut y and z are tied and longer, which picks y, then z.
    while (!node->isLeaf) {
        EXPECT_EQ(node->axis, depth % 3) << "depth " << depth;
        node = node->left;
        ++depth;
    }
    EXPECT_EQ(depth, 16);
    int nodes = 0, leaves = 0;
    countKdNodes(&root, &nodes, &leaves);
    EXPECT_EQ(leaves, 1 << 16) << "every leaf lies 16 levels down";
    // In a tree where each split node has two children, the split nodes number one fewer than the
    // leaves: 65,535 + 65,536 = 131,071 nodes.
    EXPECT_EQ(nodes, 2 * (leaves - 1) + 1);
    // Only the children are on the heap; the root itself is a local.
    releaseKdChildren(&root);
}

TEST(CompileKdTreeTest, FewObjectsMakeOneLeafInReverseOrder) {
    CSphereScene scene;
    // Three objects are below the four needed for a split, so the root stays a leaf.
    scene.spheres = {makeSphere(0, 0, 0, 1), makeSphere(5, 0, 0, 1), makeSphere(10, 0, 0, 1)};
    CObjectList list = scene.list();
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    EXPECT_EQ(holder.tree->nodes[0].bits, 0x04u);
    // The driver puts the input at the front of the root's list one by one, so the last sphere
    // comes first. No distribution follows that could reverse it again.
    EXPECT_EQ(objectsOf(holder.tree->leaves[0]),
              (std::vector<const void*>{&scene.spheres[2], &scene.spheres[1], &scene.spheres[0]}));
    // The centres run from x = 0 to x = 10 with radius 1, which gives -1 and 11.
    EXPECT_EQ(holder.tree->boundsMin[0], -1.0f);
    EXPECT_EQ(holder.tree->boundsMax[0], 11.0f);
    EXPECT_EQ(holder.tree->rayCount, 0u);
    EXPECT_EQ(kdArenaReservedBytes(), 0u) << "no build list cell may survive the build";
}

TEST(CompileKdTreeTest, EmptyInputGivesOneEmptyLeafAndAnInvertedBox) {
    CObjectList empty = {nullptr, 0};
    CTreeHolder holder;
    compileKdTree(&holder.tree, &empty, KD_BUILD_MIDPOINT);
    // This differs from the single filled leaf's 0x04 only in its lowest bit, which marks a leaf
    // as empty.
    EXPECT_EQ(holder.tree->nodes[0].bits, 0x05u);
    EXPECT_EQ(holder.tree->leaves[0].count, 0u);
    EXPECT_EQ(holder.tree->boundsMin[2], FLOAT_HUGE);
    EXPECT_EQ(holder.tree->boundsMax[2], -FLOAT_HUGE);
}

TEST(CompileKdTreeTest, UnknownStrategyGivesOneLeafHoldingEverything) {
    CSphereScene scene;
    for (int i = 0; i < 50; ++i) scene.spheres.push_back(makeSphere(static_cast<float>(i), 0, 0, 0.4f));
    CObjectList list = scene.list();
    // The values -1 and the strategy count lie just outside the two ends of the valid codes. Fifty
    // objects are far more than the stop rule asks for, so a single leaf shows that no strategy
    // ran.
    for (int strategy : {-1, KD_BUILD_STRATEGY_COUNT, 1000}) {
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
    // The generator draws from shared random state; resetting it first gives the same cloud
    // whichever tests ran before.
    resetSceneRandom();
    generateSphereCloud(&list, spheres.data());
    CTreeHolder holder;
    compileKdTree(&holder.tree, &list, KD_BUILD_MIDPOINT);
    // Walk the packed tree: every child index in range, every sphere reached.
    std::vector<uint32_t> pending{0};
    uint32_t inner = 0, leaves = 0, maxNode = 0;
    // A sphere that crosses planes sits in several leaves, so the walk marks spheres as seen
    // instead of adding up leaf counts.
    std::vector<bool> seen(spheres.size(), false);
    while (!pending.empty()) {
        const uint32_t index = pending.back();
        pending.pop_back();
        maxNode = std::max(maxNode, index);
        const uint32_t bits = holder.tree->nodes[index].bits;
        if (kdIsLeaf(bits)) {
            const CObjectList& leaf = holder.tree->leaves[kdIndex(bits)];
            EXPECT_EQ(kdIsEmptyLeaf(bits), leaf.count == 0);
            // The number of leaves met so far is the index the next one should have. That holds
            // only while the walk goes left to right.
            EXPECT_EQ(kdIndex(bits), leaves) << "leaves are numbered in depth-first order";
            ++leaves;
            for (uint32_t k = 0; k < leaf.count; ++k)
                seen[static_cast<const CSphere*>(leaf.refs[k].object) - spheres.data()] = true;
        } else {
            ++inner;
            // The right child is pushed first so that the left one is popped first; swapping these
            // two lines would break the leaf numbering check above.
            pending.push_back(kdIndex(bits) + 1);
            pending.push_back(kdIndex(bits));
        }
    }
    // With n split nodes there are n + 1 leaves and 2n + 1 nodes. Indices start at 0, so the
    // highest one reached must be 2n; a larger value would mean a gap in the node array.
    EXPECT_EQ(maxNode, 2 * inner) << "nodeCount = 2 * inner + 1";
    EXPECT_EQ(leaves, inner + 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(FlattenKdTreeTest, KnownTreeGivesTheExactNodeWords) {
    // Root split on y; its left child split on x into two leaves; its right
    // child a leaf. Leaves hold one object each.
    CSphere a = makeSphere(0, 0, 0, 1), b = makeSphere(1, 0, 0, 1), c = makeSphere(2, 0, 0, 1);
    // The second round leaves the first leaf without objects. It must still take leaf slot 0, or
    // the indices of the two leaves after it would shift.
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
        // A node word is an index times 8 plus low bits: the axis for a split node, or 4 for a
        // leaf with 1 more if it is empty. The root splits on y and its children start at node 1,
        // so 1 * 8 + 1 = 0x09. Node 1 splits on x with children from node 3, which gives 0x18.
        EXPECT_EQ(n[0].bits, 0x09u);
        EXPECT_EQ(n[1].bits, 0x18u);
        // Nodes and leaves are numbered differently. The right child is node 2, beside its
        // sibling, but it holds leaf 2, because the left subtree is finished first and takes
        // leaves 0 and 1: 2 * 8 + 4 = 0x14.
        EXPECT_EQ(n[2].bits, 0x14u);
        EXPECT_EQ(n[3].bits, firstLeafEmpty ? 0x05u : 0x04u);
        EXPECT_EQ(n[4].bits, 0x0Cu);
        EXPECT_EQ(n[0].split, 2.5f);
        EXPECT_EQ(n[1].split, -1.25f);
        EXPECT_EQ(holder.tree->leaves[1].refs[0].object, &b);
        EXPECT_EQ(holder.tree->leaves[2].refs[0].object, &c);
        EXPECT_EQ(holder.tree->leaves[0].count, firstLeafEmpty ? 0u : 1u);
        // The build tree is separate from the packed one, so each round frees its own children.
        releaseKdChildren(&root);
    }
}

// The example tree above, built by hand, with two objects in each non-empty
// leaf so that their order shows.
struct CFiveNodeTree {
    // The leaf lists point into this array, so the example has to outlive the comparisons made on
    // them.
    CSphere s[6] = {makeSphere(0, 0, 0, 1), makeSphere(1, 0, 0, 1), makeSphere(2, 0, 0, 1),
                    makeSphere(3, 0, 0, 1), makeSphere(4, 0, 0, 1), makeSphere(5, 0, 0, 1)};
    CKdNode root;
    explicit CFiveNodeTree(bool firstLeafEmpty) {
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
        if (!firstLeafEmpty) l->left->objects = {{&s[0], OBJ_SPHERE}, {&s[1], OBJ_SPHERE}};
        // The order 3, 2 is chosen against the array order, so that sorting or reversing the list
        // while flattening would show.
        l->right->objects = {{&s[3], OBJ_SPHERE}, {&s[2], OBJ_SPHERE}};
        root.right->objects = {{&s[4], OBJ_SPHERE}, {&s[5], OBJ_SPHERE}};
    }
};

// A tree record as a caller of flattenKdNode makes it, with room for the
// example; releaseKdTree frees it with each leaf's own array.
CKdTree* newBareTree() {
    CKdTree* tree = new CKdTree();
    // Exactly the example's five nodes and three leaves. flattenKdNode is given no capacity, so a
    // larger example needs larger arrays here.
    tree->nodes = new CKdPackedNode[5]();
    // The trailing parentheses zero the entries, so a leaf slot that a test does not fill has
    // count 0 and a null array.
    tree->leaves = new CObjectList[3]();
    return tree;
}

TEST(FlattenKdNodeTest, CalledAloneWritesTheSubtreeAndGivesEachLeafItsOwnArray) {
    for (bool firstLeafEmpty : {false, true}) {
        SCOPED_TRACE(firstLeafEmpty ? "first leaf empty" : "no empty leaf");
        CFiveNodeTree example(firstLeafEmpty);
        CTreeHolder holder;
        holder.tree = newBareTree();
        // The root's own slot, 0, is passed separately, so the first free node is 1. Both counters
        // go in by pointer and move on through the recursion; afterwards they equal the numbers of
        // nodes and leaves, 5 and 3.
        int nextNode = 1;
        int nextLeaf = 0;
        flattenKdNode(&example.root, 0, holder.tree, &nextNode, &nextLeaf);
        EXPECT_EQ(nextNode, 5);
        EXPECT_EQ(nextLeaf, 3);
        const CKdPackedNode* n = holder.tree->nodes;
        EXPECT_EQ(n[0].bits, 0x09u);
        EXPECT_EQ(n[1].bits, 0x18u);
        EXPECT_EQ(n[2].bits, 0x14u);
        EXPECT_EQ(n[3].bits, firstLeafEmpty ? 0x05u : 0x04u);
        EXPECT_EQ(n[4].bits, 0x0Cu);
        EXPECT_EQ(n[0].split, 2.5f);
        EXPECT_EQ(n[1].split, -1.25f);
        const CObjectList* leaves = holder.tree->leaves;
        const CSphere* s = example.s;
        EXPECT_EQ(objectsOf(leaves[0]),
                  firstLeafEmpty ? std::vector<const void*>{} : (std::vector<const void*>{&s[0], &s[1]}));
        EXPECT_EQ(objectsOf(leaves[1]), (std::vector<const void*>{&s[3], &s[2]}));
        EXPECT_EQ(objectsOf(leaves[2]), (std::vector<const void*>{&s[4], &s[5]}));
        // Separate arrays, not runs of one block: each ends where nothing else starts.
        EXPECT_NE(leaves[1].refs + 2, leaves[2].refs);
        // Null here means that there is no shared block of refs, as opposed to one block that the
        // leaves point into.
        EXPECT_EQ(holder.tree->leafRefBlock, nullptr);
        // The build tree is only read.
        EXPECT_EQ(example.root.right->objects.size(), 2u);
        // Frees the build nodes only; the packed tree belongs to the holder and has its own
        // arrays.
        releaseKdChildren(&example.root);
    }  // releaseKdTree frees every leaf's array (the sanitizer build checks it)
}

TEST(FlattenKdNodeTest, SubtreeAtAnIndexTakesTheNextFreeSlots) {
    // The root's left subtree written into node 1, its children taking nodes 3
    // and 4 and leaf slots 0 and 1, as when the whole tree is flattened.
    CFiveNodeTree example(false);
    CTreeHolder holder;
    holder.tree = newBareTree();
    // Nodes 0 and 2 are filled in by hand so that the packed tree is complete around the subtree.
    // Leaf slot 2, named by node 2, stays empty.
    holder.tree->nodes[0] = {packKdInner(1, 1), 2.5f};
    holder.tree->nodes[2] = {packKdLeaf(2, true), 0.0f};
    // Nodes 0 to 2 are already taken, so the subtree's children go to 3 and 4. The word of node 1
    // is then 3 * 8 + 0 = 0x18, the same as in a flattening of the whole tree.
    int nextNode = 3;
    int nextLeaf = 0;
    flattenKdNode(example.root.left, 1, holder.tree, &nextNode, &nextLeaf);
    EXPECT_EQ(nextNode, 5);
    EXPECT_EQ(nextLeaf, 2);
    EXPECT_EQ(holder.tree->nodes[1].bits, 0x18u);
    EXPECT_EQ(holder.tree->nodes[3].bits, 0x04u);
    EXPECT_EQ(holder.tree->nodes[4].bits, 0x0Cu);
    EXPECT_EQ(objectsOf(holder.tree->leaves[1]), (std::vector<const void*>{&example.s[3], &example.s[2]}));
    releaseKdChildren(&example.root);
}

// ---- A split node keeps its list ----

struct CStrategyCase {
    const char* name;
    int strategy;
    bool directSearch;  // surface-area strategies: the direct candidate search
};

// GoogleTest finds this overload through the argument's namespace and prints the case by name in
// messages, not as raw bytes.
void PrintTo(const CStrategyCase& c, std::ostream* os) { *os << c.name; }

// Calls the strategy itself instead of the driver, because the driver frees the lists of split
// nodes that the test wants to look at. A code outside the three leaves the root a leaf.
void runStrategy(const CStrategyCase& c, CKdNode* root) {
    useDirectSahSearch(c.directSearch);
    if (c.strategy == KD_BUILD_MIDPOINT) subdivideMidpoint(root, root, KD_MAX_DEPTH);
    if (c.strategy == KD_BUILD_SAH) subdivideSah(root, root, KD_MAX_DEPTH);
    if (c.strategy == KD_BUILD_SAH_EMPTY_SPACE) subdivideSahEmptySpace(root, root, KD_MAX_DEPTH);
    // The switch outlives this call, so it is lowered here to keep later tests on the usual
    // search.
    useDirectSahSearch(false);
}

// Strict on purpose: order and type count as well as the objects. Objects are compared by address,
// so both trees must be built over the same arrays.
bool sameRefs(const CObjectList& a, const CObjectList& b) {
    if (a.count != b.count) return false;
    for (uint32_t k = 0; k < a.count; ++k) {
        if (a.refs[k].object != b.refs[k].object || a.refs[k].type != b.refs[k].type) return false;
    }
    return true;
}

// Every child's list must be what distribution gave it from its parent's list
// as it stands now: the objects that overlap the child's box, in reverse
// order. Counts the split nodes checked.
void expectListsKept(const CKdNode* node, const std::string& path, int* splits) {
    // A leaf's own list has already been checked from its parent, so nothing is left to do here.
    if (node->isLeaf) return;
    ++*splits;
    for (const CKdNode* child : {node->left, node->right}) {
        std::vector<const void*> expected;
        for (const CObjectRef& ref : node->objects) {
            // Entries of other types match neither test, so they are expected to stay in the list
            // they started in and to reach no child.
            const bool overlaps =
                (ref.type == OBJ_SPHERE &&
                 sphereOverlapsBox(static_cast<const CSphere*>(ref.object), child->boundsMin, child->boundsMax)) ||
                (ref.type == OBJ_TRIANGLE &&
                 triangleOverlapsBox(static_cast<const CTriangle*>(ref.object), child->boundsMin, child->boundsMax));
            // Inserting at the front copies what distribution does, so the expected list is
            // reversed in the same way.
            if (overlaps) expected.insert(expected.begin(), ref.object);
        }
        // The path of L and R steps names the failing child in the message, for example rootLR.
        const std::string childPath = path + (child == node->left ? "L" : "R");
        ASSERT_EQ(objectsOf(child), expected) << childPath;
        // A failed ASSERT_EQ returns from this call alone; the callers go on, so other branches
        // may still report their own failures.
        expectListsKept(child, childPath, splits);
    }
}

class StrategyKeepsListsTest : public testing::TestWithParam<CStrategyCase> {};

TEST_P(StrategyKeepsListsTest, SplitNodesKeepTheirListsAndTheDriverBuildsTheSameTree) {
    // The start of the start-up cloud, every fifth sphere replaced by a
    // triangle across it, and an entry of another type in the middle.
    CSphereScene scene;
    // The spheres get their final number first, because the refs hold addresses into this vector
    // and a later resize could move it.
    scene.spheres.resize(400);
    CObjectList cloud = scene.list();
    resetSceneRandom();
    generateSphereCloud(&cloud, scene.spheres.data());
    // Sized up front for the same reason: the refs made in the loop keep pointing at its elements.
    std::vector<CTriangle> triangles(scene.spheres.size());
    std::vector<CObjectRef> refs(cloud.refs, cloud.refs + cloud.count);
    // Turns 80 of the 400 entries into triangles, each spanning its sphere's full width in x, so
    // both overlap tests are used.
    for (size_t i = 0; i < refs.size(); i += 5) {
        const CSphere& s = scene.spheres[i];
        triangles[i] = {{s.center.x - s.radius, s.center.y, s.center.z},
                        {s.center.x + s.radius, s.center.y + s.radius, s.center.z},
                        {s.center.x, s.center.y - s.radius, s.center.z + s.radius},
                        {1, 1, 1},
                        0};
        refs[i] = {&triangles[i], OBJ_TRIANGLE};
    }
    // Its object is null, so a strategy that read an entry without checking the type would crash.
    refs.insert(refs.begin() + 200, CObjectRef{nullptr, OBJ_KDTREE});
    const CObjectList list = {refs.data(), static_cast<uint32_t>(refs.size())};

    CKdNode root;
    // Front insertion gives the root the reversed order that the driver makes. With another order
    // the leaf lists of the two trees could not match below.
    for (uint32_t i = 0; i < list.count; ++i) root.objects.push_front(list.refs[i]);
    computeSceneBounds(&root, root.boundsMin, root.boundsMax);
    const std::vector<const void*> rootBefore = objectsOf(&root);
    runStrategy(GetParam(), &root);

    // Without a split the list checks would pass with nothing compared; the count of more than ten
    // further down guards against a very small tree.
    ASSERT_FALSE(root.isLeaf);
    EXPECT_EQ(objectsOf(&root), rootBefore) << "the root keeps its whole list, in order";
    int splits = 0;
    expectListsKept(&root, "root", &splits);
    EXPECT_GT(splits, 10);

    // The driver frees the split nodes' lists as it goes; its tree must be the
    // one the strategy builds when called directly.
    CTreeHolder plain;
    // Flattening reads the build nodes, so it has to come before they are released.
    flattenKdTree(&root, &plain.tree);
    releaseKdChildren(&root);
    CTreeHolder driven;
    // runStrategy lowered the switch when it finished, so it is set again for the driver's build.
    useDirectSahSearch(GetParam().directSearch);
    compileKdTree(&driven.tree, &list, GetParam().strategy);
    useDirectSahSearch(false);
    int nodes = 0;
    int leaves = 0;
    // One list of indices serves both trees. The words are asserted equal before the children are
    // pushed, so the same index leads to matching nodes in each.
    std::vector<uint32_t> pending{0};
    while (!pending.empty()) {
        const CKdPackedNode a = plain.tree->nodes[pending.back()];
        const CKdPackedNode b = driven.tree->nodes[pending.back()];
        pending.pop_back();
        ++nodes;
        ASSERT_EQ(a.bits, b.bits) << "node " << nodes;
        if (kdIsLeaf(a.bits)) {
            ++leaves;
            ASSERT_TRUE(sameRefs(plain.tree->leaves[kdIndex(a.bits)], driven.tree->leaves[kdIndex(b.bits)]))
                << "leaf " << kdIndex(a.bits);
        } else {
            // Compares the bits of the plane, so even 0.0 and -0.0 would count as different.
            ASSERT_EQ(std::memcmp(&a.split, &b.split, sizeof a.split), 0) << "node " << nodes;
            pending.push_back(kdIndex(a.bits));
            pending.push_back(kdIndex(a.bits) + 1);
        }
    }
    EXPECT_EQ(nodes, 2 * leaves - 1);
}

// The two surface-area strategies run with both searches; the midpoint rule has no candidate
// search, so it appears once.
INSTANTIATE_TEST_SUITE_P(Strategies, StrategyKeepsListsTest,
                         testing::Values(CStrategyCase{"Midpoint", KD_BUILD_MIDPOINT, false},
                                         CStrategyCase{"SahSorted", KD_BUILD_SAH, false},
                                         CStrategyCase{"SahDirect", KD_BUILD_SAH, true},
                                         CStrategyCase{"SahEmptySpaceSorted", KD_BUILD_SAH_EMPTY_SPACE, false},
                                         CStrategyCase{"SahEmptySpaceDirect", KD_BUILD_SAH_EMPTY_SPACE, true}),
                         [](const testing::TestParamInfo<CStrategyCase>& info) { return std::string(info.param.name); });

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
        // The two x values between which the triangles lie. Each pair defeats a plain (min + max)
        // / 2 in its own way.
        float a, b;
    } cases[] = {{"NearFloatLimit", 3e38f, 3.2e38f}, {"AllAtOnePoint", 2.0f, 2.0f},
                 {"Infinite", -INFINITY, INFINITY}};
    for (const Case& c : cases) {
        std::vector<CTriangle> tris;
        for (int i = 0; i < 8; ++i) {
            const float f = static_cast<float>(i % 2);
            tris.push_back({{c.a, f, 0}, {c.b, 0, f}, {c.a, 1, 1}, {1, 1, 1}, 0});
            // Shrinks the triangle to a point. Otherwise y and z would still run from 0 to 1 and
            // could be cut, and the case would not reach a box with no extent at all.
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
        // An upper limit instead of an exact count, since the first and last cases still have y
        // and z extents that can be halved before the build stops.
        EXPECT_LT(nodes, 1000) << c.name;
    }
    EXPECT_EQ(midpointOf(-3.0f, 5.0f), 1.0f);
    // The sum 6.2e38 is beyond the largest float, about 3.4e38, so the middle has to be found
    // without forming that sum in float.
    EXPECT_EQ(midpointOf(3e38f, 3.2e38f), 3.1e38f);
}

}  // namespace
}  // namespace tessmar
