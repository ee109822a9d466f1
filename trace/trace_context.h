// The state one ray at a time needs, gathered in one record so that several
// threads can trace at once, and the two places that state can live.
//
// The tracer's single-thread entries (intersectObjectList, intersectKdTree,
// traverseKdTree, shadeRay, renderImage, copyListToArena and their kin) work
// on the process-wide records: g_hit, the walk's g_kdStack / g_kdStackTop /
// g_kdInvDir, g_color, the tile arena g_tileArena / g_tileArenaUsed, and the
// counters inside each CKdTree. The entries ending in "In" do the same work
// on a CTraceContext instead, and touch no process-wide record and no tree
// counter: a context counts the rays it walks into its own fields, and whoever
// owns the context adds them to the tree when the work is done.
//
// A CTraceContext belongs to exactly one thread at a time; its owner creates
// it with initTraceContext (which allocates its tile arena) and frees it with
// releaseTraceContext. Each algorithm is written once, as a template over a
// state policy (CGlobalTraceState or CContextTraceState): the global policy
// names the process-wide records directly, so the single-thread entries
// compile to the same code as a hand-written global version.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"
#include "trace/packet_trace.h"

namespace tessmar {

struct CColor {
    float r, g, b;
};

struct CTraceContext {
    CHitRecord hit;                              // as g_hit
    CKdStackEntry kdStack[KD_STACK_CAPACITY];    // as g_kdStack
    int32_t kdStackTop;                          // as g_kdStackTop; -1 when empty
    CVec3 kdInvDir;                              // as g_kdInvDir
    CColor color;                                // as g_color
    unsigned char* arena;                        // as g_tileArena; owned, 16-byte aligned
    uint32_t arenaBytes;                         // capacity of arena
    uint32_t arenaUsed;                          // as g_tileArenaUsed
    uint32_t rayCount;        // what the walks on this context would have added to a tree's rayCount
    uint32_t emptyLeafCount;  // likewise for emptyLeafCount (recursive walk)
    uint32_t nodeVisitCount;  // likewise for nodeVisitCount (recursive walk); wraps
    CPacketStats packets;     // rays the packet renderer offered to packets, and handed back
};

// Clears every field of *ctx and gives it an arena of arenaBytes (the
// renderer passes TILE_ARENA_BYTES, the size of the process-wide arena, so
// both paths place or refuse the same lists). Throws std::bad_alloc if the
// arena cannot be had, leaving *ctx with a null arena of size 0.
void initTraceContext(CTraceContext* ctx, uint32_t arenaBytes);

// Frees the context's arena and leaves it as initTraceContext(ctx, 0) would.
void releaseTraceContext(CTraceContext* ctx);

// Sets the context's counters (packet figures included) to 0.
void clearTraceCounters(CTraceContext* ctx);

// The process-wide records. Stateless: every access names a global, so the
// single-thread entries compile to the code a hand-written global version
// would be.
struct CGlobalTraceState {
    CHitRecord& hit() const { return g_hit; }
    CKdStackEntry* kdStack() const { return g_kdStack; }
    int32_t& kdStackTop() const { return g_kdStackTop; }
    CVec3& kdInvDir() const { return g_kdInvDir; }
    void countRay(CKdTree* tree) const { tree->rayCount += 1; }
    void countRays(CKdTree* tree, uint32_t n) const { tree->rayCount += n; }
    void countEmptyLeaf(CKdTree* tree) const { tree->emptyLeafCount += 1; }
    void countNodeVisit(CKdTree* tree) const { tree->nodeVisitCount += 1; }
    // The iterative walk's cost hooks: nothing here (trace/kd_cost.h counts).
    void countInnerNode() const {}
    void countLeafSearch(const CKdTree*, uint32_t) const {}
    int32_t searchList(const CObjectList* list, const CRay* ray) const {
        return intersectObjectList(list, ray);
    }
    int32_t searchTree(CKdTree* tree, const CRay* ray) const { return intersectKdTree(tree, ray); }
};

// One thread's context; tree counters are left alone.
struct CContextTraceState {
    CTraceContext* ctx;
    CHitRecord& hit() const { return ctx->hit; }
    CKdStackEntry* kdStack() const { return ctx->kdStack; }
    int32_t& kdStackTop() const { return ctx->kdStackTop; }
    CVec3& kdInvDir() const { return ctx->kdInvDir; }
    void countRay(CKdTree*) const { ctx->rayCount += 1; }
    void countRays(CKdTree*, uint32_t n) const { ctx->rayCount += n; }
    void countEmptyLeaf(CKdTree*) const { ctx->emptyLeafCount += 1; }
    void countNodeVisit(CKdTree*) const { ctx->nodeVisitCount += 1; }
    void countInnerNode() const {}
    void countLeafSearch(const CKdTree*, uint32_t) const {}
    int32_t searchList(const CObjectList* list, const CRay* ray) const {
        return intersectObjectListIn(ctx, list, ray);
    }
    int32_t searchTree(CKdTree* tree, const CRay* ray) const { return intersectKdTreeIn(ctx, tree, ray); }
};

}  // namespace tessmar
