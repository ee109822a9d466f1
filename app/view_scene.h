// The scene rtrt_view shows, and the one call it renders a frame with.
//
// A CViewScene owns everything it makes: the sphere array or the loaded
// triangle list and its surface, the flat object list, the packed tree and the one-entry scene
// list that refers to the tree. releaseViewScene frees all of it. The render
// pool belongs to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/frame_buffer.h"
#include "app/view_options.h"
#include "kd/kd_build_options.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/parallel_renderer.h"
#include "scene/records.h"

namespace tessmar {

struct CViewScene {
    CSphere* spheres;        // the cloud's spheres, or null
    CObjectList* triangles;  // the loaded triangle list, or null
    CObjectList objects;     // the flat list the tree is built over (borrowed from `triangles` when loaded)
    CMeshSurfaces surfaces;  // the mesh's surface, which the tree names; else empty
    CBackground background;  // what the tree's primary misses show: BACKGROUND_MESH for a mesh file, else black
    CKdTree* tree;           // null until buildViewTree
    CObjectRef treeRef;
    CObjectList list;        // what frames are rendered from: {&treeRef, 1} once built
    std::string name;        // for the caption: "" for the start-up cloud, else e.g. "1000 spheres", "bunny.obj"
    std::string warning;     // one line when a triangle file ended early; else ""
};

// An empty scene, safe to release.
CViewScene emptyViewScene();

// Makes the objects the options name (loadSceneObjects): the first
// options->spheres spheres of the start-up cloud, the triangles of
// options->trianglePath placed as read, or the mesh of options->objPath scaled
// and centred into the cloud's cube (as rtrt_bench places it by default).
// Returns false with one line in *error (no newline) when the file cannot be
// read or holds no triangle; the scene is left empty then. With `bytesRead`
// (may be null) the file's bytes read so far are stored there now and then
// (CSceneRequest::bytesRead).
bool loadViewScene(CViewScene* scene, const CViewOptions* options, std::string* error,
                   std::atomic<uint64_t>* bytesRead = nullptr);

// Builds the kd-tree over the loaded objects with `strategy` (sah-full on up
// to `threads` threads; the tree is the same for any count) and points
// scene->list at it. Once `cancel` (when not null) holds true the build stops
// and throws CKdBuildCancelled, the scene left without a tree. `progress`,
// when not null, hears from the build as kd/kd_build_options.h says.
void buildViewTree(CViewScene* scene, int strategy, int threads, const std::atomic<bool>* cancel = nullptr,
                   void (*progress)(void* user, const CKdBuildProgress* progress) = nullptr,
                   void* progressUser = nullptr);

// The last part of the options' file's path (the triangle file's or the
// mesh's); "" for the cloud.
std::string viewSceneFileName(const CViewOptions* options);

// Releases what *to holds and gives it what *from held (its list pointing at
// its own tree entry), leaving *from empty.
void moveViewScene(CViewScene* to, CViewScene* from);

// The centre of the built tree's box and the radius of the sphere about it
// (1 for a box of one point); false, *focus untouched, when the scene has no
// tree or its box is not finite.
bool viewFocusOf(const CViewScene* scene, CTurntable* focus);

// The built tree's figures the overlay shows.
struct CViewTreeFigures {
    uint64_t nodes;   // inner nodes and leaves
    uint32_t depth;   // the deepest leaf, in edges from the root
    double sahCost;   // kdSahFullTreeCost
};

// The figures of the scene's tree, which must be built.
CViewTreeFigures viewTreeFiguresOf(const CViewScene* scene);

// Frees what the scene holds and empties it; an empty scene is left alone.
void releaseViewScene(CViewScene* scene);

// Renders one frame of the scene's list from `camera` with `depth` reflections:
// with the tiled renderer on this thread when `threads` is 1 or there is no
// pool, otherwise on `threads` threads of the pool (at most its capacity).
// Primary rays are traced with `tracer`. Every way yields the same pixels and
// adds the same figure to the tree's rayCount.
void renderViewFrame(const CViewScene* scene, CRenderPool* pool, int threads, CFrameBuffer* frame,
                     const CMatrix4* camera, int depth, ETracer tracer = ETracer::Packet);

}  // namespace tessmar
