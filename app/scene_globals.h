// The process-wide scene the program renders: read by the renderer, made and
// released by initScene and shutdownScene (app/scene_setup.h).
//
// The sphere array g_spheres, the packed kd-tree g_kdTree and the scene list
// g_scene, whose single entry references that tree. After start-up nothing
// changes them but the tree's counters.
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

}  // namespace tessmar
