// The triangle file loader: plain text of decimal numbers taken nine at a
// time, each group one triangle, every vertex placed through a 4 x 4 transform.
//
// The file is read twice, once to count the triangles and once to store them;
// both passes end at the first group of fewer than nine numbers, whether the
// file ends there, holds text that is not a number, or fails to read. Numbers
// are whatever "%f" accepts, so nan, inf and hexadecimal floats load as such.
//
// The caller owns what a load returns: the list record, its refs array and the
// triangle array (entry 0's object when count is not 0; an empty list keeps no
// arrays and its refs is null); releaseTriangleList frees all three.
#pragma once

#include "scene/records.h"

namespace tessmar {

// Returns a new list of white OBJ_TRIANGLE references, or null when the file
// cannot be opened or a read fails (a directory, an I/O error). A null
// transform places the vertices exactly as read; through a matrix, an
// infinite coordinate turns the others NaN (inf x 0), the identity included.
CObjectList* loadTriangleFile(const char* path, const CMatrix4* transform);

// Null at once, without opening the file, when skip is non-zero; otherwise
// loadTriangleFile(path, transform).
CObjectList* loadTriangleFileUnless(const char* path, const CMatrix4* transform, int skip);

// The file vertex (x, y, z) placed through the transform as the loader places
// it: a row vector times the matrix, the last column unused, evaluated left to
// right in single precision. A null transform places it as read.
CVec3 transformTriangleVertex(const CMatrix4* transform, float x, float y, float z);

// Frees a list returned by the loader together with its triangles; null is ignored.
void releaseTriangleList(CObjectList* list);

}  // namespace tessmar
