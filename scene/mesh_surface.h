// What a mesh file says about its surface beyond the triangles' corners: a
// unit normal and, when the file has them, a colour at each vertex, which
// shading interpolates across each triangle. The triangles themselves stay as
// every other source makes them (CTriangle, whose colour holds the mesh
// material's base colour); this record lies beside their array.
//
// Ownership: the scene owns its surfaces, one per mesh, in a CMeshSurfaces
// table; a loader hands the surface it made to its caller. The table numbers
// them from 1 and writes each mesh's number into its triangles' `extra`,
// which the hit search copies into the hit record, so a hit names its
// triangle's mesh and shading finds the surface by that number
// (meshSurfaceOfHit), whatever the number of meshes. A triangle whose `extra`
// names no surface (0: spheres, triangle files) is shaded flat.
//
// Layout, for a mesh of n triangles and m vertices:
//
//   corners   3 n   corner k (0, 1, 2 for p0, p1, p2) of triangle i is vertex corners[3 i + k]
//   normals   m     unit, on the side the file's faces look to (as read, or made by smoothMeshNormals)
//   colors    m     r, g, b in [0, 1]; null when the file has none (the triangle's colour is used)
//   uvs       3 n   texture coordinates of corner k of triangle i at uvs[3 i + k]; null without textures
//   textureOf n     triangle i's base-colour texture: 0 none, t: textures[t - 1]; null without textures
//
// A textured triangle's base colour is its texture's sample times its
// vertex colours (or its own colour): glTF's baseColorTexture times
// baseColorFactor and COLOR_0, an MTL's map_Kd times Kd.
//
// A reader that does not share vertices between triangles may make one vertex
// per corner (corners[c] = c).
#pragma once

#include <cstdint>

#include <vector>

#include "scene/mesh_texture.h"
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
    float (*uvs)[2];      // 3 * triangleCount corner texture coordinates, or null
    uint32_t* textureOf;  // triangleCount texture numbers, or null
    CMeshTexture* textures;  // textureCount images, owned
    uint32_t textureCount;
};

// What a reader found at a mesh's corners beyond positions, for the surface
// made from them (smoothSurfaceOf): each empty when the file has none.
struct CCornerExtras {
    std::vector<float> colors;           // r, g, b per corner (3 per triangle, in list order)
    std::vector<float> uvs;              // u, v per corner
    std::vector<uint32_t> textureOf;     // per triangle, as CMeshSurface::textureOf
    std::vector<CMeshTexture> textures;  // owned until a surface takes them
    std::string warning;                 // one line when a texture could not be read; else ""
    CCornerExtras() = default;
    CCornerExtras(const CCornerExtras&) = delete;
    CCornerExtras& operator=(const CCornerExtras&) = delete;
    ~CCornerExtras() {
        for (CMeshTexture& t : textures) releaseMeshTexture(&t);
    }
};

// Faces meeting at a vertex are smoothed together only when their normals lie
// within this angle (degrees) of each other: a cube's edges stay sharp, a
// finely cut sphere is smooth.
constexpr float MESH_CREASE_DEGREES = 50.0f;

// A new surface for `triangleCount` triangles starting at `triangles` with
// `vertexCount` vertices: corners and normals allocated (not filled), colours
// only when `withColors`, no textures. Throws std::bad_alloc, leaving nothing.
CMeshSurface* newMeshSurface(const CTriangle* triangles, uint32_t triangleCount, uint32_t vertexCount,
                             bool withColors);

// Frees a surface that no table holds; null is ignored.
void releaseMeshSurface(CMeshSurface* surface);

// The surfaces of one scene's meshes: surface k (from 1) is items[k - 1] and
// describes the triangles whose `extra` is k. Owns the surfaces.
struct CMeshSurfaces {
    CMeshSurface** items;
    uint32_t count;
};

// An empty table.
inline CMeshSurfaces emptyMeshSurfaces() { return {nullptr, 0}; }

// Takes `surface` (null is ignored) into the table as its next number and
// writes that number into the `extra` of the triangles it describes, which
// must be those of `list` (a loader's list: refs[i] is triangle i of one
// array); before any tree is built over them. Returns the number, 0 when the
// surface was null or does not describe the list (then freed). Throws
// std::bad_alloc, the surface freed.
uint32_t addMeshSurface(CMeshSurfaces* surfaces, CObjectList* list, CMeshSurface* surface);

// Frees every surface of the table and empties it.
void releaseMeshSurfaces(CMeshSurfaces* surfaces);

// The surface a hit names: the one numbered `number` (the hit's `extra`)
// when the table has it and its array holds `triangle`; else null (a sphere,
// a triangle file's triangle, a null table). A few loads.
inline const CMeshSurface* meshSurfaceOfHit(const CMeshSurfaces* surfaces, float number,
                                            const CTriangle* triangle) {
    if (!(number >= 1.0f) || surfaces == nullptr || !(number <= static_cast<float>(surfaces->count))) {
        return nullptr;
    }
    const CMeshSurface* surface = surfaces->items[static_cast<uint32_t>(number) - 1];
    const CTriangle* first = surface->triangles;
    return triangle >= first && triangle < first + surface->triangleCount ? surface : nullptr;
}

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

// A new surface for a loaded triangle list whose file had no normals (its
// triangles one array, refs[i] pointing at triangle i, as every loader makes
// it): corners welded by position and normals smoothed from the faces, no
// colours. Null for an empty list or one not laid out so. `shared` (may be
// null) speeds the weld when it numbers every corner. With `extras` (may be
// null), the corners' colours become the vertices' (a welded vertex takes its
// first corner's) and the texture coordinates and textures are taken over
// (the textures moved out of *extras). Throws std::bad_alloc, leaving nothing.
CMeshSurface* smoothSurfaceOf(const CObjectList* list, const CSharedCorners* shared = nullptr,
                              CCornerExtras* extras = nullptr);

// Moves the texture coordinates, texture numbers and textures of `extras`
// into `surface` when their sizes fit its triangles (else leaves both as they
// were). Throws std::bad_alloc, leaving both as they were.
void takeCornerTextures(CMeshSurface* surface, CCornerExtras* extras);

// The unit normal of a surface point on triangle i at barycentric weights w1
// (of p1) and w2 (of p2): the corners' normals interpolated and normalised;
// the zero vector when they cancel out.
CVec3 meshNormalAt(const CMeshSurface* surface, uint32_t i, float w1, float w2);

// The colour at the same point: the corners' colours interpolated, written to
// out; false (out untouched) when the surface has no colours.
bool meshColorAt(const CMeshSurface* surface, uint32_t i, float w1, float w2, float out[3]);

// The base colour at the same point: the corners' colours (or `own`, the
// triangle's colour, when the surface has none) times the sample of the
// triangle's texture at the interpolated texture coordinates, when it has one.
void meshBaseColorAt(const CMeshSurface* surface, uint32_t i, float w1, float w2, const float own[3],
                     float out[3]);

}  // namespace tessmar
