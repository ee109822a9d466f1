#include "support/kd_full_reference.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kd/kd_full_clip.h"
#include "kd/kd_full_pack.h"

namespace tessmar {
namespace kdfull {

void radixSortEvents(CEventVector* events) {
    constexpr int DIGIT_BITS = 11;
    constexpr uint32_t BUCKETS = 1u << DIGIT_BITS;
    CEventVector other(events->size());
    CEvent* src = events->data();
    CEvent* dst = other.data();
    const std::size_t n = events->size();
    for (int shift = 31; shift < 64; shift += DIGIT_BITS) {
        std::vector<std::size_t> offset(BUCKETS + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++offset[((src[i] >> shift) & (BUCKETS - 1)) + 1];
        for (uint32_t b = 0; b < BUCKETS; ++b) offset[b + 1] += offset[b];
        for (std::size_t i = 0; i < n; ++i) dst[offset[(src[i] >> shift) & (BUCKETS - 1)]++] = src[i];
        std::swap(src, dst);
    }
    if (src != events->data()) events->swap(other);  // an odd number of passes ends in `other`
}

void sortEventsFully(std::vector<CEvent>* events, std::vector<CEvent>* scratch) {
    // Below this size the comparison sort is as fast and needs no room.
    constexpr std::size_t RADIX_MIN_EVENTS = 2048;
    const std::size_t n = events->size();
    if (n < RADIX_MIN_EVENTS) {
        std::sort(events->begin(), events->end());
        return;
    }
    constexpr int DIGIT_BITS = 11;
    constexpr uint32_t BUCKETS = 1u << DIGIT_BITS;
    scratch->resize(n);
    CEvent* src = events->data();
    CEvent* dst = scratch->data();
    std::vector<std::size_t> offset(BUCKETS + 1);
    for (int shift = 0; shift < 64; shift += DIGIT_BITS) {
        std::fill(offset.begin(), offset.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++offset[((src[i] >> shift) & (BUCKETS - 1)) + 1];
        // A digit every event shares leaves the order as it is.
        if (offset[((src[0] >> shift) & (BUCKETS - 1)) + 1] == n) continue;
        for (uint32_t b = 0; b < BUCKETS; ++b) offset[b + 1] += offset[b];
        for (std::size_t i = 0; i < n; ++i) dst[offset[(src[i] >> shift) & (BUCKETS - 1)]++] = src[i];
        std::swap(src, dst);
    }
    if (src != events->data()) events->swap(*scratch);
}

namespace {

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

// The binned search over axis k: the planes at lo + (hi - lo) j / bins, each
// counted as the sweep counts a plane there (left: starts before its key;
// right: all but the ends at or before it), the first cheapest one kept.
void binAxis(const CBox& cell, const CNodeEvents& ev, const double ext[3], int k, double scale, double leafCost,
             bool parallel, CAxisBest* out) {
    out->found = false;
    if (!(ext[k] > 0.0)) return;
    const double lo = cell.lo[k], hi = cell.hi[k];
    uint32_t keys[KD_FULL_MAX_BINS];
    const int planes = binPlaneKeys(cell, k, binsFor(ev.count), keys);
    if (planes == 0) return;
    // A plane's limit is the smallest event a start at the plane could be:
    // the events below it are the starts before the plane and the ends up to
    // and at it, which is how the sweep and classify count.
    CEvent limits[KD_FULL_MAX_BINS];
    for (int j = 0; j < planes; ++j) limits[j] = (static_cast<uint64_t>(keys[j]) << 32) | EVENT_START_BIT;
    uint32_t starts[KD_FULL_MAX_BINS + 1] = {};
    uint32_t ends[KD_FULL_MAX_BINS + 1] = {};
    const CEvent* e = ev.axis[k];
    const uint32_t total = ev.size[k];
    const uint32_t chunks = parallel ? (total + BIN_CHUNK_EVENTS - 1) / BIN_CHUNK_EVENTS : 1;
    if (chunks > 1) {
        // Each chunk its own bins, added up in chunk order afterwards.
        std::vector<uint32_t> part(2 * static_cast<std::size_t>(chunks) * (KD_FULL_MAX_BINS + 1), 0u);
        tbb::parallel_for(0u, chunks, [&](uint32_t c) {
            uint32_t* s = &part[2 * static_cast<std::size_t>(c) * (KD_FULL_MAX_BINS + 1)];
            const uint32_t begin = c * BIN_CHUNK_EVENTS;
            const uint32_t end = std::min(total, begin + BIN_CHUNK_EVENTS);
            fillBins(e, begin, end, limits, planes, s, s + KD_FULL_MAX_BINS + 1);
        });
        for (uint32_t c = 0; c < chunks; ++c) {
            const uint32_t* s = &part[2 * static_cast<std::size_t>(c) * (KD_FULL_MAX_BINS + 1)];
            for (int j = 0; j <= planes; ++j) {
                starts[j] += s[j];
                ends[j] += s[KD_FULL_MAX_BINS + 1 + j];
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

// Where a split writes a child's events.
// Room: one event more than the child gets, for distribute's unkept writes.
struct CChildEvents {
    CEvent* axis[3];
    uint32_t size[3];
};

enum : uint8_t { SIDE_LEFT = 1, SIDE_RIGHT = 2, SIDE_BOTH = 3 };

// Per-thread scratch: the side flags by object, the straddlers' fresh events
// (and which of their events stay as they are), room for sorting them, and
// for a flat subtree two sets of child buffers per depth and its objects
// under local numbers (see buildFlat).
struct CEventScratch : CLocalObjects {
    std::vector<uint8_t> flags;
    std::vector<uint8_t> keep;        // by object: a straddler's events the children take unchanged
    std::vector<uint32_t> straddlers;
    std::vector<uint32_t> slot;       // by object: its place among the straddlers
    std::vector<CEvent> inherited;    // by straddler: the node's six events for it
    std::vector<CEvent> fresh[2][3];
    std::vector<CEvent> sortRoom;
    std::vector<CEvent> sortRooms[2][3];  // one per list when the six are sorted at once
    std::vector<CEventBuffer> levels[2][3];
    CEventBuffer localRoot[3];        // the flat subtree's root events under local numbers
};

// The build that hands each node's objects to its children as sorted events,
// as the box build hands boxes: the same depth budget, long leaves, flat
// subtrees below KD_FULL_PARALLEL_MIN_OBJECTS, spheres binned at every node
// under binSphereParts, so that the two make the same tree.
class CEventBuilder {
public:
    CEventBuilder(const CClipper& clipper, uint32_t objectCount, int maxDepth, const CKdSahFullTuning& tuning,
                  CKdBuildMonitor* monitor)
        : m_clipper(clipper),
          m_objectCount(objectCount),
          m_budget(fullDepthBudget(maxDepth, tuning)),
          m_binnedMinObjects(tuning.binnedMinObjects),
          m_keepMinStraddlers(tuning.keepMinStraddlers),
          m_binSphereParts(tuning.binSphereParts),
          m_tuning(tuning),
          m_monitor(monitor) {}

    // Builds the subtree of a node whose events the caller hands over.
    std::unique_ptr<CSubtree> buildLarge(const CBox& cell, CEventVector (&events)[3], uint32_t count,
                                         int depth) {
        const CNodeEvents ev = {{events[0].data(), events[1].data(), events[2].data()},
                                {static_cast<uint32_t>(events[0].size()), static_cast<uint32_t>(events[1].size()),
                                 static_cast<uint32_t>(events[2].size())},
                                count};
        m_monitor->tick();
        std::unique_ptr<CSubtree> sub(new CSubtree());
        CSplitChoice choice;
        if (count < KD_FULL_PARALLEL_MIN_OBJECTS ||
            !chooseFullSplit(cell, ev, depth, depthLimitFor(count), m_binnedMinObjects, true, &choice)) {
            buildFlat(cell, ev, depth, sub.get());
            return sub;
        }
        CBox leftCell = cell, rightCell = cell;
        leftCell.hi[choice.axis] = choice.position;
        rightCell.lo[choice.axis] = choice.position;
        CEventVector leftEvents[3], rightEvents[3];
        uint32_t leftCount = 0, rightCount = 0;
        if (choice.emptyLeft || choice.emptyRight) {
            // Cutting off empty space: the other child takes the events as they are.
            for (int a = 0; a < 3; ++a) (choice.emptyLeft ? rightEvents : leftEvents)[a].swap(events[a]);
            (choice.emptyLeft ? rightCount : leftCount) = count;
        } else {
            CEventScratch& s = m_scratch.local();
            classify(m_clipper, m_objectCount, ev, choice, cell, leftCell, rightCell, &s, &leftCount, &rightCount,
                     true);
            for (int a = 0; a < 3; ++a) {
                leftEvents[a].resize(2 * static_cast<std::size_t>(leftCount) + 1);
                rightEvents[a].resize(2 * static_cast<std::size_t>(rightCount) + 1);
            }
            CChildEvents l = {{leftEvents[0].data(), leftEvents[1].data(), leftEvents[2].data()}, {}};
            CChildEvents r = {{rightEvents[0].data(), rightEvents[1].data(), rightEvents[2].data()}, {}};
            distribute(ev, &s, &l, &r, true);
            for (int a = 0; a < 3; ++a) {
                leftEvents[a].resize(l.size[a]);
                rightEvents[a].resize(r.size[a]);
            }
        }
        for (int a = 0; a < 3; ++a) CEventVector().swap(events[a]);  // no longer needed
        sub->axis = choice.axis;
        sub->split = choice.position;
        tbb::parallel_invoke(
            [&] { sub->left = buildLarge(leftCell, leftEvents, leftCount, depth + 1); },
            [&] { sub->right = buildLarge(rightCell, rightEvents, rightCount, depth + 1); });
        return sub;
    }

private:
    // The sequential build of a whole subtree into sub's flat arrays, with the
    // calling thread's scratch; it takes no lock and waits for no task. The
    // subtree's objects are numbered as kd/kd_full_build.h's CLocalObjects
    // says, their events rewritten with those numbers; leaves are written
    // back in input numbers.
    void buildFlat(const CBox& cell, const CNodeEvents& ev, int depth, CSubtree* sub) {
        CEventScratch& s = m_scratch.local();
        const std::size_t levels = static_cast<std::size_t>(m_budget.longLeafDepth) + 2;
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < 3; ++a) {
                if (s.levels[side][a].size() < levels) s.levels[side][a].resize(levels);
            }
        }
        // About one node and two or three leaf entries per object: room
        // reserved up front spares copying as the arrays grow (pages not
        // written to are never touched).
        sub->nodes.reserve(2 * static_cast<std::size_t>(ev.count) + 1);
        sub->ids.reserve(4 * static_cast<std::size_t>(ev.count));
        numberObjects(ev, &s);
        const CClipper clipper{s.localRefs.data(), m_clipper.margin};
        if (m_binSphereParts && allSpheres(s)) {
            buildFlatParts(cell, depth, s, sub);
            return;
        }
        const CNodeEvents local = numberEvents(ev, &s);
        buildFlatNode(clipper, cell, local, depth, &s, sub);
    }

    // The node's spheres as boxes, each its box cut to the cell (the part its
    // events in the node stand for: a sphere's part is cut axis by axis),
    // built by the box build from there, binned at every node.
    void buildFlatParts(const CBox& cell, int depth, const CEventScratch& s, CSubtree* sub) const {
        std::vector<CPartRef> parts;
        parts.reserve(s.globalOf.size());
        for (const uint32_t id : s.globalOf) {
            CPlacedBox part;
            // The sphere reaches the cell (it is in the node); a test that
            // rounds the other way keeps its whole box, the larger part.
            if (!m_clipper.clippedBox(id, cell, &part)) m_clipper.wholeBox(id, &part);
            parts.push_back(CPartRef{m_clipper.eventBox(part), id});
        }
        buildFlatSubtreeOfParts(m_clipper, m_objectCount, m_budget.maxDepth, m_tuning, m_monitor, cell, parts.data(),
                                static_cast<uint32_t>(parts.size()), depth, 0, sub);
    }

    // s's tables between the input and local numbers of the node's objects
    // (buildFlat says why) and its copies of the objects.
    void numberObjects(const CNodeEvents& ev, CEventScratch* s) const {
        s->globalOf.resize(ev.count);
        uint32_t k = 0;
        for (uint32_t i = 0; i < ev.size[0]; ++i) {
            if (eventIsStart(ev.axis[0][i])) s->globalOf[k++] = eventObject(ev.axis[0][i]);
        }
        numberLocalObjects(m_clipper, m_objectCount, s);
    }

    // The node's events under numberObjects' local numbers.
    static CNodeEvents numberEvents(const CNodeEvents& ev, CEventScratch* s) {
        const uint32_t n = ev.count;
        CNodeEvents out = {{nullptr, nullptr, nullptr}, {ev.size[0], ev.size[1], ev.size[2]}, n};
        const uint32_t* localOf = s->localOf.get();
        for (int a = 0; a < 3; ++a) {
            CEvent* dst = s->localRoot[a].reserve(ev.size[a]);
            const CEvent* src = ev.axis[a];
            for (uint32_t i = 0; i < ev.size[a]; ++i) {
                dst[i] = (src[i] & ~static_cast<CEvent>(EVENT_OBJECT_MASK)) | localOf[eventObject(src[i])];
            }
            out.axis[a] = dst;
        }
        return out;
    }

    uint32_t buildFlatNode(const CClipper& clipper, const CBox& cell, const CNodeEvents& ev, int depth, CEventScratch* s,
                           CSubtree* sub) {
        m_monitor->tick();
        const uint32_t index = static_cast<uint32_t>(sub->nodes.size());
        sub->nodes.push_back(CFlatNode{});
        CSplitChoice choice;
        if (!chooseFullSplit(cell, ev, depth, depthLimitFor(ev.count), m_binnedMinObjects, false, &choice)) {
            makeLeaf(ev, s->globalOf.data(), sub, index);
            return index;
        }
        CBox leftCell = cell, rightCell = cell;
        leftCell.hi[choice.axis] = choice.position;
        rightCell.lo[choice.axis] = choice.position;
        if (choice.emptyLeft || choice.emptyRight) {
            // Cutting off empty space: one child is an empty leaf, the other
            // holds every object with the node's own events.
            const CNodeEvents none = {{nullptr, nullptr, nullptr}, {0, 0, 0}, 0};
            sub->nodes[index] = CFlatNode{choice.axis, choice.position, 0, 0};
            const uint32_t leftIndex = buildFlatNode(clipper, leftCell, choice.emptyLeft ? none : ev, depth + 1, s, sub);
            const uint32_t rightIndex =
                buildFlatNode(clipper, rightCell, choice.emptyRight ? none : ev, depth + 1, s, sub);
            sub->nodes[index].first = leftIndex;
            sub->nodes[index].second = rightIndex;
            return index;
        }
        uint32_t leftCount, rightCount;
        const uint32_t idBound = static_cast<uint32_t>(s->globalOf.size());  // the part's objects
        classify(clipper, idBound, ev, choice, cell, leftCell, rightCell, s, &leftCount, &rightCount);
        const std::size_t next = static_cast<std::size_t>(depth) + 1;
        CChildEvents l, r;
        for (int a = 0; a < 3; ++a) {
            l.axis[a] = s->levels[0][a][next].reserve(2 * static_cast<std::size_t>(leftCount) + 1);
            r.axis[a] = s->levels[1][a][next].reserve(2 * static_cast<std::size_t>(rightCount) + 1);
        }
        distribute(ev, s, &l, &r);
        sub->nodes[index] = CFlatNode{choice.axis, choice.position, 0, 0};
        const CNodeEvents le = {{l.axis[0], l.axis[1], l.axis[2]}, {l.size[0], l.size[1], l.size[2]}, leftCount};
        const CNodeEvents re = {{r.axis[0], r.axis[1], r.axis[2]}, {r.size[0], r.size[1], r.size[2]}, rightCount};
        const uint32_t leftIndex = buildFlatNode(clipper, leftCell, le, depth + 1, s, sub);
        const uint32_t rightIndex = buildFlatNode(clipper, rightCell, re, depth + 1, s, sub);
        sub->nodes[index].first = leftIndex;
        sub->nodes[index].second = rightIndex;
        return index;
    }

    // A leaf of the node's objects, their local numbers turned back into
    // input indices by `globalOf`.
    static void makeLeaf(const CNodeEvents& ev, const uint32_t* globalOf, CSubtree* sub, uint32_t index) {
        const uint32_t start = static_cast<uint32_t>(sub->ids.size());
        const CEvent* e = ev.axis[0];
        for (uint32_t i = 0; i < ev.size[0]; ++i) {
            if (eventIsStart(e[i])) sub->ids.push_back(globalOf[eventObject(e[i])]);
        }
        std::sort(sub->ids.begin() + start, sub->ids.end());
        sub->nodes[index] = CFlatNode{-1, 0.0f, start, ev.count};
    }

    // Marks each object left only, right only or both, as chooseFullSplit counts
    // them, and clips every object of both sides to each child cell into the
    // scratch's fresh events, sorted (the six lists on parallel tasks when
    // `parallel`). Objects are numbered below `idBound` and read through
    // `clipper`. Writes the children's object counts.
    void classify(const CClipper& clipper, uint32_t idBound, const CNodeEvents& ev, const CSplitChoice& choice,
                  const CBox& cell, const CBox& leftCell, const CBox& rightCell, CEventScratch* s, uint32_t* leftCount,
                  uint32_t* rightCount, bool parallel = false) const {
        if (s->flags.size() < idBound) s->flags.resize(idBound);
        uint8_t* flags = s->flags.data();
        const CEvent* e = ev.axis[choice.axis];
        const uint32_t total = ev.size[choice.axis];
        const uint32_t p = choice.key;
        uint32_t leftOnly = 0, rightOnly = 0;
        if (s->straddlers.size() < ev.count) s->straddlers.resize(ev.count);
        uint32_t* straddlers = s->straddlers.data();
        uint32_t straddling = 0;
        // An object's start lies before its end, so one pass sees both. The
        // sides come in no order a branch could guess: selects, not branches.
        for (uint32_t i = 0; i < total; ++i) {
            const CEvent x = e[i];
            const uint32_t id = eventObject(x);
            const uint32_t key = eventKey(x);
            const bool start = eventIsStart(x);
            const uint8_t before = flags[id];
            const uint8_t atStart = key >= p ? static_cast<uint8_t>(SIDE_RIGHT) : static_cast<uint8_t>(SIDE_BOTH);
            const uint8_t atEnd = key <= p ? static_cast<uint8_t>(SIDE_LEFT) : before;
            flags[id] = start ? atStart : atEnd;
            rightOnly += start & (key >= p);
            leftOnly += !start & (key <= p);
            straddlers[straddling] = id;
            straddling += !start & (key > p) & (before == SIDE_BOTH);
        }
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < 3; ++a) s->fresh[side][a].clear();
        }
        if (s->keep.size() < idBound) s->keep.resize(idBound);
        uint8_t* keep = s->keep.data();
        // When many objects straddle (spheres, which land in many leaves),
        // most of their clipped parts end where their events in this node
        // do on the axes the plane does not cut: those events the children
        // take from the node's sorted lists as they are, and only the
        // changed ones are sorted and merged in. The node's events of each
        // straddler are gathered first to compare with. Either way each
        // child gets the same events, so the tree does not depend on it.
        const bool compare = straddling >= m_keepMinStraddlers && 8 * static_cast<uint64_t>(straddling) >= ev.count;
        CEvent* inherited = nullptr;
        if (compare) {
            if (s->slot.size() < idBound) s->slot.resize(idBound);
            if (s->inherited.size() < 6 * static_cast<std::size_t>(straddling)) {
                s->inherited.resize(6 * static_cast<std::size_t>(straddling));
            }
            uint32_t* slot = s->slot.data();
            inherited = s->inherited.data();
            for (uint32_t k = 0; k < straddling; ++k) slot[straddlers[k]] = k;
            for (int a = 0; a < 3; ++a) {
                const CEvent* ea = ev.axis[a];
                for (uint32_t i = 0; i < ev.size[a]; ++i) {
                    const CEvent x = ea[i];
                    const uint32_t id = eventObject(x);
                    if (flags[id] == SIDE_BOTH) inherited[6 * static_cast<std::size_t>(slot[id]) + 2 * a + (eventIsStart(x) ? 0 : 1)] = x;
                }
            }
        }
        const CBox* cells[2] = {&leftCell, &rightCell};
        const CClipper::CSplitReach reach = clipper.splitReach(cell, cells);
        uint32_t placed[2] = {0, 0};
        for (uint32_t k = 0; k < straddling; ++k) {
            const uint32_t id = straddlers[k];
            CPlacedBox parts[2];
            bool has[2];
            clipper.splitParts(id, reach, cells, choice.axis, parts, has);
            uint8_t kept = 0;
            for (int side = 0; side < 2; ++side) {
                if (!has[side]) continue;
                ++placed[side];
                for (int a = 0; a < 3; ++a) {
                    CEvent pair[2];
                    clipper.appendEvents(pair, parts[side], a, id);
                    if (compare && pair[0] == inherited[6 * static_cast<std::size_t>(k) + 2 * a] &&
                        pair[1] == inherited[6 * static_cast<std::size_t>(k) + 2 * a + 1]) {
                        kept |= static_cast<uint8_t>(1u << (3 * side + a));
                    } else {
                        s->fresh[side][a].insert(s->fresh[side][a].end(), pair, pair + 2);
                    }
                }
            }
            keep[id] = kept;
        }
        if (parallel) {
            // Isolated, as distribute is: the lists belong to this thread's scratch.
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(0, 6, [&](int job) {
                    sortEventsFully(&s->fresh[job / 3][job % 3], &s->sortRooms[job / 3][job % 3]);
                });
            });
        } else {
            for (int side = 0; side < 2; ++side) {
                for (int a = 0; a < 3; ++a) sortEventsFully(&s->fresh[side][a], &s->sortRoom);
            }
        }
        *leftCount = leftOnly + placed[0];
        *rightCount = rightOnly + placed[1];
    }

    // Hands the node's events to the children by the flags, then merges in
    // the straddlers' fresh events from the back, so both children's lists
    // stay sorted. Each event is written to both sides and kept by one or
    // none: the sides come in no order a branch could guess.
    static void distribute(const CNodeEvents& ev, const CEventScratch* s, CChildEvents* l, CChildEvents* r,
                           bool parallel = false) {
        if (parallel) {
            // Isolated: a thread waiting here must not take up another node,
            // whose split would reuse this thread's scratch (the flags and
            // fresh events read here).
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_invoke([&] { distributeAxis(ev, s, 0, l, r); },
                                     [&] { distributeAxis(ev, s, 1, l, r); },
                                     [&] { distributeAxis(ev, s, 2, l, r); });
            });
        } else {
            for (int a = 0; a < 3; ++a) distributeAxis(ev, s, a, l, r);
        }
    }

