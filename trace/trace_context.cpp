/*
 * Builds, empties and frees a context; release reuses the initialiser, so one routine defines the
 * empty state.
 */
#include "trace/trace_context.h"

#include <cstring>
#include <new>

namespace tessmar {

namespace {

constexpr std::align_val_t ARENA_ALIGNMENT{16};  // as the process-wide arena

}  // namespace

// Overwrites the arena pointer without freeing it, so a context that owns an arena must be
// released first.
void initTraceContext(CTraceContext* ctx, uint32_t arenaBytes) {
    std::memset(static_cast<void*>(ctx), 0, sizeof(CTraceContext));
    ctx->kdStackTop = -1;
    ctx->hit.distance = NO_HIT_DISTANCE;
    if (arenaBytes == 0) return;
    // Left uninitialised: pages the renderer never uses are never touched.
    ctx->arena = static_cast<unsigned char*>(::operator new(arenaBytes, ARENA_ALIGNMENT));
    ctx->arenaBytes = arenaBytes;
}

void releaseTraceContext(CTraceContext* ctx) {
    // Aligned new must be paired with aligned delete of the same alignment.
    if (ctx->arena != nullptr) ::operator delete(ctx->arena, ARENA_ALIGNMENT);
    // Nulls the pointer, so a second release frees nothing.
    initTraceContext(ctx, 0);
}

void clearTraceCounters(CTraceContext* ctx) {
    ctx->rayCount = 0;
    ctx->emptyLeafCount = 0;
    ctx->nodeVisitCount = 0;
    ctx->packets = {};
}

}  // namespace tessmar
