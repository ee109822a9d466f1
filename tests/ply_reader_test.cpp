// The dedicated PLY reader: on files written here in every encoding, with
// extra properties, lists and elements, count and index types of every width,
// it gives exactly the triangles the general reader (assimp) gives for the
// plain file of the same mesh; quads are cut into two triangles that cover
// them; normals and colours are kept; and hostile files are refused with one
// line naming the file, without a crash or a huge allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "scene/mesh_file.h"
#include "scene/mesh_surface.h"
#include "scene/ply_reader.h"
#include "scene/triangle_loader.h"
#include "tools/mesh/mesh_shapes.h"

namespace tessmar {
namespace {

// A PLY file's content, written in any of the three encodings.
struct CPlyLayout {
    const char* format;        // "ascii", "binary_little_endian", "binary_big_endian"
    const char* countType;     // the face list's count type
    const char* indexType;     // the face list's index type
    const char* positionType;  // x, y, z
    bool extras;               // extra properties before, between and after, and extra elements
    bool noNormals;            // no nx, ny, nz
};

// Six corners, kept exact in every encoding and parser: halves, quarters,
// eighths.
const double CORNERS[6][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {0, 1, 0}, {0.5, 0.25, 0}, {2.125, -1.75, 3}};
// Five faces of which four are triangles. The two-corner face comes second, so a reader that drops
// it must still step over its bytes exactly to find the three faces after it. The indices stay
// within 0 to 5 and so fit every index type used below, the signed and the one-byte ones included.
const std::vector<std::vector<int>> FACES = {{0, 1, 2}, {1, 5}, {3, 2, 5}, {5, 4, 0}, {4, 2, 1}};  // {1, 5}: a line

// Appends one value as the header's type name says it is stored. In ascii the type is ignored and
// a space follows the number. In binary the value is cast, copied out in the host's byte order and
// reversed for big endian, so the host is taken to be little endian. A name that matches none of
// the listed ones is written as an eight-byte double, so a new type needs its own branch here.
void putValue(std::string* out, const std::string& type, double v, bool ascii, bool big) {
    if (ascii) {
        char text[64];
        // Seventeen significant digits bring any double back unchanged. The longest such text is
        // 24 characters, so with the space and the terminator it stays well inside the buffer.
        std::snprintf(text, sizeof text, "%.17g ", v);
        *out += text;
        return;
    }
    // Eight bytes are enough for the widest type, double; n records how many of them the chosen
    // type filled.
    unsigned char b[8];
    std::size_t n = 0;
    auto raw = [&](const void* p, std::size_t size) {
        std::memcpy(b, p, size);
        n = size;
    };
    // The value must lie within the type's range, since converting a double that does not fit an
    // integer type is undefined.
    if (type == "char" || type == "int8") { int8_t x = static_cast<int8_t>(v); raw(&x, 1); }
    else if (type == "uchar" || type == "uint8") { uint8_t x = static_cast<uint8_t>(v); raw(&x, 1); }
    else if (type == "short" || type == "int16") { int16_t x = static_cast<int16_t>(v); raw(&x, 2); }
    else if (type == "ushort" || type == "uint16") { uint16_t x = static_cast<uint16_t>(v); raw(&x, 2); }
    else if (type == "int" || type == "int32") { int32_t x = static_cast<int32_t>(v); raw(&x, 4); }
    else if (type == "uint" || type == "uint32") { uint32_t x = static_cast<uint32_t>(v); raw(&x, 4); }
    else if (type == "float" || type == "float32") { float x = static_cast<float>(v); raw(&x, 4); }
    else { raw(&v, 8); }
    // A ushort 3 lies in b as 03 00. Little endian output copies it as it is, and big endian
    // output walks from b[1] down to b[0] and gives 00 03.
    for (std::size_t i = 0; i < n; ++i) *out += static_cast<char>(big ? b[n - 1 - i] : b[i]);
}

// Builds the header in h and the records in d, and joins them at the end. Both halves test the
// same layout flags, so a property added to the header needs its value written at the same place
// in the record, or every later value in a binary file is read from the wrong offset.
std::string plyFile(const CPlyLayout& layout) {
    const bool ascii = std::strcmp(layout.format, "ascii") == 0;
    const bool big = std::strcmp(layout.format, "binary_big_endian") == 0;
    const std::string pt = layout.positionType;
    std::string h = std::string("ply\nformat ") + layout.format + " 1.0\ncomment written by the test\n";
    // An element ahead of the vertices that the reader has to skip. Its list makes the records
    // differ in size: in binary the first takes 4 + 1 + 4 = 9 bytes and the second 4 + 1 + 8 = 13,
    // so one record size times the count does not find the vertices.
    if (layout.extras) h += "element camera 2\nproperty float view_px\nproperty list uchar int ids\n";
    h += "element vertex 6\n";
    if (layout.extras) h += "property double confidence\n";
    h += "property " + pt + " x\nproperty " + pt + " y\n";
    // A list between y and z puts z at a different offset from one vertex to the next, which rules
    // out a fixed stride in the layouts with extras.
    if (layout.extras) h += "property list uchar float weights\n";
    h += "property " + pt + " z\n";
    if (!layout.noNormals) h += "property float nx\nproperty float ny\nproperty float nz\n";
    h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (layout.extras) h += "property uchar alpha\n";
    // The count includes the two-corner line, because it is a record of the face element even
    // though it yields no triangle.
    h += "element face " + std::to_string(FACES.size()) + "\n";
    if (layout.extras) h += "property uchar flags\n";
    h += std::string("property list ") + layout.countType + " " + layout.indexType + " vertex_indices\n";
    if (layout.extras) h += "property list uchar float texcoord\nelement edge 1\nproperty int vertex1\nproperty int vertex2\n";
    h += "end_header\n";
    std::string d;
    // Ends a record in ascii only. In binary a newline would be one more data byte and would shift
    // everything after it.
    auto line = [&] {
        if (ascii) d += "\n";
    };
    if (layout.extras) {
        for (int c = 0; c < 2; ++c) {
            putValue(&d, "float", 0.5 * c, ascii, big);
            putValue(&d, "uchar", c + 1, ascii, big);
            // Record c holds c + 1 ids, matching the count written just before: 0 for the first
            // record, then 0 and 7 for the second.
            for (int k = 0; k <= c; ++k) putValue(&d, "int", 7 * k, ascii, big);
            line();
        }
    }
    for (int v = 0; v < 6; ++v) {
        if (layout.extras) putValue(&d, "double", 0.75, ascii, big);
        putValue(&d, pt, CORNERS[v][0], ascii, big);
        putValue(&d, pt, CORNERS[v][1], ascii, big);
        if (layout.extras) {
            // The weights list has 0, 1, 2, 0, 1, 2 entries over the six vertices, so the empty
            // list is covered as well; an empty list still has its count byte.
            putValue(&d, "uchar", v % 3, ascii, big);
            for (int k = 0; k < v % 3; ++k) putValue(&d, "float", 0.125 * k, ascii, big);
        }
        putValue(&d, pt, CORNERS[v][2], ascii, big);
        if (!layout.noNormals) {
            // The normal (0, 0.6, 0.8) has length 1, as 0.36 + 0.64 = 1, so normalising it changes
            // nothing beyond rounding.
            for (double n : {0.0, 0.6, 0.8}) putValue(&d, "float", n, ascii, big);
        }
        // Blue runs from 64 to 69 with the vertex number, so a colour taken from the wrong vertex
        // shows up in the comparisons.
        for (int c : {255, 128, 64 + v}) putValue(&d, "uchar", c, ascii, big);
        // The plain file used for comparison has no alpha, so this value must leave the triangles'
        // colours as they are.
        if (layout.extras) putValue(&d, "uchar", 200, ascii, big);
        line();
    }
    for (const std::vector<int>& f : FACES) {
        if (layout.extras) putValue(&d, "uchar", 1, ascii, big);
        putValue(&d, layout.countType, static_cast<double>(f.size()), ascii, big);
        for (int i : f) putValue(&d, layout.indexType, i, ascii, big);
        if (layout.extras) {
            // The second list of the face record, with two floats behind its count. The reader
            // must step over it to reach the next face, and must not take it for the corner
            // indices.
            putValue(&d, "uchar", 2, ascii, big);
            putValue(&d, "float", 0.25, ascii, big);
            putValue(&d, "float", 0.5, ascii, big);
        }
        line();
    }
    // The one edge record comes after the faces, so a file with extras goes on past the last face
    // the reader needs.
    if (layout.extras) {
        putValue(&d, "int", 0, ascii, big);
        putValue(&d, "int", 1, ascii, big);
        line();
    }
    return h + d;
}

// Compares two lists triangle by triangle in order, so the same mesh in another order or with
// rotated corners fails. A failed ASSERT returns from this function only and the calling test runs
// on, which means callers must still expect null lists afterwards.
void expectSameTriangles(const CObjectList* got, const CObjectList* want, const std::string& what) {
    ASSERT_NE(got, nullptr) << what;
    ASSERT_NE(want, nullptr) << what;
    ASSERT_EQ(got->count, want->count) << what;
    for (uint32_t i = 0; i < got->count; ++i) {
        const CTriangle& a = *static_cast<const CTriangle*>(got->refs[i].object);
        const CTriangle& b = *static_cast<const CTriangle*>(want->refs[i].object);
        const CVec3 ga[3] = {a.p0, a.p1, a.p2};
        const CVec3 gb[3] = {b.p0, b.p1, b.p2};
        for (int k = 0; k < 3; ++k) {
            // Exact equality is possible because the fixture's coordinates and the matrix entries
            // are small binary fractions, so the transform does not round either. Zero and minus
            // zero count as equal.
            EXPECT_EQ(ga[k].x, gb[k].x) << what << ": triangle " << i << " corner " << k;
            EXPECT_EQ(ga[k].y, gb[k].y) << what << ": triangle " << i << " corner " << k;
            EXPECT_EQ(ga[k].z, gb[k].z) << what << ": triangle " << i << " corner " << k;
        }
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a.color[c], b.color[c]) << what;
    }
}

struct CSameCase {
    const char* name;
    CPlyLayout layout;
};

// GoogleTest finds this overload by argument lookup and prints the case's name; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const CSameCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it only carries the parameter type for the table of layouts below.
class PlySameAsGeneral : public ::testing::TestWithParam<CSameCase> {};

TEST_P(PlySameAsGeneral, TrianglesEqualTheGeneralReaders) {
    const CSameCase& c = GetParam();
    const std::string bytes = plyFile(c.layout);
    // The general reader takes the plain file (it refuses lists in vertices).
    const std::string plain = plyFile({"binary_little_endian", "uchar", "int", "float", false, false});
    // Through a transform that moves, scales and shears, as a scene placement does.
    const CMatrix4 m = {{{2, 0.5f, 0, 0}, {0, 3, 0, 0}, {0.25f, 0, -1, 0}, {1, -2, 0.5f, 1}}};
    std::string fastError, generalError;
    CObjectList* fast = loadMeshMemory(bytes.data(), bytes.size(), "ply", "fixture.ply", &m, &fastError);
    CObjectList* general = loadMeshMemoryGeneral(plain.data(), plain.size(), "ply", "fixture.ply", &m, &generalError);
    // A successful load must leave the error text empty, not merely return a list.
    EXPECT_EQ(fastError, "");
    expectSameTriangles(fast, general, std::string(c.name) + " " + fastError + generalError);
    // The comparison above does not stop this test when the load failed, so the list is checked
    // again before its count is read. Five faces less the line make 4.
    if (fast != nullptr) {
        EXPECT_EQ(fast->count, 4u) << "the line dropped";
    }
    releaseTriangleList(fast);
    releaseTriangleList(general);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlySameAsGeneral,
    ::testing::Values(CSameCase{"ascii", {"ascii", "uchar", "int", "float", false, false}},
                      CSameCase{"ascii_extras", {"ascii", "int", "uint", "double", true, false}},
                      CSameCase{"little", {"binary_little_endian", "uchar", "int", "float", false, false}},
                      CSameCase{"little_extras_wide", {"binary_little_endian", "uint", "uint", "double", true, false}},
                      CSameCase{"little_narrow_indices", {"binary_little_endian", "ushort", "uchar", "float", true, false}},
                      CSameCase{"little_signed_counts", {"binary_little_endian", "char", "short", "double", true, false}},
                      CSameCase{"big", {"binary_big_endian", "uchar", "int", "float", false, false}},
                      CSameCase{"big_extras", {"binary_big_endian", "short", "ushort", "double", true, false}}),
    [](const ::testing::TestParamInfo<CSameCase>& info) { return std::string(info.param.name); });

// The surface beside the triangles (normals at every corner, colours) is the
// general reader's too: with the file's normals, and smoothed from the faces
// when it has none.
TEST(PlyReader, SurfaceEqualsTheGeneralReaders) {
    // The upper 3 by 3 block has determinant -6, so the transform mirrors as well as scales and
    // shears. Normals do not follow such a transform the way points do, so a reader that moved
    // them like points would differ here.
    const CMatrix4 m = {{{2, 0.5f, 0, 0}, {0, 3, 0, 0}, {0.25f, 0, -1, 0}, {1, -2, 0.5f, 1}}};
    for (bool noNormals : {false, true}) {
        // Both readers get the same bytes this time, which works because the layout has no extras
        // and so no list in the vertices.
        const std::string bytes = plyFile({"binary_little_endian", "uchar", "int", "float", false, noNormals});
        std::string error;
        CMeshExtras fastExtras, generalExtras;
        CObjectList* fast = loadMeshMemory(bytes.data(), bytes.size(), "ply", "fixture.ply", &m, &error, &fastExtras);
        CObjectList* general =
            loadMeshMemoryGeneral(bytes.data(), bytes.size(), "ply", "fixture.ply", &m, &error, &generalExtras);
        CMeshSurface* a = fastExtras.surface;
        CMeshSurface* b = generalExtras.surface;
        ASSERT_NE(fast, nullptr) << error;
        ASSERT_NE(general, nullptr) << error;
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->triangleCount, b->triangleCount);
        ASSERT_NE(a->colors, nullptr);
        ASSERT_NE(b->colors, nullptr);
        // Normals and colours are looked up through the corner indices, so the two readers may
        // number or share their vertices differently as long as each triangle corner ends up with
        // the same values.
        for (uint32_t c = 0; c < 3 * a->triangleCount; ++c) {
            const CVec3& na = a->normals[a->corners[c]];
            const CVec3& nb = b->normals[b->corners[c]];
            // Normals may differ by up to 4 units in the last place, since normalising and
            // smoothing can round differently; colours must match exactly.
            EXPECT_FLOAT_EQ(na.x, nb.x) << "corner " << c << (noNormals ? " smoothed" : " read");
            EXPECT_FLOAT_EQ(na.y, nb.y) << "corner " << c << (noNormals ? " smoothed" : " read");
            EXPECT_FLOAT_EQ(na.z, nb.z) << "corner " << c << (noNormals ? " smoothed" : " read");
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(a->colors[a->corners[c]][ch], b->colors[b->corners[c]][ch]) << c;
        }
        releaseMeshSurface(a);
        releaseMeshSurface(b);
        releaseTriangleList(fast);
        releaseTriangleList(general);
    }
}

