// The mesh file reader: every format gives the same two triangles, with the
// same colour and normal, from a small fixture written here; the failures give one line naming the file;
// a huge polygon is refused; real sample models load where they are installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene/mesh_file.h"
#include "scene/mesh_surface.h"
#include "scene/mesh_up.h"
#include "scene/scene_objects.h"
#include "scene/triangle_loader.h"

namespace tessmar {
namespace {

// A folder in the temporary folder for one test's files, removed at the end.
struct CTempFolder {
    std::string path;
    std::vector<std::string> files;
    CTempFolder() {
        // mkdtemp replaces the trailing X characters in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char name[] = "/tmp/tessmar_mesh_XXXXXX";
        path = mkdtemp(name) != nullptr ? name : "/tmp";
    }
    // Writes the bytes by their counted length, so zeros inside the binary fixtures reach the
    // file. The path is remembered for the destructor, and the returned path is what the tests
    // pass to the loaders.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string file = path + "/" + name;
        FILE* f = std::fopen(file.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(file);
        return file;
    }
    // The files go before the folder, because rmdir removes only an empty directory.
    ~CTempFolder() {
        for (const std::string& f : files) std::remove(f.c_str());
        rmdir(path.c_str());
    }
};

// The two triangles every fixture holds: a unit square in z = 0, facing +z.
const float SQUARE[2][3][3] = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}};

// Gives the value's bytes as they lie in memory, so sizeof T sets the width of the field written;
// hence the casts to uint16_t, uint32_t and int32_t at the calls. The order is the machine's own,
// and the binary fixtures need it to be little-endian.
template <typename T>
std::string bytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Faces are written as corner//normal with indices from 1, and all six corners share the one
// normal. The colour is not in this text: it comes from the material "warm" in square.mtl, which a
// test must write beside the file if it wants to check the colour.
std::string objFixture() {
    std::string s = "mtllib square.mtl\nusemtl warm\n";
    s += "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\n";
    s += "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\n";
    return s;
}

// Shared by the ASCII and binary fixtures, which differ only in the format word. The order of the
// properties fixes the order in which both bodies must write each vertex: position, normal,
// colour. Each face is then a one-byte count and four-byte indices.
std::string plyHeader(const char* format) {
    return std::string("ply\nformat ") + format +
           " 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
           "property float nx\nproperty float ny\nproperty float nz\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
}

