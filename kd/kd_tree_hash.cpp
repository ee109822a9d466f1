#include "kd/kd_tree_hash.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace tessmar {

namespace {

// FNV-1a over 32-bit words, byte by byte from the low one.
struct CFnv1a {
    uint64_t state = 0xcbf29ce484222325ull;
    void add(uint32_t word) {
        for (int k = 0; k < 4; ++k) {
            state ^= (word >> (8 * k)) & 0xffu;
            state *= 0x100000001b3ull;
        }
    }
    // Hashes the bit pattern, not the value: 0.0f and -0.0f compare equal but hash differently.
    void addFloat(float value) {
        uint32_t word;
        std::memcpy(&word, &value, sizeof word);
        add(word);
    }
};

// The indices of the nodes reachable from node 0, ascending, and the number of
// leaves among them, by an explicit stack: the count must not depend on the
// build's depth budget staying small. For a tree numbered densely these are
// 0 .. n - 1; for a re-laid one (kd/kd_layout.h) its slots in array order,
// the unused ones left out.
void collectReachable(const CKdTree* tree, std::vector<uint32_t>* reachable, uint64_t* leaves) {
    reachable->clear();
    *leaves = 0;
    std::vector<uint32_t> pending = {0u};
    while (!pending.empty()) {
        const uint32_t index = pending.back();
        const uint32_t bits = tree->nodes[index].bits;
        pending.pop_back();
        reachable->push_back(index);
        if (kdIsLeaf(bits)) {
            ++*leaves;
            continue;
        }
        pending.push_back(kdIndex(bits));
        pending.push_back(kdIndex(bits) + 1);
    }
    std::sort(reachable->begin(), reachable->end());
}

}  // namespace

uint64_t hashKdTree(const CKdTree* tree, const CObjectList* objects) {
    std::vector<uint32_t> reachable;
    uint64_t leaves = 0;
    collectReachable(tree, &reachable, &leaves);
    const uint64_t nodes = reachable.size();
    std::unordered_map<const void*, uint32_t> indexOf;
    indexOf.reserve(objects->count);
    for (uint32_t i = 0; i < objects->count; ++i) indexOf.emplace(objects->refs[i].object, i);
    CFnv1a h;
    for (int a = 0; a < 3; ++a) h.addFloat(tree->boundsMin[a]);
    for (int a = 0; a < 3; ++a) h.addFloat(tree->boundsMax[a]);
    h.add(static_cast<uint32_t>(nodes));
    for (const uint32_t n : reachable) {
        const CKdPackedNode& node = tree->nodes[n];
        h.add(node.bits);
        if (!kdIsLeaf(node.bits)) h.addFloat(node.split);
    }
    h.add(static_cast<uint32_t>(leaves));
    for (uint64_t l = 0; l < leaves; ++l) {
        const CObjectList& leaf = tree->leaves[l];
        h.add(leaf.count);
        for (uint32_t k = 0; k < leaf.count; ++k) {
            const auto found = indexOf.find(leaf.refs[k].object);
            h.add(static_cast<uint32_t>(leaf.refs[k].type));
            h.add(found == indexOf.end() ? 0xffffffffu : found->second);
        }
    }
    return h.state;
}

}  // namespace tessmar
