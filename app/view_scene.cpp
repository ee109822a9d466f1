/*
 * Loads the scene the options name, builds its kd-tree and renders frames from it. The calls go in
 * that order: loadViewScene takes over the loaded objects, buildViewTree makes the tree and the
 * one-entry list that refers to it, and renderViewFrame traces that list. The list points into the
 * scene record itself, so a scene is handed on with moveViewScene and not by plain assignment.
 */
#include "app/view_scene.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kd/kd_build.h"
#include "kd/kd_sah_full.h"
#include "kd/kd_tree_stats.h"
#include "render/shading.h"
#include "render/renderer.h"
#include "scene/scene_objects.h"
#include "scene/sphere_cloud.h"
#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// The last part of a path, for the caption.
std::string fileNameOf(const std::string& path) {
    // "models/bunny.obj" gives "bunny.obj"; a path without a slash is returned whole.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CViewScene emptyViewScene() {
    return {nullptr, nullptr, {nullptr, 0}, emptyMeshSurfaces(), BACKGROUND_BLACK, nullptr, {nullptr, OBJ_KDTREE},
            {nullptr, 0}, std::string(), std::string()};
}

// Overwrites *scene without freeing it, so a scene that still holds objects has to be released
// first.
bool loadViewScene(CViewScene* scene, const CViewOptions* options, std::string* error,
                   std::atomic<uint64_t>* bytesRead) {
    *scene = emptyViewScene();
    // The mesh is fitted into the cloud's cube, as rtrt_bench places it by
    // default, so that the two programs show the same pixels.
    CSceneRequest request = {options->spheres, options->trianglePath, options->objPath, true};
    request.up = options->up;
    request.bytesRead = bytesRead;
    CSceneObjects objects;
    // Nothing has been handed over yet at this point, so a failed load leaves the scene empty.
    // From here on the scene holds the loaded pointers.
    if (!loadSceneObjects(&objects, &request, error)) return false;
    scene->spheres = objects.spheres;
    scene->triangles = objects.triangles;
    scene->objects = objects.objects;  // borrowed from `triangles` when loaded
    scene->surfaces = objects.surfaces;
    scene->background = backgroundFromOption(options->background, !options->objPath.empty());
    scene->warning = objects.warning;
    if (!options->trianglePath.empty()) {
        scene->name = fileNameOf(options->trianglePath);
    } else if (!options->objPath.empty()) {
        // The start-up count of spheres falls through all the cases and leaves the name empty.
        scene->name = fileNameOf(options->objPath);
    } else if (options->spheres != SCENE_SPHERE_COUNT) {
        scene->name = std::to_string(options->spheres) + " spheres";
    }
    return true;
}

std::string viewSceneFileName(const CViewOptions* options) {
    return fileNameOf(!options->trianglePath.empty() ? options->trianglePath : options->objPath);
}

void buildViewTree(CViewScene* scene, int strategy, int threads, const std::atomic<bool>* cancel,
                   void (*progress)(void* user, const CKdBuildProgress* progress), void* progressUser) {
    CKdBuildOptions options;
    options.threads = threads;
    options.cancel = cancel;
    options.progress = progress;
    options.progressUser = progressUser;
    options.maxReferences = kdProgramReferenceBudget();
    // When a cancelled build throws, the lines below do not run and the list stays as it was.
    buildKdTree(&scene->tree, &scene->objects, strategy, &options);
    if (scene->tree != nullptr) {
        // The tree carries its own record of the surfaces and the background, so both must be set
        // before a frame is rendered from it.
        scene->tree->surfaces = scene->surfaces;
        scene->tree->background = scene->background;
    }
    scene->treeRef = {scene->tree, OBJ_KDTREE};
    scene->list = {&scene->treeRef, 1};
}

bool viewFocusOf(const CViewScene* scene, CTurntable* focus) {
    if (scene->tree == nullptr) return false;
    double lo[3];
    double hi[3];
    double squared = 0.0;
    for (int a = 0; a < 3; ++a) {
        lo[a] = scene->tree->boundsMin[a];
        hi[a] = scene->tree->boundsMax[a];
        // Rejects an inverted box as well as an infinite one. *focus is written after all three
        // axes have passed, so a false result leaves it untouched.
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]) || lo[a] > hi[a]) return false;
        squared += (hi[a] - lo[a]) * (hi[a] - lo[a]);
    }
    // Half the box's diagonal: sides of 2, 2 and 1 give 0.5 * sqrt(9) = 1.5.
    const double radius = 0.5 * std::sqrt(squared);
    focus->center = {static_cast<float>(0.5 * (lo[0] + hi[0])), static_cast<float>(0.5 * (lo[1] + hi[1])),
                     static_cast<float>(0.5 * (lo[2] + hi[2]))};
    focus->radius = radius > 0.0 ? static_cast<float>(radius) : 1.0f;
    return true;
}

CViewTreeFigures viewTreeFiguresOf(const CViewScene* scene) {
    CKdTreeStats stats;
    measureKdTree(scene->tree, &stats);
    return {stats.nodes, stats.deepestLeaf, kdSahFullTreeCost(scene->tree)};
}

void moveViewScene(CViewScene* to, CViewScene* from) {
    // The two must be different scenes, since this would empty *from too if they were the same.
    releaseViewScene(to);
    *to = *from;
    // The copied list still points at the treeRef inside *from, so the entry and the list are made
    // again here; a scene without a tree gets an empty list.
    to->treeRef = {to->tree, OBJ_KDTREE};
    to->list = {&to->treeRef, to->tree != nullptr ? 1u : 0u};
    *from = emptyViewScene();
}

void releaseViewScene(CViewScene* scene) {
    releaseKdTree(&scene->tree);
    releaseMeshSurfaces(&scene->surfaces);
    // With a loaded triangle list, objects.refs is borrowed from it, and deleting it as well would
    // free it twice. Otherwise the scene owns both arrays.
    if (scene->triangles != nullptr) {
        releaseTriangleList(scene->triangles);
    } else {
        delete[] scene->objects.refs;
        delete[] scene->spheres;
    }
    *scene = emptyViewScene();
}

void renderViewFrame(const CViewScene* scene, CRenderPool* pool, int threads, CFrameBuffer* frame,
                     const CMatrix4* camera, int depth, ETracer tracer) {
    // The light follows the camera, so it is aimed before the frame's first ray on either path.
    aimKeyLight(camera);
    if (pool == nullptr || threads <= 1) {
        if (tracer == ETracer::Packet) {
            renderImagePackets(&scene->list, frame, camera, depth, nullptr);
        } else {
            renderImageAtDepth(&scene->list, frame, camera, depth);
        }
        return;
    }
    setRenderPoolThreads(pool, threads);
    renderImageParallelWith(pool, tracer, &scene->list, frame, camera, depth);
}

}  // namespace tessmar
