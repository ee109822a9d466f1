#include "kd/leaf_geometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "kd/kd_cell_arena.h"
#include "kd/kd_full_events.h"
#include "scene/triangle_band.h"
#include "scene/vec_math.h"

namespace tessmar {

namespace {

// Inner nodes a walk of the whole tree opens on this thread before it
// hands the subtrees below them to parallel tasks: enough subtrees that the
// threads share them evenly. A walk from the root reads the nodes in an
// order no cache or prefetcher follows, a miss on almost every node.
constexpr std::size_t WALK_SPLIT_NODES = 256;

// Calls leaf(node) for every leaf node below the root, on parallel tasks of
// the calling arena (each leaf once, in no order).
template <typename F>
void forEachLeafNode(const CKdTree* tree, const F& leaf) {
    std::vector<uint32_t> frontier = {0};
    std::vector<uint32_t> below;
    for (std::size_t opened = 0; opened < WALK_SPLIT_NODES && !frontier.empty();) {
        below.clear();
        for (const uint32_t n : frontier) {
            const uint32_t bits = tree->nodes[n].bits;
            if (kdIsLeaf(bits)) {
                leaf(n);
            } else {
                below.push_back(kdIndex(bits));
                below.push_back(kdIndex(bits) + 1);
                ++opened;
            }
        }
        frontier.swap(below);
    }
    tbb::parallel_for(std::size_t{0}, frontier.size(), [&](std::size_t k) {
        std::vector<uint32_t> pending = {frontier[k]};
        while (!pending.empty()) {
            const uint32_t n = pending.back();
            pending.pop_back();
            const uint32_t bits = tree->nodes[n].bits;
            if (kdIsLeaf(bits)) {
                leaf(n);
            } else {
                pending.push_back(kdIndex(bits));
                pending.push_back(kdIndex(bits) + 1);
            }
        }
    });
}

// The number of entries in tree->leaves: one more than the largest leaf
// index any leaf node holds (the record does not store it).
uint32_t countLeaves(const CKdTree* tree) {
    std::atomic<uint32_t> count{0};
    forEachLeafNode(tree, [&](uint32_t n) {
        const uint32_t end = kdIndex(tree->nodes[n].bits) + 1;
        uint32_t seen = count.load(std::memory_order_relaxed);
        while (end > seen && !count.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
        }
    });
    return count.load();
}

// Kinds found in one leaf list; the objects are not read.
struct CLeafCensus {
    uint32_t spheres = 0;
    uint32_t triangles = 0;
    uint32_t others = 0;  // unknown codes
    bool hasTree = false;
};

CLeafCensus takeCensus(const CObjectList* list) {
    CLeafCensus c;
    for (uint32_t i = 0; i < list->count; ++i) {
        switch (list->refs[i].type) {
            case OBJ_SPHERE:
                ++c.spheres;
                break;
            case OBJ_TRIANGLE:
                ++c.triangles;
                break;
            case OBJ_KDTREE:
                c.hasTree = true;
                break;
            default:
                ++c.others;
                break;
        }
    }
    return c;
}

bool holdsTriangle(const CObjectList* objects) {
    for (uint32_t i = 0; i < objects->count; ++i) {
        if (objects->refs[i].type == OBJ_TRIANGLE) return true;
    }
    return false;
}

bool needsSlots(const CLeafCensus& c) { return (c.spheres != 0 && c.triangles != 0) || c.others != 0; }

// The bytes of a leaf's record, or 0 when it gets none: only non-empty lists
// of one kind, whose entry k is list position k.
std::size_t recordBytesOf(const CLeafCensus& c) {
    if (c.hasTree || c.others != 0 || (c.spheres != 0 && c.triangles != 0)) return 0;
    if (c.spheres == 0 && c.triangles == 0) return 0;
    const std::size_t floats = c.spheres != 0 ? c.spheres * LEAF_SPHERE_FLOATS : c.triangles * LEAF_TRIANGLE_FLOATS;
    return sizeof(CLeafRecordHeader) + floats * sizeof(float);
}

// Where a record goes at or after byte `at` of the records (which start on a
// 64-byte line): its header just before a line, so that every full block's
// columns fill whole lines and a vector load of one never spans two.
std::size_t placeRecord(std::size_t at) {
    const std::size_t line = 64;
    return (at + sizeof(CLeafRecordHeader) + line - 1) / line * line - sizeof(CLeafRecordHeader);
}

// Writes every leaf node's record word: its record's place, from the
// ranges, or LEAF_NO_RECORD.
void stampLeafNodes(CKdTree* tree, const CLeafGeometry* g) {
    forEachLeafNode(tree, [&](uint32_t n) {
        CKdPackedNode* node = &tree->nodes[n];
        const CLeafRange& range = g->ranges[kdIndex(node->bits)];
        setKdLeafRecord(node, range.slotBegin == LEAF_IN_RECORD ? range.sphereBegin : LEAF_NO_RECORD);
    });
}

// Where the fill pass writes: the block's columns and records, and for each
// leaf the byte its record's padding starts at (the previous record's end).
struct CLeafFill {
    float* sphereColumn[4];
    float* triangleColumn[LEAF_TRIANGLE_FLOATS];
    uint32_t* slots;
    unsigned char* records;
    const CLeafCensus* census;
    const std::size_t* recordPadFrom;  // by leaf; read for leaves with a record
};

// How many entries ahead the fill of a record asks for the objects it copies.
constexpr uint32_t LEAF_FILL_AHEAD = 8;

// Copies leaf l's objects to the places its range (already laid out) names.
// Leaves write disjoint parts of the block, so any order and any thread gives
// the same bytes.
void fillLeaf(const CKdTree* tree, const CLeafGeometry* g, const CLeafFill& f, uint32_t l) {
    const CObjectList* list = &tree->leaves[l];
    const CLeafCensus& c = f.census[l];
    const CLeafRange& range = g->ranges[l];
    if (c.hasTree) return;
    if (range.slotBegin == LEAF_IN_RECORD) {
        // The record: header, then the list in order, a column of each
        // block after another.
        const std::size_t start = static_cast<std::size_t>(range.sphereBegin) * LEAF_RECORD_UNIT;
        std::memset(f.records + f.recordPadFrom[l], 0, start - f.recordPadFrom[l]);
        unsigned char* at = f.records + start;
        // The counts are set in place: a header copied whole would carry its
        // padding's indeterminate bytes into the record.
        std::memset(at, 0, sizeof(CLeafRecordHeader));
        CLeafRecordHeader* h = reinterpret_cast<CLeafRecordHeader*>(at);
        h->sphereCount = c.spheres;
        h->triangleCount = c.triangles;
        for (uint32_t i = 0; i < list->count; ++i) {
            // The objects lie scattered through the scene's arrays: the one
            // LEAF_FILL_AHEAD entries on is asked for now, so that its misses
            // overlap this entry's work (an object may straddle two lines).
            if (i + LEAF_FILL_AHEAD < list->count) {
                const char* ahead = static_cast<const char*>(list->refs[i + LEAF_FILL_AHEAD].object);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + sizeof(CTriangle) - 1);
            }
            const uint32_t stride = leafRecordStride(list->count, i);
            if (list->refs[i].type == OBJ_SPHERE) {
                const CSphere* sp = static_cast<const CSphere*>(list->refs[i].object);
                const float values[4] = {sp->center.x, sp->center.y, sp->center.z, sp->radius * sp->radius};
                float* e = const_cast<float*>(leafRecordEntry(h, LEAF_SPHERE_FLOATS, i));
                for (uint32_t k = 0; k < 4; ++k) e[k * stride] = values[k];
            } else {
                float values[LEAF_TRIANGLE_FLOATS];
                leafTriangleValues(static_cast<const CTriangle*>(list->refs[i].object), values);
                float* e = const_cast<float*>(leafRecordEntry(h, LEAF_TRIANGLE_FLOATS, i));
                for (uint32_t k = 0; k < LEAF_TRIANGLE_FLOATS; ++k) e[k * stride] = values[k];
            }
        }
        return;
    }
    float* sx = f.sphereColumn[0];
    float* sy = f.sphereColumn[1];
    float* sz = f.sphereColumn[2];
    float* sr = f.sphereColumn[3];
    uint32_t nextSphere = range.sphereBegin;
    if (c.spheres == list->count) {
        // The common leaf, all spheres: a plain copy loop.
        for (uint32_t i = 0; i < list->count; ++i) {
            const CSphere* s = static_cast<const CSphere*>(list->refs[i].object);
            sx[nextSphere] = s->center.x;
            sy[nextSphere] = s->center.y;
            sz[nextSphere] = s->center.z;
            sr[nextSphere] = s->radius * s->radius;
            ++nextSphere;
        }
        return;
    }
    const bool slotted = range.slotBegin != LEAF_SLOTS_IN_ORDER;
    uint32_t nextTriangle = range.triangleBegin;
    uint32_t sphereSlot = range.slotBegin;
    uint32_t triangleSlot = range.slotBegin + c.spheres;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CObjectRef& ref = list->refs[i];
        if (ref.type == OBJ_SPHERE) {
            const CSphere* s = static_cast<const CSphere*>(ref.object);
            sx[nextSphere] = s->center.x;
            sy[nextSphere] = s->center.y;
            sz[nextSphere] = s->center.z;
            sr[nextSphere] = s->radius * s->radius;
            ++nextSphere;
            if (slotted) f.slots[sphereSlot++] = i;
        } else if (ref.type == OBJ_TRIANGLE) {
            float values[LEAF_TRIANGLE_FLOATS];
            leafTriangleValues(static_cast<const CTriangle*>(ref.object), values);
            for (uint32_t k = 0; k < LEAF_TRIANGLE_FLOATS; ++k) f.triangleColumn[k][nextTriangle] = values[k];
            ++nextTriangle;
            if (slotted) f.slots[triangleSlot++] = i;
        }
    }
}

