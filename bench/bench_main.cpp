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
#include <vector>

#include "app/frame_buffer.h"
#include "bench/bench_options.h"
#include "app/frame_png.h"
#include "app/pending_file.h"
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

int runBench(const CBenchOptions* options, CCluster* cluster) {
    // The image goes to a temporary file beside its name, made first so that a
    // folder that cannot take it fails before a long run; the name is given
    // only to a complete image, so a failed run leaves what was there.
    // Under --mpi every rank renders the image's frame; rank 0 writes it.
    CPendingFile image = {std::string(), std::string(), nullptr};
    if (!options->imagePath.empty() && (cluster == nullptr || cluster->rank == 0)) {
        std::string why;
        if (!beginPendingFile(&image, options->imagePath.c_str(), &why)) {
            std::fprintf(stderr, "rtrt_bench: cannot write image '%s': %s\n", options->imagePath.c_str(), why.c_str());
            return 1;
        }
    }
    struct CAbandonImage {
        CPendingFile* image;
        ~CAbandonImage() { abandonPendingFile(image); }
    } abandonImage{&image};
    // The heat map goes the same way.
    CPendingFile heatmap = {std::string(), std::string(), nullptr};
    if (!options->heatmapPath.empty() && (cluster == nullptr || cluster->rank == 0)) {
        std::string why;
        if (!beginPendingFile(&heatmap, options->heatmapPath.c_str(), &why)) {
            std::fprintf(stderr, "rtrt_bench: cannot write heat map '%s': %s\n", options->heatmapPath.c_str(),
                         why.c_str());
            return 1;
        }
    }
    CAbandonImage abandonHeatmap{&heatmap};

    // The scene: the flat list the tree is built from, and whatever it points into.
    const CSceneRequest request = {options->spheres, options->trianglePath, options->objPath,
                                   options->objPlacement == BENCH_PLACE_FIT};
    CSceneObjects sceneObjects;
    std::string loadError;
    if (!loadSceneObjects(&sceneObjects, &request, &loadError)) {
        std::fprintf(stderr, "rtrt_bench: %s\n", loadError.c_str());
        return 1;
    }
    struct CReleaseObjects {
        CSceneObjects* objects;
        ~CReleaseObjects() { releaseSceneObjects(objects); }
    } releaseObjects{&sceneObjects};
    if (!sceneObjects.warning.empty()) std::fprintf(stderr, "rtrt_bench: %s\n", sceneObjects.warning.c_str());
    const CObjectList objects = sceneObjects.objects;
    std::string sceneName;
    if (!options->trianglePath.empty()) {
        sceneName = std::to_string(objects.count) + " triangles from " + options->trianglePath;
    } else if (!options->objPath.empty()) {
        sceneName = std::to_string(objects.count) + " triangles from " + options->objPath +
                    (options->objPlacement == BENCH_PLACE_FIT ? " (fitted into the cloud's cube)" : "");
    } else {
        sceneName = std::to_string(objects.count) + " spheres (" +
                    (objects.count == SCENE_SPHERE_COUNT ? "the start-up cloud"
                     : objects.count < SCENE_SPHERE_COUNT
                         ? "the start-up cloud's first " + std::to_string(objects.count)
                         : "the start-up cloud extended with the same generator") +
                    ")";
    }
    float boundsMin[3];
    float boundsMax[3];
    computeListBounds(&objects, boundsMin, boundsMax);

    // The pool is made before anything is timed; its threads start once.
    CRenderPool* pool = nullptr;
    if (options->threads != 1) createRenderPool(options->threads, &pool);
    const int threads = pool == nullptr ? 1 : renderPoolThreads(pool);
    CPacketStats packets = {0, 0};  // the single-thread renderer's; the pool keeps its own

    std::printf("rtrt_bench: %u x %u pixels, %u frame%s at clock %s ms, reflection depth %d, %u repeat%s, "
                "%d thread%s\n",
                options->width, options->height, options->frames, options->frames == 1 ? "" : "s",
                describeClockValues(options).c_str(), options->reflectDepth, options->repeat,
                options->repeat == 1 ? "" : "s", threads, threads == 1 ? "" : "s");
    if (boundsMin[0] > boundsMax[0]) {
        std::printf("scene:   %s, empty bounds\n", sceneName.c_str());
    } else {
        std::printf("scene:   %s, bounds (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f)\n", sceneName.c_str(),
                    boundsMin[0], boundsMin[1], boundsMin[2], boundsMax[0], boundsMax[1], boundsMax[2]);
    }
    std::fflush(stdout);

    // The build, or for the oracle none: the flat list itself is the scene.
    CKdTree* tree = nullptr;
    CKdTreeStats stats = {};
    double buildMs = 0.0;
    CObjectRef treeRef = {nullptr, OBJ_KDTREE};
    CObjectList scene = objects;
    if (!options->bruteForce) {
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
            buildKdTree(&tree, &objects, options->strategy, &build);
        } catch (const CKdBuildCancelled&) {
            stopHeartbeat(&beat);
            const int signal = g_stopSignal;
            std::fprintf(stderr, "rtrt_bench: stopped by %s during the kd build\n",
                         signal == SIGINT ? "SIGINT" : "SIGTERM");
            releaseRenderPool(&pool);  // the scene's objects go with their guard
            return 128 + signal;  // as a shell reports a run the signal ended
        }
        const auto t1 = CSteadyClock::now();
        stopHeartbeat(&beat);
        buildMs = 1000.0 * secondsBetween(t0, t1);
        measureKdTree(tree, &stats);
        treeRef.object = tree;
        scene = {&treeRef, 1};
        if (options->strategy == KD_BUILD_SAH_FULL) {
            const int used = kdBuildThreadsUsed(&build);
            std::printf("build:   %s in %.1f ms (%d build thread%s)\n", kdStrategyName(options->strategy), buildMs,
                        used, used == 1 ? "" : "s");
        } else {
            std::printf("build:   %s in %.1f ms\n", kdStrategyName(options->strategy), buildMs);
        }
        std::printf("         %llu nodes, %llu leaves (%llu empty), deepest leaf at depth %u\n",
                    static_cast<unsigned long long>(stats.nodes), static_cast<unsigned long long>(stats.leaves),
                    static_cast<unsigned long long>(stats.emptyLeaves), stats.deepestLeaf);
        std::printf("         objects per non-empty leaf: mean %.2f, largest %u; references stored %llu\n",
                    stats.meanLeaf, stats.largestLeaf, static_cast<unsigned long long>(stats.references));
        // Every rank must hold this very tree before any frame is split.
        if (cluster != nullptr && !checkClusterScene(cluster, true, hashKdTree(tree, &objects),
                                                     options->width, options->height)) {
            releaseRenderPool(&pool);
            releaseKdTree(&tree);
            return 1;
        }
    } else {
        std::printf("build:   none (brute force: every ray is tested against all %u objects)\n", objects.count);
    }
    std::fflush(stdout);

    CFrameBuffer frame = {options->width, options->height, nullptr, nullptr};
    frame.pixels = new uint8_t[static_cast<std::size_t>(frame.width) * frame.height * 3];
    const CVec3 extents = viewExtentsFor(frame.width, frame.height);
    buildPrimaryRays(&frame, &extents);
    const uint64_t pixelsPerFrame = static_cast<uint64_t>(frame.width) * frame.height;
    const uint64_t primaryRays = pixelsPerFrame * options->frames;
    // The camera of frame k: the cloud's orbit, or rtrt_view's turntable
    // around the loaded triangles.
    CTurntable table;
    const bool turntable = options->turntable && turntableOf(&objects, &table);
    auto cameraOfFrame = [&](uint32_t k) {
        return turntable ? turntableMatrixAt(&table, clockOfFrame(options, k)) : cameraMatrixAt(clockOfFrame(options, k));
    };

    // The timed renders: only the renderer's own work is inside the clock
    // readings. The tree's 32-bit counter is read and cleared per frame, so a
    // long run cannot wrap it.
    std::vector<double> repeatSeconds;
    uint64_t treeRays = 0;
    CHeartbeat renderBeat;
    startHeartbeat(&renderBeat, "rendering frame", static_cast<uint64_t>(options->repeat) * options->frames);
    for (uint32_t r = 0; r < options->repeat; ++r) {
        double seconds = 0.0;
        uint64_t rays = 0;
        for (uint32_t k = 0; k < options->frames; ++k) {
            const CMatrix4 camera = cameraOfFrame(k);
            if (tree != nullptr) tree->rayCount = 0;
            const auto t0 = CSteadyClock::now();
            renderBenchFrame(pool, cluster, options->tracer, &scene, &frame, &camera, options->reflectDepth,
                             &packets);
            const auto t1 = CSteadyClock::now();
            seconds += secondsBetween(t0, t1);
            if (tree != nullptr) rays += tree->rayCount;
            renderBeat.finished.fetch_add(1, std::memory_order_relaxed);
        }
        repeatSeconds.push_back(seconds);
        treeRays = rays;  // the same in every repeat: the renders are deterministic
    }
    stopHeartbeat(&renderBeat);
    // A clock that did not advance at all would make every rate infinite.
    const double bestSeconds = std::max(*std::min_element(repeatSeconds.begin(), repeatSeconds.end()), 1e-9);
    const double medianSeconds = medianOf(repeatSeconds);

    // The checksums, untimed: every pixel's primary ray through the one
    // nearest-hit search, in pixel order, so the sum is formed identically
    // whatever the scene list holds.
    uint64_t hits = 0;
    double distanceSum = 0.0;
    CHeartbeat checkBeat;
    startHeartbeat(&checkBeat, "checking frame", options->frames);
    for (uint32_t k = 0; k < options->frames; ++k) {
        const CMatrix4 camera = cameraOfFrame(k);
        for (uint32_t i = 0; i < pixelsPerFrame; ++i) {
            CRay ray;
            worldRayOfPixel(&frame, &camera, i, &ray);
            if (intersectObjectList(&scene, &ray) != 0) {
                ++hits;
                distanceSum += static_cast<double>(g_hit.distance);
            }
        }
        checkBeat.finished.fetch_add(1, std::memory_order_relaxed);
    }
    stopHeartbeat(&checkBeat);

    int status = 0;
    bool imageWritten = false;
    if (!options->imagePath.empty()) {
        const CMatrix4 camera = cameraOfFrame(0);
        renderBenchFrame(pool, cluster, options->tracer, &scene, &frame, &camera, options->reflectDepth, &packets);
    }
    if (image.file != nullptr) {
        std::string error;
        imageWritten = writeFramePng(image.file, &frame, &error) && finishPendingFile(&image, true, &error);
        if (!imageWritten) {
            std::fprintf(stderr, "rtrt_bench: cannot write image '%s': %s\n", options->imagePath.c_str(),
                         error.c_str());
            status = 1;
        }
    }

    // The heat map, untimed, of the image's frame: the first clock value.
    bool heatmapWritten = false;
    CHeatmapSummary heat = {};
    if (heatmap.file != nullptr) {
        const CMatrix4 camera = cameraOfFrame(0);
        std::vector<CRayCost> costs(static_cast<std::size_t>(pixelsPerFrame));
        measureFrameCosts(&scene, &frame, &camera, costs.data());
        paintHeatmap(costs.data(), &frame, &heat);
        std::string error;
        heatmapWritten = writeFramePng(heatmap.file, &frame, &error) && finishPendingFile(&heatmap, true, &error);
        if (!heatmapWritten) {
            std::fprintf(stderr, "rtrt_bench: cannot write heat map '%s': %s\n", options->heatmapPath.c_str(),
                         error.c_str());
            status = 1;
        }
    }

    const double raysPerSecond = static_cast<double>(primaryRays) / bestSeconds;
    const double fps = static_cast<double>(options->frames) / bestSeconds;
    std::printf("render:  %u frame%s in %.3f s (best of %u; median %.3f s)\n", options->frames,
                options->frames == 1 ? "" : "s", bestSeconds, options->repeat, medianSeconds);
    if (tree != nullptr) {
        std::printf("         %.0f primary rays/s, %.2f frames/s, caption %.2f Mrays/s\n", raysPerSecond, fps,
                    static_cast<double>(treeRays) / bestSeconds / 1e6);
    } else {
        std::printf("         %.0f primary rays/s, %.2f frames/s, caption Mrays/s n/a (no tree)\n",
                    raysPerSecond, fps);
    }
    std::printf("checks:  %llu of %llu primary rays hit, distance sum %.6f\n",
                static_cast<unsigned long long>(hits), static_cast<unsigned long long>(primaryRays), distanceSum);
    if (imageWritten) {
        std::printf("image:   frame at clock %lld ms written to %s\n",
                    static_cast<long long>(clockOfFrame(options, 0)), options->imagePath.c_str());
    }
    if (heatmapWritten) {
        std::printf("heatmap: frame at clock %lld ms written to %s: per ray %.2f inner nodes + %.2f objects "
                    "tested (mean), %u at most; scale 0 to %u\n",
                    static_cast<long long>(clockOfFrame(options, 0)), options->heatmapPath.c_str(), heat.meanNodes,
                    heat.meanObjects, heat.largest, heat.scaleTop);
    }
    const double peakMb = peakResidentMb();
    std::printf("memory:  peak resident %.1f MB\n", peakMb);
    if (pool != nullptr) packets = renderPoolPacketStats(pool);
    if (options->tracer == ETracer::Packet && packets.rays != 0) {
        std::printf("packets: %llu of %llu primary rays (%.2f %%) left to the single-ray walk "
                    "(their packets and sub-packets handed them back)\n",
                    static_cast<unsigned long long>(packets.singleRays), static_cast<unsigned long long>(packets.rays),
                    100.0 * static_cast<double>(packets.singleRays) / static_cast<double>(packets.rays));
    }

    char buildMsText[32];
    char nodesText[32];
    char leavesText[32];
    char hashText[32];
    char costText[32];
    if (tree != nullptr) {
        std::snprintf(costText, sizeof costText, "%.4f", kdSahFullTreeCost(tree));
        std::snprintf(hashText, sizeof hashText, "%016llx",
                      static_cast<unsigned long long>(hashKdTree(tree, &objects)));
        std::snprintf(buildMsText, sizeof buildMsText, "%.1f", buildMs);
        std::snprintf(nodesText, sizeof nodesText, "%llu", static_cast<unsigned long long>(stats.nodes));
        std::snprintf(leavesText, sizeof leavesText, "%llu", static_cast<unsigned long long>(stats.leaves));
    } else {
        std::snprintf(buildMsText, sizeof buildMsText, "n/a");
        std::snprintf(nodesText, sizeof nodesText, "n/a");
        std::snprintf(leavesText, sizeof leavesText, "n/a");
        std::snprintf(hashText, sizeof hashText, "n/a");
        std::snprintf(costText, sizeof costText, "n/a");
    }
    std::printf("result: objects=%u strategy=%s build_ms=%s nodes=%s leaves=%s frames=%u width=%u height=%u "
                "rays=%llu render_s=%.3f mrays_per_s=%.3f fps=%.2f hits=%llu distance_sum=%.6f "
                "peak_rss_mb=%.1f tree_hash=%s threads=%d tracer=%s load_ms=%.1f ranks=%d sah_cost=%s\n",
                objects.count, options->bruteForce ? "brute-force" : kdStrategyName(options->strategy),
                buildMsText, nodesText, leavesText, options->frames, options->width, options->height,
                static_cast<unsigned long long>(primaryRays), bestSeconds, raysPerSecond / 1e6, fps,
                static_cast<unsigned long long>(hits), distanceSum, peakMb, hashText, threads,
                tracerName(options->tracer), sceneObjects.loadMs, cluster != nullptr ? cluster->ranks : 1,
                costText);
    if (cluster != nullptr && cluster->frames > 0) {
        std::printf("mpi:     rank 0 sent %.0f and received %.0f bytes per frame\n",
                    static_cast<double>(cluster->bytesSent) / static_cast<double>(cluster->frames),
                    static_cast<double>(cluster->bytesReceived) / static_cast<double>(cluster->frames));
    }

    releaseRenderPool(&pool);
    releaseKdTree(&tree);
    delete[] frame.pixels;
    delete[] frame.rays;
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
