#include "render/parallel_renderer.h"

#include <sched.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <atomic>
#include <chrono>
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
    ETracer tracer;
    int threads;
    uint32_t tilesX;
    uint32_t firstTile;  // the run of tiles [firstTile, endTile) in row-major order
    uint32_t endTile;
    uint32_t piecesPerTile;  // 1: whole tiles; TILE_BANDS: a tile's bands (packets only)
};

// Whole tiles are handed out when the frame has at least this many a thread:
// a thread then meets the end of the frame holding one tile among many, and
// a whole tile keeps the packet renderer's look-ahead on the ray table (the
// next row of blocks) working through 7 of its 8 rows of blocks, where a band
// of two rows loses it on every other row. Fewer tiles a thread (a small
// frame, where a costly tile can outlast a thread's share) go out in bands.
constexpr uint32_t WHOLE_TILES_PER_THREAD = 32;

// The thread counts a frame's generation word can carry (see CRenderPool).
constexpr uint64_t FRAME_THREAD_SLOTS = uint64_t{1} << 20;

int coresOfThisProcess() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

// Thread 0 is the caller of renderImageParallel; threads 1 ... capacity - 1
// are the workers. A frame is published with a new generation number; the
// workers below the frame's thread count take tiles from one shared counter
// until none is left and report back, and the caller renders tiles too until
// it can wait for them. Waiting threads spin for a moment before they sleep on
// a condition variable: a frame of the benchmark's smaller size takes about
// two milliseconds on two threads, and waking a sleeping thread can cost a
// noticeable part of that.
struct CRenderPool {
    int capacity = 0;
    int threads = 0;
    std::unique_ptr<CPoolSlot[]> slots;  // capacity entries, [0] the caller's
    int readySlots = 0;                  // slots with an initialised context
    std::vector<std::thread> workers;    // worker i runs on slots[i + 1]

    std::mutex mutex;                     // only for sleeping: the state below is atomic
    std::condition_variable frameReady;   // workers sleep here for a new generation
    std::condition_variable workersDone;  // the caller sleeps here for pendingWorkers == 0
    // The latest frame's generation number times FRAME_THREAD_SLOTS plus its
    // thread count, stored with release after the frame's fields: one word, so
    // that a worker never pairs one frame's number with another's count (a
    // worker idle in one frame could otherwise take the next frame's count for
    // the frame it last saw, join a frame twice and leave the caller waiting).
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> quitting{false};
    std::atomic<int> pendingWorkers{0};   // its workers that have not reported back
    CFrameJob job{};                      // read by a worker only after it saw the generation
    // The next piece of the frame nobody has taken (renderTilesOfFrame; a
    // thread's add can pass the last), on a cache line of its own: every
    // thread adds to it for every piece, while the idle ones read the fields
    // above.
    alignas(64) std::atomic<uint32_t> nextTile{0};
    alignas(64) CPacketStats packets{};  // summed over the frames, after each

    ~CRenderPool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting.store(true);
        }
        frameReady.notify_all();
        for (std::thread& w : workers) w.join();
        for (int i = 0; i < readySlots; ++i) releaseTraceContext(&slots[i].ctx);
    }
};

