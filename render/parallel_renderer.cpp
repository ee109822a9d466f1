#include "render/parallel_renderer.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <memory>
#include <vector>

#include "kd/kd_packed.h"
#include "render/renderer.h"
#include "trace/trace_context.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// libtbb is not built with ThreadSanitizer, so the ordering its scheduler
// gives (a task runs after the frame is handed over; the caller resumes after
// every task ended; a thread takes an arena slot only after the last one left
// it) is invisible to it. These marks state exactly those orderings.
#define TESSMAR_HAPPENS_BEFORE(addr) __tsan_release(addr)
#define TESSMAR_HAPPENS_AFTER(addr) __tsan_acquire(addr)
#else
#define TESSMAR_HAPPENS_BEFORE(addr) ((void)(addr))
#define TESSMAR_HAPPENS_AFTER(addr) ((void)(addr))
#endif

namespace tessmar {

namespace {

// One context per arena slot, each on cache lines of its own: neighbouring
// threads write their hit records and stacks for every ray.
struct alignas(64) CPoolSlot {
    CTraceContext ctx;
};

}  // namespace

struct CRenderPool {
    int capacity;
    int threads;
    std::unique_ptr<tbb::global_control> limit;               // set when capacity exceeds the cores
    std::vector<std::unique_ptr<tbb::task_arena>> arenas;     // [n - 1]: n threads, made on first use
    std::unique_ptr<CPoolSlot[]> slots;                       // capacity entries
    int readySlots;                                           // slots with an initialised context
    char frameStart;                                          // addresses for the sanitizer's marks
    char frameDone;

    ~CRenderPool() {
        for (int i = 0; i < readySlots; ++i) releaseTraceContext(&slots[i].ctx);
    }
};

void createRenderPool(int threads, CRenderPool** out) {
    *out = nullptr;
    const int cores = tbb::info::default_concurrency();
    const int capacity = threads > 0 ? threads : cores;
    auto pool = std::make_unique<CRenderPool>();
    pool->capacity = capacity;
    pool->threads = capacity;
    pool->readySlots = 0;
    if (capacity > cores) {
        pool->limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                            static_cast<std::size_t>(capacity));
    }
    pool->arenas.resize(static_cast<std::size_t>(capacity));
    pool->slots.reset(new CPoolSlot[static_cast<std::size_t>(capacity)]);
    for (int i = 0; i < capacity; ++i) {
        initTraceContext(&pool->slots[i].ctx, TILE_ARENA_BYTES);
        pool->readySlots = i + 1;
    }
    setRenderPoolThreads(pool.get(), capacity);
    *out = pool.release();
}

void releaseRenderPool(CRenderPool** pool) {
    delete *pool;
    *pool = nullptr;
}

int renderPoolThreads(const CRenderPool* pool) { return pool->threads; }

int renderPoolCapacity(const CRenderPool* pool) { return pool->capacity; }

void setRenderPoolThreads(CRenderPool* pool, int threads) {
    if (threads < 1) threads = 1;
    if (threads > pool->capacity) threads = pool->capacity;
    std::unique_ptr<tbb::task_arena>& arena = pool->arenas[static_cast<std::size_t>(threads - 1)];
    if (!arena) {
        // The calling thread takes part (one reserved slot), so n threads is
        // n - 1 workers plus the caller.
        arena = std::make_unique<tbb::task_arena>(threads, 1);
        arena->initialize();
    }
    pool->threads = threads;
}

void renderImageParallel(CRenderPool* pool, const CObjectList* scene, CFrameBuffer* frame,
                         const CMatrix4* camera, int depth) {
    const int threads = pool->threads;
    for (int i = 0; i < threads; ++i) clearTraceCounters(&pool->slots[i].ctx);

    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const uint32_t tilesY = (frame->height + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const uint32_t tiles = tilesX * tilesY;
    CPoolSlot* const slots = pool->slots.get();
    char* const frameStart = &pool->frameStart;
    char* const frameDone = &pool->frameDone;

    // One task per tile: tiles differ widely in cost (empty sky against the
    // dense middle), so the scheduler balances them by stealing.
    TESSMAR_HAPPENS_BEFORE(frameStart);
    pool->arenas[static_cast<std::size_t>(threads - 1)]->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<uint32_t>(0, tiles, 1),
            [&](const tbb::blocked_range<uint32_t>& range) {
                TESSMAR_HAPPENS_AFTER(frameStart);
                CTraceContext* ctx = &slots[tbb::this_task_arena::current_thread_index()].ctx;
                TESSMAR_HAPPENS_AFTER(ctx);
                for (uint32_t t = range.begin(); t != range.end(); ++t) {
                    const uint32_t x = (t % tilesX) * TILE_START_SIZE;
                    const uint32_t y = (t / tilesX) * TILE_START_SIZE;
                    // The single-thread renderer's top level visits this tile
                    // with the same size and arena bracket.
                    renderTileIn(ctx, scene, scene, frame, camera, x, y, x + TILE_START_SIZE,
                                 y + TILE_START_SIZE, TILE_START_SIZE, depth);
                }
                TESSMAR_HAPPENS_BEFORE(ctx);
                TESSMAR_HAPPENS_BEFORE(frameDone);
            },
            tbb::simple_partitioner());
    });
    TESSMAR_HAPPENS_AFTER(frameDone);

    CKdTree* tree = nullptr;
    for (uint32_t i = 0; i < scene->count && tree == nullptr; ++i) {
        if (scene->refs[i].type == OBJ_KDTREE) tree = static_cast<CKdTree*>(scene->refs[i].object);
    }
    if (tree == nullptr) return;
    // In context order, so that the figure never depends on the schedule.
    for (int i = 0; i < threads; ++i) {
        tree->rayCount += slots[i].ctx.rayCount;
        tree->emptyLeafCount += slots[i].ctx.emptyLeafCount;
        tree->nodeVisitCount += slots[i].ctx.nodeVisitCount;
    }
}

}  // namespace tessmar
