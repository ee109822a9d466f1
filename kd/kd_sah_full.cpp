// The sah-full build: the builder that splits nodes by the binned
// surface-area search over boxes of the objects' parts (kd/kd_full_sweep.h),
// hands each node's parts to its children as boxes (clipping the objects
// that straddle the plane, kd/kd_full_clip.h) and builds large nodes'
// subtrees on parallel tasks; then the packing (kd/kd_full_pack.h).
// kd/kd_sah_full.h describes the tree it makes; the tests' reference
// searches reach it through the tuning (kd/kd_full_build.h).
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
#include <stdexcept>
#include <string>
#include <vector>

#include "kd/kd_full_build.h"
#include "kd/kd_full_clip.h"
#include "kd/kd_full_events.h"
#include "kd/kd_full_pack.h"
#include "kd/kd_full_sweep.h"
#include "kd/kd_layout.h"
#include "kd/leaf_geometry.h"

namespace tessmar {

static_assert(KD_FULL_MAX_DEPTH < KD_STACK_CAPACITY,
              "a walk defers at most one subtree per inner level");

namespace {

using namespace kdfull;

// Lists of parts: the large ones (the top levels' lists, a node's two
// sides reserved as large as the node) in the pool's blocks, so a child's
// list reuses the pages its parent's freed, and what the pool holds at the
// end becomes the leaf copy's memory.
using CPartVector = std::vector<CPartRef, CUninitAllocator<CPartRef>>;

// Per-thread scratch of the flat subtrees: their objects under local
// numbers, their boxes by depth and side, and room for the reference sweep.
struct CScratch : CLocalObjects {
    std::vector<CPartVector> partLevels[2];  // a part's boxes by depth and side
    std::vector<CEvent> partEvents[3];       // the reference sweep's working room
    // The subtree being built, copied out at its size once done: the arrays
    // grow once per thread instead of being reserved for the worst case per
    // subtree (a mapping of fresh pages each, faulted in as written, and
    // unmapped again with the tree).
    CSubtree work;
};

// The margin of wide box ends, as a share of the scene's largest extent: many
// float steps of the distances a camera around the scene sees.
constexpr float KD_FULL_MARGIN = 1e-5f;


// Nodes with at least this many parts hand them to their sides on parallel
// tasks of SPLIT_GRAIN parts each: near the root a split's one pass over the
// parts is the part of the build no other thread can share.
constexpr uint32_t PARALLEL_SPLIT_MIN_PARTS = 131072;
constexpr uint32_t SPLIT_GRAIN = 16384;

// With more than one thread, nodes from this many objects (rather than
// KD_FULL_PARALLEL_MIN_OBJECTS) are split as large nodes too: a flat
// subtree's lists and object copies then stay within one core's cache while
// every core builds one, and the last subtrees to finish are smaller. One
// thread keeps the larger flat subtrees, which spare the large nodes' costs
// per node (a task each, a pooled list per side). The tree is the same.
constexpr uint32_t PARALLEL_MIN_OBJECTS_SHARED = 4096;

class CFullBuilder {
public:
    // `maxDepth` is the depth budget (CFullDepthBudget).
    CFullBuilder(const CClipper& clipper, uint32_t objectCount, int maxDepth, const CKdSahFullTuning& tuning,
                 CKdBuildMonitor* monitor)
        : m_clipper(clipper),
          m_objectCount(objectCount),
          m_budget(fullDepthBudget(maxDepth, tuning)),
          m_reference(tuning.reference),
          m_binSphereParts(tuning.binSphereParts),
          m_flatBelow(tbb::this_task_arena::max_concurrency() > 1 ? PARALLEL_MIN_OBJECTS_SHARED
                                                                   : KD_FULL_PARALLEL_MIN_OBJECTS),
          m_monitor(monitor) {}

