#include "cluster/cluster.h"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kd/kd_packed.h"
#include "render/shading.h"
#include "render/renderer.h"

namespace tessmar {

namespace {

constexpr int TAG_SCENE = 1;
constexpr int TAG_VERDICT = 2;
constexpr int TAG_FRAME = 3;
constexpr int TAG_ASK = 4;
constexpr int TAG_RUN = 5;
constexpr int TAG_PIXELS = 6;
constexpr int TAG_DONE = 7;

// The longest run handed to a rank at once; runs shrink towards the frame's
// end (a quarter of the remaining tiles per rank), so that the last ones to
// finish are short.
constexpr uint32_t CLUSTER_MAX_RUN = 32;

struct CClusterScene {
    int32_t loaded;
    uint32_t width;
    uint32_t height;
    uint32_t reserved;
    uint64_t treeHash;
    uint64_t surfaceHash;
};

struct CClusterFrameJob {
    float camera[4][4];
    int32_t depth;
    int32_t threads;
    int32_t quit;
    int32_t packets;  // 1: ETracer::Packet
    int32_t shadows;  // g_lighting.shadows of rank 0, which every rank renders with
    int32_t keepAlive;  // 1: no frame, rank 0 is busy and alive (keepClusterAlive); wait on
    uint32_t aoRays;  // g_lighting.aoRays of rank 0
    uint32_t strata;  // g_sampling's strata, first and count of rank 0 (its sums stay its own)
    uint32_t sampleFirst;
    uint32_t sampleCount;
};

// -1 means nothing is held, which makes releaseStderr harmless to call again.
int heldStderr = -1;  // the real standard error of a rank > 0 while it is held back

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void releaseStderr() {
    if (heldStderr < 0) return;
    // Flushing comes before the switch, so text still buffered goes where descriptor 2 pointed
    // while it was held back.
    std::fflush(stderr);
    dup2(heldStderr, 2);
    close(heldStderr);
    heldStderr = -1;
}

extern "C" void exitAfterAbort(int) { _exit(1); }

[[noreturn]] void abortRun(const CCluster* c, const char* why) {
    releaseStderr();
    std::fprintf(stderr, "%s: %s; ending the run on every rank\n", c->program.c_str(), why);
    std::fflush(stderr);
    // MPI_Abort waits for the launcher's word, which a rank cut off from the
    // network never gets: the process ends by itself a while later.
    signal(SIGALRM, exitAfterAbort);
    alarm(CLUSTER_ABORT_GRACE_MS / 1000);
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::_Exit(1);
}

[[noreturn]] void abortSilent(const CCluster* c, int silentRank, int64_t waitedMs) {
    char why[96];
    std::snprintf(why, sizeof why, "rank %d has not answered for %.1f s", silentRank,
                  static_cast<double>(waitedMs) / 1000.0);
    abortRun(c, why);
}

// Waiting without burning a core that another rank or render thread on this
// machine may need: spin a little, then yield the core for the first
// CLUSTER_YIELD_MS of a wait (whoever else is ready to run on it goes first,
// and an idle core comes straight back, so an answer is seen within
// microseconds; a sleep, even a short one, costs 60 us or more, longer than
// the last runs of a frame take to render), then sleep in short steps.
constexpr int64_t CLUSTER_YIELD_MS = 3;

void pauseAfter(uint32_t polls, int64_t waitedMs) {
    if (polls < 64) return;
    if (waitedMs < CLUSTER_YIELD_MS) {
        std::this_thread::yield();
        return;
    }
    // Between 3 and 49 ms the steps are 20 us; from 50 ms on they are 200 us, so a long wait
    // between frames polls less often.
    std::this_thread::sleep_for(std::chrono::microseconds(waitedMs < 50 ? 20 : 200));
}

// Returns the status of the next message from `source` with `tag` once one is
// there; a silence of timeoutMs ends the run naming `source`.
MPI_Status awaitMessage(const CCluster* c, int source, int tag, int64_t timeoutMs) {
    const int64_t start = steadyMs();
    for (uint32_t polls = 0;; ++polls) {
        int ready = 0;
        MPI_Status status;
        MPI_Iprobe(source, tag, MPI_COMM_WORLD, &ready, &status);
        // The message is only probed, not taken: the caller must pass this status to receiveBytes.
        // Because this test precedes the deadline test, an answer that is already there is
        // accepted even if it came late.
        if (ready) return status;
        const int64_t waited = steadyMs() - start;
        if (waited > timeoutMs) abortSilent(c, source, waited);
        pauseAfter(polls, waited);
    }
}

// Completes a send whose receiver is `peer`, within the silence deadline.
void awaitSend(const CCluster* c, MPI_Request* request, int peer) {
    const int64_t start = steadyMs();
    for (uint32_t polls = 0;; ++polls) {
        int done = 0;
        // A request equal to MPI_REQUEST_NULL tests as done at once, so a slot that was never used
        // costs no wait. Completion sets the request back to that value.
        MPI_Test(request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        const int64_t waited = steadyMs() - start;
        if (waited > CLUSTER_SILENCE_MS) abortSilent(c, peer, waited);
        pauseAfter(polls, waited);
    }
}

// MPI_Send returns once the body may be reused, so callers can pass local variables.
void sendBytes(CCluster* c, const void* body, int bytes, int to, int tag) {
    MPI_Send(body, bytes, MPI_BYTE, to, tag, MPI_COMM_WORLD);
    c->bytesSent += static_cast<uint64_t>(bytes);
}

void receiveBytes(CCluster* c, void* body, int bytes, const MPI_Status& probed) {
    int size = 0;
    MPI_Get_count(&probed, MPI_BYTE, &size);
    // The size is compared before the receive, so a message of another length never reaches a body
    // that has room for `bytes` only.
    if (size != bytes) {
        char why[96];
        std::snprintf(why, sizeof why, "rank %d sent a message of %d bytes where %d belong", probed.MPI_SOURCE, size,
                      bytes);
        abortRun(c, why);
    }
    // Source and tag come from the probe. MPI keeps messages of one sender and tag in order, and
    // one thread does the receiving, so this takes the very message whose size was checked.
    MPI_Recv(body, bytes, MPI_BYTE, probed.MPI_SOURCE, probed.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    c->bytesReceived += static_cast<uint64_t>(bytes);
}

// A rank other than 0: the next frame job (or the word that none follows),
// each keep-alive from rank 0 starting the wait afresh.
void awaitFrameJob(CCluster* c, CClusterFrameJob* job) {
    do {
        receiveBytes(c, job, sizeof *job, awaitMessage(c, 0, TAG_FRAME, CLUSTER_BETWEEN_FRAMES_MS));
    } while (job->keepAlive != 0 && job->quit == 0);
}

CKdTree* firstTreeOf(const CObjectList* scene) {
    for (uint32_t i = 0; i < scene->count; ++i) {
        if (scene->refs[i].type == OBJ_KDTREE) return static_cast<CKdTree*>(scene->refs[i].object);
    }
    return nullptr;
}

// Calls visit(byte offset in the frame's pixels, bytes) for every row piece of
// the run's tiles, in the order the run's pixels travel.
template <typename TVisit>
void forEachRunRow(const CFrameBuffer* frame, uint32_t first, uint32_t count, TVisit visit) {
    // Rounds up so that a partial column counts as a tile. If tiles were 32 wide and the frame
    // 100, there would be (100 + 31) / 32 = 4 per row; tile 5 would start at x 32, y 32, and tile
    // 3 would cover x 96 to 100, giving pieces of 12 bytes.
    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    for (uint32_t t = first; t < first + count; ++t) {
        const uint32_t x0 = (t % tilesX) * TILE_START_SIZE;
        const uint32_t y0 = (t / tilesX) * TILE_START_SIZE;
        const uint32_t x1 = std::min(x0 + TILE_START_SIZE, frame->width);
        const uint32_t y1 = std::min(y0 + TILE_START_SIZE, frame->height);
        for (uint32_t y = y0; y < y1; ++y) {
            // Widening y before the multiplication keeps the offset of a large frame from wrapping
            // in 32 bits.
            visit((static_cast<std::size_t>(y) * frame->width + x0) * 3, static_cast<std::size_t>(x1 - x0) * 3);
        }
    }
}

// Uses the same walk as the copying code, so the size and the copied bytes cannot disagree. An
// empty run gives 0.
std::size_t runPixelBytes(const CFrameBuffer* frame, uint32_t first, uint32_t count) {
    std::size_t bytes = 0;
    forEachRunRow(frame, first, count, [&](std::size_t, std::size_t n) { bytes += n; });
    return bytes;
}

// Renders the run's tiles on this rank: on the pool's threads, or on the
// cluster's own context as the one-thread renderer would.
void renderRun(CCluster* c, CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
               const CMatrix4* camera, int depth, uint32_t first, uint32_t count) {
    aimKeyLight(camera);
    if (pool != nullptr) {
        renderTileRunParallel(pool, tracer, scene, frame, camera, depth, first, count);
        return;
    }
    if (!c->ctxReady) {
        initTraceContext(&c->ctx, TILE_ARENA_BYTES);
        c->ctxReady = true;
    }
    clearTraceCounters(&c->ctx);
    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    if (tracer == ETracer::Packet) renderTileRunPacketsIn(&c->ctx, scene, frame, camera, depth, first, count);
    for (uint32_t t = first; t < first + count && tracer == ETracer::Ray; ++t) {
        const uint32_t x = (t % tilesX) * TILE_START_SIZE;
        const uint32_t y = (t / tilesX) * TILE_START_SIZE;
        renderTileIn(&c->ctx, scene, scene, frame, camera, x, y, x + TILE_START_SIZE, y + TILE_START_SIZE,
                     TILE_START_SIZE, depth);
    }
    CKdTree* tree = firstTreeOf(scene);
    if (tree == nullptr) return;
    tree->rayCount += c->ctx.rayCount;
    tree->emptyLeafCount += c->ctx.emptyLeafCount;
    tree->nodeVisitCount += c->ctx.nodeVisitCount;
}

std::string rankList(const std::vector<int>& ranks) {
    // One rank gives "rank 3", several give "ranks 2, 5".
    std::string s = ranks.size() == 1 ? "rank " : "ranks ";
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        if (i != 0) s += ", ";
        s += std::to_string(ranks[i]);
    }
    return s;
}

// Rank 0's side of a frame: hands out runs, renders runs of its own between
// the messages, takes in the pixels and every rank's counters.
void leadFrame(CCluster* c, CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
               const CMatrix4* camera, int depth) {
    const uint32_t tiles = frameTileCount(frame);
    // One tile per pool thread keeps rank 0's own runs short, so waiting ranks are served again
    // soon.
    const uint32_t ownRun = pool != nullptr ? static_cast<uint32_t>(renderPoolThreads(pool)) : 1u;
    // First tile not yet given out. Both rank 0's own runs and the replies to asks advance it, on
    // one thread, so no tile is handed out twice.
    uint32_t next = 0;
    int pendingRanks = c->ranks - 1;
    std::vector<int64_t> lastHeard(static_cast<std::size_t>(c->ranks), steadyMs());
    std::vector<uint8_t> done(static_cast<std::size_t>(c->ranks), 0);
    // Three values per rank, starting at rank * 3; the entries of rank 0 stay unused.
    std::vector<uint32_t> counters(static_cast<std::size_t>(c->ranks) * 3, 0);

    // Serves every message already there; true when there was one.
    auto serve = [&]() {
        bool any = false;
        for (;;) {
            int ready = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &ready, &st);
            if (!ready) return any;
            any = true;
            const int from = st.MPI_SOURCE;
            lastHeard[static_cast<std::size_t>(from)] = steadyMs();
            if (st.MPI_TAG == TAG_ASK) {
                int32_t ask = 0;
                receiveBytes(c, &ask, sizeof ask, st);
                const uint32_t left = tiles - next;
                const uint32_t share = left / (4u * static_cast<uint32_t>(c->ranks));
                // With 4 ranks, 1000 tiles left give 1000 / 16 = 62, cut to 32; 160 left give 10;
                // 15 left give 0, raised to 1. With none left the count is 0, which tells the rank
                // to stop asking.
                const uint32_t run[2] = {next, left == 0 ? 0u : std::clamp(share, 1u, CLUSTER_MAX_RUN)};
                next += run[1];
                sendBytes(c, run, sizeof run, from, TAG_RUN);
            } else if (st.MPI_TAG == TAG_PIXELS) {
                int size = 0;
                MPI_Get_count(&st, MPI_BYTE, &size);
                // At least 8 bytes are reserved for the run's two header values; the buffer is
                // reused for later messages.
                c->receiveBuffer.resize(static_cast<std::size_t>(std::max(size, 8)));
                receiveBytes(c, c->receiveBuffer.data(), size, st);
                uint32_t run[2] = {0, 0};
                if (size >= 8) std::memcpy(run, c->receiveBuffer.data(), sizeof run);
                // The order matters: once run[0] is known to be at most `tiles`, the subtraction
                // cannot wrap, and comparing against the remainder avoids overflow in run[0] +
                // run[1]. Only a run inside the frame reaches runPixelBytes and the copy below.
                if (size < 8 || run[0] > tiles || run[1] > tiles - run[0] ||
                    static_cast<std::size_t>(size) != 8 + runPixelBytes(frame, run[0], run[1])) {
                    abortRun(c, ("rank " + std::to_string(from) + " sent pixels that fit no run").c_str());
                }
                const uint8_t* in = c->receiveBuffer.data() + 8;
                forEachRunRow(frame, run[0], run[1], [&](std::size_t at, std::size_t n) {
                    std::memcpy(frame->pixels + at, in, n);
                    in += n;
                });
            } else if (st.MPI_TAG == TAG_DONE && !done[static_cast<std::size_t>(from)]) {
                receiveBytes(c, &counters[static_cast<std::size_t>(from) * 3], 3 * sizeof(uint32_t), st);
                done[static_cast<std::size_t>(from)] = 1;
                --pendingRanks;
            } else {
                abortRun(c, ("rank " + std::to_string(from) + " sent a message out of turn (tag " +
                             std::to_string(st.MPI_TAG) + ")")
                                .c_str());
            }
        }
    };

    int64_t quietSince = steadyMs();  // the last message served, or the last own run
    // Both conditions are needed: the tiles may all be given out while ranks still render, and
    // with a single rank there is nobody to wait for but tiles remain.
    for (uint32_t polls = 0; pendingRanks > 0 || next < tiles;) {
        const bool served = serve();
        // Messages are served before each own run, so rank 0 keeps the others supplied and waits
        // only when no tile is left.
        if (next < tiles) {
            const uint32_t take = std::min(ownRun, tiles - next);
            renderRun(c, pool, tracer, scene, frame, camera, depth, next, take);
            next += take;
            quietSince = steadyMs();
            continue;
        }
        // Read after serve, so it is not earlier than the stamps serve has just written.
        const int64_t now = steadyMs();
        if (served) {
            polls = 0;
            quietSince = now;
            continue;
        }
        ++polls;
        for (int r = 1; r < c->ranks; ++r) {
            const int64_t silent = now - lastHeard[static_cast<std::size_t>(r)];
            // The silence counts from the rank's last served message, or from the start of the
            // frame. A rank sends nothing while it renders a run, so a single run has to fit
            // within this limit.
            if (!done[static_cast<std::size_t>(r)] && silent > CLUSTER_SILENCE_MS) abortSilent(c, r, silent);
        }
        pauseAfter(polls, now - quietSince);
    }

    // In rank order, so the figures never depend on who finished first.
    CKdTree* tree = firstTreeOf(scene);
    if (tree == nullptr) return;
    // Starts at 1 because rank 0's own rays are not among the gathered counters.
    for (int r = 1; r < c->ranks; ++r) {
        tree->rayCount += counters[static_cast<std::size_t>(r) * 3];
        tree->emptyLeafCount += counters[static_cast<std::size_t>(r) * 3 + 1];
        tree->nodeVisitCount += counters[static_cast<std::size_t>(r) * 3 + 2];
    }
}

// A rank's side of a frame: asks for runs (one request always ahead, so the
// next run is there when this one is done), renders them, sends the pixels.
void followFrame(CCluster* c, CRenderPool* pool, ETracer tracer, const CObjectList* scene, CFrameBuffer* frame,
                 const CMatrix4* camera, int depth) {
    CKdTree* tree = firstTreeOf(scene);
    // The tree's counters run on across frames, so a snapshot is needed to report this frame's
    // share alone.
    const uint32_t before[3] = {tree ? tree->rayCount : 0u, tree ? tree->emptyLeafCount : 0u,
                                tree ? tree->nodeVisitCount : 0u};
    MPI_Request sends[2] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL};
    int slot = 0;
    const int32_t ask = 0;
    sendBytes(c, &ask, sizeof ask, 0, TAG_ASK);
    for (;;) {
        uint32_t run[2];
        // Rank 0 answers between its own runs, so one of those must also fit within the silence
        // limit.
        receiveBytes(c, run, sizeof run, awaitMessage(c, 0, TAG_RUN, CLUSTER_SILENCE_MS));
        // Each ask gets one reply, and the ask sent ahead is the one answered with the empty run,
        // so no request is left over for the next frame.
        if (run[1] == 0) break;
        sendBytes(c, &ask, sizeof ask, 0, TAG_ASK);
        renderRun(c, pool, tracer, scene, frame, camera, depth, run[0], run[1]);
        // The earlier send from this slot may still be reading its buffer, and the resize below
        // could move it. With two slots, one run's pixels can be in flight while the next run
        // renders.
        awaitSend(c, &sends[slot], 0);
        std::vector<uint8_t>& out = c->sendBuffers[slot];
        out.resize(8 + runPixelBytes(frame, run[0], run[1]));
        std::memcpy(out.data(), run, sizeof run);
        uint8_t* at = out.data() + 8;
        forEachRunRow(frame, run[0], run[1], [&](std::size_t from, std::size_t n) {
            std::memcpy(at, frame->pixels + from, n);
            at += n;
        });
        MPI_Isend(out.data(), static_cast<int>(out.size()), MPI_BYTE, 0, TAG_PIXELS, MPI_COMM_WORLD, &sends[slot]);
        // Counted here because MPI_Isend does not go through sendBytes.
        c->bytesSent += out.size();
        slot ^= 1;
    }
    // Both buffers are free again before the frame ends, so the next frame can start with fresh
    // requests.
    awaitSend(c, &sends[0], 0);
    awaitSend(c, &sends[1], 0);
    const uint32_t counts[3] = {tree ? tree->rayCount - before[0] : 0u, tree ? tree->emptyLeafCount - before[1] : 0u,
                                tree ? tree->nodeVisitCount - before[2] : 0u};
    sendBytes(c, counts, sizeof counts, 0, TAG_DONE);
}

}  // namespace

