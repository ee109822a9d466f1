#include "kd/kd_full_sweep.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "kd/kd_part_bins.h"
#include "kd/kd_sah_full.h"

namespace tessmar {
namespace kdfull {

namespace {

struct CAxisBest {
    bool found;
    double cost;
    CSplitChoice choice;
};

// Prices the plane at `key` (position p) on axis k with nl objects below and
// nr above (the surface-area heuristic, with the bonus for an empty side),
// and takes it into *out when it is cheaper than *best; the exact sweep and
// the binned one both ask this, so the two price planes alike.
inline void considerPlane(int k, uint32_t key, double p, uint32_t nl, uint32_t nr, double lo, double hi, double cap,
                          double girth, double scale, double* best, CAxisBest* out) {
    const double areaL = cap + (p - lo) * girth;
    const double areaR = cap + (hi - p) * girth;
    double cost = KD_FULL_TRAVERSAL_COST + scale * (areaL * nl + areaR * nr);
    if (nl == 0 || nr == 0) cost *= 1.0 - KD_FULL_EMPTY_BONUS;
    if (cost < *best) {
        *best = cost;
        out->cost = cost;
        out->choice.axis = k;
        out->choice.key = key;
        out->choice.position = static_cast<float>(p);
        out->choice.emptyLeft = nl == 0;
        out->choice.emptyRight = nr == 0;
        out->found = true;
    }
}

// Candidate planes gathered per chunk of the sweep before they are priced:
// small enough that the chunk stays in L1, large enough that pricing runs
// in long vector loops.
constexpr uint32_t SWEEP_CHUNK = 256;

// A chunk of the sweep's candidate planes: each distinct event key strictly
// inside the cell, the starts before it and the ends at or before it.
struct CSweepChunk {
    alignas(16) uint32_t key[SWEEP_CHUNK + 4];
    alignas(16) int32_t startsBefore[SWEEP_CHUNK + 4];
    alignas(16) int32_t endsThrough[SWEEP_CHUNK + 4];
    alignas(16) double cost[SWEEP_CHUNK + 4];
};

// Prices the chunk's first m planes as considerPlane does, two at a time in
// SSE2 (each lane rounds every product and sum as the scalar code does, so
// the costs are the same doubles), and takes the first cheapest one into
// *out when it is cheaper than *best: the choice a plane-by-plane scan makes.
void priceChunk(CSweepChunk* c, uint32_t m, int k, uint32_t count, double lo, double hi, double cap, double girth,
                double scale, double* best, CAxisBest* out) {
    // Unused lanes of the last group of four priced as harmless planes, then ignored.
    for (uint32_t j = m; j < ((m + 3) & ~3u); ++j) {
        c->key[j] = c->key[0];
        c->startsBefore[j] = 0;
        c->endsThrough[j] = 0;
    }
    const __m128d vlo = _mm_set1_pd(lo), vhi = _mm_set1_pd(hi), vcap = _mm_set1_pd(cap);
    const __m128d vgirth = _mm_set1_pd(girth), vscale = _mm_set1_pd(scale);
    const __m128d vkt = _mm_set1_pd(KD_FULL_TRAVERSAL_COST), vbonus = _mm_set1_pd(1.0 - KD_FULL_EMPTY_BONUS);
    const __m128d zero = _mm_setzero_pd();
    const __m128i vcount = _mm_set1_epi32(static_cast<int32_t>(count));
    const __m128i low31 = _mm_set1_epi32(0x7fffffff);
    __m128d lowest = _mm_set1_pd(*best);
    for (uint32_t j = 0; j < m; j += 4) {
        // positionOfKey on four keys: the sign bit set gives key & 0x7fffffff, clear gives ~key.
        const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(c->key + j));
        const __m128i positive = _mm_srai_epi32(key, 31);
        const __m128i bits = _mm_or_si128(_mm_and_si128(positive, _mm_and_si128(key, low31)),
                                          _mm_andnot_si128(positive, _mm_xor_si128(key, _mm_set1_epi32(-1))));
        const __m128 pf = _mm_castsi128_ps(bits);
        const __m128i nl4 = _mm_load_si128(reinterpret_cast<const __m128i*>(c->startsBefore + j));
        const __m128i nr4 = _mm_sub_epi32(vcount, _mm_load_si128(reinterpret_cast<const __m128i*>(c->endsThrough + j)));
        for (int half = 0; half < 2; ++half) {
            const __m128d p = _mm_cvtps_pd(half == 0 ? pf : _mm_movehl_ps(pf, pf));
            const __m128d nl = _mm_cvtepi32_pd(half == 0 ? nl4 : _mm_shuffle_epi32(nl4, 0x0e));
            const __m128d nr = _mm_cvtepi32_pd(half == 0 ? nr4 : _mm_shuffle_epi32(nr4, 0x0e));
            const __m128d areaL = _mm_add_pd(vcap, _mm_mul_pd(_mm_sub_pd(p, vlo), vgirth));
            const __m128d areaR = _mm_add_pd(vcap, _mm_mul_pd(_mm_sub_pd(vhi, p), vgirth));
            __m128d cost = _mm_add_pd(vkt, _mm_mul_pd(vscale, _mm_add_pd(_mm_mul_pd(areaL, nl), _mm_mul_pd(areaR, nr))));
            const __m128d empty = _mm_or_pd(_mm_cmpeq_pd(nl, zero), _mm_cmpeq_pd(nr, zero));
            cost = _mm_or_pd(_mm_and_pd(empty, _mm_mul_pd(cost, vbonus)), _mm_andnot_pd(empty, cost));
            _mm_store_pd(c->cost + j + 2 * half, cost);
        }
    }
    for (uint32_t j = m; j < ((m + 3) & ~3u); ++j) c->cost[j] = *best;
    for (uint32_t j = 0; j < m; j += 2) lowest = _mm_min_pd(lowest, _mm_load_pd(c->cost + j));
    const double least = std::min(_mm_cvtsd_f64(lowest), _mm_cvtsd_f64(_mm_unpackhi_pd(lowest, lowest)));
    if (!(least < *best)) return;
    uint32_t j = 0;
    while (c->cost[j] != least) ++j;
    *best = least;
    out->cost = least;
    out->choice.axis = k;
    out->choice.key = c->key[j];
    out->choice.position = positionOfKey(c->key[j]);
    out->choice.emptyLeft = c->startsBefore[j] == 0;
    out->choice.emptyRight = static_cast<int32_t>(count) - c->endsThrough[j] == 0;
    out->found = true;
}

// The sweep over axis k: its first plane cheaper than every earlier one
// and than `leafCost`. The walk over the events gathers each distinct key's
// counts without a branch on the data (an event is written out at every
// step and kept only where the next event's key differs), and the chunk's
// planes are then priced in vector loops.
void sweepAxis(const CBox& cell, const CNodeEvents& ev, const double ext[3], int k, double scale, double leafCost,
               CAxisBest* out) {
    out->found = false;
    if (!(ext[k] > 0.0)) return;
    const uint32_t total = ev.size[k];
    if (total == 0) return;
    double best = leafCost;
    const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
    const double cap = e1 * e2;
    const double girth = e1 + e2;
    const double lo = cell.lo[k], hi = cell.hi[k];
    const uint32_t loKey = orderedKeyOf(cell.lo[k]);
    const uint32_t hiKey = orderedKeyOf(cell.hi[k]);
    const CEvent* e = ev.axis[k];
    // Only keys strictly inside the cell are candidates, and the events are
    // sorted: the walk runs over [first, last) alone, with the starts before
    // it counted first.
    const CEvent* firstAt = std::upper_bound(e, e + total, (static_cast<uint64_t>(loKey) << 32) | 0xffffffffu);
    const CEvent* lastAt = std::lower_bound(firstAt, e + total, static_cast<uint64_t>(hiKey) << 32);
    const uint32_t first = static_cast<uint32_t>(firstAt - e);
    const uint32_t last = static_cast<uint32_t>(lastAt - e);
    if (first >= last) return;
    int32_t starts = 0;  // through the current event; its ends are the rest
    for (uint32_t i = 0; i < first; ++i) starts += eventIsStart(e[i]) ? 1 : 0;
    CSweepChunk chunk;
    int32_t groupStarts = starts;  // starts before the current event's key
    uint32_t key = eventKey(e[first]);
    // The last event of the walk ends its key's run: past it comes a key at
    // the cell's top or above, or nothing.
    const uint32_t lastKeyed = last - 1;
    for (uint32_t begin = first; begin <= lastKeyed; begin += SWEEP_CHUNK) {
        // At most SWEEP_CHUNK events, so at most as many candidates.
        const uint32_t end = std::min(lastKeyed + 1, begin + SWEEP_CHUNK);
        uint32_t m = 0;
        const auto step = [&](uint32_t i, uint32_t nextKey) {
            const CEvent x = e[i];
            const uint32_t prevKey = key;
            key = eventKey(x);
            groupStarts = key != prevKey ? starts : groupStarts;
            starts += static_cast<int32_t>(static_cast<uint32_t>(x) >> 31);
            chunk.key[m] = key;
            chunk.startsBefore[m] = groupStarts;
            chunk.endsThrough[m] = static_cast<int32_t>(i + 1) - starts;
            m += nextKey != key;
        };
        const uint32_t inner = std::min(end, lastKeyed);
        for (uint32_t i = begin; i < inner; ++i) step(i, eventKey(e[i + 1]));
        if (end > lastKeyed) step(lastKeyed, ~eventKey(e[lastKeyed]));
        if (m > 0) priceChunk(&chunk, m, k, ev.count, lo, hi, cap, girth, scale, &best, out);
    }
}

constexpr int MAX_BINS = 256;
static_assert(MAX_BINS - 1 <= SWEEP_CHUNK, "a binned axis's planes are priced as one chunk");

// Events per chunk when a binned axis is filled on parallel tasks.
constexpr uint32_t BIN_CHUNK_EVENTS = 1u << 16;

// Counts, per bin, the starts and ends among events[begin, end) (sorted): an
// event's bin is the number of limits at or below it, so the events below
// limit j are those of bins 0..j. The events being sorted, each bin is the
// run between two limits' lower bounds, and only its starts need counting:
// a sum over the run that the compiler does in vector registers, instead of
// a counter per event in memory that every event of a bin waits on.
void fillBins(const CEvent* e, uint32_t begin, uint32_t end, const CEvent* limits, int planes, uint32_t* starts,
              uint32_t* ends) {
    if (begin >= end) return;
    const CEvent* from = e + begin;
    for (int j = 0; j <= planes; ++j) {
        const CEvent* to = j < planes ? std::lower_bound(from, e + end, limits[j]) : e + end;
        uint32_t startsIn = 0;
        for (const CEvent* x = from; x < to; ++x) startsIn += static_cast<uint32_t>(*x >> 31) & 1u;
        starts[j] += startsIn;
        ends[j] += static_cast<uint32_t>(to - from) - startsIn;
        from = to;
    }
}

// The plane keys the binned searches try on axis k of the cell, ascending; their number.
int binPlaneKeys(const CBox& cell, int k, int bins, uint32_t* keys) {
    const double lo = cell.lo[k], hi = cell.hi[k];
    const uint32_t hiKey = orderedKeyOf(cell.hi[k]);
    uint32_t lastKey = orderedKeyOf(cell.lo[k]);
    int planes = 0;
    // j / bins is exact when bins is a power of two, and so is j times its
    // reciprocal: the same double without a division per plane.
    const double reciprocal = 1.0 / bins;
    const bool exact = (bins & (bins - 1)) == 0;
    for (int j = 1; j < bins; ++j) {
        const double t = exact ? static_cast<double>(j) * reciprocal : static_cast<double>(j) / bins;
        const float p = static_cast<float>(lo + (hi - lo) * t);
        const uint32_t key = orderedKeyOf(p);
        if (key <= lastKey || key >= hiKey) continue;
        keys[planes++] = key;
        lastKey = key;
    }
    return planes;
}

// The binned search over axis k: the planes at lo + (hi - lo) j / bins, each
// counted as the sweep counts a plane there (left: starts before its key;
// right: all but the ends at or before it), the first cheapest one kept.
void binAxis(const CBox& cell, const CNodeEvents& ev, const double ext[3], int k, double scale, double leafCost,
             bool parallel, CAxisBest* out) {
    out->found = false;
    if (!(ext[k] > 0.0)) return;
    const double lo = cell.lo[k], hi = cell.hi[k];
    uint32_t keys[MAX_BINS];
    const int planes = binPlaneKeys(cell, k, binsFor(ev.count), keys);
    if (planes == 0) return;
    // A plane's limit is the smallest event a start at the plane could be:
    // the events below it are the starts before the plane and the ends up to
    // and at it, which is how the sweep and classify count.
    CEvent limits[MAX_BINS];
    for (int j = 0; j < planes; ++j) limits[j] = (static_cast<uint64_t>(keys[j]) << 32) | EVENT_START_BIT;
    uint32_t starts[MAX_BINS + 1] = {};
    uint32_t ends[MAX_BINS + 1] = {};
    const CEvent* e = ev.axis[k];
    const uint32_t total = ev.size[k];
    const uint32_t chunks = parallel ? (total + BIN_CHUNK_EVENTS - 1) / BIN_CHUNK_EVENTS : 1;
    if (chunks > 1) {
        // Each chunk its own bins, added up in chunk order afterwards.
        std::vector<uint32_t> part(2 * static_cast<std::size_t>(chunks) * (MAX_BINS + 1), 0u);
        tbb::parallel_for(0u, chunks, [&](uint32_t c) {
            uint32_t* s = &part[2 * static_cast<std::size_t>(c) * (MAX_BINS + 1)];
            const uint32_t begin = c * BIN_CHUNK_EVENTS;
            const uint32_t end = std::min(total, begin + BIN_CHUNK_EVENTS);
            fillBins(e, begin, end, limits, planes, s, s + MAX_BINS + 1);
        });
        for (uint32_t c = 0; c < chunks; ++c) {
            const uint32_t* s = &part[2 * static_cast<std::size_t>(c) * (MAX_BINS + 1)];
            for (int j = 0; j <= planes; ++j) {
                starts[j] += s[j];
                ends[j] += s[MAX_BINS + 1 + j];
            }
        }
    } else {
        fillBins(e, 0, total, limits, planes, starts, ends);
    }
    double best = leafCost;
    const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
    const double cap = e1 * e2;
    const double girth = e1 + e2;
    uint32_t startsBelow = 0, endsBelow = 0;
    for (int j = 0; j < planes; ++j) {
        startsBelow += starts[j];
        endsBelow += ends[j];
        const double p = positionOfKey(keys[j]);
        considerPlane(k, keys[j], p, startsBelow, ev.count - endsBelow, lo, hi, cap, girth, scale, &best, out);
    }
}

// Parts per range when a large node's boxes are counted on parallel tasks.
constexpr uint32_t BIN_CHUNK_PARTS = 1u << 15;

static_assert(MAX_BINS + 1 <= BIN_TABLE_ROOM, "a plane table holds every plane and its guards");

// The planes of a node of `count` parts whose cell has extents ext, into
// out->planes and out->keys.
void findBinPlanes(const CBox& cell, const double ext[3], uint32_t count, CPartBinCounts* out) {
    const int bins = binsFor(count);
    for (int k = 0; k < 3; ++k) out->planes[k] = ext[k] > 0.0 ? binPlaneKeys(cell, k, bins, out->keys[k]) : 0;
}

// The counts of the planes findBinPlanes put in *out, for `count` of the
// node's `nodeCount` parts.
void countBins(const CBox& cell, const double ext[3], const CPartRef* parts, uint32_t count, uint32_t nodeCount,
               CPartBinCounts* out) {
    const int bins = binsFor(nodeCount);
    CBinTables t;
    makeBinTables(cell, ext, bins, out, &t);
    countPartBinsFast(t, parts, count, out);
}

// binAxis over parts, the three axes in one pass: a start counts left of
// the planes above its key, an end right of the planes below its key, as
// the sorted events count them.
void binParts(const CBox& cell, const CPartRef* parts, uint32_t count, const double ext[3], double scale,
              double leafCost, bool parallel, CAxisBest axes[3]) {
    for (int k = 0; k < 3; ++k) axes[k].found = false;
    CPartBinCounts counts;
    findBinPlanes(cell, ext, count, &counts);
    if (counts.planes[0] == 0 && counts.planes[1] == 0 && counts.planes[2] == 0) return;
    const uint32_t ranges = parallel ? (count + BIN_CHUNK_PARTS - 1) / BIN_CHUNK_PARTS : 1;
    if (ranges > 1) {
        // Each range its own counts over the node's planes, added up
        // afterwards: integers, so in any order the same.
        std::vector<CPartBinCounts> part(ranges);
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(0u, ranges, [&](uint32_t r) {
                CPartBinCounts* c = &part[r];
                std::copy(counts.planes, counts.planes + 3, c->planes);
                for (int k = 0; k < 3; ++k) std::copy(counts.keys[k], counts.keys[k] + counts.planes[k], c->keys[k]);
                const uint32_t begin = r * BIN_CHUNK_PARTS;
                const uint32_t n = std::min(count - begin, BIN_CHUNK_PARTS);
                countBins(cell, ext, parts + begin, n, count, c);
            });
        });
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j <= counts.planes[k]; ++j) {
                uint32_t starts = 0, ends = 0;
                for (const CPartBinCounts& c : part) {
                    starts += c.starts[k][j];
                    ends += c.ends[k][j];
                }
                counts.starts[k][j] = starts;
                counts.ends[k][j] = ends;
            }
        }
    } else {
        countBins(cell, ext, parts, count, count, &counts);
    }
    // The planes priced as the sweep prices a chunk of its planes (priceChunk
    // rounds as considerPlane does and keeps the first cheapest).
    CSweepChunk chunk;
    for (int k = 0; k < 3; ++k) {
        if (counts.planes[k] == 0) continue;
        double best = leafCost;
        const double e1 = ext[(k + 1) % 3], e2 = ext[(k + 2) % 3];
        uint32_t startsBelow = 0, endsBelow = 0;
        for (int j = 0; j < counts.planes[k]; ++j) {
            startsBelow += counts.starts[k][j];
            endsBelow += counts.ends[k][j];
            chunk.key[j] = counts.keys[k][j];
            chunk.startsBefore[j] = static_cast<int32_t>(startsBelow);
            chunk.endsThrough[j] = static_cast<int32_t>(endsBelow);
        }
        priceChunk(&chunk, static_cast<uint32_t>(counts.planes[k]), k, count, cell.lo[k], cell.hi[k], e1 * e2,
                   e1 + e2, scale, &best, &axes[k]);
    }
}