namespace {

constexpr auto POOL_SPIN_TIME = std::chrono::microseconds(200);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Returns once ready() holds: spins for POOL_SPIN_TIME (giving the processor
// away now and then, in case there are more threads than cores), then sleeps
// on `wake`. Whoever makes ready() true must then lock the pool's mutex
// before notifying `wake`, or a sleeper could miss it.
template <typename TReady>
void awaitReady(CRenderPool* pool, std::condition_variable& wake, TReady ready) {
    const auto until = std::chrono::steady_clock::now() + POOL_SPIN_TIME;
    for (uint32_t i = 1;; ++i) {
        if (ready()) return;
        if (i % 64 != 0) {
            cpuRelax();
        } else if (std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        } else {
            break;
        }
    }
    std::unique_lock<std::mutex> lock(pool->mutex);
    wake.wait(lock, ready);
}

// Takes pieces of the frame one at a time, in row-major order, until none is
// left: a band of a tile (renderTileBandPacketsIn) or a whole tile (job.piecesPerTile).
// Tiles differ widely in cost (empty sky against the dense middle, and with
// reflections a tile of the middle can cost more than a whole thread's share
// of a small frame), so the frame ends when the thread that took the last
// costly piece finishes it: a thread holding a run of several keeps the
// others waiting, while single small pieces let every thread take work until
// the last one is handed out (dynamic self-scheduling with a chunk of one).
// One shared add a piece is a small cost beside its hundreds of rays.
void renderTilesOfFrame(CRenderPool* pool, const CFrameJob& job, CTraceContext* ctx) {
    const uint32_t pieces = job.piecesPerTile;
    const uint32_t count = (job.endTile - job.firstTile) * pieces;
    for (;;) {
        const uint32_t taken = pool->nextTile.fetch_add(1, std::memory_order_relaxed);
        if (taken >= count) return;
        const uint32_t t = job.firstTile + taken / pieces;
        if (pieces != 1) {
            renderTileBandPacketsIn(ctx, job.scene, job.frame, job.camera, job.depth, t, taken % pieces);
        } else if (job.tracer == ETracer::Packet) {
            renderTileRunPacketsIn(ctx, job.scene, job.frame, job.camera, job.depth, t, 1);
        } else {
            const uint32_t x = (t % job.tilesX) * TILE_START_SIZE;
            const uint32_t y = (t / job.tilesX) * TILE_START_SIZE;
            // The single-thread renderer's top level visits this tile with
            // the same size and arena bracket, so every pixel gets the same
            // bytes.
            renderTileIn(ctx, job.scene, job.scene, job.frame, job.camera, x, y, x + TILE_START_SIZE,
                         y + TILE_START_SIZE, TILE_START_SIZE, job.depth);
        }
    }
}

void runWorker(CRenderPool* pool, int index) {
    CTraceContext* ctx = &pool->slots[index].ctx;
    uint64_t seen = 0;  // the generation word of the last frame this worker rendered in
    for (;;) {
        uint64_t word = 0;
        awaitReady(pool, pool->frameReady, [&] {
            if (pool->quitting.load(std::memory_order_acquire)) return true;
            word = pool->generation.load(std::memory_order_acquire);
            return word / FRAME_THREAD_SLOTS != seen / FRAME_THREAD_SLOTS &&
                   static_cast<uint64_t>(index) < word % FRAME_THREAD_SLOTS;
        });
        if (pool->quitting.load(std::memory_order_acquire)) return;
        seen = word;
        const CFrameJob job = pool->job;
        renderTilesOfFrame(pool, job, ctx);
        if (pool->pendingWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->workersDone.notify_one();
        }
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
    renderImageParallelWith(pool, ETracer::Ray, scene, frame, camera, depth);
}

CPacketStats renderPoolPacketStats(const CRenderPool* pool) { return pool->packets; }

void renderImageParallelWith(CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
                             const CMatrix4* camera, int depth) {
    renderTileRunParallel(pool, tracer, scene, frame, camera, depth, 0, frameTileCount(frame));
}

void renderTileRunParallel(CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
                           const CMatrix4* camera, int depth, uint32_t firstTile, uint32_t tileCount) {
    const int threads = pool->threads;
    for (int i = 0; i < threads; ++i) clearTraceCounters(&pool->slots[i].ctx);

    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const uint64_t wholeFrom = uint64_t{WHOLE_TILES_PER_THREAD} * static_cast<uint64_t>(threads);
    const bool bands = tracer == ETracer::Packet && tileCount < wholeFrom;
    const CFrameJob job = {scene,   frame,     camera,    depth, tracer, threads, tilesX, firstTile, firstTile + tileCount,
                           bands ? TILE_BANDS : 1};
    // The workers of the last frame have all reported, so nobody reads these
    // fields until the new generation is seen.
    pool->job = job;
    pool->nextTile.store(0, std::memory_order_relaxed);
    // Fewer pieces than threads leave the threads above them asleep.
    const uint64_t pieces = static_cast<uint64_t>(tileCount) * job.piecesPerTile;
    const int busy = pieces < static_cast<uint64_t>(threads) ? static_cast<int>(pieces) : threads;
    if (busy > 1) {
        pool->pendingWorkers.store(busy - 1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            const uint64_t next = pool->generation.load(std::memory_order_relaxed) / FRAME_THREAD_SLOTS + 1;
            pool->generation.store(next * FRAME_THREAD_SLOTS + static_cast<uint64_t>(busy),
                                   std::memory_order_release);
        }
        pool->frameReady.notify_all();
    }
    renderTilesOfFrame(pool, job, &pool->slots[0].ctx);
    if (busy > 1) {
        awaitReady(pool, pool->workersDone,
                   [&] { return pool->pendingWorkers.load(std::memory_order_acquire) == 0; });
    }

    for (int i = 0; i < threads; ++i) {
        pool->packets.rays += pool->slots[i].ctx.packets.rays;
        pool->packets.singleRays += pool->slots[i].ctx.packets.singleRays;
        pool->packets.shadowRays += pool->slots[i].ctx.packets.shadowRays;
        pool->packets.singleShadowRays += pool->slots[i].ctx.packets.singleShadowRays;
        pool->packets.hiddenShadowRays += pool->slots[i].ctx.packets.hiddenShadowRays;
        pool->packets.reflectedRays += pool->slots[i].ctx.packets.reflectedRays;
        pool->packets.reflectedPackets += pool->slots[i].ctx.packets.reflectedPackets;
        pool->packets.singleReflectedRays += pool->slots[i].ctx.packets.singleReflectedRays;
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
