// The sah-full build's event sort: the radix sort the straddlers' fresh events
// take must give the one full key order the comparison sort gives, or the
// children's merged lists (and so the tree) would differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kd/kd_full_events.h"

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

}  // namespace
}  // namespace kdfull
}  // namespace tessmar