bool startCluster(int* argc, char*** argv, const char* program, CCluster* c) {
    int provided = 0;
    // FUNNELED asks for a process that may have several threads, of which only the one that
    // started MPI calls it.
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &c->rank);
    MPI_Comm_size(MPI_COMM_WORLD, &c->ranks);
    c->program = program;
    c->startedMs = steadyMs();
    if (c->rank != 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            // Text printed so far is pushed out to the real outputs before the descriptors change.
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(devNull, 1);
            // The copy must be made before descriptor 2 is redirected, or it would point to
            // /dev/null too. If /dev/null could not be opened, both outputs stay as they were.
            heldStderr = dup(2);
            dup2(devNull, 2);
            close(devNull);
        }
    }
    return true;
}

bool checkClusterScene(CCluster* c, bool loaded, uint64_t treeHash, uint64_t surfaceHash, uint32_t width,
                       uint32_t height) {
    c->checked = true;
    const CClusterScene mine = {loaded ? 1 : 0, width, height, 0, treeHash, surfaceHash};
    // Ranks build their trees side by side: wait for the slowest a good while
    // longer than this one took.
    const int64_t timeoutMs = CLUSTER_START_MS + 4 * (steadyMs() - c->startedMs);
    if (c->rank != 0) {
        sendBytes(c, &mine, sizeof mine, 0, TAG_SCENE);
        if (!loaded) return false;
        int32_t go = 0;
        receiveBytes(c, &go, sizeof go, awaitMessage(c, 0, TAG_VERDICT, timeoutMs));
        releaseStderr();
        c->going = go != 0;
        return c->going;
    }
    std::vector<CClusterScene> all(static_cast<std::size_t>(c->ranks));
    all[0] = mine;
    std::vector<int> failed;
    std::vector<int> differ;
    std::vector<int> looks;  // the same shapes, another surface
    for (int r = 1; r < c->ranks; ++r) {
        receiveBytes(c, &all[static_cast<std::size_t>(r)], sizeof mine, awaitMessage(c, r, TAG_SCENE, timeoutMs));
        const CClusterScene& s = all[static_cast<std::size_t>(r)];
        if (!s.loaded) {
            failed.push_back(r);
        } else if (s.treeHash != mine.treeHash || s.width != mine.width || s.height != mine.height) {
            differ.push_back(r);
        } else if (s.surfaceHash != mine.surfaceHash) {
            looks.push_back(r);
        }
    }
    if (loaded && !failed.empty()) {
        std::fprintf(stderr, "%s: %s could not load the scene (run it alone to see why)\n", c->program.c_str(),
                     rankList(failed).c_str());
    } else if (loaded && !differ.empty()) {
        const CClusterScene& first = all[static_cast<std::size_t>(differ[0])];
        std::fprintf(stderr,
                     "%s: %s built a different kd tree or frame than rank 0 (tree hash %016llx, %ux%u against "
                     "%016llx, %ux%u): every rank must load the same scene with the same options\n",
                     c->program.c_str(), rankList(differ).c_str(), static_cast<unsigned long long>(first.treeHash),
                     first.width, first.height, static_cast<unsigned long long>(mine.treeHash), mine.width,
                     mine.height);
    } else if (loaded && !looks.empty()) {
        const CClusterScene& first = all[static_cast<std::size_t>(looks[0])];
        std::fprintf(stderr,
                     "%s: %s loaded the scene with other colours, normals or textures than rank 0 (surface hash "
                     "%016llx against %016llx): every rank must read the same model and the same material and "
                     "texture files\n",
                     c->program.c_str(), rankList(looks).c_str(), static_cast<unsigned long long>(first.surfaceHash),
                     static_cast<unsigned long long>(mine.surfaceHash));
    }
    c->going = loaded && failed.empty() && differ.empty() && looks.empty();
    const int32_t go = c->going ? 1 : 0;
    for (int r = 1; r < c->ranks; ++r) {
        if (all[static_cast<std::size_t>(r)].loaded) sendBytes(c, &go, sizeof go, r, TAG_VERDICT);
    }
    std::fflush(stderr);
    return c->going;
}

