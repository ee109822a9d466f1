#include "kd/kd_packed.h"

#include "kd/kd_build.h"
#include "kd/kd_cell_arena.h"

namespace tessmar {

namespace {

// Sum of the list lengths of the leaves under node.
std::size_t countLeafReferences(const CKdNode* node) {
    if (node->isLeaf) return node->objects.size();
    return countLeafReferences(node->left) + countLeafReferences(node->right);
}

}  // namespace

void countKdNodes(const CKdNode* node, int* nodeCount, int* leafCount) {
    *nodeCount += 1;
    if (node->isLeaf) {
        *leafCount += 1;
        return;
    }
    countKdNodes(node->left, nodeCount, leafCount);
    countKdNodes(node->right, nodeCount, leafCount);
}

namespace {

void flattenNode(CKdNode* node, int index, CKdTree* tree, int* nextNode, int* nextLeaf, bool releaseLists);

// The flattening behind both public forms. With releaseLists, each leaf's list
// is freed right after it is copied, while its cells are still in the cache;
// walking two and a half million scattered cells a second time in the
// teardown costs as much as the copy itself. Without it nothing is changed.
void flattenTree(CKdNode* root, CKdTree** out, bool releaseLists) {
    int nodeCount = 0;
    int leafCount = 0;
    countKdNodes(root, &nodeCount, &leafCount);
    const std::size_t refCount = countLeafReferences(root);

    CKdTree* tree = new CKdTree();
    *out = tree;
    try {
        tree->leaves = new CObjectList[leafCount]();
        tree->nodes = new CKdPackedNode[nodeCount];
        // All leaf lists share one block, each a contiguous run in leaf order,
        // so leaves[0].refs is the block's start. One large allocation instead
        // of one per leaf, and the lists of neighbouring cells lie side by side.
        tree->leaves[0].refs =
            static_cast<CObjectRef*>(allocateLargeBlock(refCount * sizeof(CObjectRef)));
    } catch (...) {
        delete[] tree->leaves;
        delete[] tree->nodes;
        delete tree;
        *out = nullptr;
        throw;
    }
    for (int a = 0; a < 3; ++a) {
        tree->boundsMin[a] = root->boundsMin[a];
        tree->boundsMax[a] = root->boundsMax[a];
    }
    tree->rayCount = 0;
    tree->emptyLeafCount = 0;
    tree->nodeVisitCount = 0;

    int nextNode = 1;
    int nextLeaf = 0;
    flattenNode(root, 0, tree, &nextNode, &nextLeaf, releaseLists);
}

void flattenNode(CKdNode* node, int index, CKdTree* tree, int* nextNode, int* nextLeaf, bool releaseLists) {
    if (node->isLeaf) {
        const int i = *nextLeaf;
        const uint32_t count = static_cast<uint32_t>(node->objects.size());
        tree->nodes[index].bits = packKdLeaf(static_cast<uint32_t>(i), count == 0);
        CObjectList* leaf = &tree->leaves[i];
        // Leaf 0's run starts the shared block; every later run follows the
        // previous leaf's.
        if (i > 0) leaf->refs = tree->leaves[i - 1].refs + tree->leaves[i - 1].count;
        leaf->count = count;
        uint32_t k = 0;
        for (const CObjectRef& ref : node->objects) leaf->refs[k++] = ref;
        if (releaseLists) node->objects.clear();
        *nextLeaf += 1;
        return;
    }
    const int first = *nextNode;
    tree->nodes[index].bits = packKdInner(static_cast<uint32_t>(first), node->axis);
    tree->nodes[index].split = node->split;
    *nextNode += 2;
    flattenNode(node->left, first, tree, nextNode, nextLeaf, releaseLists);
    flattenNode(node->right, first + 1, tree, nextNode, nextLeaf, releaseLists);
}

}  // namespace

// The const forms only read: with releaseLists false nothing is written
// through the pointers the casts make.
void flattenKdTree(const CKdNode* root, CKdTree** out) {
    flattenTree(const_cast<CKdNode*>(root), out, false);
}

void flattenKdTreeReleasingLists(CKdNode* root, CKdTree** out) { flattenTree(root, out, true); }

void flattenKdNode(const CKdNode* node, int index, CKdTree* tree, int* nextNode, int* nextLeaf) {
    flattenNode(const_cast<CKdNode*>(node), index, tree, nextNode, nextLeaf, false);
}

void releaseKdTree(CKdTree** tree) {
    CKdTree* t = *tree;
    if (t == nullptr) return;
    freeLargeBlock(t->leaves[0].refs);  // the block every leaf list lies in
    delete[] t->nodes;
    delete[] t->leaves;
    delete t;
    *tree = nullptr;
}

}  // namespace tessmar