// Half the length of the cross product of two edges: (0,0), (1,0), (0,1) gives the vector (0, 0,
// 1) and the area 0.5. The result has no sign, so overlapping triangles add up instead of
// cancelling.
double area(const CVec3& a, const CVec3& b, const CVec3& c) {
    const double e[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const double f[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// A quad becomes two triangles over its own corners covering exactly its
// area: a concave quad cut along the other diagonal would cover more.
TEST(PlyReader, QuadsAreCutIntoTwoTrianglesThatCoverThem) {
    // The three darts are one shape started at different corners. Cut through the concave corner,
    // it gives 0.125 + 0.25 = 0.375; cut the other way, it gives 0.5 + 0.125 = 0.625. Concave at
    // corner 0 or 2 needs the diagonal 0-2, and concave at corner 3 needs 1-3, so no fixed choice
    // of diagonal passes all three.
    const struct {
        const char* name;
        double corners[4][2];
        double area;
    } cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1.0},
        {"long rectangle", {{0, 0}, {8, 0}, {8, 1}, {0, 1}}, 8.0},
        {"dart, concave at corner 2", {{0, 0}, {1, 0}, {0.5, 0.25}, {0, 1}}, 0.375},
        {"dart, concave at corner 0", {{0.5, 0.25}, {0, 1}, {0, 0}, {1, 0}}, 0.375},
        {"dart, concave at corner 3", {{0, 1}, {0, 0}, {1, 0}, {0.5, 0.25}}, 0.375},
    };
    for (const auto& c : cases) {
        std::string s = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
        // std::to_string writes six decimals, which is exact for these coordinates; one with more
        // decimals would be rounded and shift the expected area.
        for (const auto& p : c.corners) s += std::to_string(p[0]) + " " + std::to_string(p[1]) + " 0\n";
        s += "4 0 1 2 3\n";
        std::string error;
        CObjectList* list = loadMeshMemory(s.data(), s.size(), "ply", "quad.ply", nullptr, &error);
        ASSERT_NE(list, nullptr) << c.name << ": " << error;
        // This must stop the test on a wrong count, because the loop below reads exactly two
        // entries.
        ASSERT_EQ(list->count, 2u) << c.name;
        double sum = 0;
        for (uint32_t i = 0; i < 2; ++i) {
            const CTriangle& t = *static_cast<const CTriangle*>(list->refs[i].object);
            sum += area(t.p0, t.p1, t.p2);
        }
        EXPECT_NEAR(sum, c.area, 1e-6) << c.name;
        releaseTriangleList(list);
    }
}

// Polygons larger than quads go to the general reader whole; a mesh of the
// most common shape (triangles only) loads with its normals and colours kept.
TEST(PlyReader, KeepsNormalsAndColoursAndPassesLargePolygonsOn) {
    // Extras are on, so the normals and colours have to be picked out from among confidence,
    // weights and alpha.
    const std::string bytes = plyFile({"binary_little_endian", "uchar", "int", "float", true, false});
    CPlyMesh mesh;
    std::string why;
    ASSERT_EQ(parsePlyMesh(bytes.data(), bytes.size(), &mesh, &why), PLY_PARSED) << why;
    // Six vertices with three components each. Alpha is not kept: four channels would make 24
    // colour values.
    ASSERT_EQ(mesh.normals.size(), 18u);
    ASSERT_EQ(mesh.colors.size(), 18u);
    for (int v = 0; v < 6; ++v) {
        EXPECT_EQ(mesh.normals[3 * v + 1], 0.6f);
        EXPECT_EQ(mesh.normals[3 * v + 2], 0.8f);
        EXPECT_EQ(mesh.colors[3 * v], 1.0f);
        // Colour bytes are scaled to the range 0 to 1 by dividing by 255, so vertex 0 has blue 64
        // / 255, about 0.251.
        EXPECT_FLOAT_EQ(mesh.colors[3 * v + 2], (64 + v) / 255.0f);
    }

    std::string pentagon = "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                           "0 0 0\n1 0 0\n1.5 1 0\n0.5 1.5 0\n-0.5 1 0\n5 0 1 2 3 4\n";
    // Passing on is a result of its own, distinct from a parsed mesh.
    EXPECT_EQ(parsePlyMesh(pentagon.data(), pentagon.size(), &mesh, &why), PLY_PASS_ON);
    std::string error;
    // The type hint is empty and the name has no extension, so the content alone shows that this
    // is a PLY file. The list must then equal what the general reader gives when called directly.
    CObjectList* fast = loadMeshMemory(pentagon.data(), pentagon.size(), "", "pentagon", nullptr, &error);
    CObjectList* general = loadMeshMemoryGeneral(pentagon.data(), pentagon.size(), "ply", "pentagon", nullptr, &error);
    expectSameTriangles(fast, general, "pentagon");
    releaseTriangleList(fast);
    releaseTriangleList(general);
}

// The generator's binary PLY (shared vertices) reads back as the very
// triangles it was written from.
TEST(PlyReader, GeneratedSceneReadsBackExactly) {
    std::vector<CTriangle> scene;
    ASSERT_TRUE(appendMeshShape(&scene, "scene", 5000));
    char* text = nullptr;
    std::size_t size = 0;
    // The stream grows a buffer on the heap, and text and size are dependable only after a flush
    // or close. That is why the stream is closed before the load, and why the buffer is freed here
    // by hand.
    FILE* f = open_memstream(&text, &size);
    ASSERT_TRUE(writePlyStream(f, scene));
    std::fclose(f);
    std::string error;
    CObjectList* list = loadMeshMemory(text, size, "", "scene.ply", nullptr, &error);
    // The buffer goes before the triangles are compared, so the loaded list must not point into
    // it.
    std::free(text);
    ASSERT_NE(list, nullptr) << error;
    ASSERT_EQ(list->count, scene.size());
    for (uint32_t i = 0; i < list->count; ++i) {
        const CTriangle& t = *static_cast<const CTriangle*>(list->refs[i].object);
        // Compares the first nine floats bit by bit, which relies on the three corners standing at
        // the front of CTriangle without gaps. Unlike a comparison of values, this tells minus
        // zero from zero.
        ASSERT_EQ(std::memcmp(&t, &scene[i], 9 * sizeof(float)), 0) << "triangle " << i;
    }
    releaseTriangleList(list);
}

// Header pieces that the cases below join with their own element lines. This one leaves the header
// open; the line that ends it comes from a later piece.
const char HEAD[] = "ply\nformat binary_little_endian 1.0\n";
// Three floats are 12 bytes a vertex in binary, so three vertices take the 36 zero bytes that the
// cases below put before their faces.
const char XYZ[] = "property float x\nproperty float y\nproperty float z\n";
const char FACE_LIST[] = "property list uchar int vertex_indices\n";

// The four bytes of a value in the host's order, which fits the little endian header only on a
// little endian host.
std::string word(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The data behind a header of three vertices and one face: 36 bytes of positions, one count byte
// and 12 bytes of indices, 49 in all. The indices are not checked, so a case can pass one that is
// out of range.
std::string binaryTriangle(int32_t a, int32_t b, int32_t c) {
    std::string s(36, '\0');  // three vertices at the origin
    s += '\3';
    for (int32_t i : {a, b, c}) s += std::string(reinterpret_cast<const char*>(&i), 4);
    return s;
}

// The content is a std::string because binary data holds zero bytes, which would cut a C string
// short; says is a part of the expected message, not the whole.
struct CBadCase {
    const char* name;
    std::string bytes;
    const char* says;
};

TEST(PlyReader, HostileFilesAreRefusedWithOneLine) {
    // Leaves the header open after the vertices, so a case can add another property or a different
    // element before closing it.
    const std::string v3 = std::string(HEAD) + "element vertex 3\n" + XYZ;
    const std::string f1 = "element face 1\n" + std::string(FACE_LIST) + "end_header\n";
    // Each case breaks one rule and names the message that rule must give, so a refusal for
    // another reason fails too. The sizes are chosen to exceed the data: a count byte of ff asks
    // for 255 indices, or 1020 bytes, where 12 follow. The count 18446744073709551615 is the
    // largest 64-bit value, so multiplying it by a 12-byte record would wrap around. The empty
    // element with that count must be passed quickly, since its expected error comes from the face
    // after it.
    const CBadCase cases[] = {
        {"no magic", "plx\nformat ascii 1.0\nend_header\n", "no 'ply' line"},
        {"no end of header", std::string(HEAD) + "element vertex 3\n", "no 'end_header'"},
        {"no format", "ply\nelement vertex 0\nend_header\n", "no 'format'"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown format"},
        {"unknown type", std::string(HEAD) + "element vertex 1\nproperty float128 x\nend_header\n", "unknown type"},
        {"count past 64 bits", std::string(HEAD) + "element vertex 99999999999999999999\n" + XYZ + f1,
         "bad 'element' line"},
        {"negative count", std::string(HEAD) + "element vertex -3\n" + XYZ + f1, "bad 'element' line"},
        {"vertices past 32 bits", std::string(HEAD) + "element vertex 18446744073709551615\n" + XYZ + f1 + "abc",
         "more vertices than a mesh holds"},
        {"vertices past the end", std::string(HEAD) + "element vertex 1000000\n" + XYZ + f1 + std::string(100, '\0'),
         "vertex element's 1000000 records run past the end"},
        {"faces past the end", v3 + "element face 4000000000\n" + FACE_LIST + "end_header\n" + binaryTriangle(0, 1, 2),
         "face element's 4000000000 records run past the end"},
        {"list past the end", v3 + f1 + std::string(36, '\0') + "\xff" + std::string(12, '\0'),
         "face 0 runs past the end"},
        {"index past the vertices", v3 + f1 + binaryTriangle(0, 1, 3), "face 0 refers to vertex 3 of 3"},
        {"negative index", v3 + f1 + binaryTriangle(0, -1, 2), "face 0 refers to vertex -1 of 3"},
        {"ascii index past its type", "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(XYZ) + f1 +
                                          "0 0 0\n1 0 0\n0 1 0\n3 0 1 1e300\n",
         "face 0 holds a value that is not a number of its type"},
        {"ascii uint index past the vertices",
         "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(XYZ) +
             "element face 1\nproperty list uchar uint vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 "
             "4294967295\n",
         "face 0 refers to vertex 4294967295 of 3"},
        {"ascii uchar count of 300", "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(XYZ) + f1 +
                                         "0 0 0\n1 0 0\n0 1 0\n300 0 1 2\n",
         "face 0 holds a value that is not a number of its type"},
        {"ascii char colour of 200",
         "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(XYZ) + "property char red\n" + f1 +
             "0 0 0 1\n1 0 0 200\n0 1 0 1\n3 0 1 2\n",
         "vertex 1 holds a value that is not a number of its type"},
        // Strips go to the general reader, but only once their counts are
        // known to fit the bytes: these took 24 GB and 11.7 GB there.
        {"strips under a billion ascii vertices",
         "ply\nformat ascii 1.0\nelement vertex 1000000000\n" + std::string(XYZ) +
             "element tristrips 1\nproperty list int int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "vertex element's 1000000000 records run past the end"},
        {"strips under a billion binary vertices",
         std::string(HEAD) + "element vertex 1000000000\n" + XYZ +
             "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" + std::string(36, '\0') +
             word(3) + word(0) + word(1) + word(2),
         "vertex element's 1000000000 records run past the end"},
        {"a strip longer than the file", v3 + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
                                             std::string(36, '\0') + word(2000000000) + word(0) + word(1) + word(2),
         "tristrips element's record 0 runs past the end"},
        {"float indices", v3 + "element face 1\nproperty list uchar float vertex_indices\nend_header\n",
         "not an integer type"},
        {"float counts", v3 + "element face 1\nproperty list float int vertex_indices\nend_header\n",
         "not an integer type"},
        {"skipped list past the end",
         std::string(HEAD) + "element junk 2\nproperty list uint double values\nelement vertex 3\n" + XYZ + f1 +
             std::string("\xff\xff\xff\x7f", 4) + std::string(64, '\0'),
         "junk element's record 0 runs past the end"},
        {"no x", std::string(HEAD) + "element vertex 1\nproperty float y\nproperty float z\n" + f1, "lack x, y or z"},
        {"no faces", v3 + "end_header\n" + std::string(36, '\0'), "holds no face"},
        {"only lines", v3 + f1 + std::string(36, '\0') + "\2" + std::string(8, '\0'), "holds no triangle"},
        {"ascii text for a number", "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(XYZ) + f1 +
                                        "0 0 0\n1 0 zero\n0 1 0\n3 0 1 2\n",
         "vertex 1 holds a value that is not a number"},
        {"ascii fractional index", "ply\nformat ascii 1.0\nelement vertex 3\n" + std::string(XYZ) + f1 +
                                       "0 0 0\n1 0 0\n0 1 0\n3 0 1.5 2\n",
         "face 0 holds a value that is not a number"},
        // Records of no bytes cost nothing, however many the header claims.
        {"endless empty element", std::string(HEAD) + "element nothing 18446744073709551615\n" + "element vertex 3\n" +
                                      XYZ + f1 + binaryTriangle(0, 1, 3),
         "face 0 refers to vertex 3 of 3"},
    };
    for (const CBadCase& c : cases) {
        std::string error;
        CObjectList* list = loadMeshMemory(c.bytes.data(), c.bytes.size(), "ply", "bad.ply", nullptr, &error);
        EXPECT_EQ(list, nullptr) << c.name;
        // In a passing case the list is null here; the call matters when a file was wrongly
        // accepted, so that the run goes on without leaking it.
        releaseTriangleList(list);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the file's name.
        EXPECT_EQ(error.rfind("bad.ply: ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        // No newline is allowed anywhere in the message, not even at its end.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace tessmar
