// The triangle file loader: plain text of decimal numbers taken nine at a
// time, each group one triangle, every vertex placed through a 4 x 4 transform.
//
// The caller owns what a load returns: the list record, its refs array and the
// triangle array (entry 0's object when count is not 0); releaseTriangleList
// frees all three.
#pragma once

#include "scene/records.h"

namespace tessmar {

// Returns a new list of white OBJ_TRIANGLE references, or null when the file
// cannot be opened.
CObjectList* loadTriangleFile(const char* path, const CMatrix4* transform);

// Null at once, without opening the file, when skip is non-zero; otherwise
// loadTriangleFile(path, transform).
CObjectList* loadTriangleFileUnless(const char* path, const CMatrix4* transform, int skip);

// Frees a list returned by the loader together with its triangles; null is ignored.
void releaseTriangleList(CObjectList* list);

}  // namespace tessmar