    static void distributeAxis(const CNodeEvents& ev, const CEventScratch* s, int a, CChildEvents* l, CChildEvents* r) {
        const uint8_t* flags = s->flags.data();
        const uint8_t* keep = s->keep.data();
        const CEvent* e = ev.axis[a];
        const uint32_t total = ev.size[a];
        CEvent* outL = l->axis[a];
        CEvent* outR = r->axis[a];
        std::size_t nl = 0, nr = 0;
        for (uint32_t i = 0; i < total; ++i) {
            const CEvent x = e[i];
            const uint32_t id = eventObject(x);
            const uint8_t f = flags[id];
            // A straddler's keep bits are read only for a straddler: the
            // array holds stale bits for every other object.
            const uint32_t kept = f == SIDE_BOTH ? keep[id] : 0u;
            outL[nl] = x;
            outR[nr] = x;
            nl += (f == SIDE_LEFT) | ((kept >> a) & 1u);
            nr += (f == SIDE_RIGHT) | ((kept >> (3 + a)) & 1u);
        }
        l->size[a] = static_cast<uint32_t>(nl + mergeFromBack(outL, nl, s->fresh[0][a]));
        r->size[a] = static_cast<uint32_t>(nr + mergeFromBack(outR, nr, s->fresh[1][a]));
    }