// The same square as SQUARE with its corners shared, for the formats that use indices. FACES
// counts from 0: its second row 0, 2, 3 picks (0,0,0), (1,1,0), (0,1,0), exactly SQUARE's second
// triangle, so every fixture can be compared with SQUARE.
const float CORNERS[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const int FACES[2][3] = {{0, 1, 2}, {0, 2, 3}};

std::string plyAscii() {
    std::string s = plyHeader("ascii");
    for (const auto& c : CORNERS) {
        s += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + " 0 0 1 255 128 64\n";
    }
    s += "3 0 1 2\n3 0 2 3\n";
    return s;
}

// Each vertex takes 27 bytes, six floats and three colour bytes, and each face 13, a count byte
// and three four-byte indices. Nothing separates the records, so a change to plyHeader's
// properties must be made here too.
std::string plyBinary() {
    std::string s = plyHeader("binary_little_endian");
    for (const auto& c : CORNERS) {
        for (float v : {c[0], c[1], c[2], 0.0f, 0.0f, 1.0f}) s += bytesOf(v);
        s += std::string("\xff\x80\x40", 3);
    }
    for (const auto& f : FACES) {
        s += '\3';
        for (int i : f) s += bytesOf(static_cast<int32_t>(i));
    }
    return s;
}

// STL has no shared corners, so each facet writes its three positions in full, straight from
// SQUARE.
std::string stlAscii() {
    std::string s = "solid square\n";
    for (const auto& t : SQUARE) {
        s += "facet normal 0 0 1\nouter loop\n";
        for (const auto& v : t) {
            s += "vertex " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
        }
        s += "endloop\nendfacet\n";
    }
    return s + "endsolid square\n";
}

// An 80-byte header, a four-byte triangle count, then 50 bytes a triangle: 12 floats for the
// normal and corners, and a two-byte field. Two triangles make 80 + 4 + 2 * 50 = 184 bytes. The
// header is all spaces, so it does not start with "solid" as the ASCII form does.
std::string stlBinary() {
    std::string s(80, ' ');
    s += bytesOf(static_cast<uint32_t>(2));
    for (const auto& t : SQUARE) {
        for (float v : {0.0f, 0.0f, 1.0f}) s += bytesOf(v);
        for (const auto& v : t) {
            for (int k = 0; k < 3; ++k) s += bytesOf(v[k]);
        }
        s += bytesOf(static_cast<uint16_t>(0));
    }
    return s;
}

// glTF's buffer: six corners' positions, then their normals (no indices).
std::string gltfBuffer() {
    std::string s;
    for (const auto& t : SQUARE) {
        for (const auto& v : t) {
            for (int k = 0; k < 3; ++k) s += bytesOf(v[k]);
        }
    }
    // The normals start at byte 72, after six positions of 12 bytes each, and the whole is 144
    // bytes. gltfJson states these numbers as literals, so a change to the layout here must be
    // made there as well.
    for (int i = 0; i < 6; ++i) {
        for (float v : {0.0f, 0.0f, 1.0f}) s += bytesOf(v);
    }
    return s;
}

// Packs each three bytes into 24 bits and writes them as four 6-bit digits. A short last group is
// filled with zero bits and marked with "=": the single byte "M", 77, gives digits 19 and 16 and
// so "TQ==". gltfBuffer's 144 bytes divide by three and need no padding.
std::string base64(const std::string& in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast to uint8_t matters where char is signed: a byte such as 0x80, which occurs in
        // 1.0f, would otherwise become negative and set the bits above its own place.
        uint32_t n = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += i + 1 < in.size() ? abc[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? abc[n & 63] : '=';
    }
    return out;
}

// The scene is the same for both glTF fixtures; only the buffer entry differs. The primitive has
// no indices, so the six vertices are taken three at a time as two triangles. Both views point
// into buffer 0, at the offsets gltfBuffer lays out.
std::string gltfJson(const std::string& bufferEntry) {
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"material":0}]}],)"
           R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1.0,0.5,0.25,1.0]}}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":6,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
           R"({"bufferView":1,"componentType":5126,"count":6,"type":"VEC3"}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":72},{"buffer":0,"byteOffset":72,"byteLength":72}],)"
           R"("buffers":[)" + bufferEntry + "]}";
}

// The buffer travels inside the JSON as a base64 data URI, so the fixture needs no second file
// beside it.
std::string gltfText() {
    return gltfJson(R"({"byteLength":144,"uri":"data:application/octet-stream;base64,)" + base64(gltfBuffer()) + "\"}");
}