// Leaves per task of the census and the fill: enough that a task outweighs
// its scheduling, few enough that two threads share a tree's leaves evenly.
constexpr uint32_t LEAF_TASK_GRAIN = 2048;

}  // namespace

void buildLeafGeometry(CKdTree* tree, CLeafGeometry** out) {
    buildLeafGeometryOfLeaves(tree, countLeaves(tree), out);
    stampLeafNodes(tree, *out);
}

void buildLeafGeometryOfLeaves(const CKdTree* tree, uint32_t leafCount, CLeafGeometry** out) {
    *out = nullptr;
    std::vector<CLeafCensus> census(leafCount);
    // The census and the fill read every leaf's objects, scattered through
    // the scene's arrays (a cache miss each on a large mesh): both run on
    // parallel tasks of the calling arena; the layout between them, a
    // running sum, on this thread.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, leafCount, LEAF_TASK_GRAIN),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          for (uint32_t l = r.begin(); l != r.end(); ++l) census[l] = takeCensus(&tree->leaves[l]);
                      });
    std::size_t sphereTotal = 0;
    std::size_t triangleTotal = 0;
    std::size_t slotTotal = 0;
    std::size_t recordTotal = 0;  // bytes
    for (uint32_t l = 0; l < leafCount; ++l) {
        if (recordBytesOf(census[l]) != 0) recordTotal = placeRecord(recordTotal) + recordBytesOf(census[l]);
    }
    // Record places are 32-bit counts of 16-byte units; a copy too large for
    // them keeps no records (every list goes to the columns).
    const bool keepRecords = recordTotal / LEAF_RECORD_UNIT < LEAF_NO_RECORD;
    for (uint32_t l = 0; l < leafCount; ++l) {
        const CLeafCensus& c = census[l];
        if (c.hasTree || (keepRecords && recordBytesOf(c) != 0)) continue;
        sphereTotal += c.spheres;
        triangleTotal += c.triangles;
        if (needsSlots(c)) slotTotal += c.spheres + c.triangles;
    }

    // One block: the ranges, 4 sphere columns, 13 triangle columns (each with
    // its slack), the slots, then the records and their slack. Every column starts on a 64-byte line.
    auto roundUp = [](std::size_t bytes) { return (bytes + 63) & ~static_cast<std::size_t>(63); };
    const std::size_t rangeBytes = roundUp(leafCount * sizeof(CLeafRange));
    const std::size_t sphereColumnBytes = roundUp((sphereTotal + LEAF_COLUMN_SLACK) * sizeof(float));
    const std::size_t triangleColumnBytes =
        triangleTotal == 0 ? 0 : roundUp((triangleTotal + LEAF_COLUMN_SLACK) * sizeof(float));
    const std::size_t slotBytes = roundUp(slotTotal * sizeof(uint32_t));
    const std::size_t recordBytes = keepRecords ? roundUp(recordTotal + LEAF_RECORD_BLOCK * sizeof(float)) : 0;
    const std::size_t bytes =
        rangeBytes + 4 * sphereColumnBytes + LEAF_TRIANGLE_FLOATS * triangleColumnBytes + slotBytes + recordBytes;
    std::vector<std::size_t> recordPadFrom(keepRecords ? leafCount : 0);

    CLeafGeometry* g = new CLeafGeometry();
    try {
        // Over the pool's pages: after a sah-full build they hold its freed
        // event and part lists, already faulted in (with the pool empty, a
        // fresh block).
        g->block = kdfull::takeLargeBlockOverPool(bytes);
    } catch (...) {
        delete g;
        throw;
    }
    g->bytes = bytes;
    g->leafCount = leafCount;
    unsigned char* at = static_cast<unsigned char*>(g->block);
    g->ranges = reinterpret_cast<CLeafRange*>(at);
    at += rangeBytes;
    CLeafFill fill;
    for (float*& column : fill.sphereColumn) {
        column = reinterpret_cast<float*>(at);
        at += sphereColumnBytes;
    }
    // Without triangles the triangle columns are all the sphere columns'
    // slack: valid to load from, never searched.
    for (float*& column : fill.triangleColumn) {
        column = triangleTotal == 0 ? fill.sphereColumn[0] + sphereTotal : reinterpret_cast<float*>(at);
        at += triangleColumnBytes;
    }
    fill.slots = reinterpret_cast<uint32_t*>(at);
    at += slotBytes;
    fill.records = at;
    fill.census = census.data();
    fill.recordPadFrom = recordPadFrom.data();

    // The layout: each leaf's runs, slots and record place, in leaf order.
    std::size_t nextRecord = 0;  // bytes
    uint32_t nextSphere = 0;
    uint32_t nextTriangle = 0;
    uint32_t nextSlot = 0;
    for (uint32_t l = 0; l < leafCount; ++l) {
        const CLeafCensus& c = census[l];
        CLeafRange& range = g->ranges[l];
        range.sphereBegin = nextSphere;
        range.triangleBegin = nextTriangle;
        if (c.hasTree) {
            range.sphereCount = 0;
            range.triangleCount = 0;
            range.slotBegin = LEAF_SEARCH_PLAIN;
            continue;
        }
        range.sphereCount = c.spheres;
        range.triangleCount = c.triangles;
        if (keepRecords && recordBytesOf(c) != 0) {
            const std::size_t start = placeRecord(nextRecord);
            recordPadFrom[l] = nextRecord;
            const uint32_t place = static_cast<uint32_t>(start / LEAF_RECORD_UNIT);
            range.sphereBegin = place;
            range.triangleBegin = 0;
            range.slotBegin = LEAF_IN_RECORD;
            nextRecord = start + recordBytesOf(c);
            continue;
        }
        nextSphere += c.spheres;
        nextTriangle += c.triangles;
        if (needsSlots(c)) {
            range.slotBegin = nextSlot;
            nextSlot += c.spheres + c.triangles;
        } else {
            range.slotBegin = LEAF_SLOTS_IN_ORDER;
        }
    }
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, leafCount, LEAF_TASK_GRAIN),
                      [&](const tbb::blocked_range<uint32_t>& r) {
                          for (uint32_t l = r.begin(); l != r.end(); ++l) fillLeaf(tree, g, fill, l);
                      });
    for (float* column : fill.sphereColumn) std::memset(column + nextSphere, 0, LEAF_COLUMN_SLACK * sizeof(float));
    if (triangleTotal != 0) {
        for (float* column : fill.triangleColumn) {
            std::memset(column + nextTriangle, 0, LEAF_COLUMN_SLACK * sizeof(float));
        }
    }

    g->spheres = {fill.sphereColumn[0], fill.sphereColumn[1], fill.sphereColumn[2], fill.sphereColumn[3]};
    for (int k = 0; k < 9; ++k) g->triangles.p[k] = fill.triangleColumn[k];
    for (int k = 0; k < 3; ++k) g->triangles.n[k] = fill.triangleColumn[9 + k];
    g->triangles.limit = fill.triangleColumn[LEAF_TRIANGLE_LIMIT_COLUMN];
    if (keepRecords) std::memset(fill.records + nextRecord, 0, recordBytes - nextRecord);
    g->slots = fill.slots;
    g->records = fill.records;
    *out = g;
}

