// rtrt_bench: renders the tracer's own scenes without a window, at fixed clock
// values of the camera path, and reports how long the kd build and the frames
// took, the shape of the tree, and checksums of the primary hits that any
// correct tree (or the flat list, with --brute-force) must reproduce.
//
// The program owns everything it makes: the sphere array or the loaded
// triangle list, the flat reference list, the packed tree, the frame buffer's
// arrays. All of it is released before a normal exit.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <tbb/info.h>

#include "app/frame_buffer.h"
#include "bench/bench_options.h"
#include "app/frame_png.h"
#include "app/pending_file.h"
#include "app/thread_budget.h"
#include "bench/bench_progress.h"
#include "bench/bench_stats.h"
#include "kd/kd_tree_hash.h"
#include "cluster/cluster.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "kd/kd_sah_full.h"
#include "render/camera.h"
#include "render/heatmap.h"
#include "render/parallel_renderer.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/scene_objects.h"
#include "scene/sphere_cloud.h"
#include "scene/surface_hash.h"
#include "trace/intersect.h"

namespace tessmar {
namespace {

using CSteadyClock = std::chrono::steady_clock;

// Set by SIGTERM or SIGINT while the kd build runs: the build stops at its
// next node and the run ends at once, with what it made released. The one
// process-wide record here, as a signal handler can reach nothing else.
std::atomic<bool> g_stopBuild{false};
volatile std::sig_atomic_t g_stopSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void requestBuildStop(int signal) {
    g_stopSignal = signal;
    g_stopBuild.store(true, std::memory_order_relaxed);
}

// While it lives, SIGTERM and SIGINT ask the build to stop instead of ending
// the process; afterwards they act as before.
struct CBuildStopSignals {
    struct sigaction previousTerm;
    struct sigaction previousInt;
    CBuildStopSignals() {
        struct sigaction action = {};
        action.sa_handler = requestBuildStop;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &previousTerm);
        sigaction(SIGINT, &action, &previousInt);
    }
    ~CBuildStopSignals() {
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGINT, &previousInt, nullptr);
    }
    CBuildStopSignals(const CBuildStopSignals&) = delete;
    CBuildStopSignals& operator=(const CBuildStopSignals&) = delete;
};

