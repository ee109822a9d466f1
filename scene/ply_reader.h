// PLY meshes (ascii, binary little and big endian) read directly from their
// bytes, without the general mesh reader, which is many times slower on a
// large binary file (docs/performance-log.md).
//
// The header names the elements and their properties; the "vertex" element
// gives x, y, z (any numeric type), and keeps nx, ny, nz and red, green, blue
// when present; the "face" element's list "vertex_indices" (or
// "vertex_index") gives the polygons, its count and index of any integer
// type. Every other element and property is passed over by its size. Faces of
// three corners are triangles as written; a face of four is cut into two as
// the general reader cuts it (from its concave corner, else from corner 0);
// faces of one or two corners are dropped. A file of larger polygons or of
// triangle strips is well formed but left to the general reader
// (scene/mesh_file.h), which cuts polygons by ear clipping; it goes there only
// after every element's records have been checked against the bytes.
//
// Hostile files are refused with one reason: counts that overflow, elements
// or lists that run past the end of the data, indices outside the vertices,
// count or index types that are not integers, ascii values outside their
// declared type (a "uchar" of 300). Nothing is allocated for an
// element before the bytes it needs are known to be there, so memory stays in
// proportion to the file's size.
//
// The parsed mesh is a plain record owned by the caller; listFromPlyMesh turns
// it into the triangle loader's kind of list (scene/triangle_loader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/records.h"
#include "scene/triangle_loader.h"

namespace tessmar {

// A PLY file's triangles over its vertices, as read (no transform).
struct CPlyMesh {
    CLoaderArray<float> positions;    // x, y, z per vertex
    CLoaderArray<float> normals;      // nx, ny, nz per vertex; empty when the file has none
    CLoaderArray<float> colors;       // red, green, blue per vertex in 0..1; empty when the file has none
    CLoaderArray<uint32_t> corners;   // three vertex indices per triangle, in the file's face order
};

// How a parse ended.
enum CPlyOutcome : int {
    PLY_PARSED = 0,    // *mesh holds the file's triangles (maybe none)
    PLY_REFUSED = 1,   // not a readable PLY file; *why says why (one line, no file name)
    PLY_PASS_ON = 2,   // well formed, but holds polygons of more than four corners or triangle strips
};

// Parses `size` bytes of a PLY file into *mesh (cleared first).
CPlyOutcome parsePlyMesh(const char* data, std::size_t size, CPlyMesh* mesh, std::string* why);

// True when the bytes start with the PLY magic line ("ply" and a line break).
bool looksLikePly(const char* data, std::size_t size);

// The mesh's triangles, each corner placed through `transform` (null: as
// read), as white OBJ_TRIANGLE references in one array; null when it has none.
CObjectList* listFromPlyMesh(const CPlyMesh* mesh, const CMatrix4* transform);

}  // namespace tessmar
