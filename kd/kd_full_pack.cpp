#include "kd/kd_full_pack.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <memory>

#include "kd/kd_layout.h"

namespace tessmar {
namespace kdfull {

namespace {

// Leaves per task of the lists' copy.
constexpr std::size_t PACK_LIST_GRAIN = 4096;

// What a subtree takes of the packed tree, and its two sides' shares: the
// walk numbers nodes, leaves and list entries depth first, left before
// right, so a side's numbers start where the part before it ends and the
// two sides can be packed on parallel tasks.
struct CSubtreeSizes {
    std::size_t nodes = 0;
    std::size_t leaves = 0;
    std::size_t ids = 0;
    std::unique_ptr<CSubtreeSizes> left, right;
};

void sizeSubtree(const CSubtree* sub, CSubtreeSizes* out) {
    if (sub->left) {
        out->left.reset(new CSubtreeSizes());
        out->right.reset(new CSubtreeSizes());
        tbb::parallel_invoke([&] { sizeSubtree(sub->left.get(), out->left.get()); },
                             [&] { sizeSubtree(sub->right.get(), out->right.get()); });
        out->nodes = 1 + out->left->nodes + out->right->nodes;
        out->leaves = out->left->leaves + out->right->leaves;
        out->ids = out->left->ids + out->right->ids;
        return;
    }
    out->nodes = sub->nodes.size();
    out->ids = sub->ids.size();
    for (const CFlatNode& n : sub->nodes) out->leaves += n.axis < 0;
}

// Where a part of the walk numbers from: its next free node pair, leaf and
// list entry.
struct CPackCursor {
    uint32_t nextNode;
    uint32_t nextLeaf;
    CObjectRef* cursor;
};

struct CPacker {
    CKdTree* tree = nullptr;
    const CObjectRef* refs = nullptr;

    // Each leaf's ids, by leaf: its list is filled from them after the walk
    // (fillLists), leaf by leaf on any thread.
    std::vector<const uint32_t*> leafIds;

    void packLeaf(uint32_t index, const uint32_t* ids, uint32_t n, CPackCursor* c) {
        const uint32_t leaf = c->nextLeaf++;
        tree->nodes[index].bits = packKdLeaf(leaf, n == 0);
        CObjectList* list = &tree->leaves[leaf];
        list->refs = c->cursor;
        list->count = n;
        c->cursor += n;
        leafIds[leaf] = ids;
    }

    // The references of leaves [begin, end), from the objects' list.
    void fillLists(std::size_t begin, std::size_t end) const {
        for (std::size_t l = begin; l < end; ++l) {
            const CObjectList& list = tree->leaves[l];
            const uint32_t* ids = leafIds[l];
            for (uint32_t k = 0; k < list.count; ++k) list.refs[k] = refs[ids[k]];
        }
    }

    void packInner(uint32_t index, int axis, float split, uint32_t* first, CPackCursor* c) {
        *first = c->nextNode;
        c->nextNode += 2;
        tree->nodes[index].bits = packKdInner(*first, axis);
        tree->nodes[index].split = split;
    }

    void packFlat(const CSubtree* sub, uint32_t node, uint32_t index, CPackCursor* c) {
        const CFlatNode& n = sub->nodes[node];
        if (n.axis < 0) {
            packLeaf(index, sub->ids.data() + n.first, n.second, c);
            return;
        }
        uint32_t first;
        packInner(index, n.axis, n.split, &first, c);
        packFlat(sub, n.first, first, c);
        packFlat(sub, n.second, first + 1, c);
    }

    void pack(const CSubtree* sub, const CSubtreeSizes* sizes, uint32_t index, CPackCursor c) {
        if (!sub->left) {
            packFlat(sub, 0, index, &c);
            return;
        }
        uint32_t first;
        packInner(index, sub->axis, sub->split, &first, &c);
        // A side of n nodes takes n - 1 pairs' slots past its root's.
        const CSubtreeSizes* l = sizes->left.get();
        const CPackCursor right = {c.nextNode + static_cast<uint32_t>(l->nodes - 1),
                                   c.nextLeaf + static_cast<uint32_t>(l->leaves), c.cursor + l->ids};
        tbb::parallel_invoke([&] { pack(sub->left.get(), l, first, c); },
                             [&] { pack(sub->right.get(), sizes->right.get(), first + 1, right); });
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
    CSubtreeSizes sizes;
    sizeSubtree(sub, &sizes);
    CPacker packer;
    packer.tree = tree;
    packer.refs = refs;
    packer.leafIds.resize(sizes.leaves);
    packer.pack(sub, &sizes, 0, CPackCursor{1, 0, tree->leafRefBlock});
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
