#include "kd/kd_packed.h"

#include <vector>

#include "kd/kd_build.h"

namespace tessmar {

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

// Frees a tree whose flattening was cut short by an exception: its node array
// may be half written, so the leaves are found through the zeroed leaf array.
void discardPartialTree(CKdTree** out, int leafCount) {
    CKdTree* tree = *out;
    if (tree->leaves != nullptr) {
        for (int i = 0; i < leafCount; ++i) delete[] tree->leaves[i].refs;
    }
    delete[] tree->leaves;
    delete[] tree->nodes;
    delete tree;
    *out = nullptr;
}

}  // namespace

void flattenKdTree(const CKdNode* root, CKdTree** out) {
    int nodeCount = 0;
    int leafCount = 0;
    countKdNodes(root, &nodeCount, &leafCount);

    CKdTree* tree = new CKdTree();
    *out = tree;
    tree->nodes = nullptr;
    tree->leaves = nullptr;
    try {
        tree->leaves = new CObjectList[leafCount]();  // zeroed, so a partial tree can be freed
        tree->nodes = new CKdPackedNode[nodeCount];
    } catch (...) {
        discardPartialTree(out, leafCount);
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
    try {
        flattenKdNode(root, 0, tree, &nextNode, &nextLeaf);
    } catch (...) {
        discardPartialTree(out, leafCount);
        throw;
    }
}

void flattenKdNode(const CKdNode* node, int index, CKdTree* tree, int* nextNode, int* nextLeaf) {
    if (node->isLeaf) {
        const int i = *nextLeaf;
        const uint32_t count = static_cast<uint32_t>(node->objects.size());
        tree->nodes[index].bits = packKdLeaf(static_cast<uint32_t>(i), count == 0);
        CObjectList* leaf = &tree->leaves[i];
        leaf->refs = new CObjectRef[count];
        leaf->count = count;
        uint32_t k = 0;
        for (const CObjectRef& ref : node->objects) leaf->refs[k++] = ref;
        *nextLeaf += 1;
        return;
    }
    const int first = *nextNode;
    tree->nodes[index].bits = packKdInner(static_cast<uint32_t>(first), node->axis);
    tree->nodes[index].split = node->split;
    *nextNode += 2;
    flattenKdNode(node->left, first, tree, nextNode, nextLeaf);
    flattenKdNode(node->right, first + 1, tree, nextNode, nextLeaf);
}

void releaseKdTree(CKdTree** tree) {
    CKdTree* t = *tree;
    if (t == nullptr) return;
    if (t->nodes != nullptr) {
        // The tree does not store its leaf count: walk the nodes to find every leaf.
        std::vector<uint32_t> pending{0};
        while (!pending.empty()) {
            const uint32_t bits = t->nodes[pending.back()].bits;
            pending.pop_back();
            if (kdIsLeaf(bits)) {
                delete[] t->leaves[kdIndex(bits)].refs;
            } else {
                pending.push_back(kdIndex(bits));
                pending.push_back(kdIndex(bits) + 1);
            }
        }
    }
    delete[] t->nodes;
    delete[] t->leaves;
    delete t;
    *tree = nullptr;
}

}  // namespace tessmar