// The container form: a 12-byte header, then a JSON chunk and a binary chunk. The buffer entry has
// no uri, which makes it refer to the binary chunk. GLB chunks must be a multiple of four bytes
// long, so the JSON is padded with spaces before any length is taken from it; the 144 binary bytes
// already fit.
std::string glb() {
    std::string json = gltfJson(R"({"byteLength":144})");
    while (json.size() % 4 != 0) json += ' ';
    const std::string bin = gltfBuffer();
    std::string s = "glTF";
    s += bytesOf(static_cast<uint32_t>(2));
    // The length counts the whole file: the 12-byte header, an 8-byte head for each of the two
    // chunks, and their contents.
    s += bytesOf(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    s += bytesOf(static_cast<uint32_t>(json.size()));
    s += "JSON" + json;
    s += bytesOf(static_cast<uint32_t>(bin.size()));
    // The explicit length keeps the zero that ends the four-byte chunk type; built from the
    // literal alone, the string would stop after three characters and shift all that follows.
    s += std::string("BIN\0", 4) + bin;
    return s;
}

// 3DS chunks: id, whole length, content.
std::string chunk(uint16_t id, const std::string& content) {
    // The stored length includes the chunk's own head of two id bytes and four length bytes: three
    // bytes of content give a length of 9. A parent's length thus depends on its finished
    // children, so nested chunks are built from the inside out.
    return bytesOf(id) + bytesOf(static_cast<uint32_t>(6 + content.size())) + content;
}

// Builds the tree from its leaves upwards, since chunk needs the complete content to state its
// length. Names are given with an explicit length so that their closing zero is written; without
// it a reader would run on into the next bytes.
std::string threeDs() {
    std::string color = chunk(0x0011, std::string("\xff\x80\x40", 3));
    std::string material = chunk(0xAFFF, chunk(0xA000, std::string("warm\0", 5)) + chunk(0xA020, color));
    std::string vertices = bytesOf(static_cast<uint16_t>(4));
    for (const auto& c : CORNERS) {
        for (float v : c) vertices += bytesOf(v);
    }
    // A two-byte count of faces, then four two-byte values for each: three indices from 0 and a
    // zero field after them.
    std::string faces = bytesOf(static_cast<uint16_t>(2));
    for (const auto& f : FACES) {
        for (int i : f) faces += bytesOf(static_cast<uint16_t>(i));
        faces += bytesOf(static_cast<uint16_t>(0));
    }
    // Added before faces is wrapped, so it becomes a child of the face chunk, behind the face
    // list. It gives the material to two faces, numbers 0 and 1, and its name must match the
    // "warm" in the material chunk or the faces lose their colour.
    faces += chunk(0x4130, std::string("warm\0", 5) + bytesOf(static_cast<uint16_t>(2)) +
                               bytesOf(static_cast<uint16_t>(0)) + bytesOf(static_cast<uint16_t>(1)));
    std::string mesh = chunk(0x4100, chunk(0x4110, vertices) + chunk(0x4120, faces));
    std::string object = chunk(0x4000, std::string("square\0", 7) + mesh);
    std::string editor = chunk(0x3D3D, material + object);
    return chunk(0x4D4D, chunk(0x0002, bytesOf(static_cast<uint32_t>(3))) + editor);
}

// One row of the format table. The fixture is held as a function, so its bytes are built when the
// test runs and not when the table is registered.
struct CFormatCase {
    const char* name;
    const char* file;
    std::string (*bytes)();
    EUpAxis up;    // the up axis the format states (3DS, read as written, states none)
    bool colored;  // false: the format has no colour here (STL), so white
};

// googletest finds PrintTo through the argument's namespace and uses it to show the parameter;
// without it, the struct would be printed as raw bytes.
void PrintTo(const CFormatCase& c, std::ostream* os) { *os << c.name; }

class MeshFormats : public ::testing::TestWithParam<CFormatCase> {};

// Every fixture's square is coloured (1, 0.5, 0.25) (MTL Kd, PLY vertex
// colours, glTF baseColorFactor, 3DS diffuse; STL's is white) and faces +z in the file:
// given by the file or, for 3DS which has no normals, made from the faces.
TEST_P(MeshFormats, GiveTheSquareWithItsColourAndNormal) {
    const CFormatCase& c = GetParam();
    CTempFolder folder;
    // Written for every format, though only the OBJ fixture names it. It must lie in the same
    // folder as the mesh, because mtllib gives a bare file name.
    folder.write("square.mtl", "newmtl warm\nKd 1 0.5 0.25\n");
    const std::string path = folder.write(c.file, c.bytes());
    std::string error;
    CMeshExtras extras;
    CObjectList* list = loadMeshFile(path.c_str(), nullptr, &error, &extras);
    CMeshSurface* surface = extras.surface;
    ASSERT_NE(list, nullptr) << error;
    ASSERT_EQ(list->count, 2u);
    ASSERT_NE(surface, nullptr);
    // Ties the two results together: the surface's triangles begin at the list's first object, and
    // the loop below uses one index i for both.
    ASSERT_EQ(surface->triangles, list->refs[0].object);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(list->refs[i].type, OBJ_TRIANGLE);
        const CTriangle& t = *static_cast<const CTriangle*>(list->refs[i].object);
        // Starts from the triangle's own colour, which is the answer for formats that colour by
        // material; meshColorAt then puts in vertex colours if there are some.
        float color[3] = {t.color[0], t.color[1], t.color[2]};
        meshColorAt(surface, i, 0.3f, 0.3f, color);  // vertex colours, where the file has them
        const float wantColor[3] = {1.0f, c.colored ? 0.5f : 1.0f, c.colored ? 0.25f : 1.0f};
        // The tolerance allows for colours stored as bytes: 128/255 is 0.502 and 64/255 is 0.251,
        // not quite 0.5 and 0.25.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(color[ch], wantColor[ch], 0.005f) << "channel " << ch;
        const CVec3 normal = meshNormalAt(surface, i, 0.3f, 0.3f);
        const CVec3 wantNormal = {0, 0, 1};
        EXPECT_NEAR(normal.x, wantNormal.x, 1e-6f);
        EXPECT_NEAR(normal.y, wantNormal.y, 1e-6f);
        EXPECT_NEAR(normal.z, wantNormal.z, 1e-6f);
        // Corners are compared one by one in order, so a reader that reverses the winding or
        // starts a triangle at another corner fails, even if the shape is the same.
        const CVec3 got[3] = {t.p0, t.p1, t.p2};
        for (int k = 0; k < 3; ++k) {
            const float* w = SQUARE[i][k];
            const CVec3 want = {w[0], w[1], w[2]};
            EXPECT_FLOAT_EQ(got[k].x, want.x) << "triangle " << i << " corner " << k;
            EXPECT_FLOAT_EQ(got[k].y, want.y) << "triangle " << i << " corner " << k;
            EXPECT_FLOAT_EQ(got[k].z, want.z) << "triangle " << i << " corner " << k;
        }
    }
    EXPECT_EQ(extras.up, c.up);
    // The surface points at the list's triangles, so it is released while they still exist.
    releaseMeshSurface(surface);
    releaseTriangleList(list);
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits and underscores. Rows may share a file name, as the two PLY rows do, because each test
// has its own folder.
INSTANTIATE_TEST_SUITE_P(
    Table, MeshFormats,
    ::testing::Values(CFormatCase{"obj_with_mtl", "square.obj", objFixture, EUpAxis::Unstated, true},
                      CFormatCase{"ply_ascii", "square.ply", plyAscii, EUpAxis::Unstated, true},
                      CFormatCase{"ply_binary", "square.ply", plyBinary, EUpAxis::Unstated, true},
                      CFormatCase{"stl_ascii", "square.stl", stlAscii, EUpAxis::Unstated, false},
                      CFormatCase{"stl_binary", "square.stl", stlBinary, EUpAxis::Unstated, false},
                      CFormatCase{"gltf", "square.gltf", gltfText, EUpAxis::PlusY, true},
                      CFormatCase{"glb", "square.glb", glb, EUpAxis::PlusY, true},
                      CFormatCase{"three_ds", "square.3ds", threeDs, EUpAxis::Unstated, true}),
    [](const ::testing::TestParamInfo<CFormatCase>& info) { return std::string(info.param.name); });

// The content is a C string, so it ends at its first zero byte; a row that needs zeros in its data
// cannot be written this way.
struct CBadCase {
    const char* name;
    const char* file;
    const char* content;  // null: no file at all
    const char* says;
};

void PrintTo(const CBadCase& c, std::ostream* os) { *os << c.name; }

class MeshBadFiles : public ::testing::TestWithParam<CBadCase> {};

TEST_P(MeshBadFiles, GiveNullAndOneLineNamingTheFile) {
    const CBadCase& c = GetParam();
    CTempFolder folder;
    // A null content only forms a path and writes nothing, while an empty one writes a file of no
    // bytes. The two must give different messages, "cannot open" and "is empty".
    const std::string path = c.content != nullptr ? folder.write(c.file, c.content) : folder.path + "/" + c.file;
    std::string error;
    EXPECT_EQ(loadMeshFile(path.c_str(), nullptr, &error), nullptr);
    // rfind with position 0 can match only at the start, so the message has to begin with the path
    // and not merely contain it.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// The rows fail at different stages: opening, recognising the format, checking indices (9 with
// three vertices), finding triangles, and running out of data. The cut PLY promises three vertices
// of 12 bytes, 36 in all, and has two bytes of body.
INSTANTIATE_TEST_SUITE_P(
    Table, MeshBadFiles,
    ::testing::Values(CBadCase{"missing", "none.ply", nullptr, "cannot open"},
                      CBadCase{"empty", "empty.stl", "", "is empty"},
                      CBadCase{"unknown_format", "page.xyz", "<html>not a mesh</html>\n", "not a readable mesh file"},
                      CBadCase{"index_out_of_range", "bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "range"},
                      CBadCase{"only_points", "points.obj", "v 0 0 0\nv 1 0 0\np 1 2\n", "no triangle"},
                      CBadCase{"truncated_binary_ply", "cut.ply",
                               "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n\x01\x02",
                               "not a readable PLY file"}),
    [](const ::testing::TestParamInfo<CBadCase>& info) { return std::string(info.param.name); });

// A polygon of 100,000 corners is refused at once; one of a few thousand is
// cut into triangles.
TEST(MeshFile, HugePolygonRefusedLargeOneCut) {
    CTempFolder folder;
    for (uint32_t corners : {100000u, 2000u}) {
        std::string s;
        std::string face = "f";
        // The corners lie on the unit circle, so the polygon is convex. The vertex lines and the
        // single face line grow side by side and are joined afterwards, with OBJ's indices
        // counting from 1.
        for (uint32_t i = 0; i < corners; ++i) {
            const double a = 2.0 * 3.141592653589793 * i / corners;
            s += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
            face += " " + std::to_string(i + 1);
        }
        const std::string path = folder.write("polygon" + std::to_string(corners) + ".obj", s + face + "\n");
        std::string error;
        CObjectList* list = loadMeshFile(path.c_str(), nullptr, &error);
        // The two sizes must stay on either side of MESH_MAX_POLYGON_CORNERS. A limit below 2,000
        // would send both to the refusal, whose message names 100,000 corners; a limit of 100,000
        // or more would leave the refusal untested.
        if (corners > MESH_MAX_POLYGON_CORNERS) {
            EXPECT_EQ(list, nullptr);
            EXPECT_NE(error.find("a polygon of 100000 corners"), std::string::npos) << error;
        } else {
            ASSERT_NE(list, nullptr) << error;
            // Cutting a simple polygon of n corners gives n - 2 triangles, here 1,998.
            EXPECT_EQ(list->count, corners - 2);
        }
        releaseTriangleList(list);
    }
}

// The scene assembly hands .obj files (any case) to the OBJ loader, which
// refuses faces of more than OBJ_MAX_FACE_CORNERS corners, and every other
// file to the mesh file reader, which cuts them; both give the same triangles
// for the same square.
TEST(MeshFile, SceneAssemblyPicksTheReaderByExtension) {
    CTempFolder folder;
    std::string polygon;
    std::string face = "f";
    // Has to be more than OBJ_MAX_FACE_CORNERS and no more than MESH_MAX_POLYGON_CORNERS, since
    // the test needs one reader to refuse this polygon and the other to take it.
    const uint32_t corners = 1500;
    for (uint32_t i = 0; i < corners; ++i) {
        const double a = 2.0 * 3.141592653589793 * i / corners;
        polygon += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
        face += " " + std::to_string(i + 1);
    }
    polygon += face + "\n";
    struct CAssemblyCase {
        const char* file;
        std::string bytes;
        uint32_t triangles;  // 0: refused
    };
    // The polygon.OBJ row is what proves the choice ignores case: were the upper-case name sent to
    // the mesh file reader, the face would be cut into 1,498 triangles and the load would succeed.
    // The last row is empty and so is refused too.
    const CAssemblyCase cases[] = {{"square.ply", plyBinary(), 2}, {"square.obj", objFixture(), 2},
                                   {"polygon.OBJ", polygon, 0}, {"polygon.off.txt", "", 0}};
    for (const CAssemblyCase& c : cases) {
        const std::string path = folder.write(c.file, c.bytes);
        const CSceneRequest request = {0, std::string(), path, false};
        CSceneObjects scene;
        std::string error;
        const bool loaded = loadSceneObjects(&scene, &request, &error);
        EXPECT_EQ(loaded, c.triangles != 0) << c.file << ": " << error;
        if (loaded) {
            ASSERT_EQ(scene.objects.count, c.triangles) << c.file;
            // The second triangle's middle corner is (1,1,0) in SQUARE, so both readers must keep
            // the order of the triangles and of their corners.
            const CTriangle& t = *static_cast<const CTriangle*>(scene.objects.refs[1].object);
            EXPECT_EQ(t.p1.x, 1.0f) << c.file;
            EXPECT_EQ(t.p1.y, 1.0f) << c.file;
        } else {
            EXPECT_EQ(error.find(path), 0u) << error;
        }
        releaseSceneObjects(&scene);
    }
    // The same polygon given to the mesh file reader loads.
    std::string error;
    CObjectList* list = loadMeshMemory(polygon.data(), polygon.size(), "obj", "polygon", nullptr, &error);
    ASSERT_NE(list, nullptr) << error;
    EXPECT_EQ(list->count, corners - 2);
    releaseTriangleList(list);
}

// Debian's sample models, where the package is installed: each loads with a
// plausible count of triangles.
TEST(MeshFile, SampleModelsLoad) {
    // The counts are lower bounds, not exact figures; for the cube, 12 is two triangles for each
    // of its six sides.
    const std::string root = "/usr/share/assimp/models/";
    struct CSample {
        const char* path;
        uint32_t least;
    };
    const CSample samples[] = {{"OBJ/spider.obj", 1000},       {"OBJ/WusonOBJ.obj", 3000}, {"PLY/Wuson.ply", 3000},
                               {"PLY/cube_binary.ply", 12},    {"STL/Spider_ascii.stl", 1000},
                               {"STL/Spider_binary.stl", 1000}, {"3DS/fels.3ds", 500}};
    // One model stands for the whole package. If it is there but another sample is not, the test
    // fails at that sample and is not skipped.
    if (access((root + "OBJ/spider.obj").c_str(), R_OK) != 0) GTEST_SKIP() << "assimp-testmodels not installed";
    for (const CSample& s : samples) {
        std::string error;
        CObjectList* list = loadMeshFile((root + s.path).c_str(), nullptr, &error);
        ASSERT_NE(list, nullptr) << error;
        EXPECT_GE(list->count, s.least) << s.path;
        releaseTriangleList(list);
    }
}

// The box of a loaded scene's triangles and the share of their area whose
// centre lies below the box's middle height.
struct CShape {
    // The extents are in the order x, y, z; the share runs from 0 to 1.
    double extent[3];
    double areaBelow;
};

// Goes over the triangles twice, because the middle height is known only once the box is complete.
// Each entry is cast without a look at its type, so the list must hold triangles only. An empty
// list gives extents of minus infinity and a share of 0.
CShape shapeOf(const CObjectList* list) {
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = 0; i < list->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        for (const CVec3* q : {&t->p0, &t->p1, &t->p2}) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::fmin(lo[a], axisOf(*q, a));
                hi[a] = std::fmax(hi[a], axisOf(*q, a));
            }
        }
    }
    double below = 0, total = 0;
    const double middle = (lo[1] + hi[1]) / 2;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        const double ax = t->p1.x - t->p0.x, ay = t->p1.y - t->p0.y, az = t->p1.z - t->p0.z;
        const double bx = t->p2.x - t->p0.x, by = t->p2.y - t->p0.y, bz = t->p2.z - t->p0.z;
        // The cross product of two edges is twice the triangle's area in length. The factor is
        // left in, since it cancels in the ratio of below to total.
        const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
        total += area;
        // A centre exactly at the middle height does not count as below, so a level sheet gives a
        // share of 0.
        if ((t->p0.y + t->p1.y + t->p2.y) / 3 < middle) below += area;
    }
    return {{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}, total > 0 ? below / total : 0};
}

