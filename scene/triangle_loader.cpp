#include "scene/triangle_loader.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace tessmar {

namespace {

// Closes the file on every way out, an out-of-memory exception included.
struct CFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using CFileHandle = std::unique_ptr<std::FILE, CFileCloser>;

// Reads the next group of nine numbers. True only when all nine converted.
// Any shorter group ends a pass, whatever the cause: the end of the file, text
// that is not a number (fscanf stops in front of it without consuming it, so
// a loop that waited for end-of-file would spin there forever), or a read
// error (a directory opens for reading on Linux, and every read then fails
// without setting end-of-file). Both passes use this one rule, so they end at
// the same group of the same content.
bool readTriangleGroup(std::FILE* file, float v[9]) {
    return std::fscanf(file, "%f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4],
                       &v[5], &v[6], &v[7], &v[8]) == 9;
}

}  // namespace

// The file vertex (x, y, z) as a row vector times the matrix; the last column
// is not used. Evaluated left to right in single precision, so an infinite
// coordinate makes the others NaN even through the identity (inf x 0). A null
// transform places the vertex as read.
CVec3 transformTriangleVertex(const CMatrix4* transform, float x, float y, float z) {
    if (transform == nullptr) return {x, y, z};
    const float(*M)[4] = transform->m;
    return {x * M[0][0] + y * M[1][0] + z * M[2][0] + M[3][0],
            x * M[0][1] + y * M[1][1] + z * M[2][1] + M[3][1],
            x * M[0][2] + y * M[1][2] + z * M[2][2] + M[3][2]};
}

CObjectList* loadTriangleFile(const char* path, const CMatrix4* transform) {
    CFileHandle file(std::fopen(path, "r"));
    if (!file) return nullptr;

    std::unique_ptr<CObjectList> list(new CObjectList{nullptr, 0});

    // Counting pass. The count is a 32-bit field: a file of more groups than
    // it can hold (over 70 GB of text) loads its first 2^32 - 1 triangles.
    float v[9];
    uint32_t counted = 0;
    while (counted < UINT32_MAX && readTriangleGroup(file.get(), v)) ++counted;
    if (std::ferror(file.get())) return nullptr;  // unreadable: its content is unknown
    std::rewind(file.get());                       // also clears end-of-file

    if (counted == 0) return list.release();  // no arrays: nothing reaches them

    std::unique_ptr<CObjectRef[]> refs(new CObjectRef[counted]);
    std::unique_ptr<CTriangle[]> triangles(new CTriangle[counted]);

    // Storing pass: never more than the counting pass found, so a file that
    // grew in between cannot write past the arrays.
    uint32_t stored = 0;
    while (stored < counted && readTriangleGroup(file.get(), v)) {
        CTriangle& tri = triangles[stored];
        refs[stored] = {&tri, OBJ_TRIANGLE};
        tri.color[0] = 1.0f;
        tri.color[1] = 1.0f;
        tri.color[2] = 1.0f;
        tri.extra = 0.0f;
        tri.p0 = transformTriangleVertex(transform, v[0], v[1], v[2]);
        tri.p1 = transformTriangleVertex(transform, v[3], v[4], v[5]);
        tri.p2 = transformTriangleVertex(transform, v[6], v[7], v[8]);
        ++stored;
    }
    if (std::ferror(file.get())) return nullptr;
    // A file that shrank in between leaves the tail unfilled: the list shows
    // only what was stored, and an empty one keeps no arrays.
    if (stored == 0) return list.release();

    list->refs = refs.release();
    list->count = stored;
    triangles.release();  // reachable as entry 0's object from now on
    return list.release();
}

CObjectList* loadTriangleFileUnless(const char* path, const CMatrix4* transform, int skip) {
    if (skip != 0) return nullptr;
    return loadTriangleFile(path, transform);
}

void releaseTriangleList(CObjectList* list) {
    if (list == nullptr) return;
    // The loader makes entry 0 the start of the triangle array whenever the
    // list is not empty, and keeps no arrays for an empty one.
    if (list->count != 0) delete[] static_cast<CTriangle*>(list->refs[0].object);
    delete[] list->refs;
    delete list;
}

}  // namespace tessmar
