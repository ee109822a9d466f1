// Wavefront OBJ meshes as triangle lists, and the placement that fits a loaded
// mesh into the camera's view.
//
// The file is read as tinyobjloader reads it: every object and group is
// merged into one list, faces of more than three corners are triangulated (quads along
// their shorter diagonal, larger faces by ear clipping), and lines, points,
// and normals are ignored (texture coordinates and vertex colours are read for
// the surface when the caller asks, see loadObjFileWith). A face takes its material's
// diffuse colour (Kd, from the `mtllib` files beside the OBJ; see
// OBJ_MAX_MTL_BYTES), white without one. Each vertex goes through the same
// 4 x 4 transform, as with the triangle file loader, so the result has that loader's
// shape: one list record, its refs array and one triangle array, freed
// together by releaseTriangleList (scene/triangle_loader.h). The caller owns it.
//
// Two readers stand behind it. The fast one (scene/obj_fast_reader.h) reads
// the common subset of OBJ text in one pass over the mapped file, with
// tinyobjloader's arithmetic, and declines anything it is not sure to read as
// tinyobjloader does; tinyobjloader itself then reads the file. Both give the
// same triangles, colours and refusals: the tests and the fuzzer compare them.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "scene/mesh_surface.h"
#include "scene/records.h"

namespace tessmar {

// The most corners a face may have. The parser's ear clipping takes time in
// the square of a face's corners (10,000 corners took 11 s); a larger face is
// refused with a message.
constexpr std::size_t OBJ_MAX_FACE_CORNERS = 1000;

// The largest material file read; larger ones, and anything not a regular
// file, are passed over (their faces stay white).
constexpr long OBJ_MAX_MTL_BYTES = 16L << 20;

// Loads the OBJ file at `path` (a file or a pipe, read once) through
// `transform` (null: as read). Returns the new list, or null with *error set
// to one line (no newline) naming the file and the fault: it cannot be read,
// the parser refuses it, a face refers to a vertex that does not exist, a face
// has more than OBJ_MAX_FACE_CORNERS corners or cannot be triangulated whole,
// or it holds no face at all.
CObjectList* loadObjFile(const char* path, const CMatrix4* transform, std::string* error);

// Which reader loadObjFileWith reads a file with.
enum EObjReader {
    OBJ_READER_ANY,        // the fast reader, or tinyobjloader when it declines (loadObjFile)
    OBJ_READER_FAST_ONLY,  // the fast reader alone: a file it declines gives null with *error empty
    OBJ_READER_TINYOBJ,    // tinyobjloader alone
};

// loadObjFile through the chosen reader, for comparing the two. With
// `shared` (may be null), a load by the fast reader also hands back its
// corners' vertex numbers (CSharedCorners, for smoothSurfaceOf); any other
// load leaves shared->ids empty.
//
// With `extras` (may be null), a load also hands back the corners' vertex
// colours (`v x y z r g b`, times the face's Kd; none when every vertex is
// white), texture coordinates and the materials' diffuse textures (map_Kd,
// read from inside the OBJ's folder, repeated or clamped as its -clamp
// option says); such files are read by tinyobjloader, which keeps them.
//
// With `bytesRead` (may be null), the fast reader stores how far it has read
// the file there now and then (readObjFast).
CObjectList* loadObjFileWith(const char* path, const CMatrix4* transform, EObjReader reader, std::string* error,
                             CSharedCorners* shared = nullptr, CCornerExtras* extras = nullptr,
                             std::atomic<uint64_t>* bytesRead = nullptr);

// The matrix that scales a list's triangles uniformly and centres them so that
// their box's longest side becomes `edge` units, centred on the origin. False
// (matrix untouched) when the list has no triangle with a finite box.
bool fitTrianglesMatrix(const CObjectList* list, float edge, CMatrix4* out);

// Places every triangle vertex of the list through the matrix, in place, as
// the loaders do.
void transformTriangleList(CObjectList* list, const CMatrix4* transform);

}  // namespace tessmar