// Sample models whose up is known (as f3d and the programs they come with
// show them) come up +y as the programs assemble them: a tall model is
// tallest in y, a flat one flattest, one resting on the ground has most of
// its area low. Each skips where its package is not installed.
TEST(MeshFile, SampleModelsStandUpright) {
    struct CSample {
        const char* path;
        char longest, shortest;  // the box's longest and shortest side, or 0
        // A value of 0 asks for nothing, as the share cannot be negative.
        double areaBelowAtLeast;
    };
    const CSample samples[] = {
        {"/usr/share/glmark2/models/cat.3ds", 0, 0, 0.6},        // lying, not on its back
        {"/usr/share/glmark2/models/horse.3ds", 'y', 0, 0},       // rearing
        {"/usr/share/assimp/models/BLEND/HUMAN.blend", 'y', 'z', 0},  // standing, Blender's +z up
        {"/usr/share/assimp/models/Collada/duck.dae", 0, 0, 0.6},  // floating
        {"/usr/share/assimp/models/OBJ/spider.obj", 'z', 'y', 0},  // an OBJ says nothing: +y
        {"/usr/share/assimp/models/FBX/spider.fbx", 'z', 'y', 0},  // its settings say +y
    };
    for (const CSample& s : samples) {
        // Uses continue for a missing model, because GTEST_SKIP would leave the whole test and the
        // later samples with it.
        if (access(s.path, R_OK) != 0) {
            std::printf("skipped %s: not installed\n", s.path);
            continue;
        }
        CSceneObjects objects;
        std::string error;
        const CSceneRequest request = {0, std::string(), s.path, true};
        ASSERT_TRUE(loadSceneObjects(&objects, &request, &error)) << error;
        const CShape shape = shapeOf(&objects.objects);
        // Both searches start at x and move on only for a strictly larger or smaller side, so of
        // equal sides the first axis wins.
        int longest = 0, shortest = 0;
        for (int a = 1; a < 3; ++a) {
            if (shape.extent[a] > shape.extent[longest]) longest = a;
            if (shape.extent[a] < shape.extent[shortest]) shortest = a;
        }
        if (s.longest != 0) {
            EXPECT_EQ("xyz"[longest], s.longest) << s.path;
        }
        if (s.shortest != 0) {
            EXPECT_EQ("xyz"[shortest], s.shortest) << s.path;
        }
        EXPECT_GE(shape.areaBelow, s.areaBelowAtLeast) << s.path;
        releaseSceneObjects(&objects);
    }
}