    // buildLarge over the node's parts as boxes, which the caller hands over;
    // nodes of fewer than binnedMin objects are swept exactly.
    std::unique_ptr<CSubtree> buildLargeParts(const CBox& cell, CPartVector* parts, int depth,
                                              uint32_t binnedMin) {
        m_monitor->tick();
        std::unique_ptr<CSubtree> sub(new CSubtree());
        const uint32_t count = static_cast<uint32_t>(parts->size());
        CSplitChoice choice;
        if (count < m_flatBelow ||
            !choosePlane(cell, parts->data(), count, depth, binnedMin, &m_scratch.local(), &choice, true)) {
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

    // The sequential build of a subtree from its parts, with the calling
    // thread's scratch (it takes no lock and waits for no task), under local
    // numbers (kd/kd_full_build.h says why); a part of spheres alone under
    // binSphereParts is binned at every node.
    void buildFlatFromParts(const CBox& cell, const CPartVector& parts, int depth, uint32_t binnedMin,
                            CSubtree* sub) {
        CScratch& s = m_scratch.local();
        s.globalOf.resize(parts.size());
        bool ascending = true;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            s.globalOf[i] = parts[i].id;
            ascending = ascending && (i == 0 || parts[i - 1].id < parts[i].id);
        }
        CPartVector& root = partRoot(&s, depth);
        root.resize(parts.size());
        if (ascending) {
            // The lists keep the root's ascending order and hold an object
            // once: the local number of the i-th part is i, with no table
            // from input numbers (a page per few objects of a table the
            // scene's size, in each thread).
            copyLocalObjects(m_clipper, &s);
            for (std::size_t i = 0; i < parts.size(); ++i) root[i] = CPartRef{parts[i].box, static_cast<uint32_t>(i)};
        } else {
            numberIds(&s);
            for (std::size_t i = 0; i < parts.size(); ++i) root[i] = CPartRef{parts[i].box, s.localOf[parts[i].id]};
        }
        const CClipper clipper{s.localRefs.data(), m_clipper.margin};
        if (m_binSphereParts && allSpheres(s)) binnedMin = 0;
        s.work.nodes.clear();
        s.work.ids.clear();
        buildPartNode(clipper, cell, root.data(), static_cast<uint32_t>(root.size()), depth, binnedMin, &s, &s.work);
        sub->nodes.assign(s.work.nodes.begin(), s.work.nodes.end());
        sub->ids.assign(s.work.ids.begin(), s.work.ids.end());
    }

private:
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

    static bool allSpheres(const CScratch& s) {
        for (const CObjectRef& ref : s.localRefs) {
            if (ref.type != OBJ_SPHERE) return false;
        }
        return true;
    }

    // s's box lists by depth made ready for a part whose root lies at
    // `depth`; the root's list.
    CPartVector& partRoot(CScratch* s, int depth) const {
        const std::size_t levels = static_cast<std::size_t>(m_budget.longLeafDepth) + 2;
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
        if (!choosePlane(cell, parts, count, depth, binnedMin, s, &choice, false)) {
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

    // The scratch's local numbers of the input indices in s->globalOf.
    void numberIds(CScratch* s) const { numberLocalObjects(m_clipper, m_objectCount, s); }

    // choosePartSplit for a node of at least binnedMin parts, the reference
    // sweep below.
    bool choosePlane(const CBox& cell, const CPartRef* parts, uint32_t count, int depth, uint32_t binnedMin,
                     CScratch* s, CSplitChoice* choice, bool parallel) const {
        if (count >= binnedMin) return choosePartSplit(cell, parts, count, depth, depthLimitFor(count), choice, parallel);
        return m_reference->sweepParts(cell, parts, count, depth, depthLimitFor(count), s->partEvents, choice);
    }

    int depthLimitFor(uint32_t count) const { return m_budget.limitFor(count); }

    CClipper m_clipper;
    uint32_t m_objectCount;
    CFullDepthBudget m_budget;
    const CKdFullReference* m_reference;  // the tests' exact sweep, for nodes below binnedMinObjects
    bool m_binSphereParts;
    uint32_t m_flatBelow;        // nodes of fewer objects are built as flat subtrees
    CKdBuildMonitor* m_monitor;  // ticked once per node: progress and the stop flag
    tbb::enumerable_thread_specific<CScratch> m_scratch;
};


}  // namespace

namespace kdfull {

void numberLocalObjects(const CClipper& clipper, uint32_t objectCount, CLocalObjects* local) {
    const uint32_t n = static_cast<uint32_t>(local->globalOf.size());
    std::sort(local->globalOf.begin(), local->globalOf.end());
    if (local->localOfSize < objectCount) {
        local->localOf.reset();
        local->localOf.reset(new uint32_t[objectCount]);
        local->localOfSize = objectCount;
    }
    for (uint32_t j = 0; j < n; ++j) local->localOf[local->globalOf[j]] = j;
    copyLocalObjects(clipper, local);
}

void copyLocalObjects(const CClipper& clipper, CLocalObjects* local) {
    const uint32_t n = static_cast<uint32_t>(local->globalOf.size());
    local->localObjects.resize(n);
    local->localRefs.resize(n);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t id = local->globalOf[j];
        const CObjectRef& ref = clipper.refs[id];
        CObjectCopy* copy = &local->localObjects[j];
        if (ref.type == OBJ_SPHERE) {
            copy->sphere = *static_cast<const CSphere*>(ref.object);
        } else {
            copy->triangle = *static_cast<const CTriangle*>(ref.object);
        }
        local->localRefs[j] = CObjectRef{copy, ref.type};
    }
}

void buildFlatSubtreeOfParts(const CClipper& clipper, uint32_t objectCount, int maxDepth,
                             const CKdSahFullTuning& tuning, CKdBuildMonitor* monitor, const CBox& cell,
                             const CPartRef* parts, uint32_t count, int depth, uint32_t binnedMin, CSubtree* sub) {
    CFullBuilder builder(clipper, objectCount, maxDepth, tuning, monitor);
    const CPartVector list(parts, parts + count);
    builder.buildFlatFromParts(cell, list, depth, binnedMin, sub);
}

}  // namespace kdfull

namespace {

// Objects a task of the root scan and of the root's parts takes at once.
constexpr uint32_t ROOT_SCAN_GRAIN = 16384;

// What the scan of the scene's objects finds: how many can be placed
// (spheres and triangles with no NaN coordinate), the box over them, and
// their indices in increasing order unless every object can be placed (the
// usual case: the indices are then 0..count-1 and no list is made).
struct CRootScan {
    std::vector<uint32_t> kept;  // empty when every object is kept
    uint32_t count = 0;
    CBox box = {{FLOAT_HUGE, FLOAT_HUGE, FLOAT_HUGE}, {-FLOAT_HUGE, -FLOAT_HUGE, -FLOAT_HUGE}};
    bool finite = true;       // every kept box's ends are finite
    bool spheresOnly = true;  // no kept object is a triangle

