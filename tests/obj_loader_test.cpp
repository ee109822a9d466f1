// The OBJ loader: good files become the triangle loader's kind of list
// (triangles in one array, white unless their material colours them, the
// transform applied, faces of more than three corners split into triangles
// that cover them, every object and group merged), bad files give null and one line naming the file and the fault;
// the fast reader against tinyobjloader, the oracle, on the same files (the
// same triangles bit for bit, or the same refusal); and the placement that
// fits a mesh into the cloud's cube.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scene/obj_loader.h"
#include "scene/triangle_loader.h"

namespace tessmar {
namespace {

// A file in the temporary folder, removed at the end of the test.
struct CTempFile {
    std::string path;
    explicit CTempFile(const std::string& content) {
        char name[] = "/tmp/tessmar_obj_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (!content.empty()) (void)!write(fd, content.data(), content.size());
            close(fd);
        }
    }
    ~CTempFile() { std::remove(path.c_str()); }
};

// Writes `text` (NUL bytes included) to a new file at `path`.
void writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

const CTriangle& triangleOf(const CObjectList* list, uint32_t i) {
    return *static_cast<const CTriangle*>(list->refs[i].object);
}

double areaOf(const CTriangle& t) {
    const double e1[3] = {t.p1.x - t.p0.x, t.p1.y - t.p0.y, t.p1.z - t.p0.z};
    const double e2[3] = {t.p2.x - t.p0.x, t.p2.y - t.p0.y, t.p2.z - t.p0.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

struct CGoodCase {
    const char* name;
    const char* content;
    uint32_t triangles;
    double area;  // total area of the triangles
};

void PrintTo(const CGoodCase& c, std::ostream* os) { *os << c.name; }

class ObjGoodFiles : public ::testing::TestWithParam<CGoodCase> {};

TEST_P(ObjGoodFiles, LoadIntoWhiteTrianglesOfOneArray) {
    const CGoodCase& c = GetParam();
    CTempFile file(c.content);
    std::string error;
    CObjectList* list = loadObjFile(file.path.c_str(), nullptr, &error);
    ASSERT_NE(list, nullptr) << error;
    ASSERT_EQ(list->count, c.triangles);
    double area = 0.0;
    const CTriangle* first = &triangleOf(list, 0);
    for (uint32_t i = 0; i < list->count; ++i) {
        EXPECT_EQ(list->refs[i].type, OBJ_TRIANGLE);
        EXPECT_EQ(list->refs[i].object, first + i) << "one array, in order";
        const CTriangle& t = triangleOf(list, i);
        EXPECT_EQ(t.color[0], 1.0f);
        EXPECT_EQ(t.color[1], 1.0f);
        EXPECT_EQ(t.color[2], 1.0f);
        area += areaOf(t);
    }
    EXPECT_NEAR(area, c.area, 1e-5) << "the triangles cover the faces exactly once";
    releaseTriangleList(list);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ObjGoodFiles,
    ::testing::Values(
        CGoodCase{"one_triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1, 0.5},
        CGoodCase{"quad_becomes_two", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n", 2, 2.0},
        // A convex hexagon of side 1: area 3 sqrt(3) / 2.
        CGoodCase{"hexagon_becomes_four",
                  "v 1 0 0\nv 0.5 0.8660254 0\nv -0.5 0.8660254 0\nv -1 0 0\nv -0.5 -0.8660254 0\n"
                  "v 0.5 -0.8660254 0\nf 1 2 3 4 5 6\n",
                  4, 2.598076},
        // An L-shaped hexagon (not convex): area 3.
        CGoodCase{"concave_l_shape", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nf 1 2 3 4 5 6\n", 4,
                  3.0},
        CGoodCase{"objects_and_groups_merged",
                  "o first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\ng second\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n"
                  "o third\ng a b\nf 1 5 6\n",
                  3, 0.5 + 0.5 + 0.8660254},
        CGoodCase{"relative_indices_and_slashes",
                  "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf -3/1/1 -2/1/1 -1/1/1\nf 1//1 2//1 3//1\n", 2,
                  1.0},
        // Skin weights are not used; a huge joint id must not reach the parser.
        CGoodCase{"skin_weights_passed_over", "vw 0 1e38 0.5\nv 0 0 0\nv 1 0 0\nv 0 1 0\n\tvw 1 -1e30 1\nf 1 2 3\n", 1,
                  0.5},
        CGoodCase{"comments_materials_lines_and_crlf",
                  "# made by hand\r\nmtllib none.mtl\r\nusemtl x\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nl 1 2\r\n"
                  "f 1 2 3\r\n",
                  1, 0.5}),
    [](const ::testing::TestParamInfo<CGoodCase>& info) { return std::string(info.param.name); });

TEST(ObjLoader, VerticesGoThroughTheTransformInFileOrder) {
    CTempFile file("v 1 2 3\nv 4 5 6\nv 7 8 10\nf 1 2 3\nf 3 2 1\n");
    // Scale by 2 about the origin, then move by (1, -1, 0.5); the last column
    // is not used.
    const CMatrix4 m = {{{2, 0, 0, 9}, {0, 2, 0, 9}, {0, 0, 2, 9}, {1, -1, 0.5f, 9}}};
    std::string error;
    CObjectList* list = loadObjFile(file.path.c_str(), &m, &error);
    ASSERT_NE(list, nullptr) << error;
    ASSERT_EQ(list->count, 2u);
    const CTriangle& a = triangleOf(list, 0);
    const CTriangle& b = triangleOf(list, 1);
    EXPECT_EQ(a.p0.x, 3.0f);
    EXPECT_EQ(a.p0.y, 3.0f);
    EXPECT_EQ(a.p0.z, 6.5f);
    EXPECT_EQ(a.p2.z, 20.5f);
    EXPECT_EQ(b.p0.x, a.p2.x) << "the corners keep the face's order";
    EXPECT_EQ(b.p2.y, a.p0.y);
    releaseTriangleList(list);
}

// Faces take their material's Kd from the material file beside the OBJ
// (clamped to 0..1); a face without a material, or whose material file is
// missing, a directory or a FIFO (which must not hold the loader), is white.
TEST(ObjLoader, FacesTakeTheirMaterialsDiffuseColour) {
    char folder[] = "/tmp/tessmar_mtl_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    writeFile(dir + "/paint.mtl", "newmtl red\nKd 1 0 0\nnewmtl bright\nKd 0.5 0.25 2\n");
    ASSERT_EQ(mkdir((dir + "/folder.mtl").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir + "/pipe.mtl").c_str(), 0600), 0);
    const std::string faces = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl red\nf 1 2 3\nusemtl bright\nf 1 2 3\n";
    struct {
        const char* name;
        const char* library;
        float second[3];
        float third[3];
    } cases[] = {
        {"kd_read_and_clamped", "paint.mtl", {1, 0, 0}, {0.5f, 0.25f, 1}},
        {"missing_file", "none.mtl", {1, 1, 1}, {1, 1, 1}},
        {"a_directory", "folder.mtl", {1, 1, 1}, {1, 1, 1}},
        {"a_fifo", "pipe.mtl", {1, 1, 1}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string obj = dir + "/" + c.name + ".obj";
        writeFile(obj, std::string("mtllib ") + c.library + "\n" + faces);
        std::string error;
        CObjectList* list = loadObjFile(obj.c_str(), nullptr, &error);
        ASSERT_NE(list, nullptr) << error;
        ASSERT_EQ(list->count, 3u);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(triangleOf(list, 0).color[ch], 1.0f) << "no material: white";
            EXPECT_EQ(triangleOf(list, 1).color[ch], c.second[ch]);
            EXPECT_EQ(triangleOf(list, 2).color[ch], c.third[ch]);
        }
        releaseTriangleList(list);
        std::remove(obj.c_str());
    }
    std::remove((dir + "/paint.mtl").c_str());
    std::remove((dir + "/pipe.mtl").c_str());
    rmdir((dir + "/folder.mtl").c_str());
    rmdir(dir.c_str());
}

struct CBadCase {
    const char* name;
    const char* content;  // null: no such file
    const char* says;     // part of the message
};

void PrintTo(const CBadCase& c, std::ostream* os) { *os << c.name; }

class ObjBadFiles : public ::testing::TestWithParam<CBadCase> {};

TEST_P(ObjBadFiles, NullAndOneLineNamingTheFile) {
    const CBadCase& c = GetParam();
    CTempFile file(c.content != nullptr ? c.content : "");
    const std::string path = c.content != nullptr ? file.path : file.path + ".missing";
    std::string error;
    CObjectList* list = loadObjFile(path.c_str(), nullptr, &error);
    EXPECT_EQ(list, nullptr);
    releaseTriangleList(list);
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ObjBadFiles,
    ::testing::Values(CBadCase{"missing", nullptr, "cannot open"},
                      CBadCase{"empty", "", "holds no faces"},
                      CBadCase{"vertices_only", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", "holds no faces"},
                      CBadCase{"not_obj_text", "This is a letter, not a mesh.\nRegards\n", "holds no faces"},
                      CBadCase{"not_obj_binary", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", "holds no faces"},
                      CBadCase{"index_past_the_end", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "does not exist"},
                      CBadCase{"index_before_the_start", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 2 3\n", "does not exist"},
                      CBadCase{"quad_with_a_missing_corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 9\n",
                               "does not exist"},
                      CBadCase{"hexagon_with_a_missing_corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 -7 2 1\n",
                               "does not exist"},
                      CBadCase{"index_zero", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "not a readable OBJ file"},
                      // Indices past 32 bits: the parser's atoi wraps them onto vertices that exist.
                      CBadCase{"index_wrapping_to_three", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967299\n",
                               "index 4294967299 on line 4"},
                      CBadCase{"negative_index_wrapping_to_minus_one",
                               "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4294967297\n", "does not exist"},
                      CBadCase{"index_of_twenty_digits", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999/1\n",
                               "index 99999999999999999999 on line 4"},
                      CBadCase{"relative_index_to_a_later_vertex", "v 0 0 0\nv 1 0 0\nf 1 2 -3\nv 0 1 0\n",
                               "does not exist"}),
    [](const ::testing::TestParamInfo<CBadCase>& info) { return std::string(info.param.name); });

// A polygon of n corners loads as n - 2 triangles covering it, or is refused
// with a message; either way at once (the parser's ear clipping is quadratic).
std::string polygonFile(int corners, bool twisted) {
    std::string text;
    for (int k = 0; k < corners; ++k) {
        const double a = 6.283185307179586 * k / corners;
        const double r = twisted && k % 2 ? 0.3 : 1.0;
        const double z = twisted ? (k % 3 == 0 ? 0.8 : -0.8) : 0.0;
        text += "v " + std::to_string(r * std::cos(a)) + " " + std::to_string(r * std::sin(a)) + " " +
                std::to_string(z) + "\n";
    }
    text += "f";
    for (int k = 1; k <= corners; ++k) text += " " + std::to_string(k);
    return text + "\n";
}

TEST(ObjLoader, PolygonsLoadWholeOrAreRefused) {
    const struct {
        const char* name;
        int corners;
        bool twisted;
        const char* says;  // null: loads as corners - 2 triangles
    } cases[] = {
        {"convex 500-gon", 500, false, nullptr},
        {"convex polygon of the most corners", static_cast<int>(OBJ_MAX_FACE_CORNERS), false, nullptr},
        {"one corner more", static_cast<int>(OBJ_MAX_FACE_CORNERS) + 1, false, "corners is more than the"},
        {"100,000 corners", 100000, false, "a face of 100000 corners"},
        {"twisted 600-gon", 600, true, "could not be triangulated whole"},
    };
    for (const auto& c : cases) {
        CTempFile file(polygonFile(c.corners, c.twisted));
        std::string error;
        CObjectList* list = loadObjFile(file.path.c_str(), nullptr, &error);
        if (c.says == nullptr) {
            ASSERT_NE(list, nullptr) << c.name << ": " << error;
            EXPECT_EQ(list->count, static_cast<uint32_t>(c.corners - 2)) << c.name;
        } else {
            EXPECT_EQ(list, nullptr) << c.name << ": " << (list != nullptr ? list->count : 0) << " triangles";
            EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        }
        releaseTriangleList(list);
    }
}

TEST(ObjLoader, ADirectoryIsRefused) {
    std::string error;
    EXPECT_EQ(loadObjFile("/tmp", nullptr, &error), nullptr);
    EXPECT_EQ(error, "/tmp: cannot open: is a directory");
}

// A triangle's corners and colour, every digit of each.
std::string describe(const CTriangle& t) {
    char text[320];
    std::snprintf(text, sizeof text, "(%.9g %.9g %.9g) (%.9g %.9g %.9g) (%.9g %.9g %.9g) colour %.9g %.9g %.9g", t.p0.x,
                  t.p0.y, t.p0.z, t.p1.x, t.p1.y, t.p1.z, t.p2.x, t.p2.y, t.p2.z, t.color[0], t.color[1], t.color[2]);
    return text;
}

// Both readers on the same file: the fast reader, when it takes the file,
// gives tinyobjloader's triangles bit for bit (corners, order, colours), and
// the loader as used gives tinyobjloader's list or its very message. Returns
// whether the fast reader took the file.
bool expectReadersAgree(const std::string& path) {
    std::string oracleError, fastError, anyError;
    CObjectList* oracle = loadObjFileWith(path.c_str(), nullptr, OBJ_READER_TINYOBJ, &oracleError);
    CObjectList* fast = loadObjFileWith(path.c_str(), nullptr, OBJ_READER_FAST_ONLY, &fastError);
    CObjectList* any = loadObjFileWith(path.c_str(), nullptr, OBJ_READER_ANY, &anyError);
    auto sameList = [&](const CObjectList* list, const char* reader) {
        if (oracle == nullptr) {
            ADD_FAILURE() << reader << " loaded " << list->count << " triangles; tinyobjloader refused: " << oracleError;
            return;
        }
        ASSERT_EQ(list->count, oracle->count) << reader;
        for (uint32_t i = 0; i < list->count; ++i) {
            if (std::memcmp(&triangleOf(list, i), &triangleOf(oracle, i), sizeof(CTriangle)) != 0) {
                ADD_FAILURE() << reader << ": triangle " << i << " is " << describe(triangleOf(list, i))
                              << ", tinyobjloader's " << describe(triangleOf(oracle, i));
                return;
            }
        }
    };
    if (fast != nullptr) {
        EXPECT_TRUE(fastError.empty()) << fastError;
        sameList(fast, "fast reader");
    }
    if (any != nullptr) {
        sameList(any, "loader");
    } else {
        EXPECT_EQ(oracle, nullptr);
        EXPECT_EQ(anyError, oracleError) << "the same message";
    }
    const bool took = fast != nullptr;
    releaseTriangleList(oracle);
    releaseTriangleList(fast);
    releaseTriangleList(any);
    return took;
}

struct CReaderCase {
    const char* name;
    std::string content;
    bool fast;  // the fast reader takes the file
};

// A literal's whole text, NUL bytes included.
#define WITH_NUL(text) std::string(text, sizeof(text) - 1)

void PrintTo(const CReaderCase& c, std::ostream* os) { *os << c.name; }

class ObjReadersAgree : public ::testing::TestWithParam<CReaderCase> {};

// Each case is an OBJ beside paint.mtl (red, and "bright" with a Kd past 1)
// and other.mtl (green).
TEST_P(ObjReadersAgree, FastReaderMatchesTinyobjloaderOrDeclines) {
    const CReaderCase& c = GetParam();
    char folder[] = "/tmp/tessmar_objdiff_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    writeFile(dir + "/paint.mtl", "newmtl red\nKd 1 0 0\nnewmtl bright\nKd 0.5 0.25 2\n");
    writeFile(dir + "/other.mtl", "newmtl green\nKd 0 1 0\nnewmtl red\nKd 0.3 0.3 0.3\n");
    const std::string obj = dir + "/mesh.obj";
    writeFile(obj, c.content);
    EXPECT_EQ(expectReadersAgree(obj), c.fast) << (c.fast ? "the fast reader declined" : "the fast reader took it");
    for (const char* name : {"/mesh.obj", "/paint.mtl", "/other.mtl"}) std::remove((dir + name).c_str());
    rmdir(dir.c_str());
}

#define TRI "v 0 0 0\nv 1 0 0\nv 0 1 0\n"

INSTANTIATE_TEST_SUITE_P(
    Table, ObjReadersAgree,
    ::testing::Values(
        CReaderCase{"plain", TRI "v 0 0 1\nf 1 2 3\nf 2 3 4\n", true},
        CReaderCase{"relative_indices", TRI "f -3 -2 -1\nv 5 5 5\nf -1 -2 -3\n", true},
        CReaderCase{"corner_forms", TRI "vt 0 0\nvn 0 0 1\nf 1/1 2/1 3/1\nf 1//1 2//1 3//1\nf 1/1/1 2/-1/1 3/1/-1\n",
                    true},
        // 0-2 strictly shorter, 1-3 shorter, a tie (1-3 then), and a NaN diagonal (1-3).
        CReaderCase{"quads_both_diagonals",
                    "v 0 0 0\nv 4 0 0\nv 1 1 0\nv 0 4 0\nf 1 2 3 4\nf 2 3 4 1\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                    "f 1 5 6 7\nv 1e999 0 0\nf 8 2 3 4\n",
                    true},
        CReaderCase{"number_forms",
                    "v 1e 1e5 .5\nv -.5 +3 1.5x\nv abc 1.2.3 -0\nv 0.123456789012345678 1.5E-3 -2.5e+2\n"
                    "v 1e99999999999 7\nv 1 2 3 4\nv 1 2 3 0.5 0.5 0.5\nv\t\t8\t-9  10  \n"
                    "v 3.14159265358979323846e-30 6.02214076e23 0.000000000000000000001\n"
                    // Just past halfway between two floats, where tinyobjloader's
                    // arithmetic and a correctly rounding converter part ways.
                    "v 1.0000000596046448 3.0000001192092896 1.00000005960464477539062500001\n"
                    "f 1 2 3 4\nf 5 6 7\nf 7 8 9\nf -1 -2 -3\nf -1 -1 -1\n",
                    true},
        CReaderCase{"materials",
                    TRI "f 1 2 3\nusemtl red\nf 1 2 3\nmtllib paint.mtl\nf 1 2 3\nusemtl red\nf 1 2 3\n"
                        "usemtl bright  trailing words\nf 1 2 3\ng next\no obj\nf 1 2 3\nusemtl nothing\nf 1 2 3\n"
                        "usemtl\nf 1 2 3\nusemtl\tred\nf 1 2 3\n",
                    true},
        CReaderCase{"material_libraries_in_turn",
                    "mtllib missing.mtl  other.mtl paint.mtl\nmtllib paint.mtl\n" TRI
                    "usemtl red\nf 1 2 3\nusemtl green\nf 1 2 3\nusemtl bright\nf 1 2 3\nmtllib   \nf 1 2 3\n",
                    true},
        CReaderCase{"groups_comments_blanks_and_unknown_statements",
                    "# a comment\n\n   \n\t# indented\no thing\ng a b c\ns 1\ns off\ng\nvp 0.5\ncstype bezier\n" TRI
                    "  f 1 2 3  \n\tf 3 2 1\t\nl 1 2\np 3\nvw 0 1e38 1\nf 1 2\nf\n",
                    true},
        // Exponents at an int's limit: 2^31 overflowed the fast reader's guard
        // and tinyobjloader's alike (the UBSan build stops on either).
        CReaderCase{"exponents_at_the_int_limit",
                    "v 1e2147483647 1e2147483648 1e-2147483649\nv 1E+0002147483649 1e2147483650 1e21474836480\n"
                    "v 0 1 0\nf 1 2 3\n",
                    true},
        CReaderCase{"byte_order_mark", "\xEF\xBB\xBF" TRI "f 1 2 3\n", true},
        CReaderCase{"crlf_and_no_final_newline", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\nf 3 2 1", true},
        CReaderCase{"cr_at_the_very_end", TRI "f 1 2 3\r", true},
        // The fast reader declines these; tinyobjloader reads them.
        CReaderCase{"pentagon", TRI "v 1 1 0\nv 0.5 1.5 0\nf 1 2 4 5 3\n", false},
        CReaderCase{"pentagon_with_exponents_at_the_int_limit",
                    "v 1e2147483648 0 0\nv 1 1e-2147483649 0\n" TRI "f 1 2 4 5 3\n", false},
        CReaderCase{"pentagon_after_a_byte_order_mark", "\xEF\xBB\xBF" TRI "v 1 1 0\nv 0.5 1.5 0\nf 1 2 4 5 3\n",
                    false},
        CReaderCase{"forward_reference", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", false},
        CReaderCase{"lone_cr_line_break", "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r\n", false},
        CReaderCase{"cr_inside_a_comment", TRI "# note\rf 1 2 3\n", false},
        CReaderCase{"nul_byte", WITH_NUL(TRI "f 1 2 3\n# \0 here\n"), false},
        CReaderCase{"nul_in_a_number", WITH_NUL("v 0 0 0\nv 1\0 5 0\nv 0 1 0\nf 1 2 3\n"), false},
        CReaderCase{"tag_line", TRI "t crease 2/1/0 1 2 0.5\nf 1 2 3\n", false},
        CReaderCase{"escaped_library_name", "mtllib pa\\int.mtl\n" TRI "usemtl red\nf 1 2 3\n", false},
        CReaderCase{"glued_usemtl", "mtllib paint.mtl\n" TRI "usemtlred\nf 1 2 3\n", false},
        CReaderCase{"plus_sign_index", TRI "f +1 2 3\n", false},
        CReaderCase{"ten_digit_index", TRI "f 0000000001 2 3\n", false},
        CReaderCase{"trailing_slash", TRI "f 1/ 2 3\n", false},
        CReaderCase{"line_with_two_blanks", TRI "l  1 2\nf 1 2 3\n", false},
        CReaderCase{"text_after_an_index", TRI "f 1x 2 3\n", false},
        // Refused by both (the fast reader leaves the message to tinyobjloader's path).
        CReaderCase{"empty", "", false},
        CReaderCase{"vertices_only", TRI, false},
        CReaderCase{"missing_vertex", TRI "f 1 2 4\n", false},
        CReaderCase{"relative_index_before_the_start", TRI "f -4 2 3\n", false},
        CReaderCase{"index_zero", TRI "f 0 1 2\n", false},
        CReaderCase{"normal_index_zero", TRI "f 1//0 2//1 3//1\n", false},
        CReaderCase{"zero_in_a_line", TRI "l 0 1\nf 1 2 3\n", false},
        CReaderCase{"only_degenerate_faces", TRI "f 1 2\nf 3\n", false}),
    [](const ::testing::TestParamInfo<CReaderCase>& info) { return std::string(info.param.name); });

#undef TRI
#undef WITH_NUL

// Generated meshes of many number spellings (long decimals, exponents,
// signs) and random triangles and quads: the fast reader takes them and
// agrees with tinyobjloader on every vertex and every quad's diagonal.
TEST(ObjReaders, AgreeOnGeneratedMeshes) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::string text = "o generated\n";
        const int vertices = 3000;
        char number[64];
        for (int i = 0; i < vertices; ++i) {
            text += "v";
            for (int a = 0; a < 3; ++a) {
                const double value = std::uniform_real_distribution<double>(-1000.0, 1000.0)(random);
                switch (random() % 4) {
                    case 0: std::snprintf(number, sizeof number, " %.*f", static_cast<int>(random() % 20), value); break;
                    case 1: std::snprintf(number, sizeof number, " %.*e", static_cast<int>(random() % 18), value); break;
                    case 2: std::snprintf(number, sizeof number, " %.9g", value * 1e-30); break;
                    default: std::snprintf(number, sizeof number, " %d", static_cast<int>(value)); break;
                }
                text += number;
            }
            text += "\n";
        }
        for (int f = 0; f < 4000; ++f) {
            const int corners = 3 + static_cast<int>(random() % 2);
            text += "f";
            for (int k = 0; k < corners; ++k) {
                const int index = 1 + static_cast<int>(random() % vertices);
                text += " " + std::to_string(random() % 2 ? index : index - vertices - 1);
            }
            text += "\n";
        }
        CTempFile file(text);
        EXPECT_TRUE(expectReadersAgree(file.path));
    }
}

// Public sample models (Debian's assimp-testmodels), where installed: each
// loads alike through both readers, or is refused alike.
TEST(ObjReaders, AgreeOnSampleModels) {
    const std::string folder = "/usr/share/assimp/models/OBJ/";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) GTEST_SKIP() << "no sample models in " << folder;
    int taken = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".obj") != 0) continue;
        SCOPED_TRACE(name);
        taken += expectReadersAgree(folder + name) ? 1 : 0;
    }
    closedir(dir);
    EXPECT_GT(taken, 0) << "the fast reader took none of the samples";
}

TEST(ObjPlacement, FitCentresTheLongestSideOnTheCube) {
    std::vector<CTriangle> tris = {{{1, 2, 3}, {5, 2, 3}, {1, 4, 3}, {1, 1, 1}, 0},
                                   {{1, 2, 3}, {1, 2, 4}, {3, 3, 3}, {1, 1, 1}, 0}};
    std::vector<CObjectRef> refs = {{&tris[0], OBJ_TRIANGLE}, {&tris[1], OBJ_TRIANGLE}};
    CObjectList list = {refs.data(), 2};
    CMatrix4 fit;
    ASSERT_TRUE(fitTrianglesMatrix(&list, 20.0f, &fit));
    transformTriangleList(&list, &fit);
    // Box (1, 2, 3)-(5, 4, 4): longest side 4 on x becomes 20, scale 5, centred.
    EXPECT_FLOAT_EQ(tris[0].p0.x, -10.0f);
    EXPECT_FLOAT_EQ(tris[0].p1.x, 10.0f);
    EXPECT_FLOAT_EQ(tris[0].p0.y, -5.0f);
    EXPECT_FLOAT_EQ(tris[0].p2.y, 5.0f);
    EXPECT_FLOAT_EQ(tris[1].p0.z, -2.5f);
    EXPECT_FLOAT_EQ(tris[1].p1.z, 2.5f);

    CTriangle flat = {{NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, 0};
    CObjectRef only = {&flat, OBJ_TRIANGLE};
    const CObjectList unplaceable = {&only, 1};
    EXPECT_FALSE(fitTrianglesMatrix(&unplaceable, 20.0f, &fit)) << "no finite triangle to fit";
}

}  // namespace
}  // namespace tessmar
