// A fingerprint of how a scene's objects look beyond their shapes: each
// object's colour (and a triangle's surface number), and each mesh surface's
// corners, normals, vertex colours, texture coordinates, texture numbers and
// texture images. MPI ranks compare it beside the tree hash
// (kd/kd_tree_hash.h), which sees only the shapes, so that ranks whose copies
// of a model differ in their materials (a missing or different .mtl or
// texture on one host) refuse to mix their tiles into one frame.
#pragma once

#include <cstdint>

#include "scene/mesh_surface.h"
#include "scene/records.h"

namespace tessmar {

// A 64-bit FNV-1a hash over 32-bit words of everything named above, in list
// order and surface number order; the same scene hashes alike whatever the
// addresses of its arrays. Reads only.
uint64_t hashSceneSurface(const CObjectList* objects, const CMeshSurfaces* surfaces);

}  // namespace tessmar
