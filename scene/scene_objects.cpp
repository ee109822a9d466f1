#include "scene/scene_objects.h"

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "scene/mesh_file.h"
#include "scene/mesh_surface.h"
#include "scene/mesh_up.h"
#include "scene/obj_loader.h"
#include "scene/sphere_cloud.h"
#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// Gives the pages of the readers' freed working memory back to the system.
// A mesh reader frees many vectors of a few megabytes (the file's vertices,
// faces and the weld's tables), too small for the allocator to map on their
// own and scattered through its heap, so their pages would stay resident
// through the kd build that follows, in the run's peak.
void returnFreedHeapPages() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// True when some triangle of the list has three finite corners: one whose
// every triangle has an infinite or NaN coordinate renders nothing at all.
bool anyFiniteTriangle(const CObjectList* list) {
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->refs[i].type != OBJ_TRIANGLE) continue;
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        bool finite = true;
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            finite = finite && std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z);
        }
        if (finite) return true;
    }
    return false;
}

bool finiteMatrix(const CMatrix4* m) {
    for (const auto& row : m->m) {
        for (float v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

}  // namespace

CSceneObjects emptySceneObjects() {
    return {nullptr, nullptr, {nullptr, 0}, emptyMeshSurfaces(), std::string(), 0.0};
}

bool loadSceneObjects(CSceneObjects* scene, const CSceneRequest* request, std::string* error) {
    *scene = emptySceneObjects();
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsedMs = [&t0] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    if (!request->trianglePath.empty()) {
        const char* path = request->trianglePath.c_str();
        // Placed through the identity, so that every program shows the same pixels.
        const CMatrix4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
        CTriangleFileReport report;
        CObjectList* triangles = loadTriangleFileReporting(path, &identity, &report, request->bytesRead);
        if (triangles == nullptr) {
            *error = report.error;
            return false;
        }
        const std::string early = describeTriangleFileEnd(path, triangles, &report);
        if (triangles->count == 0) {
            releaseTriangleList(triangles);
            *error = "triangle file '" + request->trianglePath + "' holds no triangle (nine numbers each)";
            if (report.stoppedAtText) {
                *error += ": line " + std::to_string(report.stopLine) + " (byte " +
                          std::to_string(report.stopOffset) + ") holds '" + report.stopText +
                          "', which is not a number";
            }
            return false;
        }
        if (!anyFiniteTriangle(triangles)) {
            releaseTriangleList(triangles);
            *error = "triangle file '" + request->trianglePath +
                     "' holds no triangle with finite corners (each has an infinite or NaN coordinate)";
            return false;
        }
        scene->triangles = triangles;
        scene->objects = *triangles;  // borrowed: releaseTriangleList frees it
        scene->warning = early;
        scene->loadMs = elapsedMs();
        return true;
    }
    if (!request->objPath.empty()) {
        // OBJ files keep their own fast reader; every other format goes
        // through assimp, which picks its reader by extension and content.
        const char* path = request->objPath.c_str();
        CSharedCorners shared;  // the OBJ reader's vertex numbers make the weld cheap
        CCornerExtras corners;  // the OBJ reader's vertex colours and textures
        CMeshExtras extras;
        const bool obj = isObjPath(request->objPath);
        CObjectList* triangles = obj ? loadObjFileWith(path, nullptr, OBJ_READER_ANY, error, &shared, &corners, request->bytesRead)
                                     : loadMeshFile(path, nullptr, error, &extras);
        if (triangles == nullptr) return false;
        try {
            // A reader that gave the file's normals made the surface already.
            CMeshSurface* surface = extras.surface;
            if (surface == nullptr) surface = smoothSurfaceOf(triangles, &shared, &corners);
            // Turned before it is numbered: the turn only moves corners and normals.
            turnMeshUpright(triangles, surface, extras.up != EUpAxis::Unstated ? extras.up : request->up);
            addMeshSurface(&scene->surfaces, triangles, surface);
        } catch (...) {
            releaseMeshSurfaces(&scene->surfaces);
            releaseTriangleList(triangles);
            throw;
        }
        scene->warning = obj ? corners.warning : extras.warning;
        if (!scene->warning.empty()) scene->warning = request->objPath + ": " + scene->warning;
        // Nothing to see is said rather than rendered black: no finite
        // triangle, or corners too close together for any scale to show.
        CMatrix4 fit;
        const char* unseen = nullptr;
        if (!anyFiniteTriangle(triangles)) {
            unseen = "holds no triangle with finite corners (each has an infinite or NaN coordinate)";
        } else if (request->fitMesh && fitTrianglesMatrix(triangles, CLOUD_SIZE, &fit)) {
            if (!finiteMatrix(&fit)) {
                unseen = "has its corners too close together for any scale to bring them into view";
            } else {
                transformTriangleList(triangles, &fit);
            }
        }
        if (unseen != nullptr) {
            releaseMeshSurfaces(&scene->surfaces);
            releaseTriangleList(triangles);
            *error = std::string(path) + ": " + unseen;
            return false;
        }
        returnFreedHeapPages();
        scene->triangles = triangles;
        scene->objects = *triangles;  // borrowed: releaseTriangleList frees it
        scene->loadMs = elapsedMs();
        return true;
    }
    std::unique_ptr<CObjectRef[]> refs(new CObjectRef[request->spheres]);
    std::unique_ptr<CSphere[]> spheres(new CSphere[request->spheres]);
    scene->objects = {refs.get(), request->spheres};
    resetSceneRandom();
    generateSphereCloud(&scene->objects, spheres.get());
    refs.release();
    scene->spheres = spheres.release();
    return true;
}

void releaseSceneObjects(CSceneObjects* scene) {
    releaseMeshSurfaces(&scene->surfaces);
    if (scene->triangles != nullptr) {
        releaseTriangleList(scene->triangles);
    } else {
        delete[] scene->objects.refs;
        delete[] scene->spheres;
    }
    *scene = emptySceneObjects();
}

}  // namespace tessmar
