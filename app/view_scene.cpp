#include "app/view_scene.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kd/kd_build.h"
#include "render/renderer.h"
#include "scene/sphere_cloud.h"
#include "scene/obj_loader.h"
#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// The last part of a path, for the caption.
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CViewScene emptyViewScene() {
    return {nullptr, nullptr, {nullptr, 0}, nullptr, {nullptr, OBJ_KDTREE}, {nullptr, 0}, std::string()};
}

bool loadViewScene(CViewScene* scene, const CViewOptions* options, std::string* error) {
    *scene = emptyViewScene();
    if (!options->trianglePath.empty()) {
        const char* path = options->trianglePath.c_str();
        // Placed through the identity, as rtrt_bench places them, so that the
        // two programs show the same pixels.
        const CMatrix4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        CObjectList* triangles = loadTriangleFile(path, &identity);
        if (triangles == nullptr) {
            // The loader reports only null: say whether the file would not open
            // or would not read (a directory, an I/O error).
            errno = 0;
            FILE* probe = std::fopen(path, "r");
            const int openError = errno;
            if (probe != nullptr) std::fclose(probe);
            *error = "cannot read triangle file '" + options->trianglePath +
                     "': " + std::strerror(probe == nullptr ? openError : EIO);
            return false;
        }
        if (triangles->count == 0) {
            releaseTriangleList(triangles);
            *error = "triangle file '" + options->trianglePath + "' holds no triangle (nine numbers each)";
            return false;
        }
        scene->triangles = triangles;
        scene->objects = *triangles;  // borrowed: releaseTriangleList frees it
        scene->name = fileNameOf(options->trianglePath);
        return true;
    }
    if (!options->objPath.empty()) {
        CObjectList* triangles = loadObjFile(options->objPath.c_str(), nullptr, error);
        if (triangles == nullptr) return false;
        CMatrix4 fit;
        if (fitTrianglesMatrix(triangles, CLOUD_SIZE, &fit)) transformTriangleList(triangles, &fit);
        scene->triangles = triangles;
        scene->objects = *triangles;  // borrowed: releaseTriangleList frees it
        scene->name = fileNameOf(options->objPath);
        return true;
    }
    scene->objects.count = options->spheres;
    scene->objects.refs = new CObjectRef[scene->objects.count];
    scene->spheres = new CSphere[scene->objects.count];
    resetSceneRandom();
    generateSphereCloud(&scene->objects, scene->spheres);
    if (options->spheres != SCENE_SPHERE_COUNT) scene->name = std::to_string(options->spheres) + " spheres";
    return true;
}

void buildViewTree(CViewScene* scene, int strategy, int threads, const std::atomic<bool>* cancel) {
    CKdBuildOptions options;
    options.threads = threads;
    options.cancel = cancel;
    buildKdTree(&scene->tree, &scene->objects, strategy, &options);
    scene->treeRef = {scene->tree, OBJ_KDTREE};
    scene->list = {&scene->treeRef, 1};
}

void releaseViewScene(CViewScene* scene) {
    releaseKdTree(&scene->tree);
    if (scene->triangles != nullptr) {
        releaseTriangleList(scene->triangles);
    } else {
        delete[] scene->objects.refs;
        delete[] scene->spheres;
    }
    *scene = emptyViewScene();
}

void renderViewFrame(const CViewScene* scene, CRenderPool* pool, int threads, CFrameBuffer* frame,
                     const CMatrix4* camera, int depth) {
    if (pool == nullptr || threads <= 1) {
        renderImageAtDepth(&scene->list, frame, camera, depth);
        return;
    }
    setRenderPoolThreads(pool, threads);
    renderImageParallel(pool, &scene->list, frame, camera, depth);
}

}  // namespace tessmar
