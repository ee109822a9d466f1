#include "kd/kd_full_pack.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "kd/kd_layout.h"

namespace tessmar {
namespace kdfull {

namespace {

// Leaves per task of the lists' copy.
constexpr std::size_t PACK_LIST_GRAIN = 4096;

struct CPacker {
    CKdTree* tree = nullptr;
    const CObjectRef* refs = nullptr;
    uint32_t nextNode = 1;
    uint32_t nextLeaf = 0;
    CObjectRef* cursor = nullptr;

    // Each leaf's ids, in leaf order: its list is filled from them after the
    // walk (fillLists), leaf by leaf on any thread.
    std::vector<const uint32_t*> leafIds;

    void packLeaf(uint32_t index, const uint32_t* ids, uint32_t n) {
        const uint32_t leaf = nextLeaf++;
        tree->nodes[index].bits = packKdLeaf(leaf, n == 0);
        CObjectList* list = &tree->leaves[leaf];
        list->refs = cursor;
        list->count = n;
        cursor += n;
        leafIds.push_back(ids);  // at index `leaf`: leaves are numbered in this order
    }

    // The references of leaves [begin, end), from the objects' list.
    void fillLists(std::size_t begin, std::size_t end) const {
        for (std::size_t l = begin; l < end; ++l) {
            const CObjectList& list = tree->leaves[l];
            const uint32_t* ids = leafIds[l];
            for (uint32_t k = 0; k < list.count; ++k) list.refs[k] = refs[ids[k]];
        }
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

namespace {

// The walk and the copy of the leaves' lists (a read of the objects' list
// per entry, in no order) on parallel tasks.
void packAndFill(const CSubtree* sub, const CObjectRef* refs, CKdTree* tree) {
    CPacker packer;
    packer.tree = tree;
    packer.refs = refs;
    packer.cursor = tree->leafRefBlock;
    packer.pack(sub, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, packer.leafIds.size(), PACK_LIST_GRAIN),
                      [&](const tbb::blocked_range<std::size_t>& r) { packer.fillLists(r.begin(), r.end()); });
}

}  // namespace

void packSubtree(const CSubtree* sub, const CObjectRef* refs, CKdTree* tree) {
    packSubtreeInOrder(sub, refs, tree);
    layOutKdNodesForCache(tree);
}

void packSubtreeInOrder(const CSubtree* sub, const CObjectRef* refs, CKdTree* tree) { packAndFill(sub, refs, tree); }

}  // namespace kdfull
}  // namespace tessmar
