#include "app/view_cluster.h"

#include <thread>

#include "app/view_frames.h"
#include "app/view_loop.h"
#include "app/view_scene.h"
#include "cluster/cluster.h"
#include "kd/kd_tree_hash.h"
#include "scene/surface_hash.h"

namespace tessmar {

namespace {

uint64_t viewTreeHash(const CViewScene* scene) { return hashKdTree(scene->tree, &scene->objects); }

bool startShared(void* context, const CViewScene* scene, const CViewOptions* options) {
    return checkClusterScene(static_cast<CCluster*>(context), true, viewTreeHash(scene),
                             hashSceneSurface(&scene->objects, &scene->surfaces), options->width,
                             options->height);
}

bool renderShared(void* context, const CViewScene* scene, CRenderPool* pool, int threads, ETracer tracer,
                  CFrameBuffer* frame, const CMatrix4* camera, int depth) {
    return renderClusterFrame(static_cast<CCluster*>(context), pool, threads, tracer, &scene->list, frame, camera,
                              depth);
}

// A rank other than 0: no window, the same scene and tree, the frames rank 0
// asks for (its camera, depth, threads and tracer) until told to stop.
int followView(const CViewOptions* options, const CViewFrameHook* hook) {
    CTbbThreadLimit tbbLimit;
    const int threads = fitViewThreads(options, &tbbLimit);
    CViewScene scene = emptyViewScene();
    std::string error;
    if (!loadViewScene(&scene, options, &error)) return 1;  // rank 0 meets the same failure and says it
    buildViewTree(&scene, options->strategy, threads);
    if (!hook->start(hook->context, &scene, options)) {
        // Rank 0 has said why and ends with 1: ending quietly here keeps the
        // launcher from cutting its line off.
        releaseViewScene(&scene);
        return 0;
    }
    CViewFrames frames;
    beginViewFrames(&frames, options, threads);
    while (renderViewStep(hook, &scene, &frames, threads, options->tracer, nullptr, 0)) {
    }
    endViewFrames(&frames);
    releaseViewScene(&scene);
    return 0;
}

}  // namespace

int runViewCluster(const CViewOptions* options, int* argc, char*** argv) {
    CCluster cluster;
    if (!startCluster(argc, argv, "rtrt_view", &cluster)) return 1;
    const CViewFrameHook hook = {&cluster, cluster.ranks, startShared, renderShared,
                                 [](void* context) { keepClusterAlive(static_cast<CCluster*>(context)); }};
    const int status = cluster.rank == 0 ? runView(options, &hook) : followView(options, &hook);
    finishCluster(&cluster, status);
    return status;
}

}  // namespace tessmar