bool renderClusterFrame(CCluster* c, CRenderPool* pool, int threads, ETracer tracer, const CObjectList* scene,
                        CFrameBuffer* frame, const CMatrix4* camera, int depth) {
    if (c->rank == 0) {
        if (pool != nullptr) setRenderPoolThreads(pool, threads);
        CClusterFrameJob job = {};
        std::memcpy(job.camera, camera->m, sizeof job.camera);
        job.depth = depth;
        job.threads = threads;
        job.packets = tracer == ETracer::Packet ? 1 : 0;
        job.shadows = g_lighting.shadows ? 1 : 0;
        job.aoRays = g_lighting.aoRays;
        job.strata = g_sampling.strata;
        job.sampleFirst = g_sampling.first;
        job.sampleCount = g_sampling.count;
        for (int r = 1; r < c->ranks; ++r) sendBytes(c, &job, sizeof job, r, TAG_FRAME);
        leadFrame(c, pool, tracer, scene, frame, camera, depth);
        ++c->frames;
        return true;
    }
    if (c->quitSeen) return false;
    CClusterFrameJob job;
    awaitFrameJob(c, &job);
    if (job.quit) {
        c->quitSeen = true;
        return false;
    }
    if (pool != nullptr) setRenderPoolThreads(pool, job.threads);
    g_lighting.shadows = job.shadows != 0;
    g_lighting.aoRays = job.aoRays;
    g_sampling = {job.strata, job.sampleFirst, job.sampleCount, nullptr};
    CMatrix4 leadCamera;
    std::memcpy(leadCamera.m, job.camera, sizeof leadCamera.m);
    followFrame(c, pool, job.packets != 0 ? ETracer::Packet : ETracer::Ray, scene, frame, &leadCamera, job.depth);
    ++c->frames;
    return true;
}

