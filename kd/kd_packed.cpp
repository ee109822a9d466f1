#include "kd/kd_packed.h"

#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_cell_arena.h"
#include "kd/leaf_geometry.h"

namespace tessmar {

CKdTree* newPackedKdTree(std::size_t nodeCount, std::size_t leafCount, std::size_t refCount,
                         const float boundsMin[3], const float boundsMax[3]) {
    CKdTree* tree = new CKdTree();
    try {
        tree->leaves = new CObjectList[leafCount]();
        tree->nodes = new CKdPackedNode[nodeCount];
        if (refCount > 0) {
            tree->leafRefBlock = static_cast<CObjectRef*>(allocateLargeBlock(refCount * sizeof(CObjectRef)));
        }
    } catch (...) {
        delete[] tree->leaves;
        delete[] tree->nodes;
        delete tree;
        throw;
    }
    for (int a = 0; a < 3; ++a) {
        tree->boundsMin[a] = boundsMin[a];
        tree->boundsMax[a] = boundsMax[a];
    }
    tree->rayCount = 0;
    tree->emptyLeafCount = 0;
    tree->nodeVisitCount = 0;
    return tree;
}

namespace {

// Sum of the list lengths of the leaves under node.
std::size_t countLeafReferences(const CKdNode* node) {
    if (node->isLeaf) return node->objects.size();
    return countLeafReferences(node->left) + countLeafReferences(node->right);
}

// Where flattenNode puts the leaves' references, and whether it frees the
// build lists on the way.
struct CFlattenTarget {
    CKdTree* tree;
    CObjectRef* nextRefs;  // the next free place in the shared block; null: a new array per leaf
    bool releaseLists;     // free each leaf's build list once it is copied
};

void flattenNode(CKdNode* node, int index, CFlattenTarget* target, int* nextNode, int* nextLeaf) {
    CKdTree* tree = target->tree;
    if (node->isLeaf) {
        const int i = *nextLeaf;
        const uint32_t count = static_cast<uint32_t>(node->objects.size());
        tree->nodes[index].bits = packKdLeaf(static_cast<uint32_t>(i), count == 0);
        CObjectRef* refs = nullptr;
        if (target->nextRefs != nullptr) {
            refs = target->nextRefs;
            target->nextRefs += count;
        } else if (count > 0) {
            refs = new CObjectRef[count];
        }
        uint32_t k = 0;
        for (const CObjectRef& ref : node->objects) refs[k++] = ref;
        tree->leaves[i] = {count == 0 ? nullptr : refs, count};
        if (target->releaseLists) node->objects.clear();
        *nextLeaf += 1;
        return;
    }
    const int first = *nextNode;
    tree->nodes[index].bits = packKdInner(static_cast<uint32_t>(first), node->axis);
    tree->nodes[index].split = node->split;
    *nextNode += 2;
    flattenNode(node->left, first, target, nextNode, nextLeaf);
    flattenNode(node->right, first + 1, target, nextNode, nextLeaf);
}

// The flattening behind both whole-tree forms. All leaf lists share one block,
// each a contiguous run in leaf order: one large allocation instead of one per
// leaf, and the lists of neighbouring cells lie side by side. With
// releaseLists, each leaf's list is freed right after it is copied, while its
// cells are still in the cache; walking two and a half million scattered cells
// a second time in the teardown costs as much as the copy itself. Without it
// nothing is changed.
void flattenTree(CKdNode* root, CKdTree** out, bool releaseLists) {
    int nodeCount = 0;
    int leafCount = 0;
    countKdNodes(root, &nodeCount, &leafCount);
    const std::size_t refCount = countLeafReferences(root);

    *out = nullptr;  // stays null if an allocation throws
    *out = newPackedKdTree(static_cast<std::size_t>(nodeCount), static_cast<std::size_t>(leafCount), refCount,
                           root->boundsMin, root->boundsMax);
    CKdTree* tree = *out;

    // With no references at all there is no block, and no leaf needs an array.
    CFlattenTarget target = {tree, tree->leafRefBlock, releaseLists};
    int nextNode = 1;
    int nextLeaf = 0;
    flattenNode(root, 0, &target, &nextNode, &nextLeaf);
}

// Frees each leaf's own array, reaching the leaves from the root.
void releaseOwnLeafArrays(const CKdTree* tree) {
    std::vector<uint32_t> pending = {0};
    while (!pending.empty()) {
        const uint32_t bits = tree->nodes[pending.back()].bits;
        pending.pop_back();
        if (kdIsLeaf(bits)) {
            delete[] tree->leaves[kdIndex(bits)].refs;
        } else {
            pending.push_back(kdIndex(bits));
            pending.push_back(kdIndex(bits) + 1);
        }
    }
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

// The const forms only read: with releaseLists false nothing is written
// through the pointers the casts make.
void flattenKdTree(const CKdNode* root, CKdTree** out) {
    flattenTree(const_cast<CKdNode*>(root), out, false);
}

void flattenKdTreeReleasingLists(CKdNode* root, CKdTree** out) { flattenTree(root, out, true); }

void flattenKdNode(const CKdNode* node, int index, CKdTree* tree, int* nextNode, int* nextLeaf) {
    CFlattenTarget target = {tree, nullptr, false};
    flattenNode(const_cast<CKdNode*>(node), index, &target, nextNode, nextLeaf);
}

void releaseKdTree(CKdTree** tree) {
    CKdTree* t = *tree;
    if (t == nullptr) return;
    releaseLeafGeometry(&t->leafGeometry);
    if (t->leafRefBlock != nullptr) {
        freeLargeBlock(t->leafRefBlock);
    } else if (t->nodes != nullptr && t->leaves != nullptr) {
        releaseOwnLeafArrays(t);
    }
    if (t->nodeBlock != nullptr) {
        freeLargeBlock(t->nodeBlock);
    } else {
        delete[] t->nodes;
    }
    delete[] t->leaves;
    delete t;
    *tree = nullptr;
}

}  // namespace tessmar