// The cell's extents on the three axes and half its surface area; false
// when that area is not finite and positive, so that no plane can be priced.
bool cellExtents(const CBox& cell, double ext[3], double* area) {
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
    *area = ext[0] * ext[1] + ext[0] * ext[2] + ext[1] * ext[2];
    return *area > 0.0 && std::isfinite(*area);
}

// Of the axes' first cheapest planes, the first cheapest one below leafCost,
// taken into *choice: the choice one sweep over the axes in order makes.
bool pickCheapestAxis(const CAxisBest axes[3], double leafCost, CSplitChoice* choice) {
    double best = leafCost;
    bool found = false;
    for (int k = 0; k < 3; ++k) {
        if (axes[k].found && axes[k].cost < best) {
            best = axes[k].cost;
            *choice = axes[k].choice;
            found = true;
        }
    }
    return found;
}

}  // namespace

bool choosePartSplit(const CBox& cell, const CPartRef* parts, uint32_t count, int depth, int maxDepth,
                     uint32_t binnedMinObjects, std::vector<CEvent> room[3], CSplitChoice* choice,
                     bool parallel) {
    if (count == 0 || depth >= maxDepth) return false;
    double ext[3], area;
    if (!cellExtents(cell, ext, &area)) return false;
    const double scale = KD_FULL_INTERSECT_COST / area;
    const double leafCost = KD_FULL_INTERSECT_COST * static_cast<double>(count);
    CAxisBest axes[3];
    if (count >= binnedMinObjects) {
        binParts(cell, parts, count, ext, scale, leafCost, parallel, axes);
    } else {
        CNodeEvents ev = {{nullptr, nullptr, nullptr}, {2 * count, 2 * count, 2 * count}, count};
        for (int k = 0; k < 3; ++k) {
            room[k].resize(2 * static_cast<std::size_t>(count));
            CEvent* e = room[k].data();
            for (uint32_t i = 0; i < count; ++i) {
                e[2 * i] = makeEvent(parts[i].box.lo[k], true, parts[i].id);
                e[2 * i + 1] = makeEvent(parts[i].box.hi[k], false, parts[i].id);
            }
            std::sort(e, e + 2 * static_cast<std::size_t>(count));
            ev.axis[k] = e;
        }
        for (int k = 0; k < 3; ++k) sweepAxis(cell, ev, ext, k, scale, leafCost, &axes[k]);
    }
    return pickCheapestAxis(axes, leafCost, choice);
}

