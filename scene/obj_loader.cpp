#include "scene/obj_loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <tiny_obj_loader.h>

#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// The first line of a parser message, without its line break.
std::string firstLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

bool failWith(std::string* error, const char* path, const std::string& why) {
    *error = std::string(path) + ": " + why;
    return false;
}

}  // namespace

CObjectList* loadObjFile(const char* path, const CMatrix4* transform, std::string* error) {
    struct stat info;
    if (stat(path, &info) != 0) {
        failWith(error, path, std::string("cannot open: ") + std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        failWith(error, path, "cannot open: is a directory");
        return nullptr;
    }
    std::ifstream stream(path);
    if (!stream) {
        failWith(error, path, std::string("cannot open: ") + std::strerror(errno));
        return nullptr;
    }

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // No material reader: `mtllib` lines are passed over and no other file is read.
    const bool parsed = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, nullptr,
                                         /*triangulate=*/true);
    if (!parsed) {
        failWith(error, path, "not a readable OBJ file: " + firstLine(err.empty() ? warn : err));
        return nullptr;
    }
    if (stream.bad()) {
        failWith(error, path, "read error");
        return nullptr;
    }
    // The parser skips a quad or larger face with a vertex index out of range
    // and only warns about it; a missing vertex is a broken file, not a hole.
    for (const char* refusal : {"Vertex indices out of bounds", "invalid vertex index"}) {
        if (warn.find(refusal) != std::string::npos) {
            failWith(error, path, "a face refers to a vertex that does not exist");
            return nullptr;
        }
    }

    const std::vector<tinyobj::real_t>& v = attrib.vertices;
    const std::size_t vertexCount = v.size() / 3;
    std::size_t triangleCount = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        const std::size_t faces = shape.mesh.num_face_vertices.size();
        for (std::size_t f = 0; f < faces; ++f) {
            if (shape.mesh.num_face_vertices[f] != 3) {
                failWith(error, path, "a face could not be triangulated");
                return nullptr;
            }
        }
        triangleCount += faces;
        for (const tinyobj::index_t& index : shape.mesh.indices) {
            if (index.vertex_index < 0 || static_cast<std::size_t>(index.vertex_index) >= vertexCount) {
                failWith(error, path, "a face refers to a vertex that does not exist");
                return nullptr;
            }
        }
    }
    if (triangleCount == 0) {
        failWith(error, path, "holds no faces");
        return nullptr;
    }
    if (triangleCount > UINT32_MAX) {
        failWith(error, path, "holds more faces than a list can take");
        return nullptr;
    }

    std::unique_ptr<CObjectList> list(new CObjectList{nullptr, 0});
    std::unique_ptr<CObjectRef[]> refs(new CObjectRef[triangleCount]);
    std::unique_ptr<CTriangle[]> triangles(new CTriangle[triangleCount]);
    auto corner = [&](const tinyobj::index_t& index) {
        const std::size_t k = 3 * static_cast<std::size_t>(index.vertex_index);
        return transformTriangleVertex(transform, static_cast<float>(v[k]), static_cast<float>(v[k + 1]),
                                       static_cast<float>(v[k + 2]));
    };
    std::size_t t = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
        for (std::size_t f = 0; f + 2 < indices.size(); f += 3, ++t) {
            CTriangle& tri = triangles[t];
            refs[t] = {&tri, OBJ_TRIANGLE};
            tri.p0 = corner(indices[f]);
            tri.p1 = corner(indices[f + 1]);
            tri.p2 = corner(indices[f + 2]);
            tri.color[0] = 1.0f;
            tri.color[1] = 1.0f;
            tri.color[2] = 1.0f;
            tri.extra = 0.0f;
        }
    }
    list->refs = refs.release();
    list->count = static_cast<uint32_t>(t);
    triangles.release();  // reachable as entry 0's object from now on
    return list.release();
}

bool fitTrianglesMatrix(const CObjectList* list, float edge, CMatrix4* out) {
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->refs[i].type != OBJ_TRIANGLE) continue;
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        bool finite = true;
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            finite = finite && std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z);
        }
        if (!finite) continue;  // a NaN or infinite corner would make the box meaningless
        any = true;
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::fmin(lo[a], axisOf(*p, a));
                hi[a] = std::fmax(hi[a], axisOf(*p, a));
            }
        }
    }
    if (!any) return false;
    const double longest = std::fmax(hi[0] - lo[0], std::fmax(hi[1] - lo[1], hi[2] - lo[2]));
    // A mesh of one point is only moved to the origin.
    const double scale = longest > 0.0 ? static_cast<double>(edge) / longest : 1.0;
    *out = CMatrix4{};
    for (int a = 0; a < 3; ++a) {
        out->m[a][a] = static_cast<float>(scale);
        out->m[3][a] = static_cast<float>(-0.5 * (lo[a] + hi[a]) * scale);
    }
    out->m[3][3] = 1.0f;
    return true;
}

void transformTriangleList(CObjectList* list, const CMatrix4* transform) {
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->refs[i].type != OBJ_TRIANGLE) continue;
        CTriangle* t = static_cast<CTriangle*>(list->refs[i].object);
        for (CVec3* p : {&t->p0, &t->p1, &t->p2}) *p = transformTriangleVertex(transform, p->x, p->y, p->z);
    }
}

}  // namespace tessmar
