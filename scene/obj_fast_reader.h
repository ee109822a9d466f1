// The fast reader of the OBJ loader (scene/obj_loader.h): one pass over the
// file's bytes in memory for the common subset of OBJ text, giving the same
// vertices, triangles and material choices as tinyobjloader, which stays the
// loader's reader for everything else.
//
// The subset: `v` lines (the first three numbers; anything after them is not
// read, as tinyobjloader ignores it), faces `f` of three or four corners
// written i, i/j, i//k or i/j/k with positive or negative (relative) indices
// that name vertices read before the face, `l` and `p` lines (checked, not
// kept), `o`, `g`, `s`, `vn`, `vt`, `vw` and comment lines and the statements
// tinyobjloader does not know (passed over, as it passes them over), `usemtl`
// and `mtllib`, blank lines, and lines ending in "\n" or "\r\n".
// Numbers are converted with tinyobjloader's own arithmetic (ported in the
// .cpp), which is not correctly rounded: a correctly rounding converter such
// as fast_float gives another float for texts just past halfway between two
// floats, and the loader must not change a vertex. Quads are split along the
// diagonal tinyobjloader picks, computed the same way in single precision.
//
// Anything else (a lone "\r", a NUL byte, a `t` tag line, a face of five
// or more corners, whose ear clipping is not reproduced here, an index of
// zero, of ten or more digits, or naming a vertex not yet read, a backslash
// in a material library name, ...) makes the reader decline the whole file,
// and the loader reads it through tinyobjloader instead. The reader opens no
// file: material libraries and names come back in file order for the loader
// to resolve as tinyobjloader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/triangle_loader.h"

namespace tessmar {

// A material statement, in file order: a `mtllib` line's file names (as
// tinyobjloader splits them) or a `usemtl` line's material name, and the
// number of triangles read before it.
struct CObjMaterialEvent {
    uint64_t firstTriangle;          // triangles before the statement
    bool library;                    // true: `mtllib`, names are its files; false: `usemtl`, names[0] is the material
    std::vector<std::string> names;  // the file names, or the one material name
};

// What the fast reader read from a file. The reader owns nothing else.
struct CObjFastMesh {
    CLoaderArray<float> vertices;    // x, y, z per vertex, as tinyobjloader converts them
    CLoaderArray<uint32_t> corners;  // three vertex numbers (from 0) per triangle, in tinyobjloader's order
    std::vector<CObjMaterialEvent> materials;  // the material statements in file order
    bool moreVertexNumbers = false;  // some `v` line has more than x, y, z (w, or a colour r, g, b)
};

// Reads `size` bytes of OBJ text at `data` into *out. False when the text is
// not entirely within the subset this reader is sure to read as tinyobjloader
// does (*out is then unspecified); a file with no face may still read true.
// With `bytesRead` (may be null) the bytes passed so far are stored there
// every LOADER_PROGRESS_NUMBERS lines, as loadTriangleText does.
bool readObjFast(const char* data, std::size_t size, CObjFastMesh* out, std::atomic<uint64_t>* bytesRead = nullptr);

// Rewrites, in OBJ or MTL text bound for tinyobjloader, the exponents whose
// parse would overflow an int there (2^31 and 2^31 + 1 slip past its guard)
// into larger ones it refuses, as it refuses every exponent past an int; the
// reader above refuses them too, so both read such a number as 0.
void defuseObjExponents(char* data, std::size_t size);

// The UTF-8 byte-order mark some editors put before the text: 3 when the
// bytes begin with it, else 0. Both readers start after it.
std::size_t objByteOrderMark(const char* data, std::size_t size);

}  // namespace tessmar