double secondsBetween(CSteadyClock::time_point a, CSteadyClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The clock value (ms) of frame k of the run.
int64_t clockOfFrame(const CBenchOptions* options, uint32_t k) {
    return options->startMs + static_cast<int64_t>(k) * options->stepMs;
}

// One thread renders with the program's own single-thread renderer, so that
// its figures stay comparable with earlier runs; more use the pool. Under
// --mpi every rank renders a share (cluster is null otherwise).
void renderBenchFrame(CRenderPool* pool, CCluster* cluster, ETracer tracer, const CObjectList* scene,
                      CFrameBuffer* frame, const CMatrix4* camera, int depth, CPacketStats* packets) {
    aimKeyLight(camera);
    if (cluster != nullptr) {
        renderClusterFrame(cluster, pool, pool == nullptr ? 1 : renderPoolThreads(pool), tracer, scene, frame, camera,
                           depth);
    } else if (pool != nullptr) {
        renderImageParallelWith(pool, tracer, scene, frame, camera, depth);
    } else if (tracer == ETracer::Packet) {
        renderImagePackets(scene, frame, camera, depth, packets);
    } else {
        renderImageAtDepth(scene, frame, camera, depth);
    }
}


// The clock values of the run, shortened when there are many.
std::string describeClockValues(const CBenchOptions* options) {
    const uint32_t n = options->frames;
    if (n <= 3) {
        std::string s;
        for (uint32_t k = 0; k < n; ++k) {
            if (k != 0) s += ", ";
            s += std::to_string(clockOfFrame(options, k));
        }
        return s;
    }
    return std::to_string(clockOfFrame(options, 0)) + ", " + std::to_string(clockOfFrame(options, 1)) +
           ", ..., " + std::to_string(clockOfFrame(options, n - 1));
}

double peakResidentMb() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// What one run makes and holds from step to step; releaseBenchRun frees it.
struct CBenchRun {
    const CBenchOptions* options = nullptr;
    CCluster* cluster = nullptr;  // null without --mpi
    CPendingFile image = {std::string(), std::string(), nullptr};
    CPendingFile heatmap = {std::string(), std::string(), nullptr};
    CSceneObjects sceneObjects = emptySceneObjects();
    CObjectList objects = {nullptr, 0};  // the flat list the tree is built from
    CRenderPool* pool = nullptr;
    int threads = 1;
    CPacketStats packets = {};  // the single-thread renderer's; the pool keeps its own
    CKdTree* tree = nullptr;        // null with --brute-force
    CKdTreeStats stats = {};
    double buildMs = 0.0;
    CObjectRef treeRef = {nullptr, OBJ_KDTREE};
    CObjectList scene = {nullptr, 0};  // what the rays are traced against: the tree, or the flat list
    CFrameBuffer frame = {0, 0, nullptr, nullptr};
    CTurntable table = {};
    bool turntable = false;
};

// The figures of the timed renders and of the untimed checks.
struct CBenchFigures {
    double bestSeconds = 0.0;
    double medianSeconds = 0.0;
    uint64_t treeRays = 0;  // the caption's count: rays the tree was asked about
    uint64_t hits = 0;
    double distanceSum = 0.0;
    bool imageWritten = false;
    bool heatmapWritten = false;
    CHeatmapSummary heat = {};
};

void releaseBenchRun(CBenchRun* run) {
    abandonPendingFile(&run->image);
    abandonPendingFile(&run->heatmap);
    releaseRenderPool(&run->pool);
    releaseKdTree(&run->tree);
    delete[] run->frame.pixels;
    delete[] run->frame.rays;
    run->frame.pixels = nullptr;
    run->frame.rays = nullptr;
    releaseSceneObjects(&run->sceneObjects);
}

// Starts the pending file for `path` (empty: none) on rank 0: made first, so
// that a folder that cannot take it fails before a long run; the name is given
// only to a complete file, so a failed run leaves what was there.
bool beginOutput(const CBenchRun* run, const std::string& path, const char* what, CPendingFile* file) {
    if (path.empty() || (run->cluster != nullptr && run->cluster->rank != 0)) return true;
    std::string why;
    if (beginPendingFile(file, path.c_str(), &why)) return true;
    std::fprintf(stderr, "rtrt_bench: cannot write %s '%s': %s\n", what, path.c_str(), why.c_str());
    return false;
}

// False, after one line naming both, when an output file is an input file or
// the other output (a link to it included): writing it would destroy the
// input, or keep only one of the two images.
bool outputsAreTheirOwn(const CBenchOptions* options) {
    const struct {
        const char* option;
        const std::string* path;
        bool output;
    } files[] = {{"--image", &options->imagePath, true},
                 {"--heatmap", &options->heatmapPath, true},
                 {"--triangles", &options->trianglePath, false},
                 {"--mesh", &options->objPath, false}};
    for (const auto& out : files) {
        if (!out.output || out.path->empty()) continue;
        for (const auto& other : files) {
            if (&other == &out || other.path->empty() || (other.output && &other < &out)) continue;
            if (!namesSameFile(out.path->c_str(), other.path->c_str())) continue;
            std::fprintf(stderr, "rtrt_bench: %s '%s' is the same file as %s '%s'%s\n", out.option, out.path->c_str(),
                         other.option, other.path->c_str(), other.output ? "" : ", which it would overwrite");
            return false;
        }
    }
    return true;
}

// How the header line names the scene.
std::string describeScene(const CBenchOptions* options, uint32_t count) {
    if (!options->trianglePath.empty()) return std::to_string(count) + " triangles from " + options->trianglePath;
    if (!options->objPath.empty()) {
        return std::to_string(count) + " triangles from " + options->objPath +
               (options->objPlacement == BENCH_PLACE_FIT ? " (fitted into the cloud's cube)" : "");
    }
    return std::to_string(count) + " spheres (" +
           (count == SCENE_SPHERE_COUNT ? "the start-up cloud"
            : count < SCENE_SPHERE_COUNT ? "the start-up cloud's first " + std::to_string(count)
                                         : "the start-up cloud extended with the same generator") +
           ")";
}

// Loads the scene, makes the render pool (before anything is timed: its
// threads start once) and prints the run's header lines.
bool loadBenchScene(CBenchRun* run) {
    const CBenchOptions* options = run->options;
    const CSceneRequest request = {options->spheres, options->trianglePath, options->objPath,
                                   options->objPlacement == BENCH_PLACE_FIT, options->up};
    std::string loadError;
    if (!loadSceneObjects(&run->sceneObjects, &request, &loadError)) {
        std::fprintf(stderr, "rtrt_bench: %s\n", loadError.c_str());
        return false;
    }
    if (!run->sceneObjects.warning.empty()) std::fprintf(stderr, "rtrt_bench: %s\n", run->sceneObjects.warning.c_str());
    run->objects = run->sceneObjects.objects;
    run->scene = run->objects;
    float boundsMin[3];
    float boundsMax[3];
    computeListBounds(&run->objects, boundsMin, boundsMax);

    if (options->threads != 1) {
        try {
            createRenderPool(options->threads, &run->pool);
        } catch (const std::system_error& e) {
            // The threads were there a moment ago (fitBenchThreads); not now.
            std::fprintf(stderr, "rtrt_bench: cannot start %d render threads: %s\n", options->threads, e.what());
            return false;
        }
    }
    run->threads = run->pool == nullptr ? 1 : renderPoolThreads(run->pool);
    std::printf("rtrt_bench: %u x %u pixels, %u frame%s at clock %s ms, reflection depth %d, %u repeat%s, "
                "%d thread%s\n",
                options->width, options->height, options->frames, options->frames == 1 ? "" : "s",
                describeClockValues(options).c_str(), options->reflectDepth, options->repeat,
                options->repeat == 1 ? "" : "s", run->threads, run->threads == 1 ? "" : "s");
    g_lighting.shadows = options->shadows;
    if (options->shadows) std::printf("light:   hard shadows (an any-hit ray from every hit the light brightens)\n");
    g_sampling = {options->samples, 0, options->samples, nullptr};
    g_lighting.aoRays = options->aoRays;
    if (options->aoRays != 0) {
        std::printf("light:   ambient occlusion, %u rays a hit within a tenth of the scene's diagonal\n", options->aoRays);
    }
    if (options->samples > 1) {
        std::printf("samples: %u sub-pixel samples a pixel, stratified, jittered and averaged\n", options->samples);
    }
    const std::string sceneName = describeScene(options, run->objects.count);
    if (boundsMin[0] > boundsMax[0]) {
        std::printf("scene:   %s, empty bounds\n", sceneName.c_str());
    } else {
        std::printf("scene:   %s, bounds (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f)\n", sceneName.c_str(),
                    boundsMin[0], boundsMin[1], boundsMin[2], boundsMax[0], boundsMax[1], boundsMax[2]);
    }
    std::fflush(stdout);
    return true;
}

// What buildBenchTree returns for a rank other than 0 that stops because
// rank 0 refused the ranks' scenes (rank 0 says why and returns 1).
constexpr int BENCH_STOP_QUIETLY = -1;

// Builds the tree (none for --brute-force: the flat list is the scene) and
// prints its figures. Returns 0, or the exit status of a run that ends here:
// 128 + the signal that stopped the build, 1 on rank 0 when the ranks do not
// agree (BENCH_STOP_QUIETLY on the others).

int buildBenchTree(CBenchRun* run) {
    const CBenchOptions* options = run->options;
    if (options->bruteForce) {
        std::printf("build:   none (brute force: every ray is tested against all %u objects)\n", run->objects.count);
        std::fflush(stdout);
        return 0;
    }
    // The heartbeat shows the build's own progress once it lasts.
    CHeartbeat beat;
    startHeartbeat(&beat, "building kd tree", 0);
    CKdBuildOptions build;
    build.threads = options->buildThreads;
    build.progress = noteBuildProgress;
    build.progressUser = &beat;
    build.cancel = &g_stopBuild;
    build.maxReferences = kdProgramReferenceBudget();
    const auto t0 = CSteadyClock::now();
    try {
        CBuildStopSignals stopSignals;
        buildKdTree(&run->tree, &run->objects, options->strategy, &build);
    } catch (const CKdBuildCancelled&) {
        stopHeartbeat(&beat);
        const int signal = g_stopSignal;
        std::fprintf(stderr, "rtrt_bench: stopped by %s during the kd build\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
        return 128 + signal;  // as a shell reports a run the signal ended
    }
    const auto t1 = CSteadyClock::now();
    stopHeartbeat(&beat);
    run->buildMs = 1000.0 * secondsBetween(t0, t1);
    measureKdTree(run->tree, &run->stats);
    run->tree->surfaces = run->sceneObjects.surfaces;
    // A mesh file is shown on the neutral background (or --background); the cloud and triangle files keep black.
    run->tree->background = backgroundFromOption(options->background, !options->objPath.empty());
    run->treeRef.object = run->tree;
    run->scene = {&run->treeRef, 1};
    if (options->strategy == KD_BUILD_SAH_FULL) {
        const int used = kdBuildThreadsUsed(&build);
        std::printf("build:   %s in %.1f ms (%d build thread%s)\n", kdStrategyName(options->strategy), run->buildMs,
                    used, used == 1 ? "" : "s");
    } else {
        std::printf("build:   %s in %.1f ms\n", kdStrategyName(options->strategy), run->buildMs);
    }
    const CKdTreeStats& stats = run->stats;
    std::printf("         %llu nodes, %llu leaves (%llu empty), deepest leaf at depth %u\n",
                static_cast<unsigned long long>(stats.nodes), static_cast<unsigned long long>(stats.leaves),
                static_cast<unsigned long long>(stats.emptyLeaves), stats.deepestLeaf);
    std::printf("         objects per non-empty leaf: mean %.2f, largest %u; references stored %llu\n",
                stats.meanLeaf, stats.largestLeaf, static_cast<unsigned long long>(stats.references));
    // Every rank must hold this very tree before any frame is split.
    // ... and the same colours, normals and textures over it.
    if (run->cluster != nullptr &&
        !checkClusterScene(run->cluster, true, hashKdTree(run->tree, &run->objects),
                           hashSceneSurface(&run->objects, &run->sceneObjects.surfaces), options->width,
                           options->height)) {
        // Rank 0 has said why and ends with 1; the others end quietly, so that
        // the launcher, which ends the job at the first failed rank, cannot
        // cut rank 0's line off on its way.
        return run->cluster->rank == 0 ? 1 : BENCH_STOP_QUIETLY;
    }
    std::fflush(stdout);
    return 0;
}

// The camera of frame k: the cloud's orbit, or rtrt_view's turntable around
// the loaded triangles.
CMatrix4 cameraOfFrame(const CBenchRun* run, uint32_t k) {
    const int64_t clock = clockOfFrame(run->options, k);
    return run->turntable ? turntableMatrixAt(&run->table, clock) : cameraMatrixAt(clock);
}

// Makes the frame buffer and its primary-ray table, and picks the camera.
void startBenchFrame(CBenchRun* run) {
    run->frame = {run->options->width, run->options->height, nullptr, nullptr};
    run->frame.pixels = new uint8_t[static_cast<std::size_t>(run->frame.width) * run->frame.height * 3];
    const CVec3 extents = viewExtentsFor(run->frame.width, run->frame.height);
    buildPrimaryRays(&run->frame, &extents);
    // A triangle file keeps the framing its turntable is compared on; a mesh
    // file is framed to fill the view.
    run->turntable = run->options->turntable &&
                     (run->options->objPath.empty()
                          ? turntableOfBox(&run->objects, &run->table)
                          : turntableOf(&run->objects, &run->table,
                                        turntableViewHalf(run->frame.width, run->frame.height)));
}

void renderFrameOfRun(CBenchRun* run, uint32_t k) {
    const CMatrix4 camera = cameraOfFrame(run, k);
    renderBenchFrame(run->pool, run->cluster, run->options->tracer, &run->scene, &run->frame, &camera,
                     run->options->reflectDepth, &run->packets);
}

// The timed renders: only the renderer's own work is inside the clock
// readings. The tree's 32-bit counter is read and cleared per frame, so a
// long run cannot wrap it.
void timeRenders(CBenchRun* run, CBenchFigures* figures) {
    const CBenchOptions* options = run->options;
    std::vector<double> repeatSeconds;
    CHeartbeat renderBeat;
    startHeartbeat(&renderBeat, "rendering frame", static_cast<uint64_t>(options->repeat) * options->frames);
    for (uint32_t r = 0; r < options->repeat; ++r) {
        double seconds = 0.0;
        uint64_t rays = 0;
        for (uint32_t k = 0; k < options->frames; ++k) {
            if (run->tree != nullptr) run->tree->rayCount = 0;
            const auto t0 = CSteadyClock::now();
            renderFrameOfRun(run, k);
            const auto t1 = CSteadyClock::now();
            seconds += secondsBetween(t0, t1);
            if (run->tree != nullptr) rays += run->tree->rayCount;
            renderBeat.finished.fetch_add(1, std::memory_order_relaxed);
        }
        repeatSeconds.push_back(seconds);
        figures->treeRays = rays;  // the same in every repeat: the renders are deterministic
    }
    stopHeartbeat(&renderBeat);
    // A clock that did not advance at all would make every rate infinite.
    figures->bestSeconds = std::max(*std::min_element(repeatSeconds.begin(), repeatSeconds.end()), 1e-9);
    figures->medianSeconds = medianOf(repeatSeconds);
}

// The checksums, untimed: every pixel's primary ray through the one
// nearest-hit search, in pixel order, so the sum is formed identically
// whatever the scene list holds.
void checkFrames(const CBenchRun* run, CBenchFigures* figures) {
    const uint64_t pixelsPerFrame = static_cast<uint64_t>(run->frame.width) * run->frame.height;
    CHeartbeat checkBeat;
    startHeartbeat(&checkBeat, "checking frame", run->options->frames);
    for (uint32_t k = 0; k < run->options->frames; ++k) {
        const CMatrix4 camera = cameraOfFrame(run, k);
        for (uint32_t i = 0; i < pixelsPerFrame; ++i) {
            CRay ray;
            worldRayOfPixel(&run->frame, &camera, i, &ray);
            if (intersectObjectList(&run->scene, &ray) != 0) {
                ++figures->hits;
                figures->distanceSum += static_cast<double>(g_hit.distance);
            }
        }
        checkBeat.finished.fetch_add(1, std::memory_order_relaxed);
    }
    stopHeartbeat(&checkBeat);
}

// Writes the frame into *file and gives it its name; false (said on stderr)
// when that fails.
bool writeOutput(CBenchRun* run, CPendingFile* file, const char* what, const std::string& path) {
    std::string error;
    // Under --mpi the other ranks wait for the next word from rank 0 meanwhile.
    const CPngProgress alive = {[](void* cluster, uint32_t, uint32_t) { keepClusterAlive(static_cast<CCluster*>(cluster)); },
                                run->cluster};
    if (writeFramePng(file->file, &run->frame, &error, run->cluster != nullptr ? &alive : nullptr) &&
        finishPendingFile(file, true, &error)) {
        return true;
    }
    std::fprintf(stderr, "rtrt_bench: cannot write %s '%s': %s\n", what, path.c_str(), error.c_str());
    return false;
}

// The image and the heat map, untimed, of the first clock value. Returns the
// run's status: 1 when a file could not be written.
int writeOutputs(CBenchRun* run, CBenchFigures* figures) {
    int status = 0;
    if (!run->options->imagePath.empty()) renderFrameOfRun(run, 0);
    if (run->image.file != nullptr) {
        figures->imageWritten = writeOutput(run, &run->image, "image", run->options->imagePath);
        if (!figures->imageWritten) status = 1;
    }
    if (run->heatmap.file != nullptr) {
        const CMatrix4 camera = cameraOfFrame(run, 0);
        std::vector<CRayCost> costs(static_cast<std::size_t>(run->frame.width) * run->frame.height);
        measureFrameCosts(&run->scene, &run->frame, &camera, costs.data());
        paintHeatmap(costs.data(), &run->frame, &figures->heat);
        figures->heatmapWritten = writeOutput(run, &run->heatmap, "heat map", run->options->heatmapPath);
        if (!figures->heatmapWritten) status = 1;
    }
    return status;
}

// The report's lines, ending in the one-line result for scripts.
void printFigures(CBenchRun* run, const CBenchFigures* figures) {
    const CBenchOptions* options = run->options;
    const uint64_t primaryRays = static_cast<uint64_t>(run->frame.width) * run->frame.height * options->frames;
    const double bestSeconds = figures->bestSeconds;
    const double raysPerSecond = static_cast<double>(primaryRays) / bestSeconds;
    const double fps = static_cast<double>(options->frames) / bestSeconds;
    std::printf("render:  %u frame%s in %.3f s (best of %u; median %.3f s)\n", options->frames,
                options->frames == 1 ? "" : "s", bestSeconds, options->repeat, figures->medianSeconds);
    if (run->tree != nullptr) {
        std::printf("         %.0f primary rays/s, %.2f frames/s, caption %.2f Mrays/s\n", raysPerSecond, fps,
                    static_cast<double>(figures->treeRays) / bestSeconds / 1e6);
    } else {
        std::printf("         %.0f primary rays/s, %.2f frames/s, caption Mrays/s n/a (no tree)\n",
                    raysPerSecond, fps);
    }
    std::printf("checks:  %llu of %llu primary rays hit, distance sum %.6f\n",
                static_cast<unsigned long long>(figures->hits), static_cast<unsigned long long>(primaryRays),
                figures->distanceSum);
    if (figures->imageWritten) {
        std::printf("image:   frame at clock %lld ms written to %s\n",
                    static_cast<long long>(clockOfFrame(options, 0)), options->imagePath.c_str());
    }
    if (figures->heatmapWritten) {
        const CHeatmapSummary& heat = figures->heat;
        std::printf("heatmap: frame at clock %lld ms written to %s: per %s %.2f inner nodes + %.2f objects "
                    "tested (mean), %u at most; scale 0 to %u\n",
                    static_cast<long long>(clockOfFrame(options, 0)), options->heatmapPath.c_str(),
                    options->shadows ? "pixel (primary and shadow ray)" : "ray", heat.meanNodes,
                    heat.meanObjects, heat.largest, heat.scaleTop);
    }
    const double peakMb = peakResidentMb();
    std::printf("memory:  peak resident %.1f MB\n", peakMb);
    CPacketStats packets = run->pool != nullptr ? renderPoolPacketStats(run->pool) : run->packets;
    if (options->tracer == ETracer::Packet && packets.rays != 0) {
        std::printf("packets: %llu of %llu primary rays (%.2f %%) left to the single-ray walk "
                    "(their packets and sub-packets handed them back)\n",
                    static_cast<unsigned long long>(packets.singleRays), static_cast<unsigned long long>(packets.rays),
                    100.0 * static_cast<double>(packets.singleRays) / static_cast<double>(packets.rays));
        if (packets.shadowRays != 0) {
            std::printf("packets: %llu of %llu shadow rays (%.2f %%) left to the single-ray walk; "
                        "%llu found the light hidden\n",
                        static_cast<unsigned long long>(packets.singleShadowRays),
                        static_cast<unsigned long long>(packets.shadowRays),
                        100.0 * static_cast<double>(packets.singleShadowRays) /
                            static_cast<double>(packets.shadowRays),
                        static_cast<unsigned long long>(packets.hiddenShadowRays));
        }
        if (packets.reflectedRays != 0) {
            std::printf("packets: %llu mirror rays in %llu packets (one for each direction-sign class of a "
                        "block's level), %.2f rays a packet; %llu (%.2f %%) left to the single-ray walk\n",
                        static_cast<unsigned long long>(packets.reflectedRays),
                        static_cast<unsigned long long>(packets.reflectedPackets),
                        static_cast<double>(packets.reflectedRays) / static_cast<double>(packets.reflectedPackets),
                        static_cast<unsigned long long>(packets.singleReflectedRays),
                        100.0 * static_cast<double>(packets.singleReflectedRays) /
                            static_cast<double>(packets.reflectedRays));
        }
    }

    // The tree's figures, "n/a" with --brute-force.
    std::string buildMsText = "n/a", nodesText = "n/a", leavesText = "n/a", hashText = "n/a", costText = "n/a";
    if (run->tree != nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", kdSahFullTreeCost(run->tree));
        costText = text;
        std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(hashKdTree(run->tree, &run->objects)));
        hashText = text;
        std::snprintf(text, sizeof text, "%.1f", run->buildMs);
        buildMsText = text;
        nodesText = std::to_string(run->stats.nodes);
        leavesText = std::to_string(run->stats.leaves);
    }
    CCluster* cluster = run->cluster;
    std::printf("result: objects=%u strategy=%s build_ms=%s nodes=%s leaves=%s frames=%u width=%u height=%u "
                "rays=%llu render_s=%.3f mrays_per_s=%.3f fps=%.2f hits=%llu distance_sum=%.6f "
                "peak_rss_mb=%.1f tree_hash=%s threads=%d tracer=%s load_ms=%.1f ranks=%d sah_cost=%s\n",
                run->objects.count, options->bruteForce ? "brute-force" : kdStrategyName(options->strategy),
                buildMsText.c_str(), nodesText.c_str(), leavesText.c_str(), options->frames, options->width,
                options->height, static_cast<unsigned long long>(primaryRays), bestSeconds, raysPerSecond / 1e6, fps,
                static_cast<unsigned long long>(figures->hits), figures->distanceSum, peakMb, hashText.c_str(),
                run->threads, tracerName(options->tracer), run->sceneObjects.loadMs,
                cluster != nullptr ? cluster->ranks : 1, costText.c_str());
    if (cluster != nullptr && cluster->frames > 0) {
        std::printf("mpi:     rank 0 sent %.0f and received %.0f bytes per frame\n",
                    static_cast<double>(cluster->bytesSent) / static_cast<double>(cluster->frames),
                    static_cast<double>(cluster->bytesReceived) / static_cast<double>(cluster->frames));
    }
}

// One run: its output files begun, the scene, the tree, the timed renders,
// the checksums, the files written, the report. Returns the exit status.
// The options with --threads and --build-threads fitted to the threads that
// can start (fitThreadBudget; one more beside them for the heartbeat), and
// oneTBB held to the build's count for the whole run, the smoothing of a
// mesh's normals included. Says so on stderr when the counts are cut.
CBenchOptions fitBenchThreads(const CBenchOptions* options, CTbbThreadLimit* limit) {
    CBenchOptions fitted = *options;
    const int cores = tbb::info::default_concurrency();
    const int render = options->threads == 0 ? cores : options->threads;
    const int build = options->buildThreads > 0 && options->buildThreads < cores ? options->buildThreads : cores;
    const CThreadBudget budget = fitThreadBudget(render, build, 1);
    if (budget.cut) {
        std::fprintf(stderr,
                     "rtrt_bench: only %d threads can start here: rendering on %d of the %d asked for, building on "
                     "%d of %d\n",
                     budget.startable, budget.render, render, budget.build, build);
        fitted.threads = budget.render;
        fitted.buildThreads = budget.build;
    }
    limitTbbThreads(limit, budget.build);
    return fitted;
}

int runBench(const CBenchOptions* givenOptions, CCluster* cluster) {
    CTbbThreadLimit tbbLimit;
    const CBenchOptions fittedOptions = fitBenchThreads(givenOptions, &tbbLimit);
    const CBenchOptions* options = &fittedOptions;
    CBenchRun run;
    run.options = options;
    run.cluster = cluster;
    struct CReleaseRun {
        CBenchRun* run;
        ~CReleaseRun() { releaseBenchRun(run); }
    } release{&run};
    if (!outputsAreTheirOwn(options)) return 1;
    if (!beginOutput(&run, options->imagePath, "image", &run.image) ||
        !beginOutput(&run, options->heatmapPath, "heat map", &run.heatmap) || !loadBenchScene(&run)) {
        return 1;
    }
    const int built = buildBenchTree(&run);
    if (built != 0) return built == BENCH_STOP_QUIETLY ? 0 : built;
    startBenchFrame(&run);
    CBenchFigures figures;
    timeRenders(&run, &figures);
    checkFrames(&run, &figures);
    const int status = writeOutputs(&run, &figures);
    printFigures(&run, &figures);
    return status;
}

}  // namespace
}  // namespace tessmar

int main(int argc, char** argv) {
    tessmar::CBenchOptions options;
    std::string error;
    switch (tessmar::parseBenchOptions(argc, argv, &options, &error)) {
        case tessmar::BENCH_ARGS_HELP:
            std::fputs(tessmar::benchUsage().c_str(), stdout);
            return 0;
        case tessmar::BENCH_ARGS_BAD:
            // Every rank of an MPI run parses the same line: rank 0 speaks for all.
            if (tessmar::launcherRank() != 0) return tessmar::quietRankBadOptions(2);
            std::fprintf(stderr, "rtrt_bench: %s\n%s", error.c_str(), tessmar::benchUsage().c_str());
            return 2;
        default:
            break;
    }
    tessmar::CCluster cluster;
    if (options.mpi && !tessmar::startCluster(&argc, &argv, "rtrt_bench", &cluster)) return 1;
    int status = 1;
    try {
        status = tessmar::runBench(&options, options.mpi ? &cluster : nullptr);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "rtrt_bench: out of memory\n");
    } catch (const tessmar::CKdSizeLimit& e) {
        std::fprintf(stderr, "rtrt_bench: too large: %s\n", e.what());
    }
    if (options.mpi) tessmar::finishCluster(&cluster, status);
    return status;
}
