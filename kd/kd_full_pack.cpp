#include "kd/kd_full_pack.h"

#include "kd/kd_layout.h"

namespace tessmar {
namespace kdfull {

namespace {

struct CPacker {
    CKdTree* tree;
    const CObjectRef* refs;
    uint32_t nextNode = 1;
    uint32_t nextLeaf = 0;
    CObjectRef* cursor = nullptr;

    void packLeaf(uint32_t index, const uint32_t* ids, uint32_t n) {
        const uint32_t leaf = nextLeaf++;
        tree->nodes[index].bits = packKdLeaf(leaf, n == 0);
        CObjectList* list = &tree->leaves[leaf];
        list->refs = cursor;
        list->count = n;
        for (uint32_t k = 0; k < n; ++k) *cursor++ = refs[ids[k]];
    }

    void packInner(uint32_t index, int axis, float split, uint32_t* first) {
        *first = nextNode;
        nextNode += 2;
        tree->nodes[index].bits = packKdInner(*first, axis);
        tree->nodes[index].split = split;
    }

    void packFlat(const CSubtree* sub, uint32_t node, uint32_t index) {
        const CFlatNode& n = sub->nodes[node];
        if (n.axis < 0) {
            packLeaf(index, sub->ids.data() + n.first, n.second);
            return;
        }
        uint32_t first;
        packInner(index, n.axis, n.split, &first);
        packFlat(sub, n.first, first);
        packFlat(sub, n.second, first + 1);
    }

    void pack(const CSubtree* sub, uint32_t index) {
        if (!sub->left) {
            packFlat(sub, 0, index);
            return;
        }
        uint32_t first;
        packInner(index, sub->axis, sub->split, &first);
        pack(sub->left.get(), first);
        pack(sub->right.get(), first + 1);
    }
};

}  // namespace

void countSubtree(const CSubtree* sub, std::size_t* nodes, std::size_t* leaves, std::size_t* ids) {
    if (sub->left) {
        *nodes += 1;
        countSubtree(sub->left.get(), nodes, leaves, ids);
        countSubtree(sub->right.get(), nodes, leaves, ids);
        return;
    }
    *nodes += sub->nodes.size();
    *ids += sub->ids.size();
    for (const CFlatNode& n : sub->nodes) *leaves += n.axis < 0;
}

void packSubtree(const CSubtree* sub, const CObjectRef* refs, CKdTree* tree) {
    CPacker packer{tree, refs};
    packer.cursor = tree->leafRefBlock;
    packer.pack(sub, 0);
    layOutKdNodesForCache(tree);
}

}  // namespace kdfull
}  // namespace tessmar