// Each --up axis turns into +y by a proper rotation (faces keep their sides),
// and a scene asked for it stands the file so.
TEST(MeshFile, UpAxisTurnsIntoPlusY) {
    struct CCase {
        const char* name;
        float axis[3];
    };
    const CCase cases[] = {{"+x", {1, 0, 0}}, {"-x", {-1, 0, 0}}, {"+y", {0, 1, 0}},
                           {"-y", {0, -1, 0}}, {"+z", {0, 0, 1}}, {"-z", {0, 0, -1}}};
    for (const CCase& c : cases) {
        EUpAxis up;
        ASSERT_TRUE(upAxisFromName(c.name, &up)) << c.name;
        EXPECT_STREQ(upAxisName(up), c.name);
        // The image is the axis as a row vector times the matrix, so each of the first three rows
        // is where one axis goes. For +z, row 2 must be (0, 1, 0).
        const CMatrix4 m = uprightMatrix(up);
        double image[3];
        for (int j = 0; j < 3; ++j) image[j] = c.axis[0] * m.m[0][j] + c.axis[1] * m.m[1][j] + c.axis[2] * m.m[2][j];
        // Exact comparison is meant: these turns need only 0, 1 and -1 as entries. A result of -0
        // also passes, as it equals 0.
        EXPECT_EQ(image[0], 0.0) << c.name;
        EXPECT_EQ(image[1], 1.0) << c.name;
        EXPECT_EQ(image[2], 0.0) << c.name;
        const float(*a)[4] = m.m;
        // The determinant tells a rotation from a mirror. Swapping y and z would also take +z to
        // +y, but with determinant -1, and it would turn every face inside out.
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        EXPECT_EQ(det, 1.0) << c.name;
    }
    EUpAxis up;
    // The sign is part of the name: a bare letter is refused.
    EXPECT_FALSE(upAxisFromName("z", &up));
    // A z-up OBJ asked to stand on +z: its tall side becomes y.
    CTempFolder folder;
    // The triangle's box is 1 by 0.5 by 5. Turning +z into +y leaves x alone and exchanges the
    // other two sizes, so y must become 5 and z 0.5.
    const std::string path = folder.write("post.obj", "v 0 0 0\nv 1 0 0\nv 0 0.5 5\nf 1 2 3\n");
    CSceneObjects objects;
    std::string error;
    CSceneRequest request = {0, std::string(), path, false};
    request.up = EUpAxis::PlusZ;
    ASSERT_TRUE(loadSceneObjects(&objects, &request, &error)) << error;
    const CShape shape = shapeOf(&objects.objects);
    EXPECT_EQ(shape.extent[1], 5.0);
    EXPECT_EQ(shape.extent[2], 0.5);
    releaseSceneObjects(&objects);
}

