// The sah-full build: the builder that splits nodes by the surface-area
// search (kd/kd_full_sweep.h), hands each node's parts to its children as
// boxes or as sorted events (clipping the objects that straddle the plane,
// kd/kd_full_clip.h) and builds large nodes' subtrees on parallel tasks; then
// the packing (kd/kd_full_pack.h). kd/kd_sah_full.h describes the tree it
// makes.
#include "kd/kd_sah_full.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kd/kd_full_clip.h"
#include "kd/kd_full_events.h"
#include "kd/kd_full_pack.h"
#include "kd/kd_full_sweep.h"
#include "kd/leaf_geometry.h"

namespace tessmar {

static_assert(KD_FULL_MAX_DEPTH < KD_STACK_CAPACITY,
              "a walk defers at most one subtree per inner level");

namespace {

using namespace kdfull;

// Where a split writes a child's events.
// Room: one event more than the child gets, for distribute's unkept writes.
struct CChildEvents {
    CEvent* axis[3];
    uint32_t size[3];
};

enum : uint8_t { SIDE_LEFT = 1, SIDE_RIGHT = 2, SIDE_BOTH = 3 };

// A copy of one object for the sequential part's clipper.
union CObjectCopy {
    CSphere sphere;
    CTriangle triangle;
};

// Lists of parts: the large ones (the top levels' lists, a node's two
// sides reserved as large as the node) in the pool's blocks, like the event
// lists, so a child's list reuses the pages its parent's freed, and what the
// pool holds at the end becomes the leaf copy's memory.
using CPartVector = std::vector<CPartRef, CUninitAllocator<CPartRef>>;

// Per-thread scratch: the side flags by object, the straddlers' fresh events
// (and which of their events stay as they are),
// room for sorting them, and for the sequential part two sets of child
// buffers per depth and its objects under local numbers (see buildFlat).
struct CScratch {
    std::vector<uint8_t> flags;
    std::vector<uint8_t> keep;        // by object: a straddler's events the children take unchanged
    std::vector<uint32_t> straddlers;
    std::vector<uint32_t> slot;       // by object: its place among the straddlers
    std::vector<CEvent> inherited;    // by straddler: the node's six events for it
    std::vector<CEvent> fresh[2][3];
    std::vector<CEvent> sortRoom;
    std::vector<CEvent> sortRooms[2][3];  // one per list when the six are sorted at once
    std::vector<CEventBuffer> levels[2][3];
    std::vector<uint32_t> globalOf;        // by local number: the object's index in the input
    // By input index: its local number, written for the part's objects
    // alone. Left unset elsewhere, so that a thread's table holds only the
    // pages its parts' objects fall in, not one entry per object of the scene.
    std::unique_ptr<uint32_t[]> localOf;
    uint32_t localOfSize = 0;
    std::vector<CObjectCopy> localObjects;  // by local number
    std::vector<CObjectRef> localRefs;     // by local number: pointing into localObjects
    CEventBuffer localRoot[3];             // the part's root events under local numbers
    std::vector<CPartVector> partLevels[2];  // a part's boxes by depth and side
    std::vector<CEvent> partEvents[3];                 // a small node's events made from its boxes
};

// The margin of wide box ends, as a share of the scene's largest extent: many
// float steps of the distances a camera around the scene sees.
constexpr float KD_FULL_MARGIN = 1e-5f;

// Nodes with at least this many objects split their children in parallel.
constexpr uint32_t PARALLEL_MIN_OBJECTS = 16384;

// Nodes with at least this many parts hand them to their sides on parallel
// tasks of SPLIT_GRAIN parts each: near the root a split's one pass over the
// parts is the part of the build no other thread can share.
constexpr uint32_t PARALLEL_SPLIT_MIN_PARTS = 131072;
constexpr uint32_t SPLIT_GRAIN = 16384;

class CFullBuilder {
public:
    // `maxDepth` is the depth budget (0: the root stays a leaf); a node of
    // at least tuning.longLeafObjects objects may go tuning.longLeafExtraDepth
    // levels deeper, at most KD_FULL_MAX_DEPTH.
    CFullBuilder(const CClipper& clipper, uint32_t objectCount, int maxDepth, const CKdSahFullTuning& tuning,
                 CKdBuildMonitor* monitor)
        : m_clipper(clipper),
          m_objectCount(objectCount),
          m_maxDepth(maxDepth),
          m_longLeafObjects(tuning.longLeafObjects),
          m_longLeafDepth(maxDepth == 0 ? 0 : std::min(maxDepth + tuning.longLeafExtraDepth, KD_FULL_MAX_DEPTH)),
          m_binnedMinObjects(tuning.binnedMinObjects),
          m_keepMinStraddlers(tuning.keepMinStraddlers),
          m_binSphereParts(tuning.binSphereParts),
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
        if (count < PARALLEL_MIN_OBJECTS ||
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
            CScratch& s = m_scratch.local();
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

    // buildLarge over the node's parts as boxes, which the caller hands over;
    // nodes of fewer than binnedMin objects are swept exactly.
    std::unique_ptr<CSubtree> buildLargeParts(const CBox& cell, CPartVector* parts, int depth,
                                              uint32_t binnedMin) {
        m_monitor->tick();
        std::unique_ptr<CSubtree> sub(new CSubtree());
        const uint32_t count = static_cast<uint32_t>(parts->size());
        CSplitChoice choice;
        if (count < PARALLEL_MIN_OBJECTS ||
            !choosePartSplit(cell, parts->data(), count, depth, depthLimitFor(count), binnedMin,
                             m_scratch.local().partEvents, &choice, true)) {
            buildFlatFromParts(cell, *parts, depth, binnedMin, sub.get());
            return sub;
        }
        CBox leftCell = cell, rightCell = cell;
        leftCell.hi[choice.axis] = choice.position;
        rightCell.lo[choice.axis] = choice.position;
        CPartVector left, right;
        if (choice.emptyLeft || choice.emptyRight) {
            (choice.emptyLeft ? right : left).swap(*parts);
        } else {
            // The left side is written over the node's own list, which it
            // never outgrows (a part gives at most one left part, behind the
            // one being read), so a split takes fresh memory for the right
            // side alone: room for every part, whose pages are touched only
            // as far as they are written.
            // On one thread the two passes would only cost more.
            if (count >= PARALLEL_SPLIT_MIN_PARTS && tbb::this_task_arena::max_concurrency() > 1) {
                splitPartListParallel(m_clipper, cell, leftCell, rightCell, choice, *parts, &left, &right);
            } else {
                right.reserve(count);
                splitPartListInPlace(m_clipper, cell, leftCell, rightCell, choice, parts, &right);
                left.swap(*parts);
            }
            // A side's block can be twice as large as it needs or more (the
            // node's own, or a larger one from the pool): the pages past its
            // parts go back at once, so that the lists alive across the levels
            // built in parallel hold about one reference per part between them.
            discardListTail(&left);
            discardListTail(&right);
        }
        CPartVector().swap(*parts);  // no longer needed
        sub->axis = choice.axis;
        sub->split = choice.position;
        tbb::parallel_invoke([&] { sub->left = buildLargeParts(leftCell, &left, depth + 1, binnedMin); },
                             [&] { sub->right = buildLargeParts(rightCell, &right, depth + 1, binnedMin); });
        return sub;
    }

private:
    // The sequential build of a subtree from its parts, under local numbers
    // (buildFlat says why); a part of spheres alone under binSphereParts is
    // binned at every node, as buildFlat bins it.
    void buildFlatFromParts(const CBox& cell, const CPartVector& parts, int depth, uint32_t binnedMin,
                            CSubtree* sub) {
        CScratch& s = m_scratch.local();
        sub->nodes.reserve(2 * parts.size() + 1);
        sub->ids.reserve(4 * parts.size());
        s.globalOf.resize(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) s.globalOf[i] = parts[i].id;
        numberIds(&s);
        CPartVector& root = partRoot(&s, depth);
        root.resize(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) root[i] = CPartRef{parts[i].box, s.localOf[parts[i].id]};
        const CClipper clipper{s.localRefs.data(), m_clipper.margin};
        if (m_binSphereParts && allSpheres(s)) binnedMin = 0;
        buildPartNode(clipper, cell, root.data(), static_cast<uint32_t>(root.size()), depth, binnedMin, &s, sub);
    }

    // The parts of a split's two sides: parts wholly on one side go there as
    // they are, straddlers are cut to each child by splitParts, as classify
    // does.
    static void splitPartList(const CClipper& clipper, const CBox& cell, const CBox& leftCell, const CBox& rightCell,
                              const CSplitChoice& choice, const CPartRef* parts, uint32_t count,
                              CPartVector* left, CPartVector* right) {
        left->clear();
        right->clear();
        const CBox* cells[2] = {&leftCell, &rightCell};
        const CClipper::CSplitReach reach = clipper.splitReach(cell, cells);
        const int a = choice.axis;
        const uint32_t p = choice.key;
        for (uint32_t i = 0; i < count; ++i) {
            const CPartRef& x = parts[i];
            if (orderedKeyOf(x.box.lo[a]) >= p) {
                right->push_back(x);
            } else if (orderedKeyOf(x.box.hi[a]) <= p) {
                left->push_back(x);
            } else {
                CPlacedBox cut[2];
                bool has[2];
                clipper.splitParts(x.id, reach, cells, a, cut, has);
                if (has[0]) left->push_back(CPartRef{clipper.eventBox(cut[0]), x.id});
                if (has[1]) right->push_back(CPartRef{clipper.eventBox(cut[1]), x.id});
            }
        }
    }

    // splitPartList on parallel tasks, into lists of the sides' exact sizes:
    // each run of SPLIT_GRAIN parts counts what it gives either side, and
    // then writes its parts from where the runs before it end, so the lists
    // are the ones splitPartList makes, in the same order. A straddler is
    // cut twice, once in each pass, to the same parts.
    static void splitPartListParallel(const CClipper& clipper, const CBox& cell, const CBox& leftCell,
                                      const CBox& rightCell, const CSplitChoice& choice, const CPartVector& parts,
                                      CPartVector* left, CPartVector* right) {
        const CBox* cells[2] = {&leftCell, &rightCell};
        const CClipper::CSplitReach reach = clipper.splitReach(cell, cells);
        const int a = choice.axis;
        const uint32_t p = choice.key;
        const uint32_t count = static_cast<uint32_t>(parts.size());
        const uint32_t runs = (count + SPLIT_GRAIN - 1) / SPLIT_GRAIN;
        // Per run, its parts on the left and on the right; then where it starts writing.
        std::vector<uint32_t> leftAt(runs + 1, 0), rightAt(runs + 1, 0);
        // Sends run r's parts to `emit(side, part)`.
        const auto walkRun = [&](uint32_t r, auto&& emit) {
            const uint32_t end = std::min(count, (r + 1) * SPLIT_GRAIN);
            for (uint32_t i = r * SPLIT_GRAIN; i < end; ++i) {
                const CPartRef& x = parts[i];
                if (orderedKeyOf(x.box.lo[a]) >= p) {
                    emit(1, x);
                } else if (orderedKeyOf(x.box.hi[a]) <= p) {
                    emit(0, x);
                } else {
                    CPlacedBox cut[2];
                    bool has[2];
                    clipper.splitParts(x.id, reach, cells, a, cut, has);
                    if (has[0]) emit(0, CPartRef{clipper.eventBox(cut[0]), x.id});
                    if (has[1]) emit(1, CPartRef{clipper.eventBox(cut[1]), x.id});
                }
            }
        };
        // Isolated, as the plane search's tasks: a thread waiting here takes
        // no other node's task, which would hold up this split.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(0u, runs, [&](uint32_t r) {
                uint32_t n[2] = {0, 0};
                walkRun(r, [&](int side, const CPartRef&) { ++n[side]; });
                leftAt[r + 1] = n[0];
                rightAt[r + 1] = n[1];
            });
        });
        for (uint32_t r = 0; r < runs; ++r) {
            leftAt[r + 1] += leftAt[r];
            rightAt[r + 1] += rightAt[r];
        }
        left->resize(leftAt[runs]);
        right->resize(rightAt[runs]);
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(0u, runs, [&](uint32_t r) {
                CPartRef* out[2] = {left->data() + leftAt[r], right->data() + rightAt[r]};
                walkRun(r, [&](int side, const CPartRef& x) { *out[side]++ = x; });
            });
        });
    }

    // The pages of a pooled list past its parts back to the system.
    static void discardListTail(CPartVector* list) {
        if (list->capacity() * sizeof(CPartRef) >= KD_FULL_POOLED_ARRAY_BYTES) {
            discardLargeArrayTail(list->data(), list->size() * sizeof(CPartRef));
        }
    }

    // splitPartList with the left side written over `parts` itself, in the
    // same order: the i-th part read gives at most one left part, written at
    // a place at most i, after the part was read.
    static void splitPartListInPlace(const CClipper& clipper, const CBox& cell, const CBox& leftCell,
                                     const CBox& rightCell, const CSplitChoice& choice, CPartVector* parts,
                                     CPartVector* right) {
        right->clear();
        const CBox* cells[2] = {&leftCell, &rightCell};
        const CClipper::CSplitReach reach = clipper.splitReach(cell, cells);
        const int a = choice.axis;
        const uint32_t p = choice.key;
        CPartRef* list = parts->data();
        const std::size_t count = parts->size();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const CPartRef x = list[i];
            if (orderedKeyOf(x.box.lo[a]) >= p) {
                right->push_back(x);
            } else if (orderedKeyOf(x.box.hi[a]) <= p) {
                list[kept++] = x;
            } else {
                CPlacedBox cut[2];
                bool has[2];
                clipper.splitParts(x.id, reach, cells, a, cut, has);
                if (has[0]) list[kept++] = CPartRef{clipper.eventBox(cut[0]), x.id};
                if (has[1]) right->push_back(CPartRef{clipper.eventBox(cut[1]), x.id});
            }
        }
        parts->resize(kept);
    }

    // The sequential build of a whole subtree into sub's flat arrays, with the
    // calling thread's scratch; it takes no lock and waits for no task.
    //
    // The subtree's objects are first numbered 0..n-1 in input order, their
    // events rewritten with those numbers and the objects copied side by side:
    // every per-object array the split reads (the side flags, keep bits,
    // straddler slots, the objects themselves) then spans n entries instead
    // of the whole scene. A sphere cloud is generated in no spatial order, so
    // under input numbers each of those reads was a cache miss, and a dense
    // cloud reads every object at a dozen levels or more. The numbering keeps
    // the input order, so every list is the same list renamed and the tree is
    // the same; leaves are written back in input numbers.
    void buildFlat(const CBox& cell, const CNodeEvents& ev, int depth, CSubtree* sub) {
        CScratch& s = m_scratch.local();
        const std::size_t levels = static_cast<std::size_t>(m_longLeafDepth) + 2;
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
            buildFlatParts(clipper, cell, depth, &s, sub);
            return;
        }
        const CNodeEvents local = numberEvents(ev, &s);
        buildFlatNode(clipper, cell, local, depth, &s, sub);
    }

    static bool allSpheres(const CScratch& s) {
        for (const CObjectRef& ref : s.localRefs) {
            if (ref.type != OBJ_SPHERE) return false;
        }
        return true;
    }

    // The part's spheres as boxes, each its box cut to the cell (the part its
    // events in the node stand for: a sphere's part is cut axis by axis),
    // built by boxes from there.
    void buildFlatParts(const CClipper& clipper, const CBox& cell, int depth, CScratch* s, CSubtree* sub) {
        CPartVector& root = partRoot(s, depth);
        root.clear();
        const uint32_t n = static_cast<uint32_t>(s->localRefs.size());
        for (uint32_t j = 0; j < n; ++j) {
            CPlacedBox part;
            // The sphere reaches the cell (it is in the node); a test that
            // rounds the other way keeps its whole box, the larger part.
            if (!clipper.clippedBox(j, cell, &part)) clipper.wholeBox(j, &part);
            root.push_back(CPartRef{clipper.eventBox(part), j});
        }
        buildPartNode(clipper, cell, root.data(), n, depth, 0, s, sub);
    }

    // s's box lists by depth made ready for a part whose root lies at
    // `depth`; the root's list.
    CPartVector& partRoot(CScratch* s, int depth) const {
        const std::size_t levels = static_cast<std::size_t>(m_longLeafDepth) + 2;
        for (int side = 0; side < 2; ++side) {
            if (s->partLevels[side].size() < levels) s->partLevels[side].resize(levels);
        }
        return s->partLevels[0][static_cast<std::size_t>(depth)];
    }

    // buildFlatNode over boxes: choosePartSplit's plane, the boxes on one
    // side handed on as they are and the straddlers cut to each child by
    // splitParts, as classify does.
    uint32_t buildPartNode(const CClipper& clipper, const CBox& cell, const CPartRef* parts, uint32_t count, int depth,
                           uint32_t binnedMin, CScratch* s, CSubtree* sub) {
        m_monitor->tick();
        const uint32_t index = static_cast<uint32_t>(sub->nodes.size());
        sub->nodes.push_back(CFlatNode{});
        CSplitChoice choice;
        if (!choosePartSplit(cell, parts, count, depth, depthLimitFor(count), binnedMin, s->partEvents, &choice)) {
            const uint32_t start = static_cast<uint32_t>(sub->ids.size());
            for (uint32_t i = 0; i < count; ++i) sub->ids.push_back(s->globalOf[parts[i].id]);
            std::sort(sub->ids.begin() + start, sub->ids.end());
            sub->nodes[index] = CFlatNode{-1, 0.0f, start, count};
            return index;
        }
        CBox leftCell = cell, rightCell = cell;
        leftCell.hi[choice.axis] = choice.position;
        rightCell.lo[choice.axis] = choice.position;
        sub->nodes[index] = CFlatNode{choice.axis, choice.position, 0, 0};
        uint32_t leftIndex, rightIndex;
        if (choice.emptyLeft || choice.emptyRight) {
            leftIndex =
                buildPartNode(clipper, leftCell, parts, choice.emptyLeft ? 0 : count, depth + 1, binnedMin, s, sub);
            rightIndex =
                buildPartNode(clipper, rightCell, parts, choice.emptyRight ? 0 : count, depth + 1, binnedMin, s, sub);
        } else {
            const std::size_t next = static_cast<std::size_t>(depth) + 1;
            CPartVector& left = s->partLevels[0][next];
            CPartVector& right = s->partLevels[1][next];
            splitPartList(clipper, cell, leftCell, rightCell, choice, parts, count, &left, &right);
            leftIndex = buildPartNode(clipper, leftCell, left.data(), static_cast<uint32_t>(left.size()), depth + 1,
                                      binnedMin, s, sub);
            rightIndex = buildPartNode(clipper, rightCell, right.data(), static_cast<uint32_t>(right.size()),
                                       depth + 1, binnedMin, s, sub);
        }
        sub->nodes[index].first = leftIndex;
        sub->nodes[index].second = rightIndex;
        return index;
    }

    // s's tables between the input and local numbers of the node's objects
    // (buildFlat says why) and its copies of the objects.
    void numberObjects(const CNodeEvents& ev, CScratch* s) const {
        s->globalOf.resize(ev.count);
        uint32_t k = 0;
        for (uint32_t i = 0; i < ev.size[0]; ++i) {
            if (eventIsStart(ev.axis[0][i])) s->globalOf[k++] = eventObject(ev.axis[0][i]);
        }
        numberIds(s);
    }

    // numberObjects for the input indices in s->globalOf, in any order.
    void numberIds(CScratch* s) const {
        const uint32_t n = static_cast<uint32_t>(s->globalOf.size());
        std::sort(s->globalOf.begin(), s->globalOf.end());
        if (s->localOfSize < m_objectCount) {
            s->localOf.reset();
            s->localOf.reset(new uint32_t[m_objectCount]);
            s->localOfSize = m_objectCount;
        }
        s->localObjects.resize(n);
        s->localRefs.resize(n);
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t id = s->globalOf[j];
            s->localOf[id] = j;
            const CObjectRef& ref = m_clipper.refs[id];
            CObjectCopy* copy = &s->localObjects[j];
            if (ref.type == OBJ_SPHERE) {
                copy->sphere = *static_cast<const CSphere*>(ref.object);
            } else {
                copy->triangle = *static_cast<const CTriangle*>(ref.object);
            }
            s->localRefs[j] = CObjectRef{copy, ref.type};
        }
    }

    // The node's events under numberObjects' local numbers.
    static CNodeEvents numberEvents(const CNodeEvents& ev, CScratch* s) {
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

    uint32_t buildFlatNode(const CClipper& clipper, const CBox& cell, const CNodeEvents& ev, int depth, CScratch* s,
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
                  const CBox& cell, const CBox& leftCell, const CBox& rightCell, CScratch* s, uint32_t* leftCount,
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
    static void distribute(const CNodeEvents& ev, const CScratch* s, CChildEvents* l, CChildEvents* r,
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

    static void distributeAxis(const CNodeEvents& ev, const CScratch* s, int a, CChildEvents* l, CChildEvents* r) {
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

    // The depth no node of `count` objects is split at or below.
    int depthLimitFor(uint32_t count) const { return count >= m_longLeafObjects ? m_longLeafDepth : m_maxDepth; }

    CClipper m_clipper;
    uint32_t m_objectCount;
    int m_maxDepth;
    uint32_t m_longLeafObjects;
    int m_longLeafDepth;
    uint32_t m_binnedMinObjects;
    uint32_t m_keepMinStraddlers;
    bool m_binSphereParts;
    CKdBuildMonitor* m_monitor;  // ticked once per node: progress and the stop flag
    tbb::enumerable_thread_specific<CScratch> m_scratch;
};


// Objects a task of the root scan and of the root's parts takes at once.
constexpr uint32_t ROOT_SCAN_GRAIN = 16384;

// What the scan of the scene's objects finds: the ones that can be placed
// (spheres and triangles with no NaN coordinate), in increasing order, and
// the box over them.
struct CRootScan {
    std::vector<uint32_t> kept;
    CBox box = {{FLOAT_HUGE, FLOAT_HUGE, FLOAT_HUGE}, {-FLOAT_HUGE, -FLOAT_HUGE, -FLOAT_HUGE}};
    bool finite = true;       // every kept box's ends are finite
    bool spheresOnly = true;  // no kept object is a triangle
};

// Scans the objects in runs of ROOT_SCAN_GRAIN on the calling arena's
// threads, each run keeping its placeable objects and their box; the runs
// are joined in order, so `kept` is in the objects' order for any thread
// count, and min and max make the same box in any order.
void scanRootObjects(const CClipper& clipper, const CObjectList* objects, CRootScan* scan) {
    const uint32_t n = objects->count;
    const uint32_t runs = (n + ROOT_SCAN_GRAIN - 1) / ROOT_SCAN_GRAIN;
    std::vector<CRootScan> found(runs);
    tbb::parallel_for(0u, runs, [&](uint32_t run) {
        CRootScan* mine = &found[run];
        const uint32_t end = std::min(n, (run + 1) * ROOT_SCAN_GRAIN);
        mine->kept.reserve(end - run * ROOT_SCAN_GRAIN);
        for (uint32_t i = run * ROOT_SCAN_GRAIN; i < end; ++i) {
            const int32_t type = objects->refs[i].type;
            CPlacedBox part;
            if ((type != OBJ_SPHERE && type != OBJ_TRIANGLE) || !clipper.wholeBox(i, &part)) continue;
            mine->kept.push_back(i);
            mine->spheresOnly = mine->spheresOnly && type == OBJ_SPHERE;
            for (int a = 0; a < 3; ++a) {
                mine->box.lo[a] = std::min(mine->box.lo[a], part.box.lo[a]);
                mine->box.hi[a] = std::max(mine->box.hi[a], part.box.hi[a]);
                mine->finite = mine->finite && std::isfinite(part.box.lo[a]) && std::isfinite(part.box.hi[a]);
            }
        }
    });
    std::size_t total = 0;
    for (const CRootScan& f : found) total += f.kept.size();
    scan->kept.reserve(total);
    for (const CRootScan& f : found) {
        scan->kept.insert(scan->kept.end(), f.kept.begin(), f.kept.end());
        for (int a = 0; a < 3; ++a) {
            scan->box.lo[a] = std::min(scan->box.lo[a], f.box.lo[a]);
            scan->box.hi[a] = std::max(scan->box.hi[a], f.box.hi[a]);
        }
        scan->finite = scan->finite && f.finite;
        scan->spheresOnly = scan->spheresOnly && f.spheresOnly;
    }
}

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

// Gives the pages of freed heap memory back to the system. The build frees
// many vectors of a few megabytes, too small for the allocator to map on
// their own and scattered through its heap, so their pages stay resident
// until asked for.
void returnFreedHeapPages() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

int kdSahFullDepthLimit(uint32_t objectCount) {
    const double n = objectCount > 1 ? static_cast<double>(objectCount) : 1.0;
    const long depth = std::lround(3.0 + 1.3 * std::log2(n));
    return depth < KD_FULL_MAX_DEPTH ? static_cast<int>(depth) : KD_FULL_MAX_DEPTH;
}

void compileKdTreeSahFull(CKdTree** out, const CObjectList* objects, const CKdBuildOptions* options) {
    compileKdTreeSahFullTuned(out, objects, options, &KD_SAH_FULL_TUNING);
}

void compileKdTreeSahFullTuned(CKdTree** out, const CObjectList* objects, const CKdBuildOptions* options,
                               const CKdSahFullTuning* tuning) {
    if (objects->count > KD_FULL_MAX_OBJECTS) {
        throw CKdSizeLimit("the scene has " + std::to_string(objects->count) + " objects; the sah-full build takes at most " +
                           std::to_string(KD_FULL_MAX_OBJECTS));
    }
    CKdBuildMonitor monitor(options);
    CClipper clipper{objects->refs};

    // The objects that can be placed and the root box over them, found on
    // the build's threads.
    tbb::task_arena arena(kdBuildThreadsUsed(options));
    CRootScan scan;
    arena.execute([&] { scanRootObjects(clipper, objects, &scan); });
    const CBox root = scan.box;
    const bool finite = scan.finite;
    const bool spheresOnly = scan.spheresOnly;
    std::vector<uint32_t>& kept = scan.kept;
    const uint32_t count = static_cast<uint32_t>(kept.size());
    const int maxDepth = finite ? std::min(kdSahFullDepthLimit(count) + tuning->extraDepth, KD_FULL_MAX_DEPTH) : 0;
    if (finite && count > 0) {
        // A hit distance is good to a few float steps of the distances in the
        // scene, so a corner this close to a plane counts as lying in it.
        const float extent = std::max(root.hi[0] - root.lo[0], std::max(root.hi[1] - root.lo[1], root.hi[2] - root.lo[2]));
        clipper.margin = KD_FULL_MARGIN * extent;
    }

    // The pooled event arrays go back to the system however the build ends.
    struct CPoolRelease {
        ~CPoolRelease() { releaseLargeArrays(); }
    } poolRelease;
    std::unique_ptr<CSubtree> built;
    arena.execute([&] {
        const bool binEvery = tuning->binSphereParts && spheresOnly;
        if (tuning->boxParts || binEvery) {
            // Boxes all the way down: no event lists kept.
            CPartVector parts(kept.size());
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), ROOT_SCAN_GRAIN),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t i = r.begin(); i < r.end(); ++i) {
                                      CPlacedBox part;
                                      clipper.wholeBox(kept[i], &part);
                                      parts[i] = CPartRef{clipper.eventBox(part), kept[i]};
                                  }
                              });
            std::vector<uint32_t>().swap(kept);
            CFullBuilder builder(clipper, objects->count, maxDepth, *tuning, &monitor);
            built = builder.buildLargeParts(root, &parts, 0, binEvery ? 0 : tuning->binnedMinObjects);
            return;
        }
        CEventVector events[3];
        tbb::parallel_invoke([&] { makeRootEvents(clipper, kept, 0, 1, events); },
                             [&] { makeRootEvents(clipper, kept, 1, 2, events); },
                             [&] { makeRootEvents(clipper, kept, 2, 3, events); });
        std::vector<uint32_t>().swap(kept);
        CFullBuilder builder(clipper, objects->count, maxDepth, *tuning, &monitor);
        built = builder.buildLarge(root, events, count, 0);
    });

    monitor.checkCancel();
    std::size_t nodeCount = 0, leafCount = 0, idCount = 0;
    countSubtree(built.get(), &nodeCount, &leafCount, &idCount);
    if (nodeCount >= (std::size_t{1} << (32 - KD_INDEX_SHIFT))) {
        throw CKdSizeLimit("the tree would have " + std::to_string(nodeCount) + " nodes; a packed tree holds at most " +
                           std::to_string((std::size_t{1} << (32 - KD_INDEX_SHIFT)) - 1));
    }

    CKdTree* tree = newPackedKdTree(nodeCount, leafCount, idCount, root.lo, root.hi);
    try {
        arena.execute([&] { packSubtree(built.get(), objects->refs, tree); });
    } catch (...) {
        releaseKdTree(&tree);  // the layout's block could not be had: nothing is left behind
        throw;
    }
    // The build's arrays are done with before the leaf copy is made, the
    // largest single allocation: the heap's pages go back to the system
    // first, keeping them out of the peak, and the pooled blocks' pages
    // become the copy's own
    // (kdfull::takeLargeBlockOverPool), so the copy is written into memory
    // faulted in already rather than fresh pages (each a trip through the
    // kernel that zeroes it).
    built.reset();
    returnFreedHeapPages();
    arena.execute([&] { attachLeafGeometry(tree, objects); });

    *out = tree;
}