    // The input index of the i-th kept object.
    uint32_t keptAt(std::size_t i) const { return kept.empty() ? static_cast<uint32_t>(i) : kept[i]; }
};

// Scans the objects in runs of ROOT_SCAN_GRAIN on the calling arena's
// threads, each run finding its placeable objects and their box; the runs
// are joined in order, so `kept` is in the objects' order for any thread
// count, and min and max make the same box in any order. Only when some
// object cannot be placed do the runs list the ones kept, in a second pass.
void scanRootObjects(const CClipper& clipper, const CObjectList* objects, CRootScan* scan) {
    const uint32_t n = objects->count;
    const uint32_t runs = (n + ROOT_SCAN_GRAIN - 1) / ROOT_SCAN_GRAIN;
    const auto placeable = [&](uint32_t i, CPlacedBox* part) {
        const int32_t type = objects->refs[i].type;
        return (type == OBJ_SPHERE || type == OBJ_TRIANGLE) && clipper.wholeBox(i, part);
    };
    std::vector<CRootScan> found(runs);
    tbb::parallel_for(0u, runs, [&](uint32_t run) {
        CRootScan* mine = &found[run];
        const uint32_t end = std::min(n, (run + 1) * ROOT_SCAN_GRAIN);
        for (uint32_t i = run * ROOT_SCAN_GRAIN; i < end; ++i) {
            CPlacedBox part;
            if (!placeable(i, &part)) continue;
            ++mine->count;
            mine->spheresOnly = mine->spheresOnly && objects->refs[i].type == OBJ_SPHERE;
            for (int a = 0; a < 3; ++a) {
                mine->box.lo[a] = std::min(mine->box.lo[a], part.box.lo[a]);
                mine->box.hi[a] = std::max(mine->box.hi[a], part.box.hi[a]);
                mine->finite = mine->finite && std::isfinite(part.box.lo[a]) && std::isfinite(part.box.hi[a]);
            }
        }
    });
    for (const CRootScan& f : found) {
        scan->count += f.count;
        for (int a = 0; a < 3; ++a) {
            scan->box.lo[a] = std::min(scan->box.lo[a], f.box.lo[a]);
            scan->box.hi[a] = std::max(scan->box.hi[a], f.box.hi[a]);
        }
        scan->finite = scan->finite && f.finite;
        scan->spheresOnly = scan->spheresOnly && f.spheresOnly;
    }
    if (scan->count == n) return;
    tbb::parallel_for(0u, runs, [&](uint32_t run) {
        CRootScan* mine = &found[run];
        const uint32_t end = std::min(n, (run + 1) * ROOT_SCAN_GRAIN);
        mine->kept.reserve(mine->count);
        for (uint32_t i = run * ROOT_SCAN_GRAIN; i < end; ++i) {
            CPlacedBox part;
            if (placeable(i, &part)) mine->kept.push_back(i);
        }
    });
    scan->kept.reserve(scan->count);
    for (const CRootScan& f : found) scan->kept.insert(scan->kept.end(), f.kept.begin(), f.kept.end());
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
    if (tuning->reference == nullptr && (!tuning->boxParts || tuning->binnedMinObjects > 0)) {
        throw std::invalid_argument("a sah-full tuning that sweeps exactly or hands events down needs the tests' "
                                    "reference searches");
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
    const uint32_t count = scan.count;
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
            CPartVector parts(count);
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, ROOT_SCAN_GRAIN),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  for (std::size_t i = r.begin(); i < r.end(); ++i) {
                                      const uint32_t id = scan.keptAt(i);
                                      CPlacedBox part;
                                      clipper.wholeBox(id, &part);
                                      parts[i] = CPartRef{clipper.eventBox(part), id};
                                  }
                              });
            std::vector<uint32_t>().swap(scan.kept);
            CFullBuilder builder(clipper, objects->count, maxDepth, *tuning, &monitor);
            built = builder.buildLargeParts(root, &parts, 0, binEvery ? 0 : tuning->binnedMinObjects);
            return;
        }
        std::vector<uint32_t> kept(count);
        for (uint32_t i = 0; i < count; ++i) kept[i] = scan.keptAt(i);
        std::vector<uint32_t>().swap(scan.kept);
        built = tuning->reference->buildByEvents(clipper, root, &kept, objects->count, maxDepth, *tuning, &monitor);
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
        arena.execute([&] { packSubtreeInOrder(built.get(), objects->refs, tree); });
        // The build's arrays are done with before the leaf copy is made, the
        // largest single allocation: the pooled blocks' pages become the
        // copy's own (kdfull::takeLargeBlockOverPool), so the copy is written
        // into memory faulted in already rather than fresh pages (each a trip
        // through the kernel that zeroes it).
        built.reset();
        // The nodes are re-laid for the cache (one walk on one thread), after
        // the heap's pages go back (calls on one thread too), while the copy
        // is made from the leaves' lists alone; the leaf nodes get their
        // record words once both are done.
        arena.execute([&] {
            tbb::parallel_invoke(
                [&] {
                    returnFreedHeapPages();
                    layOutKdNodesForCache(tree);
                },
                [&] { attachLeafGeometryOfLeaves(tree, objects, static_cast<uint32_t>(leafCount)); });
            stampLeafRecords(tree);
        });
    } catch (...) {
        releaseKdTree(&tree);  // the layout's block could not be had: nothing is left behind
        throw;
    }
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