// Sample models with textures or vertex colours give their surfaces them:
// no warning, and base colours that differ across the model.
TEST(MeshFile, SampleModelsKeepTheirColours) {
    const std::string root = "/usr/share/assimp/models/";
    struct CSample {
        const char* path;
        bool textured;  // else vertex colours
    };
    const CSample samples[] = {{"Collada/duck.dae", true},
                               {"glTF2/BoxTextured-glTF/BoxTextured.gltf", true},
                               {"glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf", true},
                               {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", true},
                               {"OBJ/spider.obj", true},
                               {"OBJ/cube_with_vertexcolors.obj", false}};
    if (access((root + "OBJ/spider.obj").c_str(), R_OK) != 0) GTEST_SKIP() << "assimp-testmodels not installed";
    for (const CSample& s : samples) {
        CSceneObjects objects;
        std::string error;
        const CSceneRequest request = {0, std::string(), root + s.path, true};
        ASSERT_TRUE(loadSceneObjects(&objects, &request, &error)) << error;
        EXPECT_EQ(objects.warning, "") << s.path;
        ASSERT_EQ(objects.surfaces.count, 1u) << s.path;
        const CMeshSurface* surface = objects.surfaces.items[0];
        if (s.textured) {
            EXPECT_GT(surface->textureCount, 0u) << s.path;
        } else {
            EXPECT_NE(surface->colors, nullptr) << s.path;
        }
        // The sum of three channels from 0 to 1 lies between 0 and 3, so each bound starts at the
        // opposite end. A surface without triangles leaves -3 as the difference and fails.
        float least = 3.0f, most = 0.0f;
        for (uint32_t i = 0; i < surface->triangleCount; ++i) {
            float base[3];
            // Takes one sample at the centre of each triangle, so it sees differences between
            // triangles and not within one.
            meshBaseColorAt(surface, i, 1.0f / 3, 1.0f / 3, surface->triangles[i].color, base);
            // Only the sums are compared: pure red and pure green both give 1 and would count as
            // the same colour.
            const float sum = base[0] + base[1] + base[2];
            least = std::fmin(least, sum);
            most = std::fmax(most, sum);
        }
        EXPECT_GT(most - least, 0.3f) << s.path << ": one colour all over";
        releaseSceneObjects(&objects);
    }
}

}  // namespace
}  // namespace tessmar
