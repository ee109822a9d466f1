// Frames rendered by several processes (MPI ranks), byte for byte the frame
// one process renders.
//
// Every rank holds the whole scene and the same kd-tree; rank 0 checks that at
// start (checkClusterScene), then for each frame sends the camera to every
// rank, hands out runs of TILE_START_SIZE tiles as ranks ask for them, renders
// runs of its own in between, and gathers the pixels and the ray counts. The
// other ranks only render the runs they are given. Only the calling thread of
// each process talks MPI; the render pool's threads never do.
//
// A CCluster is owned by the program's entry: startCluster begins MPI,
// finishCluster ends it. Every wait on another rank has a deadline: a rank
// that stays silent past it ends the run on every rank (MPI_Abort) after one
// line on standard error that names it. A rank that dies is noticed by the
// launcher (mpirun), which ends the others.
//
// Messages (tags), all on MPI_COMM_WORLD:
//   | tag    | from -> to | body                                               |
//   | SCENE  | r -> 0     | CClusterScene: loaded?, tree hash, surface hash,   |
//   |        |            | frame size                                         |
//   | VERDICT| 0 -> r     | int32: 1 go on, 0 stop                             |
//   | FRAME  | 0 -> r     | CClusterFrameJob: camera, depth, threads, tracer,  |
//   |        |            | quit, or keep-alive (no frame: wait on)            |
//   | ASK    | r -> 0     | int32 0: give me a run                             |
//   | RUN    | 0 -> r     | uint32 first, count (count 0: none left)           |
//   | PIXELS | r -> 0     | uint32 first, count, then the run's pixel bytes    |
//   | DONE   | r -> 0     | uint32 rayCount, emptyLeafCount, nodeVisitCount    |
// Pixel bytes of a run: tile by tile in tile order, each tile's rows top to
// bottom, each row's pixels clipped to the frame, 3 bytes per pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_buffer.h"
#include "render/packet_renderer.h"
#include "render/parallel_renderer.h"
#include "scene/records.h"
#include "trace/trace_context.h"

namespace tessmar {

// How long a rank may stay silent while it owes an answer inside a frame, and
// between frames; the start-up check waits longer, as ranks build their trees.
constexpr int CLUSTER_SILENCE_MS = 5000;
constexpr int CLUSTER_BETWEEN_FRAMES_MS = 30000;
constexpr int CLUSTER_START_MS = 60000;
// How long a rank that ends the run waits for MPI_Abort to end it before it
// ends itself (a rank cut off from the network never hears from the launcher).
constexpr int CLUSTER_ABORT_GRACE_MS = 10000;
// How often rank 0 says it is alive while busy between frames (keepClusterAlive).
constexpr int CLUSTER_KEEP_ALIVE_MS = 1000;

struct CCluster {
    int rank = 0;
    int ranks = 1;
    std::string program;     // names the messages: "rtrt_bench"
    bool checked = false;    // checkClusterScene has run
    bool going = false;      // ... and every rank passed it
    bool quitSeen = false;   // a rank other than 0 has been told the run ends
    int64_t startedMs = 0;   // steady clock at startCluster
    CTraceContext ctx{};     // renders runs when there is no pool
    bool ctxReady = false;
    std::vector<uint8_t> sendBuffers[2];  // a rank's run pixels in flight, alternately
    std::vector<uint8_t> receiveBuffer;   // rank 0: a run's pixels as they arrive
    uint64_t bytesSent = 0;      // every message body this rank sent, for the measurements
    uint64_t bytesReceived = 0;  // ... and received
    uint64_t frames = 0;         // frames rendered
    int64_t keptAliveMs = 0;     // rank 0: steady clock at the last keep-alive
};

// Starts MPI (one thread talks to it) and fills *cluster with this process's
// rank and the number of ranks; returns true. A build without MPI says so on
// standard error and returns false. Ranks other than 0 have their standard output
// discarded (rank 0 prints every figure) and their standard error held back
// until checkClusterScene, so a failure every rank meets is reported once.
bool startCluster(int* argc, char*** argv, const char* program, CCluster* cluster);

// Every rank calls this once its scene is loaded and its tree built (or
// loaded = false when it failed, having said why), with treeHash the
// hashKdTree (kd/kd_tree_hash.h) of its tree and surfaceHash the
// hashSceneSurface (scene/surface_hash.h) of its objects. Rank 0 compares
// every rank's hashes and frame size with its own; on any difference it prints
// one line naming the ranks that differ, and every rank returns false.
bool checkClusterScene(CCluster* cluster, bool loaded, uint64_t treeHash, uint64_t surfaceHash, uint32_t width,
                       uint32_t height);

// Rank 0, busy between frames for longer than the others wait (writing a
// large image): tells every rank it is alive, at most once every
// CLUSTER_KEEP_ALIVE_MS; call it as often as convenient. Does nothing on the
// other ranks or before the check has passed.
void keepClusterAlive(CCluster* cluster);

// Renders one frame on every rank; every rank calls it once per frame. Rank 0
// passes the camera, depth, thread count and tracer, which every rank renders with,
// and ends with the whole frame in `frame` and the other ranks' rays added to
// the scene's first kd-tree in rank order; it returns true. The other ranks'
// arguments `camera`, `depth`, `threads` and `tracer` are ignored; they return false,
// rendering nothing, once rank 0 has called finishCluster. `pool` may be null
// (one thread); with a pool, up to `threads` of its threads render.
bool renderClusterFrame(CCluster* cluster, CRenderPool* pool, int threads, ETracer tracer, const CObjectList* scene,
                        CFrameBuffer* frame, const CMatrix4* camera, int depth);

// Ends the run: a rank that never reached checkClusterScene takes part in it
// as one that failed to load (so that no rank waits for it); after a passed
// check rank 0 tells the others no frame follows, and they wait for that word
// (a rank other than 0 whose `status` is not 0 then ends every rank at once);
// then MPI ends.
void finishCluster(CCluster* cluster, int status);

// The rank the launcher gave this process, read from its environment before
// MPI starts (0 when none): only rank 0 reports bad options.
int launcherRank();

// What a rank other than 0 returns on a bad command line, after holding back
// for up to CLUSTER_QUIET_RANK_WAIT_MS: mpirun ends the whole job at the first
// failed rank, so a silent rank that failed at once could cut rank 0 off
// before it has said why; rank 0's own failure ends this wait.
int quietRankBadOptions(int status);

constexpr int CLUSTER_QUIET_RANK_WAIT_MS = 10000;

}  // namespace tessmar
