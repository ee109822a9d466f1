// Compiled once per instruction set by Highway's foreach_target: the vector
// counter in the HWY_NAMESPACE block exists once per target (N_AVX2, N_SSE4,
// ...); the HWY_ONCE part at the end holds the plain counter, the check of a
// node's planes and the run-time choice.
//
// The vector counter takes an end's bin straight from its guess, with no
// look at the plane table (a lookup per lane would be a gather, slower on
// Zen 3 than the plain walk). The guess y = (x - lo) toBin is monotone in x.
// Say every plane q_j (the j-th, from 0) has |y(q_j) - (j + 1)| < d, d < 1/2.
// A start x with q_j-1 <= x < q_j (an end: q_j-1 < x <= q_j) then has y in
// (j - d, j + 1 + d), so if y is at least d from every whole number its bin j
// is floor(y); below the first plane and above the last, y clamped to
// [1/2, planes + 1/2] gives 0 and planes the same way. The node's planes are
// checked once, with the very float operations the counter does, for the
// largest such distance; a part with an end within d of a whole number (well
// under one in a thousand) takes the plain walk over the plane table.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kd/kd_part_bins.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <vector>

#include "hwy/highway.h"
#include "kd/kd_part_bins.h"
#include "kd/kernel_targets.h"

#ifndef TESSMAR_KD_PART_BINS_SHARED
#define TESSMAR_KD_PART_BINS_SHARED
namespace tessmar {
namespace kdfull {

// Counters per lane: a bin for each of up to 256 and a little slack, so that
// lanes start on separate cache lines.
constexpr int LANE_ROOM = 272;

// What the vector counter needs per lane: lanes 0-2 the part's starts on the
// three axes, 4-6 its ends (a part's box read as lo[3], hi[3]); lanes 3 and 7
// read a coordinate and the part's id and count nothing. Those two are
// cleared (`counted`) before any arithmetic: the id's bits read as a float
// are a subnormal number, and on Zen 3 every subtraction with a subnormal
// result takes a microcode assist, which doubled the counter's time. Cleared,
// with toBin 0, their y is 1/2: never near a plane.
struct CBinLanes {
    alignas(32) int32_t counted[8];  // all ones on the counted lanes, 0 on lanes 3 and 7
    alignas(32) float lo[8];
    alignas(32) float toBin[8];
    alignas(32) float top[8];   // planes + 1/2: y clamped to [1/2, planes + 1/2]
    alignas(32) float near[8];  // d: a y closer than this to a whole number takes the plain walk
    alignas(32) int32_t base[8];  // the index of the lane's first counter
};

// The lanes' counters.
struct CLaneCounts {
    alignas(64) uint32_t c[8 * LANE_ROOM];
};

// A target's vector counter: counts `count` parts into *counts (the lanes'
// counters zeroed by the caller) and true, or false when the target has none.
struct CPartBinKernel {
    int64_t target;  // Highway's code for the instruction set
    bool (*count)(const CBinLanes& lanes, const CBinTables& t, const CPartRef* parts, uint32_t count,
                  CLaneCounts* counts);
};

}  // namespace kdfull
}  // namespace tessmar
#endif  // TESSMAR_KD_PART_BINS_SHARED

