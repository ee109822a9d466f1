#include "app/view_cluster.h"

#include <thread>

#include "app/view_loop.h"
#include "app/view_scene.h"
#include "cluster/cluster.h"
#include "kd/kd_tree_hash.h"
#include "render/camera.h"

namespace tessmar {

namespace {

uint64_t viewTreeHash(const CViewScene* scene) { return hashKdTree(scene->tree, &scene->objects); }

bool startShared(void* context, const CViewScene* scene, const CViewOptions* options) {
    return checkClusterScene(static_cast<CCluster*>(context), true, viewTreeHash(scene), options->width,
                             options->height);
}

void renderShared(void* context, const CViewScene* scene, CRenderPool* pool, int threads, CFrameBuffer* frame,
                  const CMatrix4* camera, int depth) {
    renderClusterFrame(static_cast<CCluster*>(context), pool, threads, ETracer::Ray, &scene->list, frame, camera, depth);
}

// A rank other than 0: no window, the same scene and tree, tiles until told to stop.
int followView(const CViewOptions* options, CCluster* cluster) {
    CViewScene scene = emptyViewScene();
    std::string error;
    if (!loadViewScene(&scene, options, &error)) return 1;  // rank 0 meets the same failure and says it
    const int threads = resolveViewThreads(options, std::thread::hardware_concurrency());
    buildViewTree(&scene, options->strategy, threads);
    if (!checkClusterScene(cluster, true, viewTreeHash(&scene), options->width, options->height)) {
        releaseViewScene(&scene);
        return 1;
    }
    CRenderPool* pool = nullptr;
    if (threads > 1) createRenderPool(threads, &pool);
    CFrameBuffer frame = {options->width, options->height, nullptr, nullptr};
    frame.pixels = new uint8_t[static_cast<std::size_t>(frame.width) * frame.height * 3];
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    while (renderClusterFrame(cluster, pool, threads, ETracer::Ray, &scene.list, &frame, nullptr, 0)) {
    }
    releaseRenderPool(&pool);
    releaseViewScene(&scene);
    delete[] frame.pixels;
    delete[] frame.rays;
    return 0;
}

}  // namespace

int runViewCluster(const CViewOptions* options, int* argc, char*** argv) {
    CCluster cluster;
    if (!startCluster(argc, argv, "rtrt_view", &cluster)) return 1;
    int status = 1;
    if (cluster.rank == 0) {
        const CViewFrameHook hook = {&cluster, cluster.ranks, startShared, renderShared};
        status = runView(options, &hook);
    } else {
        status = followView(options, &cluster);
    }
    finishCluster(&cluster, status);
    return status;
}

}  // namespace tessmar
