// The sah-full build's plane search against pricing every plane by counting:
// the exact sweep gathers each position's counts in one pass and prices them
// in vector chunks, the binned search counts each bin as a run of sorted
// events, and both must choose the plane (axis, position, empty sides) that a
// plane-by-plane scan with the first-cheapest rule chooses, or the tree
// changes. The cases aim at what the passes get wrong first: runs of events
// at one position or on a bin boundary, events beyond the cell, more planes
// than a chunk, and empty sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kd/kd_full_sweep.h"
#include "kd/kd_part_bins.h"
#include "kd/kd_sah_full.h"
#include "kd/simd_targets.h"
#include "support/kd_full_reference.h"

namespace tessmar {
namespace kdfull {
namespace {

struct CBoxes {
    std::vector<CBox> boxes;
    std::vector<CEvent> axis[3];
};

CNodeEvents eventsOf(CBoxes* b) {
    for (int a = 0; a < 3; ++a) {
        b->axis[a].clear();
        for (uint32_t i = 0; i < b->boxes.size(); ++i) {
            b->axis[a].push_back(makeEvent(b->boxes[i].lo[a], true, i));
            b->axis[a].push_back(makeEvent(b->boxes[i].hi[a], false, i));
        }
        std::sort(b->axis[a].begin(), b->axis[a].end());
    }
    return CNodeEvents{{b->axis[0].data(), b->axis[1].data(), b->axis[2].data()},
                       {static_cast<uint32_t>(b->axis[0].size()), static_cast<uint32_t>(b->axis[1].size()),
                        static_cast<uint32_t>(b->axis[2].size())},
                       static_cast<uint32_t>(b->boxes.size())};
}

// Every distinct event position strictly inside the cell (binned: every bin
// boundary instead), on each axis in order, priced with the objects counted
// one by one: left those starting before it, right all but those ending at
// or before it.
bool scanEveryPlane(const CBox& cell, const CBoxes& b, bool binned, CSplitChoice* choice) {
    double ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
    const double area = ext[0] * ext[1] + ext[0] * ext[2] + ext[1] * ext[2];
    const double scale = KD_FULL_INTERSECT_COST / area;
    const uint32_t n = static_cast<uint32_t>(b.boxes.size());
    double best = KD_FULL_INTERSECT_COST * n;
    bool found = false;
    for (int k = 0; k < 3; ++k) {
        if (!(ext[k] > 0.0)) continue;
        std::vector<uint32_t> keys;
        if (binned) {
            const int bins = binsFor(n);
            for (int j = 1; j < bins; ++j) {
                const double lo = cell.lo[k], hi = cell.hi[k];
                keys.push_back(orderedKeyOf(static_cast<float>(lo + (hi - lo) * (static_cast<double>(j) / bins))));
            }
        } else {
            for (const CEvent e : b.axis[k]) keys.push_back(eventKey(e));
        }
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
        for (const uint32_t key : keys) {
            if (key <= orderedKeyOf(cell.lo[k]) || key >= orderedKeyOf(cell.hi[k])) continue;
            uint32_t nl = 0, nr = 0;
            for (const CBox& box : b.boxes) {
                nl += orderedKeyOf(box.lo[k]) < key;
                nr += orderedKeyOf(box.hi[k]) > key;
            }
            const double p = positionOfKey(key);
            const double areaL = e1 * e2 + (p - cell.lo[k]) * (e1 + e2);
            const double areaR = e1 * e2 + (cell.hi[k] - p) * (e1 + e2);
            double cost = KD_FULL_TRAVERSAL_COST + scale * (areaL * nl + areaR * nr);
            if (nl == 0 || nr == 0) cost *= 1.0 - KD_FULL_EMPTY_BONUS;
            if (cost < best) {
                best = cost;
                *choice = CSplitChoice{k, key, static_cast<float>(p), nl == 0, nr == 0};
                found = true;
            }
        }
    }
    return found;
}

struct CSweepCase {
    const char* name;
    uint32_t objects;
    int positions;   // distinct coordinates per axis the box ends are drawn from
    float spread;    // box ends drawn from [0, spread); the cell is [0, 10]^3
    float maxSize;   // box extent at most this
    bool binned;     // only the bins' planes tried (the search for large nodes)
};

TEST(KdFullSweep, ChoosesThePlaneThatPricingEveryPlaneChooses) {
    const CSweepCase cases[] = {
        {"one object", 1, 1000, 10.0f, 3.0f, false},
        {"a few objects", 7, 1000, 10.0f, 4.0f, false},
        {"long runs at one position", 300, 6, 10.0f, 5.0f, false},
        {"more planes than a chunk", 3000, 1 << 20, 10.0f, 0.5f, false},
        {"runs across chunk ends", 2000, 97, 10.0f, 1.0f, false},
        {"boxes past the cell on both sides", 500, 4000, 14.0f, 8.0f, false},
        {"clustered at the low end: an empty right side", 400, 1 << 16, 2.0f, 0.2f, false},
        {"every box the whole cell", 50, 1, 10.0f, 0.0f, false},
        {"binned, every end on a bin boundary (32 bins, 16 positions)", 2048, 16, 10.0f, 4.0f, true},
        {"binned, boxes past the cell", 2000, 1 << 16, 14.0f, 6.0f, true},
        {"binned, filled in chunks on parallel tasks", 40000, 1 << 20, 10.0f, 0.3f, true},
    };
    std::mt19937 rng(2718);
    for (const CSweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < (c.objects > 10000 ? 1 : 4); ++round) {
            CBoxes b;
            std::uniform_int_distribution<int> slot(0, c.positions - 1);
            const float offset = c.spread > 10.0f ? (10.0f - c.spread) / 2 : 0.0f;
            for (uint32_t i = 0; i < c.objects; ++i) {
                CBox box;
                for (int a = 0; a < 3; ++a) {
                    if (c.positions == 1) {
                        box.lo[a] = 0.0f;
                        box.hi[a] = 10.0f;
                        continue;
                    }
                    const float lo = offset + c.spread * static_cast<float>(slot(rng)) / c.positions;
                    const float size = c.maxSize * static_cast<float>(slot(rng)) / c.positions;
                    box.lo[a] = lo;
                    box.hi[a] = std::min(offset + c.spread, lo + size);
                }
                b.boxes.push_back(box);
            }
            const CBox cell = {{0.0f, 0.0f, 0.0f}, {10.0f, 10.0f, 10.0f}};
            const CNodeEvents ev = eventsOf(&b);
            CSplitChoice expected{}, got{};
            const bool want = scanEveryPlane(cell, b, c.binned, &expected);
            for (const bool parallel : {false, true}) {
                SCOPED_TRACE(parallel ? "axes on parallel tasks" : "axes in turn");
                ASSERT_EQ(chooseFullSplit(cell, ev, 0, 30, c.binned ? 0 : 0xffffffffu, parallel, &got), want);
                if (!want) continue;
                EXPECT_EQ(got.axis, expected.axis);
                EXPECT_EQ(got.key, expected.key);
                EXPECT_EQ(got.position, expected.position);
                EXPECT_EQ(got.emptyLeft, expected.emptyLeft);
                EXPECT_EQ(got.emptyRight, expected.emptyRight);
            }
        }
    }
}

// The bins of one end counted one plane at a time: a start lies above every
// plane at or below it, an end above every plane below it (an end past the
// float range as the largest float).
uint32_t bruteBin(const CPartBinCounts& c, int k, float x, bool start) {
    const uint32_t key = orderedKeyOf(std::min(FLT_MAX, std::max(-FLT_MAX, x)));
    uint32_t bin = 0;
    for (int j = 0; j < c.planes[k]; ++j) bin += start ? c.keys[k][j] <= key : c.keys[k][j] < key;
    return bin;
}

struct CBinCase {
    const char* name;
    uint32_t parts;
    CBox cell;
    int positions;     // distinct coordinates per axis the box ends are drawn from (0: on and beside the planes)
    float spread;      // box ends drawn from the cell widened by this share of it on both sides
    bool extremes;     // a tenth of the ends at +-inf, +-FLT_MAX, NaN or zero, and ids that read as such floats
    bool bounds;       // a fifth of the ends on the cell's bounds or a float beside them, as clipped parts are
};

// The counters to check: the plain one (0) and every vector counter this
// processor runs.
std::vector<int64_t> partBinCounters() {
    std::vector<int64_t> counters = {0};
    for (const int64_t target : partBinTargets()) counters.push_back(target);
    return counters;
}

class PartBinCounters : public ::testing::TestWithParam<int64_t> {
protected:
    void SetUp() override {
        if (GetParam() == 0) return;
        usePartBinTarget(GetParam());
        ASSERT_EQ(partBinTarget(), GetParam());
    }
    void TearDown() override { usePartBinTarget(0); }