HWY_BEFORE_NAMESPACE();
namespace tessmar {
namespace kdfull {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The plain walk's counts of part b into counters c (lane layout as CBinLanes).
HWY_INLINE void countPartPlainly(const CBinTables& t, const CBox& b, uint32_t* c) {
    for (int k = 0; k < 3; ++k) {
        int start, end;
        plainEndBins(t, b, k, &start, &end);
        ++c[k * LANE_ROOM + start];
        ++c[(k + 4) * LANE_ROOM + end];
    }
}

#if HWY_TARGET == HWY_SCALAR
// One lane at a time is the plain counter: none here.
bool CountPartLanes(const CBinLanes&, const CBinTables&, const CPartRef*, uint32_t, CLaneCounts*) { return false; }
#else

// The bits of 2^23 + n, for a whole number n in [0, 2^23), are those of 2^23 plus n.
constexpr float TWO_TO_23 = 8388608.0f;
constexpr int32_t TWO_TO_23_BITS = 0x4b000000;

// A group of lanes' parameters (CBinLanes) in vectors; base less the bits of 2^23.
template <class D>
struct CLaneVectors {
    hn::Vec<D> counted, lo, toBin, top, near;
    hn::Vec<hn::RebindToSigned<D>> base;
};

template <class D>
HWY_INLINE CLaneVectors<D> laneVectors(D d, const CBinLanes& l, int first) {
    const hn::RebindToSigned<D> di;
    return {hn::BitCast(d, hn::Load(di, l.counted + first)), hn::Load(d, l.lo + first),
            hn::Load(d, l.toBin + first), hn::Load(d, l.top + first),
            hn::Load(d, l.near + first), hn::Sub(hn::Load(di, l.base + first), hn::Set(di, TWO_TO_23_BITS))};
}

// The bins of a group of ends x as counter indices, into *bins; false when
// an end is near a plane.
template <class D, class VI>
HWY_INLINE bool laneBins(D d, hn::Vec<D> x, const CLaneVectors<D>& v, VI* bins) {
    const hn::RebindToSigned<D> di;
    // Max returns its second operand where the first is NaN (a flat axis's
    // 0 times an infinite end), so y is a number within [1/2, planes + 1/2].
    const auto y = hn::Min(hn::Max(hn::Mul(hn::Sub(hn::And(x, v.counted), v.lo), v.toBin), hn::Set(d, 0.5f)), v.top);
    const auto r = hn::Round(y);
    const auto off = hn::Abs(hn::Sub(y, r));
    // floor(y): r, less one where y lies below it, read off the bits of 2^23 + r.
    const auto whole = hn::BitCast(di, hn::Add(r, hn::Set(d, TWO_TO_23)));
    *bins = hn::Add(hn::Add(whole, hn::VecFromMask(di, hn::RebindMask(di, hn::Lt(y, r)))), v.base);
    return hn::AllTrue(d, hn::Ge(off, v.near));
}

// One part's counts from its lanes' counter indices at[8]: lanes 0-2 its
// starts, 4-6 its ends (3 and 7 count nothing).
HWY_INLINE void countLaneBins(const uint32_t* at, uint32_t* c) {
    ++c[at[0]];
    ++c[at[1]];
    ++c[at[2]];
    ++c[at[4]];
    ++c[at[5]];
    ++c[at[6]];
}

bool CountPartLanes(const CBinLanes& l, const CBinTables& t, const CPartRef* parts, uint32_t count,
                    CLaneCounts* counts) {
    // Four floats from b.lo are lo[3] and hi[0], four from b.hi are hi[3] and
    // the id: both within the part's record.
    const hn::FixedTag<float, 4> d4;
#if HWY_TARGET <= HWY_AVX2
    // All six ends in one vector of eight.
    const hn::FixedTag<float, 8> d8;
    const hn::RebindToUnsigned<decltype(d8)> du8;
    const CLaneVectors<hn::FixedTag<float, 8>> v = laneVectors(d8, l, 0);
    uint32_t* c = counts->c;
    HWY_ALIGN uint32_t at[8];
    for (uint32_t i = 0; i < count; ++i) {
        const CBox& b = parts[i].box;
        hn::Vec<hn::RebindToSigned<decltype(d8)>> bins;
        if (laneBins(d8, hn::Combine(d8, hn::LoadU(d4, b.hi), hn::LoadU(d4, b.lo)), v, &bins)) {
            hn::Store(hn::BitCast(du8, bins), du8, at);
            countLaneBins(at, c);
        } else {
            countPartPlainly(t, b, c);
        }
    }
#else
    // The starts and the ends in a vector of four each; a part is counted
    // from the vectors only when both are clear of the planes.
    const hn::RebindToSigned<decltype(d4)> di4;
    const hn::RebindToUnsigned<decltype(d4)> du4;
    const CLaneVectors<hn::FixedTag<float, 4>> vs = laneVectors(d4, l, 0), ve = laneVectors(d4, l, 4);
    uint32_t* c = counts->c;
    HWY_ALIGN uint32_t at[8];
    for (uint32_t i = 0; i < count; ++i) {
        const CBox& b = parts[i].box;
        hn::Vec<decltype(di4)> starts, ends;
        const bool clear = laneBins(d4, hn::LoadU(d4, b.lo), vs, &starts);
        if (laneBins(d4, hn::LoadU(d4, b.hi), ve, &ends) && clear) {
            hn::Store(hn::BitCast(du4, starts), du4, at);
            hn::Store(hn::BitCast(du4, ends), du4, at + 4);
            countLaneBins(at, c);
        } else {
            countPartPlainly(t, b, c);
        }
    }
#endif
    return true;
}
#endif  // HWY_TARGET == HWY_SCALAR

const CPartBinKernel PART_BIN_KERNEL = {HWY_TARGET, &CountPartLanes};

}  // namespace HWY_NAMESPACE
}  // namespace kdfull
}  // namespace tessmar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessmar {
namespace kdfull {

void makeBinTables(const CBox& cell, const double ext[3], int bins, const CPartBinCounts* out, CBinTables* t) {
    for (int k = 0; k < 3; ++k) {
        t->table[k][0] = -INFINITY;
        for (int j = 0; j < out->planes[k]; ++j) t->table[k][j + 1] = positionOfKey(out->keys[k][j]);
        t->table[k][out->planes[k] + 1] = INFINITY;
        t->lo[k] = cell.lo[k];
        t->toBin[k] = ext[k] > 0.0 ? static_cast<float>(bins / ext[k]) : 0.0f;
        t->top[k] = static_cast<float>(out->planes[k]);
    }
}

void countPartBinsPlain(const CBinTables& t, const CPartRef* parts, uint32_t count, CPartBinCounts* out) {
    for (int k = 0; k < 3; ++k) {
        std::fill(out->starts[k], out->starts[k] + out->planes[k] + 1, 0u);
        std::fill(out->ends[k], out->ends[k] + out->planes[k] + 1, 0u);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const CBox& b = parts[i].box;
        for (int k = 0; k < 3; ++k) {
            int start, end;
            plainEndBins(t, b, k, &start, &end);
            ++out->starts[k][start];
            ++out->ends[k][end];
        }
    }
}

namespace {

// Every target compiled in, best first; the last runs anywhere.
#define TESSMAR_KERNEL_RECORD PART_BIN_KERNEL
const CPartBinKernel* const COMPILED_COUNTERS[] = {
#include "kd/simd_target_list.h"
};
#undef TESSMAR_KERNEL_RECORD

const CPartBinKernel* g_counter = bestRunningKernels(COMPILED_COUNTERS);

// The vector counter's lanes for the tables t of out's planes, or false when
// a plane's y is a quarter or more from its whole number (planes merged or
// rounded by a large share of a bin, in a cell only a few floats wide): most
// ends would take the walk anyway, and d stays below 1/2. A lane's d is the
// next float above its axis's largest distance (at least FLT_EPSILON).
bool makeBinLanes(const CBinTables& t, const CPartBinCounts* out, CBinLanes* l) {
    for (int k = 0; k < 3; ++k) {
        const int planes = out->planes[k];
        float err = 0.0f;
        for (int j = 0; j < planes; ++j) {
            const float y = (t.table[k][j + 1] - t.lo[k]) * t.toBin[k];
            const float off = std::fabs(y - static_cast<float>(j + 1));
            if (!(off < 0.25f)) return false;  // NaN too
            err = std::max(err, off);
        }
        for (const int lane : {k, k + 4}) {
            l->lo[lane] = t.lo[k];
            l->toBin[lane] = planes > 0 ? t.toBin[k] : 0.0f;
            l->top[lane] = static_cast<float>(planes) + 0.5f;
            l->near[lane] = std::max(std::nextafter(err, 1.0f), FLT_EPSILON);
            l->base[lane] = lane * LANE_ROOM;
            l->counted[lane] = -1;
        }
    }
    for (const int lane : {3, 7}) {
        l->counted[lane] = 0;
        l->lo[lane] = 0.0f;
        l->toBin[lane] = 0.0f;
        l->top[lane] = 0.5f;
        l->near[lane] = 0.0f;
        l->base[lane] = lane * LANE_ROOM;
    }
    return true;
}

}  // namespace

void countPartBinsFast(const CBinTables& t, const CPartRef* parts, uint32_t count, CPartBinCounts* out) {
    CBinLanes lanes;
    if (!makeBinLanes(t, out, &lanes)) {
        countPartBinsPlain(t, parts, count, out);
        return;
    }
    CLaneCounts counts;
    for (int k = 0; k < 3; ++k) {
        for (const int lane : {k, k + 4}) {
            std::fill(counts.c + lane * LANE_ROOM, counts.c + lane * LANE_ROOM + out->planes[k] + 1, 0u);
        }
    }
    if (!g_counter->count(lanes, t, parts, count, &counts)) {
        countPartBinsPlain(t, parts, count, out);
        return;
    }
    for (int k = 0; k < 3; ++k) {
        std::copy(counts.c + k * LANE_ROOM, counts.c + k * LANE_ROOM + out->planes[k] + 1, out->starts[k]);
        std::copy(counts.c + (k + 4) * LANE_ROOM, counts.c + (k + 4) * LANE_ROOM + out->planes[k] + 1, out->ends[k]);
    }
}

std::vector<int64_t> partBinTargets() { return runningKernelTargets(COMPILED_COUNTERS); }

void usePartBinTarget(int64_t target) { chooseKernels(COMPILED_COUNTERS, target, &g_counter); }

int64_t partBinTarget() { return g_counter->target; }

}  // namespace kdfull
}  // namespace tessmar
#endif  // HWY_ONCE
