// The process-wide scene the program renders, and its start-up and shutdown.
//
// initScene creates, and shutdownScene releases: the frame buffer's pixels and
// ray table (g_frame), the sphere array g_spheres, the packed kd-tree g_kdTree
// and the scene list g_scene, whose single entry references that tree. After
// start-up nothing changes them but the tree's counters and the pixels.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

extern CObjectList g_scene;    // one OBJ_KDTREE entry once start-up is done
extern CSphere* g_spheres;     // SCENE_SPHERE_COUNT spheres
extern CKdTree* g_kdTree;

// Where start-up reports its progress captions ("compiling kd tree...", "done!
// cleaning up..."); the SDL shell points it at the window caption. Null: none.
extern void (*g_captionHook)(const char* caption);

// Builds everything the frame loop needs, for a frame of width x height: the
// pixels and primary rays, the sphere cloud, the midpoint kd-tree over it, and
// g_scene. Allocation failures propagate as std::bad_alloc.
void initScene(uint32_t width, uint32_t height);

// Releases what initScene made (the tree, spheres, scene list, pixels and ray
// table) and nulls the pointers; safe to call when initScene never ran.
void shutdownScene();

}  // namespace tessmar