    // countPartBins by the counter under test.
    void count(const CBox& cell, const CPartRef* parts, uint32_t n, CPartBinCounts* out) const {
        countPartBins(cell, parts, n, out);
        if (GetParam() != 0) return;
        CBinTables t;
        makeBinTables(cell, extentsOf(cell).data(), binsFor(n), out, &t);
        countPartBinsPlain(t, parts, n, out);
    }

    static std::array<double, 3> extentsOf(const CBox& cell) {
        std::array<double, 3> ext;
        for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
        return ext;
    }
};

std::string counterName(const ::testing::TestParamInfo<int64_t>& info) {
    return info.param == 0 ? "Plain" : simdTargetName(info.param);
}

// The bin counts against counting every end plane by plane, on boxes whose
// ends sit on the planes, a float step either side of them, on the cell's
// bounds, beyond the cell and at the float range's ends; and, for a vector
// counter, each part's six bins against the plain counter's, one part at a
// time. The narrow cells far from the origin have planes rounded by a large
// share of a bin (or merged), where a bin taken from the guess goes wrong.
TEST_P(PartBinCounters, CountsAsPlaneByPlaneCountingAndPartByPartAsThePlainCounter) {
    const CBox unit = {{0.0f, 0.0f, 0.0f}, {10.0f, 10.0f, 10.0f}};
    const CBinCase cases[] = {
        {"a few parts, 32 bins", 9, unit, 1 << 20, 0.1f, false, false},
        {"ends on the planes and a float step beside them", 3000, unit, 0, 0.0f, false, false},
        {"ends on the planes of a skewed cell, 100 bins", 6400, {{-3.3f, 1e-3f, 7.0f}, {5.1f, 2e-3f, 7.5f}}, 0,
         0.0f, false, false},
        {"256 bins, ends past the cell", 20000, unit, 1 << 16, 0.5f, false, false},
        {"ends at infinities, the float range's ends, NaN and zero", 4000, {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}},
         1 << 12, 0.2f, true, false},
        {"a flat axis, ends at infinities", 700, {{0.0f, 2.0f, 0.0f}, {10.0f, 2.0f, 10.0f}}, 1 << 10, 0.1f, true,
         false},
        {"a cell a few floats wide: planes merged", 900, {{1.0f, 1.0f, 1.0f}, {1.0000005f, 1.000002f, 4.0f}}, 0,
         0.3f, false, false},
        {"narrow cells far out: planes a share of a bin off", 2500,
         {{1000.0f, -4096.0f, 70000.0f}, {1000.1f, -4095.98f, 70004.0f}}, 0, 0.1f, false, true},
        {"narrow cells far out, ends anywhere in them", 2500,
         {{1000.0f, -4096.0f, 70000.0f}, {1000.1f, -4095.98f, 70004.0f}}, 1 << 16, 0.1f, false, true},
        {"ends on the cell's bounds", 3000, {{-2.0f, 0.5f, 3.0f}, {6.0f, 0.75f, 1000.0f}}, 1 << 14, 0.0f, false,
         true},
    };
    std::mt19937 rng(31415);
    for (const CBinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The planes depend on the cell and the count alone.
        std::vector<CPartRef> parts(c.parts, CPartRef{c.cell, 0});
        CPartBinCounts planes;
        countPartBins(c.cell, parts.data(), c.parts, &planes);
        std::uniform_int_distribution<int> pick(0, 1 << 30);
        const float special[] = {INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 0.0f, -0.0f, NAN};
        const auto draw = [&](int k) {
            const float lo = c.cell.lo[k], hi = c.cell.hi[k], w = hi - lo;
            if (c.extremes && pick(rng) % 10 == 0) return special[pick(rng) % 7];
            if (c.bounds && pick(rng) % 5 == 0) {
                const float bound = pick(rng) % 2 == 0 ? lo : hi;
                const int side = pick(rng) % 3;
                return side == 0 ? bound : std::nextafter(bound, side == 1 ? -INFINITY : INFINITY);
            }
            if (c.positions == 0 && planes.planes[k] > 0) {
                const float q = positionOfKey(planes.keys[k][pick(rng) % planes.planes[k]]);
                const int side = pick(rng) % 3;
                return side == 0 ? q : std::nextafter(q, side == 1 ? -INFINITY : INFINITY);
            }
            const int n = c.positions > 0 ? c.positions : 1000;
            const float t = static_cast<float>(pick(rng) % n) / static_cast<float>(n);
            return lo - c.spread * w + t * (1.0f + 2.0f * c.spread) * w;
        };
        for (uint32_t i = 0; i < c.parts; ++i) {
            for (int k = 0; k < 3; ++k) {
                float a = draw(k), b = draw(k);
                if (b < a) std::swap(a, b);
                parts[i].box.lo[k] = a;
                parts[i].box.hi[k] = b;
            }
            // The vector counters read the id with the box: some that read as NaN and infinities.
            const uint32_t oddIds[] = {0x7fc00000u, 0xff800000u, 0x7f800000u, 0xffffffffu};
            parts[i].id = c.extremes && i % 7 == 0 ? oddIds[(i / 7) % 4] : i;
        }
        CPartBinCounts expected = planes;
        for (int k = 0; k < 3; ++k) {
            std::fill(expected.starts[k], expected.starts[k] + 257, 0u);
            std::fill(expected.ends[k], expected.ends[k] + 257, 0u);
            for (const CPartRef& p : parts) {
                ++expected.starts[k][bruteBin(planes, k, p.box.lo[k], true)];
                ++expected.ends[k][bruteBin(planes, k, p.box.hi[k], false)];
            }
        }
        CPartBinCounts got;
        count(c.cell, parts.data(), c.parts, &got);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(got.planes[k], planes.planes[k]);
            for (int j = 0; j < got.planes[k]; ++j) ASSERT_EQ(got.keys[k][j], planes.keys[k][j]);
            for (int j = 0; j <= got.planes[k]; ++j) {
                ASSERT_EQ(got.starts[k][j], expected.starts[k][j]) << "axis " << k << " bin " << j;
                ASSERT_EQ(got.ends[k][j], expected.ends[k][j]) << "axis " << k << " bin " << j;
            }
        }
        if (GetParam() == 0) continue;
        // Part by part over the node's tables: each end's bin, lane for lane.
        CBinTables t;
        makeBinTables(c.cell, extentsOf(c.cell).data(), binsFor(c.parts), &planes, &t);
        for (uint32_t i = 0; i < std::min<uint32_t>(c.parts, 600); ++i) {
            CPartBinCounts one = planes, plain = planes;
            countPartBinsFast(t, &parts[i], 1, &one);
            countPartBinsPlain(t, &parts[i], 1, &plain);
            for (int k = 0; k < 3; ++k) {
                for (int j = 0; j <= planes.planes[k]; ++j) {
                    ASSERT_EQ(one.starts[k][j], plain.starts[k][j]) << "part " << i << " start, axis " << k;
                    ASSERT_EQ(one.ends[k][j], plain.ends[k][j]) << "part " << i << " end, axis " << k;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Counters, PartBinCounters, ::testing::ValuesIn(partBinCounters()), counterName);

TEST(KdFullSweep, ChoosesAsTheSortedEventsOverPartsCountedInParallelRanges) {
    const CBox cell = {{0.0f, 0.0f, 0.0f}, {10.0f, 10.0f, 10.0f}};
    std::mt19937 rng(1618);
    std::uniform_int_distribution<int> slot(0, (1 << 12) - 1);
    for (const uint32_t objects : {40000u, 100003u}) {
        SCOPED_TRACE(objects);
        CBoxes b;
        std::vector<CPartRef> parts;
        for (uint32_t i = 0; i < objects; ++i) {
            CBox box;
            for (int a = 0; a < 3; ++a) {
                // Clustered towards the low corner, so the cheapest plane is not the middle one.
                const float t = static_cast<float>(slot(rng)) / (1 << 12);
                box.lo[a] = 10.0f * t * t;
                box.hi[a] = std::min(10.0f, box.lo[a] + 0.05f * static_cast<float>(slot(rng) % 64));
            }
            b.boxes.push_back(box);
            parts.push_back(CPartRef{box, i});
        }
        const CNodeEvents ev = eventsOf(&b);
        CSplitChoice expected{}, got{};
        const bool want = chooseFullSplit(cell, ev, 0, 30, 0, false, &expected);
        for (const bool parallel : {false, true}) {
            SCOPED_TRACE(parallel ? "ranges on parallel tasks" : "one pass");
            ASSERT_EQ(choosePartSplit(cell, parts.data(), objects, 0, 30, &got, parallel), want);
            if (!want) continue;
            EXPECT_EQ(got.axis, expected.axis);
            EXPECT_EQ(got.key, expected.key);
            EXPECT_EQ(got.emptyLeft, expected.emptyLeft);
            EXPECT_EQ(got.emptyRight, expected.emptyRight);
        }
    }
}

}  // namespace
}  // namespace kdfull
}  // namespace tessmar