void countPartBins(const CBox& cell, const CPartRef* parts, uint32_t count, CPartBinCounts* out) {
    double ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
    findBinPlanes(cell, ext, count, out);
    countBins(cell, ext, parts, count, count, out);
}

int binsFor(uint32_t count) { return static_cast<int>(std::min<uint32_t>(MAX_BINS, std::max<uint32_t>(32, count / 64))); }

bool chooseFullSplit(const CBox& cell, const CNodeEvents& ev, int depth, int maxDepth, uint32_t binnedMinObjects,
                     bool parallel, CSplitChoice* choice) {
    if (ev.count == 0 || depth >= maxDepth) return false;
    double ext[3], area;
    if (!cellExtents(cell, ext, &area)) return false;
    const double scale = KD_FULL_INTERSECT_COST / area;
    const double leafCost = KD_FULL_INTERSECT_COST * static_cast<double>(ev.count);
    CAxisBest axes[3];  // each axis's first cheapest plane
    const bool binned = ev.count >= binnedMinObjects;
    const auto search = [&](int k) {
        if (binned) {
            binAxis(cell, ev, ext, k, scale, leafCost, parallel, &axes[k]);
        } else {
            sweepAxis(cell, ev, ext, k, scale, leafCost, &axes[k]);
        }
    };
    if (parallel) {
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_invoke([&] { search(0); }, [&] { search(1); }, [&] { search(2); });
        });
    } else {
        for (int k = 0; k < 3; ++k) search(k);
    }
    return pickCheapestAxis(axes, leafCost, choice);
}

}  // namespace kdfull
}  // namespace tessmar
