// What a mesh file says about its surface beyond the triangles' corners: a
// unit normal and, when the file has them, a colour at each vertex, which
// shading interpolates across each triangle. The triangles themselves stay as
// every other source makes them (CTriangle, whose colour holds the mesh
// material's base colour); this record lies beside their array.
//
// Ownership: a surface belongs to the triangle array it describes. The
// loader that made the array attaches the surface to it (attachMeshSurface),
// and releaseTriangleList (scene/triangle_loader.h) frees the surface with the
// array. Shading finds the surface of a hit triangle through meshSurfaceOf:
// up to MESH_SURFACE_SLOTS arrays have a surface at once; a further one is
// shaded flat, as triangles without a surface are.
//
// Layout, for a mesh of n triangles and m vertices:
//
//   corners   3 n   corner k (0, 1, 2 for p0, p1, p2) of triangle i is vertex corners[3 i + k]
//   normals   m     unit, on the side the file's faces look to (as read, or made by smoothMeshNormals)
//   colors    m     r, g, b in [0, 1]; null when the file has none (the triangle's colour is used)
//
// A reader that does not share vertices between triangles may make one vertex
// per corner (corners[c] = c).
#pragma once

#include <cstdint>

#include "scene/records.h"
#include "scene/triangle_loader.h"

namespace tessmar {

struct CMeshSurface {
    const CTriangle* triangles;  // the array described: triangle i is triangles[i]
    uint32_t triangleCount;
    uint32_t vertexCount;
    uint32_t* corners;    // 3 * triangleCount vertex indices
    CVec3* normals;       // vertexCount unit normals
    float (*colors)[3];   // vertexCount colours, or null
};

// How many triangle arrays may have a surface at once.
constexpr int MESH_SURFACE_SLOTS = 16;

// Faces meeting at a vertex are smoothed together only when their normals lie
// within this angle (degrees) of each other: a cube's edges stay sharp, a
// finely cut sphere is smooth.
constexpr float MESH_CREASE_DEGREES = 50.0f;

// A new surface for `triangleCount` triangles starting at `triangles` with
// `vertexCount` vertices: corners and normals allocated (not filled), colours
// only when `withColors`. Not attached yet. Throws std::bad_alloc, leaving
// nothing.
CMeshSurface* newMeshSurface(const CTriangle* triangles, uint32_t triangleCount, uint32_t vertexCount,
                             bool withColors);

// Frees a surface that is not attached; null is ignored.
void releaseMeshSurface(CMeshSurface* surface);

// Attaches a filled surface to its triangle array, which then owns it. False
// (the surface freed) when all MESH_SURFACE_SLOTS are taken: the mesh is then
// shaded flat. Safe to call while other threads shade other meshes.
bool attachMeshSurface(CMeshSurface* surface);

// Detaches and frees the surface of the array starting at `triangles`, if it
// has one. Nothing may shade those triangles meanwhile.
void releaseMeshSurfaceOf(const CTriangle* triangles);

// The attached surface whose array holds `triangle`, or null (no surface, or
// a null triangle). Cheap when nothing is attached.
const CMeshSurface* meshSurfaceOf(const CTriangle* triangle);

// Sets every corner to the first vertex found at the same position (the same
// on a grid of a millionth of the mesh's largest |coordinate|, so that
// corners a rounding error apart meet), numbering vertices in order of first
// corner, and
// returns their count. `corners` holds 3 * count entries. For triangle lists
// whose file shares no vertices (STL, the OBJ loader's), before
// smoothMeshNormals.
uint32_t weldMeshCorners(const CTriangle* triangles, uint32_t count, uint32_t* corners);

// Numbers a loader kept for a list's triangle corners: `ids` holds one per
// corner (three per triangle, in list order), each below `idCount`, and
// corners with the same number lie at the same position (they come from one
// vertex of the file). Empty `ids`: the loader kept none.
struct CSharedCorners {
    CLoaderArray<uint32_t> ids;
    uint32_t idCount = 0;
};

// weldMeshCorners for corners numbered as in CSharedCorners: the same result,
// but only the first corner of each number is looked up by position. An id
// not below idCount makes it weld as weldMeshCorners does.
uint32_t weldSharedCorners(const CTriangle* triangles, uint32_t count, const uint32_t* ids, uint32_t idCount,
                           uint32_t* corners);

// Fills surface->normals from the faces alone (the file has none): each
// corner gets the angle-weighted mean (Thuermer and Wuethrich) of the unit
// normals of the faces at its vertex that turn at most MESH_CREASE_DEGREES
// from its own face; corners of one vertex that come out different get
// vertices of their own (colours copied), so `corners`, `vertexCount`,
// `normals` and `colors` may be replaced. A face of no area counts for
// nothing; a vertex with no face of area gets (0, 1, 0). Throws
// std::bad_alloc, leaving the surface as it was.
void smoothMeshNormals(CMeshSurface* surface);

// Gives a loaded triangle list whose file had no normals (its triangles one
// array, refs[i] pointing at triangle i, as every loader makes it) a surface
// of corners welded by position and normals smoothed from the faces, no
// colours. Does nothing to an empty list, to one whose array already has a
// surface, or to one not laid out so. `shared` (may be null) speeds the weld
// when it numbers every corner. Throws std::bad_alloc, attaching nothing.
void attachSmoothSurface(const CObjectList* list, const CSharedCorners* shared = nullptr);

// The unit normal of a surface point on triangle i at barycentric weights w1
// (of p1) and w2 (of p2): the corners' normals interpolated and normalised;
// the zero vector when they cancel out.
CVec3 meshNormalAt(const CMeshSurface* surface, uint32_t i, float w1, float w2);

// The colour at the same point: the corners' colours interpolated, written to
// out; false (out untouched) when the surface has no colours.
bool meshColorAt(const CMeshSurface* surface, uint32_t i, float w1, float w2, float out[3]);

}  // namespace tessmar
