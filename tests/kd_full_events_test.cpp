// The sah-full build's event sort: the radix sort the straddlers' fresh events
// take must give the one full key order the comparison sort gives, or the
// children's merged lists (and so the tree) would differ. And the pool of
// large arrays the event lists live in: a block handed back is handed out
// again, smallest fit first, with its old contents, which no sort may rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "kd/kd_cell_arena.h"
#include "kd/kd_full_events.h"
#include "support/kd_full_reference.h"

namespace tessmar {
namespace kdfull {
namespace {

struct CSortCase {
    const char* name;
    std::size_t count;
    uint32_t positions;  // distinct positions drawn from (1: all at one place)
    uint32_t objects;    // distinct object ids drawn from
};

TEST(KdFullEvents, FullSortGivesTheComparisonSortsOrder) {
    const CSortCase cases[] = {
        {"small, comparison sort", 100, 1000, 50},
        {"large, spread out", 50000, 1u << 30, 1u << 30},
        {"large, one position (high digits shared)", 20000, 1, 20000},
        {"large, few positions, many ties broken by object", 30000, 7, 3000},
        {"large, negative and positive positions", 40000, 0, 1u << 20},  // 0: float positions both signs
    };
    std::mt19937 rng(12345);
    for (const CSortCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CEvent> events;
        std::uniform_int_distribution<uint32_t> object(0, c.objects - 1);
        std::uniform_real_distribution<float> spread(-100.0f, 100.0f);
        std::uniform_int_distribution<uint32_t> position(0, c.positions == 0 ? 0 : c.positions - 1);
        for (std::size_t i = 0; i < c.count; ++i) {
            const float p = c.positions == 0 ? spread(rng) : static_cast<float>(position(rng)) * 0.25f;
            events.push_back(makeEvent(p, (i & 1) != 0, object(rng)));
        }
        std::vector<CEvent> expected = events;
        std::sort(expected.begin(), expected.end());
        std::vector<CEvent> room;
        sortEventsFully(&events, &room);
        EXPECT_EQ(events, expected);
    }
}

TEST(KdFullEvents, PoolHandsOutTheSmallestFreedBlockThatFits) {
    releaseLargeArrays();
    const std::size_t kib = 1024;
    void* mid = takeLargeArray(1024 * kib);
    void* small = takeLargeArray(256 * kib);
    void* large = takeLargeArray(4096 * kib);
    std::memset(small, 0x5a, 256 * kib);
    giveLargeArray(mid);
    giveLargeArray(small);
    giveLargeArray(large);
    struct CTakeCase {
        const char* name;
        std::size_t bytes;
        void* expected;  // null: a block none of the freed ones
    };
    const CTakeCase cases[] = {
        {"fits the smallest", 200 * kib, small},
        {"too big for the smallest", 1000 * kib, mid},
        {"only the largest fits", 2048 * kib, large},
        {"none fits", 8192 * kib, nullptr},
    };
    std::vector<void*> taken;
    for (const CTakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* block = takeLargeArray(c.bytes);
        if (c.expected != nullptr) {
            EXPECT_EQ(block, c.expected);
        } else {
            EXPECT_TRUE(block != small && block != mid && block != large);
        }
        std::memset(block, 0x33, c.bytes);  // the whole size is writable
        taken.push_back(block);
    }
    for (void* block : taken) giveLargeArray(block);
    releaseLargeArrays();
}

// The leaf copy's block is made over the pool's blocks, their pages moved
// into it: whatever the pool holds (nothing, less than the block, more, one
// block larger than it), every byte of the block must be its own to write
// and read back, the seams between donors included.
TEST(KdFullEvents, BlockOverThePoolIsWholeWhateverThePoolHolds) {
    const std::size_t kib = 1024;
    struct COverCase {
        const char* name;
        std::vector<std::size_t> pooled;  // KiB
        std::size_t bytes;
    };
    const COverCase cases[] = {
        {"empty pool", {}, 1024 * kib},
        {"pool smaller than the block", {256, 1024, 100}, 8192 * kib + 123},
        {"pool larger than the block", {4096, 2048, 300}, 3000 * kib},
        {"one block larger than the block", {8192}, 1024 * kib + 5},
    };
    for (const COverCase& c : cases) {
        SCOPED_TRACE(c.name);
        releaseLargeArrays();
        std::vector<void*> taken;
        for (std::size_t k : c.pooled) {
            taken.push_back(takeLargeArray(k * kib));
            std::memset(taken.back(), 0xa5, k * kib);
        }
        for (void* block : taken) giveLargeArray(block);
        uint32_t* block = static_cast<uint32_t*>(takeLargeBlockOverPool(c.bytes));
        const std::size_t words = c.bytes / sizeof(uint32_t);
        for (std::size_t i = 0; i < words; ++i) block[i] = static_cast<uint32_t>(i * 2654435761u);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < words; ++i) wrong += block[i] != static_cast<uint32_t>(i * 2654435761u);
        EXPECT_EQ(wrong, 0u);
        freeLargeBlock(block);
    }
    releaseLargeArrays();
}

TEST(KdFullEvents, RootSortInReusedArraysGivesTheComparisonSortsOrder) {
    // Fill the pool with blocks full of stale events first: the sort's lists
    // and its working room then come back holding them.
    releaseLargeArrays();
    for (int round = 0; round < 2; ++round) {
        CEventVector stale(300000, ~CEvent{0});
        CEventVector moreStale(300000, CEvent{0x7f});
    }
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> spread(-50.0f, 50.0f);
    std::uniform_int_distribution<int> coarse(0, 99);
    // Events in object order, as the root's lists are made; many shared positions.
    CEventVector events;
    for (uint32_t id = 0; id < 120000; ++id) {
        const float lo = (id & 1) != 0 ? spread(rng) : static_cast<float>(coarse(rng));
        events.push_back(makeEvent(lo, true, id));
        events.push_back(makeEvent(lo + 1.0f, false, id));
    }
    std::vector<CEvent> expected(events.begin(), events.end());
    std::sort(expected.begin(), expected.end());
    radixSortEvents(&events);
    EXPECT_TRUE(std::equal(events.begin(), events.end(), expected.begin(), expected.end()));
    releaseLargeArrays();
}

// The clipping's branch-free steps must give stepFloat's bits exactly, or a
// clipped box moves by a step and the tree changes: the values where the
// bit arithmetic turns (zeros, denormals, the largest finite floats,
// infinities, NaN) and a spread of others.
TEST(KdFullEvents, BranchFreeStepsGiveStepFloatsBits) {
    const uint32_t cases[] = {
        0x00000000u, 0x80000000u,  // +0, -0
        0x00000001u, 0x80000001u,  // the smallest denormals
        0x007fffffu, 0x00800000u,  // the largest denormal, the smallest normal
        0x3f800000u, 0xbf800000u,  // 1, -1
        0x7f7fffffu, 0xff7fffffu,  // the largest finite
        0x7f800000u, 0xff800000u,  // infinities
        0x7fc00000u, 0xffc00001u,  // NaN
    };
    std::vector<uint32_t> values(std::begin(cases), std::end(cases));
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<uint32_t>(rng()));
    const auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    for (const uint32_t u : values) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        SCOPED_TRACE(testing::Message() << std::hex << "bits 0x" << u);
        EXPECT_EQ(bits(stepDown(f)), bits(stepFloat(f, -INFINITY)));
        EXPECT_EQ(bits(stepUp(f)), bits(stepFloat(f, INFINITY)));
    }
}

}  // namespace
}  // namespace kdfull
}  // namespace tessmar