void releaseLeafGeometry(CLeafGeometry** geometry) {
    CLeafGeometry* g = *geometry;
    if (g == nullptr) return;
    freeLargeBlock(g->block);
    delete g;
    *geometry = nullptr;
}

void attachLeafGeometry(CKdTree* tree, const CObjectList* objects) noexcept {
    releaseLeafGeometry(&tree->leafGeometry);
    if (!holdsTriangle(objects)) return;
    try {
        buildLeafGeometry(tree, &tree->leafGeometry);
    } catch (const std::bad_alloc&) {
        // The copy only speeds the search up: without it every leaf takes the
        // plain search, with the same results.
    }
}

void attachLeafGeometryOfLeaves(CKdTree* tree, const CObjectList* objects, uint32_t leafCount) noexcept {
    releaseLeafGeometry(&tree->leafGeometry);
    if (!holdsTriangle(objects)) return;
    try {
        buildLeafGeometryOfLeaves(tree, leafCount, &tree->leafGeometry);
    } catch (const std::bad_alloc&) {
        // As attachLeafGeometry: the plain search serves every leaf.
    }
}

void stampLeafRecords(CKdTree* tree) {
    if (tree->leafGeometry != nullptr) stampLeafNodes(tree, tree->leafGeometry);
}

}  // namespace tessmar