double kdSahFullTreeCost(const CKdTree* tree) {
    double ext[3];
    for (int a = 0; a < 3; ++a) ext[a] = static_cast<double>(tree->boundsMax[a]) - static_cast<double>(tree->boundsMin[a]);
    const double rootArea = ext[0] * ext[1] + ext[0] * ext[2] + ext[1] * ext[2];
    const bool measurable = rootArea > 0.0 && std::isfinite(rootArea);
    // Depth first from the root, each node with its cell.
    struct CPending {
        uint32_t node;
        double lo[3], hi[3];
    };
    std::vector<CPending> pending;
    CPending root = {0, {}, {}};
    for (int a = 0; a < 3; ++a) {
        root.lo[a] = tree->boundsMin[a];
        root.hi[a] = tree->boundsMax[a];
    }
    pending.push_back(root);
    double inner = 0.0, leaves = 0.0;
    uint64_t entries = 0;
    while (!pending.empty()) {
        const CPending c = pending.back();
        pending.pop_back();
        const double ex = c.hi[0] - c.lo[0], ey = c.hi[1] - c.lo[1], ez = c.hi[2] - c.lo[2];
        const double area = ex * ey + ex * ez + ey * ez;
        const CKdPackedNode n = tree->nodes[c.node];
        if (kdIsLeaf(n.bits)) {
            const uint32_t count = tree->leaves[kdIndex(n.bits)].count;
            entries += count;
            leaves += area * count;
            continue;
        }
        inner += area;
        const int axis = kdAxis(n.bits);
        CPending l = c, r = c;
        l.node = kdIndex(n.bits);
        r.node = l.node + 1;
        l.hi[axis] = n.split;
        r.lo[axis] = n.split;
        pending.push_back(r);
        pending.push_back(l);
    }
    if (!measurable) return KD_FULL_INTERSECT_COST * static_cast<double>(entries);
    return (KD_FULL_TRAVERSAL_COST * inner + KD_FULL_INTERSECT_COST * leaves) / rootArea;
}

}  // namespace tessmar
