// The counting of a binned node's part ends into its bins, the inner loop of
// the sah-full build over boxes: the plain counter, which finds each end's bin
// from a guess and a walk over the node's plane table, and the vector
// counter, compiled once per instruction set by Highway's foreach_target and
// chosen at run time, which takes the guess itself for the bin wherever the
// node's planes show it cannot be wrong (and walks the rare ends near a
// plane). Both give the same counts.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "kd/kd_full_sweep.h"

namespace tessmar {
namespace kdfull {

// Room per axis in the guarded plane tables: up to 255 planes and a guard each side.
constexpr int BIN_TABLE_ROOM = 258;

// A node's binned planes as the counters read them: per axis the planes'
// positions between a -inf and a +inf guard (table[k], the planes from
// table[k] + 1), and what the guess needs: an end x's guess is
// (x - lo) toBin, within [0, top].
struct CBinTables {
    float table[3][BIN_TABLE_ROOM];
    float lo[3], toBin[3], top[3];
};

// The tables of the planes in out->keys (out->planes of them per axis) of a
// cell with extents ext, binned in `bins`.
void makeBinTables(const CBox& cell, const double ext[3], int bins, const CPartBinCounts* out, CBinTables* t);

// The number of planes at or below x (strict: below it) among the planes
// q[0, planes), ascending, with q[-1] = -inf and q[planes] = +inf standing
// guard; starting from a guess made from the position: the planes are
// nearly evenly spaced, so the guess is off by a step at most but for
// degenerate cells. Floats compare as their keys do.
inline int planesAtOrBelow(const float* q, float x, int guess) {
    int j = guess;
    while (q[j - 1] > x) --j;
    while (q[j] <= x) ++j;
    return j;
}
inline int planesBelow(const float* q, float x, int guess) {
    int j = guess;
    while (q[j - 1] >= x) --j;
    while (q[j] < x) ++j;
    return j;
}

// A position's bin guess, clamped to [0, top] before the cast (NaN, from a
// flat axis's toBin of 0 times a large end, becomes 0).
inline int binGuess(float x, float lo, float toBin, float top) {
    return static_cast<int>(std::min(top, std::max(0.0f, (x - lo) * toBin)));
}

// The bins of box b's start (*start) and end (*end) on axis k, from the
// guess and the walk over t: the reference every counter gives. An end past
// the float range (a huge triangle's end moved out by the margin) counts as
// the largest float: every plane is finite, and the guards must stay beyond
// every end.
inline void plainEndBins(const CBinTables& t, const CBox& b, int k, int* start, int* end) {
    const float* q = t.table[k] + 1;
    const float s = std::min(FLT_MAX, std::max(-FLT_MAX, b.lo[k]));
    const float e = std::min(FLT_MAX, std::max(-FLT_MAX, b.hi[k]));
    *start = planesAtOrBelow(q, s, binGuess(s, t.lo[k], t.toBin[k], t.top[k]));
    *end = planesBelow(q, e, binGuess(e, t.lo[k], t.toBin[k], t.top[k]));
}

// out->starts and out->ends (bins 0..out->planes[k]) for `count` parts over
// the tables t, each end's bin from the guess and the walk: the reference
// the vector counter is checked against.
void countPartBinsPlain(const CBinTables& t, const CPartRef* parts, uint32_t count, CPartBinCounts* out);

// The counts countPartBinsPlain gives, by the chosen instruction set's
// vector counter (the plain one where none is compiled for this processor).
void countPartBinsFast(const CBinTables& t, const CPartRef* parts, uint32_t count, CPartBinCounts* out);

// The Highway target codes of the vector counters this processor runs, best first.
std::vector<int64_t> partBinTargets();

// Makes countPartBinsFast use `target`'s counter when this processor runs it
// (otherwise leaves the choice); 0 returns to the best.
void usePartBinTarget(int64_t target);

// The target code countPartBinsFast uses now.
int64_t partBinTarget();

}  // namespace kdfull
}  // namespace tessmar
