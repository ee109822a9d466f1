// Mesh files other than the triangle text format: PLY (ascii and binary) by
// the dedicated reader of scene/ply_reader.h, picked by the ".ply" extension
// or the file's "ply" first line; STL (ascii and binary), glTF 2.0 (.gltf,
// .glb), 3DS, OBJ and the other formats assimp knows through assimp, picked by
// the file's extension and, failing that, by its content. PLY files of
// polygons larger than quads go to assimp too.
//
// Every mesh of the file is placed by its node's transform and merged into one
// list; polygons are cut into triangles; points and lines are dropped. Each
// triangle's colour is its material's base colour (MTL Kd, glTF
// baseColorFactor, 3DS diffuse; white when the file names none). When the
// caller asks for it, the triangles' surface (scene/mesh_surface.h) comes
// back beside them: the file's vertex normals, or normals smoothed from the
// faces when it has none, its vertex colours (times the base colour) when it
// has them, and its base-colour textures (PNG, JPEG, TGA; in files beside the
// model or embedded) with the corners' texture coordinates. The list has the triangle loader's shape: one list record, its
// refs array and one triangle array, owned by the caller and freed by
// releaseTriangleList (scene/triangle_loader.h); the surface is the caller's
// too (a scene's CMeshSurfaces takes it).
//
// The files a model names (a glTF's buffers, an OBJ's material libraries) are
// read only from inside the model's folder, as regular files opened without
// blocking (scene/model_folder.h); a binary glTF's container is checked
// against the file's bytes before assimp sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scene/mesh_surface.h"
#include "scene/mesh_up.h"
#include "scene/records.h"

namespace tessmar {

// Polygons of more corners than this are refused rather than triangulated:
// cutting a polygon into triangles costs more than linear time in its corners.
constexpr uint32_t MESH_MAX_POLYGON_CORNERS = 4096;

// The largest file a model may name (a glTF buffer); larger ones are skipped.
constexpr uint64_t MESH_MAX_NAMED_FILE_BYTES = uint64_t{4} << 30;

// What a mesh file gives beside its triangles, when the caller asks for it.
struct CMeshExtras {
    CMeshSurface* surface = nullptr;  // the caller's; null when the mesh has too many vertices for one
    EUpAxis up = EUpAxis::Unstated;   // the up axis the file states (scene/mesh_up.h)
    std::string warning;              // one line when a texture could not be read; else ""
};

// Loads the mesh file at `path` through `transform` (null: as read; normals
// go through its inverse transpose). Returns the new list, with *extras
// filled when `extras` is not null (textures are read only then, from inside
// the model's folder or the file itself); or null with *error set to one line
// (no newline) naming the file and the fault: it cannot be opened, no reader
// takes it, the reader refuses it, a polygon is too large, or it holds no
// triangle.
CObjectList* loadMeshFile(const char* path, const CMatrix4* transform, std::string* error,
                          CMeshExtras* extras = nullptr);

// loadMeshFile from bytes in memory; `hint` is the format's usual extension
// without the dot ("ply", "stl", ...), or empty to go by content alone.
// `name` stands for the file in error texts. A format that refers to other
// files (an MTL, a .bin) finds none of them, with one warning line each.
CObjectList* loadMeshMemory(const void* data, std::size_t size, const char* hint, const char* name,
                            const CMatrix4* transform, std::string* error, CMeshExtras* extras = nullptr);

// loadMeshMemory through assimp alone, whatever the format: the general path
// the dedicated readers are checked against.
CObjectList* loadMeshMemoryGeneral(const void* data, std::size_t size, const char* hint, const char* name,
                                   const CMatrix4* transform, std::string* error,
                                   CMeshExtras* extras = nullptr);

// True when the bytes are no binary glTF (no "glTF" magic) or when its
// container holds: the header's total within the bytes, and every chunk (the
// scene of version 1) within the total. False with *why (one line) otherwise.
// Run on every load before assimp sees the bytes.
bool glbContainerHolds(const void* data, std::size_t size, std::string* why);

// True when the path ends in ".obj" (any case): the scene assembly hands such
// files to the OBJ loader, every other mesh file to loadMeshFile.
bool isObjPath(const std::string& path);

}  // namespace tessmar
