// The OBJ loader: good files become the triangle loader's kind of list
// (triangles in one array, white unless their material colours them, the
// transform applied, faces of more than three corners split into triangles
// that cover them, every object and group merged), bad files give null and one line naming the file and the fault;
// and the placement that fits a mesh into the cloud's cube.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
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
    auto writeFile = [](const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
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
