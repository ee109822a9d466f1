// The cache layout of the packed tree's nodes (kd/kd_layout.h), on a table of
// trees: the sah-full build over a mesh and over a sphere cloud (laid out by
// the build), a midpoint tree laid out here, and degenerate trees (one leaf,
// an empty scene, a pile of one triangle). Each is checked against the
// depth-first layout that flattening makes, rebuilt here from the laid tree
// as the oracle: the same tree node for node, children pairs in one block,
// and whole frames, packet and single-ray, byte for byte with the same ray
// counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/frame_buffer.h"
#include "kd/kd_build.h"
#include "kd/kd_layout.h"
#include "kd/kd_packed.h"
#include "kd/kd_tree_hash.h"
#include "render/camera.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"
#include "scene/sphere_cloud.h"
#include "test_scenes.h"
#include "tools/mesh/mesh_shapes.h"

namespace tessmar {
namespace {

uint32_t bitsOf(float f) {
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// The tree's nodes flattened again depth first, left before right, children
// pairs taken from the next free entries: the layout flattenKdTree and the
// sah-full packer made before the cache layout.
std::vector<CKdPackedNode> depthFirstCopy(const CKdTree* tree) {
    std::vector<CKdPackedNode> out(1);
    struct CStep {
        uint32_t from, to;
    };
    // Preorder, left before right, with each pair allocated when its parent is visited.
    std::vector<CStep> pending = {{0, 0}};
    while (!pending.empty()) {
        const CStep s = pending.back();
        pending.pop_back();
        const CKdPackedNode n = tree->nodes[s.from];
        if (kdIsLeaf(n.bits)) {
            out[s.to] = n;
            continue;
        }
        const uint32_t first = static_cast<uint32_t>(out.size());
        out.resize(out.size() + 2);
        out[s.to] = {packKdInner(first, kdAxis(n.bits)), n.split};
        pending.push_back({kdIndex(n.bits) + 1, first + 1});
        pending.push_back({kdIndex(n.bits), first});
    }
    return out;
}

// Walks both arrays from their roots in step: every inner node's axis and
// split bits, every leaf's word and record word the same. Returns the nodes
// compared.
std::size_t expectSameTree(const CKdPackedNode* a, const CKdPackedNode* b) {
    std::size_t count = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pending = {{0, 0}};
    while (!pending.empty() && !::testing::Test::HasFailure()) {
        const auto [i, j] = pending.back();
        pending.pop_back();
        ++count;
        const CKdPackedNode x = a[i];
        const CKdPackedNode y = b[j];
        EXPECT_EQ(kdIsLeaf(x.bits), kdIsLeaf(y.bits)) << "nodes " << i << " and " << j;
        if (kdIsLeaf(x.bits) || kdIsLeaf(y.bits)) {
            EXPECT_EQ(x.bits, y.bits) << "leaf " << i << " and " << j;
            EXPECT_EQ(kdLeafRecord(&x), kdLeafRecord(&y)) << "leaf " << i << " and " << j;
            continue;
        }
        EXPECT_EQ(kdAxis(x.bits), kdAxis(y.bits)) << "nodes " << i << " and " << j;
        EXPECT_EQ(bitsOf(x.split), bitsOf(y.split)) << "nodes " << i << " and " << j;
        pending.push_back({kdIndex(x.bits), kdIndex(y.bits)});
        pending.push_back({kdIndex(x.bits) + 1, kdIndex(y.bits) + 1});
    }
    return count;
}

// The laid-out array's own rules: no slot reached twice, every slot within
// the laid-out count, every children pair inside one block of an array that
// starts on a block boundary.
void expectLaidOut(const CKdTree* tree, std::size_t nodeCount) {
    ASSERT_NE(tree->nodeBlock, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(tree->nodes) % KD_LAYOUT_BLOCK_BYTES, 0u);
    std::set<uint32_t> seen = {0};
    std::vector<uint32_t> pending = {0};
    while (!pending.empty()) {
        const uint32_t bits = tree->nodes[pending.back()].bits;
        pending.pop_back();
        if (kdIsLeaf(bits)) continue;
        const uint32_t first = kdIndex(bits);
        EXPECT_EQ(first % 2, 0u) << "a pair at an odd index straddles a block";
        EXPECT_LT(first + 1, kdLaidOutNodeCount(nodeCount));
        EXPECT_TRUE(seen.insert(first).second && seen.insert(first + 1).second) << "slot " << first << " reused";
        if (::testing::Test::HasFailure()) return;
        pending.push_back(first);
        pending.push_back(first + 1);
    }
    EXPECT_EQ(seen.size(), nodeCount);
}

// Frames of both renderers with the tree's nodes as they are and with
// `other` in their place: the same bytes and ray counts. Returns the number
// of pixels whose primary ray entered the tree's box in the first frames.
uint32_t expectSameFrames(const CObjectList* scene, CKdTree* tree, CKdPackedNode* other) {
    CFrameBuffer frame = {96, 72, nullptr, nullptr};
    std::vector<uint8_t> pixels(static_cast<std::size_t>(frame.width) * frame.height * 3);
    frame.pixels = pixels.data();
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    CKdPackedNode* const own = tree->nodes;
    uint32_t entered = 0;
    for (int64_t ms : {0, 9000, 23000}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        for (int depth : {0, 2}) {
            for (bool packets : {true, false}) {
                const std::string what = std::to_string(ms) + " ms, depth " + std::to_string(depth) +
                                         (packets ? ", packets" : ", rays");
                std::vector<uint8_t> image[2];
                uint32_t rays[2];
                for (int k = 0; k < 2; ++k) {
                    tree->nodes = k == 0 ? own : other;
                    std::fill(pixels.begin(), pixels.end(), 0x5A);
                    tree->rayCount = 0;
                    if (packets) {
                        CPacketStats stats = {};
                        renderImagePackets(scene, &frame, &camera, depth, &stats);
                    } else {
                        renderImageAtDepth(scene, &frame, &camera, depth);
                    }
                    image[k] = pixels;
                    rays[k] = tree->rayCount;
                }
                tree->nodes = own;
                if (ms == 0 && depth == 0) entered = rays[0] - frame.width * frame.height;
                EXPECT_TRUE(image[0] == image[1]) << what;
                EXPECT_EQ(rays[0], rays[1]) << what;
            }
        }
    }
    delete[] frame.rays;
    return entered;
}

struct CLayoutCase {
    const char* name;
    int strategy;
    uint32_t spheres;    // from the start-up cloud's generator
    const char* mesh;    // a make_mesh shape, or null
    uint32_t triangles;  // of the shape, or copies of one triangle when mesh is null
    bool laidByBuild;    // the build lays it out (sah-full) rather than this test
    bool oneNode;        // a single leaf: nothing to lay out
};

const CLayoutCase LAYOUT_CASES[] = {
    {"sah-full mesh", KD_BUILD_SAH_FULL, 0, "scene", 6000, true, false},
    {"sah-full cloud", KD_BUILD_SAH_FULL, 4000, nullptr, 0, true, false},
    {"midpoint cloud", KD_BUILD_MIDPOINT, 4000, nullptr, 0, false, false},
    {"sah-full one triangle", KD_BUILD_SAH_FULL, 0, nullptr, 1, true, true},
    {"sah-full empty scene", KD_BUILD_SAH_FULL, 0, nullptr, 0, true, true},
    {"sah-full pile of one triangle", KD_BUILD_SAH_FULL, 0, nullptr, 40, true, true},
};

TEST(KdLayoutTest, ReLaidTreesAreTheSameTreeAndRenderTheSameFrames) {
    for (const CLayoutCase& c : LAYOUT_CASES) {
        SCOPED_TRACE(c.name);
        std::vector<CSphere> spheres(c.spheres);
        std::vector<CTriangle> triangles;
        std::vector<CObjectRef> refs(c.spheres);
        if (c.spheres > 0) {
            CObjectList list = {refs.data(), c.spheres};
            resetSceneRandom();
            generateSphereCloud(&list, spheres.data());
        }
        if (c.mesh != nullptr) {
            ASSERT_TRUE(appendMeshShape(&triangles, c.mesh, c.triangles));
        } else {
            triangles.assign(c.triangles, CTriangle{{-30, -30, 0}, {30, -30, 0}, {0, 30, 0}, {1, 1, 1}, 0});
        }
        for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});
        const CObjectList objects = {refs.data(), static_cast<uint32_t>(refs.size())};
        CTreeHolder holder;
        compileKdTree(&holder.tree, &objects, c.strategy);
        CKdTree* tree = holder.tree;

        std::vector<CKdPackedNode> depthFirst = depthFirstCopy(tree);
        uint64_t depthFirstHash = 0;
        if (!c.laidByBuild) {
            // A tree that flattening made is the oracle's layout word for word.
            depthFirstHash = hashKdTree(tree, &objects);
            for (std::size_t i = 0; i < depthFirst.size(); ++i) {
                ASSERT_EQ(depthFirst[i].bits, tree->nodes[i].bits) << i;
                if (!kdIsLeaf(depthFirst[i].bits)) {
                    ASSERT_EQ(bitsOf(depthFirst[i].split), bitsOf(tree->nodes[i].split)) << i;
                }
            }
            layOutKdNodesForCache(tree);
        }
        if (c.oneNode) {
            EXPECT_EQ(depthFirst.size(), 1u);
            EXPECT_EQ(tree->nodeBlock, nullptr) << "a single leaf is left as it is";
        } else {
            expectLaidOut(tree, depthFirst.size());
        }
        EXPECT_EQ(expectSameTree(tree->nodes, depthFirst.data()), depthFirst.size());
        if (HasFailure()) return;

        // The hash reads the node order: the laid tree hashes apart from its
        // depth-first copy, which hashes as the tree did before the layout.
        CKdPackedNode* const laid = tree->nodes;
        const uint64_t laidHash = hashKdTree(tree, &objects);
        tree->nodes = depthFirst.data();
        const uint64_t copyHash = hashKdTree(tree, &objects);
        tree->nodes = laid;
        if (!c.oneNode) {
            EXPECT_NE(laidHash, copyHash);
        }
        if (!c.laidByBuild) {
            EXPECT_EQ(copyHash, depthFirstHash);
        }

        CObjectRef treeRef = {tree, OBJ_KDTREE};
        const CObjectList scene = {&treeRef, 1};
        const uint32_t entered = expectSameFrames(&scene, tree, depthFirst.data());
        if (objects.count > 0) {
            EXPECT_GT(entered, 100u) << "the frames see the tree";
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace tessmar
