// The start-up and shutdown of the process-wide scene (app/scene_globals.h)
// and frame buffer (app/frame_buffer.h).
//
// initScene creates, and shutdownScene releases: the frame buffer's pixels and
// ray table (g_frame), the sphere array g_spheres, the packed kd-tree g_kdTree
// and the scene list g_scene, whose single entry references that tree.
#pragma once

#include <cstdint>

namespace tessmar {

// Builds everything the frame loop needs, for a frame of width x height: the
// pixels and primary rays, the sphere cloud, the midpoint kd-tree over it, and
// g_scene. Allocation failures propagate as std::bad_alloc.
void initScene(uint32_t width, uint32_t height);

// Releases what initScene made (the tree, spheres, scene list, pixels and ray
// table) and nulls the pointers; safe to call when initScene never ran.
void shutdownScene();

}  // namespace tessmar
