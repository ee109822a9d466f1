// The objects a program traces, made in one place for rtrt, rtrt_bench and
// rtrt_view: the first N spheres of the start-up cloud (more than the cloud's
// 250,000 extend it with the same generator), the triangles of a triangle
// file placed as read, or a mesh file (OBJ through the OBJ loader, every other
// format through scene/mesh_file.h), turned upright (scene/mesh_up.h) and by
// default scaled and centred into the cloud's cube.
//
// A CSceneObjects owns what it holds: the sphere array and the flat list's
// refs array, or the loaded triangle list (whose record the flat list copies)
// and its mesh's surface.
// releaseSceneObjects frees all of it; the objects must outlive every tree
// built over them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "scene/mesh_surface.h"
#include "scene/mesh_up.h"
#include "scene/records.h"

namespace tessmar {

// What to make. With both paths empty, the sphere cloud.
struct CSceneRequest {
    uint32_t spheres;          // spheres of the cloud
    std::string trianglePath;  // non-empty: a triangle file, placed as read
    std::string objPath;       // non-empty: a mesh file (--mesh / --obj)
    bool fitMesh;              // the mesh scaled and centred into the cloud's cube; false: as read
    EUpAxis up = EUpAxis::PlusY;  // a mesh file's up axis when the file does not say (scene/mesh_up.h)
    // When not null: the file's bytes read so far, stored now and then while
    // a triangle file or an OBJ (by its fast reader) is read, for a caller
    // that shows the progress from another thread.
    std::atomic<uint64_t>* bytesRead = nullptr;
};

struct CSceneObjects {
    CSphere* spheres;        // the cloud's spheres, or null
    CObjectList* triangles;  // the loaded triangle list, or null
    CObjectList objects;     // the flat list a tree is built over
    CMeshSurfaces surfaces;  // a mesh file's surface (number 1), else empty; a tree over `objects` borrows it
    std::string warning;     // one line (no newline) when a triangle file ended early or a texture is not used; else ""
    double loadMs;           // time taken to read and place a file (0 for the cloud)
};

// Empty objects, safe to release.
CSceneObjects emptySceneObjects();

// Makes what the request names. False with one line in *error (no newline,
// naming the file) when a file cannot be read or yields no triangle; the
// objects are left empty then. Throws std::bad_alloc when memory runs out,
// having freed what it made.
bool loadSceneObjects(CSceneObjects* scene, const CSceneRequest* request, std::string* error);

// Frees what the objects hold and empties them; empty objects are left alone.
void releaseSceneObjects(CSceneObjects* scene);

}  // namespace tessmar