    // Merges the sorted `fresh` into the sorted out[0, n) in place (out has
    // room for both); returns fresh's size.
    static std::size_t mergeFromBack(CEvent* out, std::size_t n, const std::vector<CEvent>& fresh) {
        std::size_t k = fresh.size();
        std::size_t w = n + k;
        while (k > 0) {
            if (n > 0 && out[n - 1] > fresh[k - 1]) {
                out[--w] = out[--n];
            } else {
                out[--w] = fresh[--k];
            }
        }
        return fresh.size();
    }

    bool allSpheres(const CEventScratch& s) const {
        return std::all_of(s.globalOf.begin(), s.globalOf.end(),
                           [&](uint32_t id) { return m_clipper.refs[id].type == OBJ_SPHERE; });
    }

    int depthLimitFor(uint32_t count) const { return m_budget.limitFor(count); }

    CClipper m_clipper;
    uint32_t m_objectCount;
    CFullDepthBudget m_budget;
    uint32_t m_binnedMinObjects;
    uint32_t m_keepMinStraddlers;
    bool m_binSphereParts;
    const CKdSahFullTuning& m_tuning;
    CKdBuildMonitor* m_monitor;  // ticked once per node: progress and the stop flag
    tbb::enumerable_thread_specific<CEventScratch> m_scratch;
};

// Makes the sorted events of the kept objects on axes [first, last).
void makeRootEvents(const CClipper& clipper, const std::vector<uint32_t>& kept, int first, int last,
                    CEventVector* events) {
    for (int a = first; a < last; ++a) {
        events[a].resize(2 * kept.size());
        CEvent* out = events[a].data();
        for (uint32_t id : kept) {
            CPlacedBox part;
            clipper.wholeBox(id, &part);
            out = clipper.appendEvents(out, part, a, id);
        }
        events[a].resize(static_cast<std::size_t>(out - events[a].data()));
        radixSortEvents(&events[a]);
    }
}

std::unique_ptr<CSubtree> buildByEvents(const CClipper& clipper, const CBox& cell, std::vector<uint32_t>* kept,
                                        uint32_t objectCount, int maxDepth, const CKdSahFullTuning& tuning,
                                        CKdBuildMonitor* monitor) {
    const uint32_t count = static_cast<uint32_t>(kept->size());
    CEventVector events[3];
    tbb::parallel_invoke([&] { makeRootEvents(clipper, *kept, 0, 1, events); },
                         [&] { makeRootEvents(clipper, *kept, 1, 2, events); },
                         [&] { makeRootEvents(clipper, *kept, 2, 3, events); });
    std::vector<uint32_t>().swap(*kept);
    CEventBuilder builder(clipper, objectCount, maxDepth, tuning, monitor);
    return builder.buildLarge(cell, events, count, 0);
}

// The node's parts' events, sorted, swept on the three axes.
bool sweepParts(const CBox& cell, const CPartRef* parts, uint32_t count, int depth, int maxDepth,
                std::vector<CEvent> room[3], CSplitChoice* choice) {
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
    return chooseFullSplit(cell, ev, depth, maxDepth, 0xffffffffu, false, choice);
}

}  // namespace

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

const CKdFullReference KD_FULL_REFERENCE = {kdfull::sweepParts, kdfull::buildByEvents};

CKdSahFullTuning withReference(CKdSahFullTuning tuning) {
    tuning.reference = &KD_FULL_REFERENCE;
    return tuning;
}

const CKdSahFullTuning KD_SAH_FULL_EXACT = withReference({0xffffffffu, 8, false, false, 0});

}  // namespace tessmar
