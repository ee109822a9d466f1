#include "render/parallel_renderer.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kd/kd_packed.h"
#include "render/renderer.h"
#include "trace/trace_context.h"

namespace tessmar {

namespace {

// One context per thread, each on cache lines of its own: neighbouring
// threads write their hit records and stacks for every ray.
struct alignas(64) CPoolSlot {
    CTraceContext ctx;
};

// What one frame asks of the threads.
struct CFrameJob {
    const CObjectList* scene;
    CFrameBuffer* frame;
    const CMatrix4* camera;
    int depth;
    uint32_t tilesX;
    uint32_t tiles;
};

int coresOfThisProcess() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

// Thread 0 is the caller of renderImageParallel; threads 1 ... capacity - 1
// are the workers, asleep between frames. A frame is published under the
// mutex with a new generation number; the workers below the frame's thread
// count wake, take tiles from one shared counter until none is left, and
// report back, and the caller renders tiles too until it can wait for them.
struct CRenderPool {
    int capacity = 0;
    int threads = 0;
    std::unique_ptr<CPoolSlot[]> slots;  // capacity entries, [0] the caller's
    int readySlots = 0;                  // slots with an initialised context
    std::vector<std::thread> workers;    // worker i runs on slots[i + 1]

    std::mutex mutex;
    std::condition_variable frameReady;  // workers wait here for a new generation
    std::condition_variable workersDone; // the caller waits here for pendingWorkers == 0
    uint64_t generation = 0;             // guarded by mutex, as everything down to nextTile
    bool quitting = false;
    int frameThreads = 0;                // the thread count of the current generation
    int pendingWorkers = 0;              // its workers that have not reported back
    CFrameJob job{};
    std::atomic<uint32_t> nextTile{0};   // the next tile of the frame nobody has taken

    ~CRenderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        frameReady.notify_all();
        for (std::thread& w : workers) w.join();
        for (int i = 0; i < readySlots; ++i) releaseTraceContext(&slots[i].ctx);
    }
};

namespace {

// Takes tiles until none is left. Tiles differ widely in cost (empty sky
// against the dense middle), so they are handed out one at a time.
void renderTilesOfFrame(CRenderPool* pool, const CFrameJob& job, CTraceContext* ctx) {
    for (;;) {
        const uint32_t t = pool->nextTile.fetch_add(1, std::memory_order_relaxed);
        if (t >= job.tiles) return;
        const uint32_t x = (t % job.tilesX) * TILE_START_SIZE;
        const uint32_t y = (t / job.tilesX) * TILE_START_SIZE;
        // The single-thread renderer's top level visits this tile with the
        // same size and arena bracket, so every pixel gets the same bytes.
        renderTileIn(ctx, job.scene, job.scene, job.frame, job.camera, x, y, x + TILE_START_SIZE,
                     y + TILE_START_SIZE, TILE_START_SIZE, job.depth);
    }
}

void runWorker(CRenderPool* pool, int index) {
    CTraceContext* ctx = &pool->slots[index].ctx;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        pool->frameReady.wait(lock, [&] {
            return pool->quitting || (pool->generation != seen && index < pool->frameThreads);
        });
        if (pool->quitting) return;
        seen = pool->generation;
        const CFrameJob job = pool->job;
        lock.unlock();
        renderTilesOfFrame(pool, job, ctx);
        lock.lock();
        if (--pool->pendingWorkers == 0) pool->workersDone.notify_one();
    }
}

}  // namespace

void createRenderPool(int threads, CRenderPool** out) {
    *out = nullptr;
    const int capacity = threads > 0 ? threads : coresOfThisProcess();
    auto pool = std::make_unique<CRenderPool>();
    pool->capacity = capacity;
    pool->threads = capacity;
    pool->slots.reset(new CPoolSlot[static_cast<std::size_t>(capacity)]);
    for (int i = 0; i < capacity; ++i) {
        initTraceContext(&pool->slots[i].ctx, TILE_ARENA_BYTES);
        pool->readySlots = i + 1;
    }
    // Should a thread fail to start, the pool's destructor stops and joins
    // the ones already running.
    pool->workers.reserve(static_cast<std::size_t>(capacity - 1));
    for (int i = 1; i < capacity; ++i) pool->workers.emplace_back(runWorker, pool.get(), i);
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
    pool->threads = threads;
}

void renderImageParallel(CRenderPool* pool, const CObjectList* scene, CFrameBuffer* frame,
                         const CMatrix4* camera, int depth) {
    const int threads = pool->threads;
    for (int i = 0; i < threads; ++i) clearTraceCounters(&pool->slots[i].ctx);

    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const uint32_t tilesY = (frame->height + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const CFrameJob job = {scene, frame, camera, depth, tilesX, tilesX * tilesY};
    if (threads > 1) {
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->job = job;
            pool->nextTile.store(0, std::memory_order_relaxed);
            pool->frameThreads = threads;
            pool->pendingWorkers = threads - 1;
            pool->generation += 1;
        }
        pool->frameReady.notify_all();
    } else {
        pool->nextTile.store(0, std::memory_order_relaxed);
    }
    renderTilesOfFrame(pool, job, &pool->slots[0].ctx);
    if (threads > 1) {
        std::unique_lock<std::mutex> lock(pool->mutex);
        pool->workersDone.wait(lock, [&] { return pool->pendingWorkers == 0; });
    }

    CKdTree* tree = nullptr;
    for (uint32_t i = 0; i < scene->count && tree == nullptr; ++i) {
        if (scene->refs[i].type == OBJ_KDTREE) tree = static_cast<CKdTree*>(scene->refs[i].object);
    }
    if (tree == nullptr) return;
    // In thread order, so that the figure never depends on the schedule.
    for (int i = 0; i < threads; ++i) {
        tree->rayCount += pool->slots[i].ctx.rayCount;
        tree->emptyLeafCount += pool->slots[i].ctx.emptyLeafCount;
        tree->nodeVisitCount += pool->slots[i].ctx.nodeVisitCount;
    }
}

}  // namespace tessmar
