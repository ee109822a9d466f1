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

static_assert(KD_FULL_MAX_BINS - 1 <= SWEEP_CHUNK, "a binned axis's planes are priced as one chunk");

int binPlaneKeys(const CBox& cell, int k, int bins, uint32_t* keys) {
    const double lo = cell.lo[k], hi = cell.hi[k];
    const uint32_t hiKey = orderedKeyOf(cell.hi[k]);
    uint32_t lastKey = orderedKeyOf(cell.lo[k]);
    // Every plane's key first, in loops without branches the compiler turns
    // into vector code (each lane the same double operations as one plane
    // at a time), then the keys inside the cell, merged as they repeat.
    // j / bins is exact when bins is a power of two, and so is j times its
    // reciprocal: the same double without a division per plane.
    uint32_t all[KD_FULL_MAX_BINS];
    const int n = bins - 1;
    const double span = hi - lo;
    if ((bins & (bins - 1)) == 0) {
        const double reciprocal = 1.0 / bins;
        for (int j = 0; j < n; ++j) all[j] = orderedKeyOf(static_cast<float>(lo + span * (static_cast<double>(j + 1) * reciprocal)));
    } else {
        for (int j = 0; j < n; ++j) all[j] = orderedKeyOf(static_cast<float>(lo + span * (static_cast<double>(j + 1) / bins)));
    }
    int planes = 0;
    for (int j = 0; j < n; ++j) {
        const uint32_t key = all[j];
        if (key <= lastKey || key >= hiKey) continue;
        keys[planes++] = key;
        lastKey = key;
    }
    return planes;
}

namespace {

// Parts per range when a large node's boxes are counted on parallel tasks.
constexpr uint32_t BIN_CHUNK_PARTS = 1u << 15;

static_assert(KD_FULL_MAX_BINS + 1 <= BIN_TABLE_ROOM, "a plane table holds every plane and its guards");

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

}  // namespace

bool cellExtents(const CBox& cell, double ext[3], double* area) {
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
    *area = ext[0] * ext[1] + ext[0] * ext[2] + ext[1] * ext[2];
    return *area > 0.0 && std::isfinite(*area);
}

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

bool choosePartSplit(const CBox& cell, const CPartRef* parts, uint32_t count, int depth, int maxDepth,
                     CSplitChoice* choice, bool parallel) {
    if (count == 0 || depth >= maxDepth) return false;
    double ext[3], area;
    if (!cellExtents(cell, ext, &area)) return false;
    const double scale = KD_FULL_INTERSECT_COST / area;
    const double leafCost = KD_FULL_INTERSECT_COST * static_cast<double>(count);
    CAxisBest axes[3];
    binParts(cell, parts, count, ext, scale, leafCost, parallel, axes);
    return pickCheapestAxis(axes, leafCost, choice);
}

void countPartBins(const CBox& cell, const CPartRef* parts, uint32_t count, CPartBinCounts* out) {
    double ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(cell.hi[a]) - static_cast<double>(cell.lo[a]);
    findBinPlanes(cell, ext, count, out);
    countBins(cell, ext, parts, count, count, out);
}

int binsFor(uint32_t count) { return static_cast<int>(std::min<uint32_t>(KD_FULL_MAX_BINS, std::max<uint32_t>(32, count / 64))); }

}  // namespace kdfull
}  // namespace tessmar