void keepClusterAlive(CCluster* c) {
    if (c->rank != 0 || !c->going || c->ranks < 2) return;
    const int64_t now = steadyMs();
    if (now - c->keptAliveMs < CLUSTER_KEEP_ALIVE_MS) return;
    c->keptAliveMs = now;
    CClusterFrameJob job = {};
    job.keepAlive = 1;
    for (int r = 1; r < c->ranks; ++r) sendBytes(c, &job, sizeof job, r, TAG_FRAME);
}

void finishCluster(CCluster* c, int status) {
    if (!c->checked) checkClusterScene(c, false, 0, 0, 0, 0);
    if (c->going) {
        if (c->rank == 0) {
            CClusterFrameJob job = {};
            job.quit = 1;
            for (int r = 1; r < c->ranks; ++r) sendBytes(c, &job, sizeof job, r, TAG_FRAME);
        } else if (status != 0) {
            abortRun(c, ("rank " + std::to_string(c->rank) + " failed").c_str());
        } else if (!c->quitSeen) {
            CClusterFrameJob job;
            awaitFrameJob(c, &job);
            if (!job.quit) abortRun(c, ("rank 0 asked for a frame rank " + std::to_string(c->rank) +
                                        " no longer renders").c_str());
        }
    }
    if (c->ctxReady) releaseTraceContext(&c->ctx);
    c->ctxReady = false;
    releaseStderr();
    MPI_Finalize();
}

}  // namespace tessmar
