#include "scene/obj_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <vector>

#include <tiny_obj_loader.h>

#include "scene/mesh_texture.h"
#include "scene/model_folder.h"
#include "scene/obj_fast_reader.h"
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

// A read-only stream over bytes already in memory, for the parser.
struct CMemoryStreamBuffer : std::streambuf {
    CMemoryStreamBuffer(char* data, std::size_t size) { setg(data, data, data + size); }
};

// What the face lines of a file hold, read as the parser reads its lines.
struct CFaceScan {
    std::size_t expectedTriangles;  // corners - 2, summed over the faces of three corners or more
    std::size_t largestFace;        // corners of the largest face
    uint64_t badLine;               // line of the first corner that refers to no vertex; 0: none
    std::string badIndex;           // that corner's index as written
};

bool isObjSpace(char c) { return c == ' ' || c == '\t'; }

// Checks every face corner's vertex index itself, in 64 bits: the parser
// reads indices with atoi, so 4294967299 wraps to 3 and a 20-digit index to
// -1, and it drops a quad or larger face with a bad index, only warning. A
// positive index must name one of the file's vertices (1 to their count,
// wherever they stand), a negative one a vertex before its line (-1 the last).
// Lines end at "\n", "\r" or "\r\n", as the parser splits them, and a NUL
// ends a line's content for it. Zero and text that is no number are left to
// the parser, which refuses them.
// Turns `vw` lines (skin weights, which this loader does not use) into
// comments before the parser sees them: the parser converts their joint ids
// from float to int unchecked, which is undefined for huge values.
void commentOutSkinWeights(char* data, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        while (at < size && isObjSpace(data[at])) ++at;
        if (at + 2 < size && data[at] == 'v' && data[at + 1] == 'w' && isObjSpace(data[at + 2])) data[at] = '#';
        while (at < size && data[at] != '\n' && data[at] != '\r') ++at;
        ++at;
    }
}

CFaceScan scanFaces(const char* data, std::size_t size) {
    // The vertex count first: positive indices may refer forward.
    uint64_t vertices = 0;
    auto forEachLine = [data, size](auto&& visit) {
        std::size_t start = 0;
        uint64_t line = 0;
        while (start < size) {
            std::size_t end = start;
            while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
            ++line;
            const char* text = data + start;
            const char* stop = static_cast<const char*>(std::memchr(text, '\0', end - start));
            visit(text, stop != nullptr ? stop : data + end, line);
            start = end + ((end + 1 < size && data[end] == '\r' && data[end + 1] == '\n') ? 2 : 1);
        }
    };
    auto keyword = [](const char* p, const char* end, char key) {
        while (p != end && isObjSpace(*p)) ++p;
        return end - p >= 2 && p[0] == key && isObjSpace(p[1]) ? p + 2 : nullptr;
    };
    forEachLine([&](const char* p, const char* end, uint64_t) {
        if (keyword(p, end, 'v') != nullptr) ++vertices;
    });

    CFaceScan scan = {0, 0, 0, std::string()};
    uint64_t seen = 0;
    forEachLine([&](const char* p, const char* end, uint64_t line) {
        if (keyword(p, end, 'v') != nullptr) ++seen;
        const char* q = keyword(p, end, 'f');
        if (q == nullptr) return;
        std::size_t corners = 0;
        while (true) {
            while (q != end && (isObjSpace(*q) || *q == '\r')) ++q;
            if (q == end) break;
            const char* token = q;
            while (q != end && !isObjSpace(*q) && *q != '\r') ++q;
            ++corners;
            // The vertex index: an optional sign and digits before any '/'.
            const char* d = token;
            const bool negative = d != q && *d == '-';
            if (d != q && (*d == '-' || *d == '+')) ++d;
            uint64_t value = 0;
            bool digits = false;
            while (d != q && *d >= '0' && *d <= '9') {
                value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + static_cast<uint64_t>(*d - '0');
                digits = true;
                ++d;
            }
            if (!digits || value == 0) continue;  // the parser refuses these itself
            const bool missing = negative ? value > seen : value > vertices;
            if (missing && scan.badLine == 0) {
                scan.badLine = line;
                const char* cut = token;
                while (cut != q && *cut != '/') ++cut;
                scan.badIndex.assign(token, cut);
            }
        }
        if (corners >= 3) scan.expectedTriangles += corners - 2;
        if (corners > scan.largestFace) scan.largestFace = corners;
    });
    return scan;
}

}  // namespace

// Reads the material files an OBJ names (`mtllib`) inside the OBJ's folder
// (scene/model_folder.h): regular files of at most OBJ_MAX_MTL_BYTES only, read
// once. Anything else (a missing file, one outside the folder, a pipe or
// device, a huge file) is passed over with one warning line, and the faces
// that use its materials stay white: a material file only colours.
class CBoundedMtlReader : public tinyobj::MaterialReader {
   public:
    explicit CBoundedMtlReader(const char* modelPath) : modelPath_(modelPath) {}

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warn, std::string* err) override {
        if (name.empty()) return false;  // "mtllib" naming nothing
        std::string text, why;
        if (!readModelFile(modelPath_, name, OBJ_MAX_MTL_BYTES, &text, &why)) {
            warnSkippedModelFile(modelPath_, name, why);
            return false;
        }
        defuseObjExponents(&text[0], text.size());
        std::istringstream stream(text);
        tinyobj::LoadMtl(names, materials, &stream, warn, err);
        return true;
    }

   private:
    const char* modelPath_;
};

namespace {

// A face's colour channel: its material's diffuse colour (Kd), clamped to
// 0..1, or white without one (id -1, or no such material).
float diffuseChannel(const std::vector<tinyobj::material_t>& materials, int id, int channel) {
    if (id < 0 || static_cast<std::size_t>(id) >= materials.size()) return 1.0f;
    const float c = static_cast<float>(materials[static_cast<std::size_t>(id)].diffuse[channel]);
    return c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f;  // NaN becomes 0
}

// The largest texture file read.
constexpr std::size_t OBJ_MAX_TEXTURE_BYTES = std::size_t{256} << 20;

// The corners' colours (vertex colour times the triangle's Kd, when any
// vertex is not white), texture coordinates and the faces' diffuse textures
// of a file tinyobjloader read, in the list's triangle order. A texture that
// cannot be had leaves its faces untextured; the first gives the warning.
void readCornerExtras(const char* path, const tinyobj::attrib_t& attrib, const std::vector<tinyobj::shape_t>& shapes,
                      const std::vector<tinyobj::material_t>& materials, const CTriangle* triangles,
                      CCornerExtras* out) {
    const std::vector<tinyobj::real_t>& colors = attrib.colors;
    bool painted = false;
    for (tinyobj::real_t c : colors) painted = painted || c != 1.0f;
    std::vector<uint32_t> numberOf(materials.size(), 0);
    uint32_t failed = 0;
    for (std::size_t m = 0; m < materials.size(); ++m) {
        const std::string& name = materials[m].diffuse_texname;
        if (name.empty()) continue;
        std::string bytes, why;
        CMeshTexture texture;
        if (!readModelFile(path, name, OBJ_MAX_TEXTURE_BYTES, &bytes, &why) ||
            !decodeMeshTexture(bytes.data(), bytes.size(), &texture, &why)) {
            if (failed++ == 0) out->warning = "texture '" + name + "' not used: " + why;
            continue;
        }
        const ETextureWrap wrap = materials[m].diffuse_texopt.clamp ? TEXTURE_CLAMP : TEXTURE_REPEAT;
        texture.wrapU = texture.wrapV = wrap;
        out->textures.push_back(texture);
        numberOf[m] = static_cast<uint32_t>(out->textures.size());
    }
    if (failed > 1) out->warning += " (and " + std::to_string(failed - 1) + " more)";
    const bool textured = !out->textures.empty();
    const std::size_t vertexCount = attrib.vertices.size() / 3;
    const std::size_t uvCount = attrib.texcoords.size() / 2;
    std::size_t t = 0;
    for (const tinyobj::shape_t& shape : shapes) {
        const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
        for (std::size_t f = 0; f + 2 < indices.size(); f += 3, ++t) {
            const std::size_t face = f / 3;
            const int id = face < shape.mesh.material_ids.size() ? shape.mesh.material_ids[face] : -1;
            uint32_t number = id >= 0 && static_cast<std::size_t>(id) < numberOf.size() ? numberOf[id] : 0;
            for (int k = 0; k < 3 && number != 0; ++k) {
                const int vt = indices[f + k].texcoord_index;
                if (vt < 0 || static_cast<std::size_t>(vt) >= uvCount) number = 0;  // a corner without coordinates
            }
            if (textured) out->textureOf.push_back(number);
            for (int k = 0; k < 3; ++k) {
                const tinyobj::index_t& index = indices[f + k];
                if (textured) {
                    const std::size_t vt = number != 0 ? static_cast<std::size_t>(index.texcoord_index) : 0;
                    out->uvs.push_back(number != 0 ? attrib.texcoords[2 * vt] : 0.0f);
                    out->uvs.push_back(number != 0 ? attrib.texcoords[2 * vt + 1] : 0.0f);
                }
                if (painted) {
                    const std::size_t v = static_cast<std::size_t>(index.vertex_index);
                    for (int ch = 0; ch < 3; ++ch) {
                        float c = v < vertexCount && 3 * v + ch < colors.size() ? static_cast<float>(colors[3 * v + ch]) : 1.0f;
                        c = c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f;  // NaN becomes 0
                        out->colors.push_back(c * triangles[t].color[ch]);
                    }
                }
            }
        }
    }
}

// The file's bytes (which this may change) read by tinyobjloader, checked
// and placed; null with *error set when refused.
CObjectList* loadThroughParser(const char* path, CFileBytes bytes, const CMatrix4* transform, std::string* error,
                               CCornerExtras* extras) {
    // The byte-order mark becomes blanks, which the parser skips at a line's start.
    std::memset(bytes.data.get(), ' ', objByteOrderMark(bytes.data.get(), bytes.size));
    commentOutSkinWeights(bytes.data.get(), bytes.size);
    defuseObjExponents(bytes.data.get(), bytes.size);
    const CFaceScan scan = scanFaces(bytes.data.get(), bytes.size);
    if (scan.badLine != 0) {
        failWith(error, path,
                 "a face refers to a vertex that does not exist (index " + scan.badIndex + " on line " +
                     std::to_string(scan.badLine) + ")");
        return nullptr;
    }
    if (scan.largestFace > OBJ_MAX_FACE_CORNERS) {
        failWith(error, path,
                 "a face of " + std::to_string(scan.largestFace) + " corners is more than the " +
                     std::to_string(OBJ_MAX_FACE_CORNERS) + " this loader triangulates");
        return nullptr;
    }

    CMemoryStreamBuffer buffer(bytes.data.get(), bytes.size);
    std::istream stream(&buffer);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    CBoundedMtlReader mtlReader(path);
    const bool parsed = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &mtlReader,
                                         /*triangulate=*/true);
    if (!parsed) {
        failWith(error, path, "not a readable OBJ file: " + firstLine(err.empty() ? warn : err));
        return nullptr;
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
    // Ear clipping can leave a twisted or degenerate polygon partly uncovered:
    // a face comes whole or the file is refused.
    if (triangleCount < scan.expectedTriangles) {
        failWith(error, path,
                 "its polygons could not be triangulated whole (" + std::to_string(triangleCount) + " of " +
                     std::to_string(scan.expectedTriangles) + " triangles)");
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
    auto colorOf = [&](const tinyobj::shape_t& shape, std::size_t face, int channel) {
        const int id = face < shape.mesh.material_ids.size() ? shape.mesh.material_ids[face] : -1;
        return diffuseChannel(materials, id, channel);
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
            for (int ch = 0; ch < 3; ++ch) tri.color[ch] = colorOf(shape, f / 3, ch);
            tri.extra = 0.0f;
        }
    }
    if (extras != nullptr) readCornerExtras(path, attrib, shapes, materials, triangles.get(), extras);
    list->refs = refs.release();
    list->count = static_cast<uint32_t>(t);
    triangles.release();  // reachable as entry 0's object from now on
    return list.release();
}

// The fast reader's mesh placed into a list, its faces coloured as
// tinyobjloader colours them: material files read in file order through the
// same bounded reader (a `mtllib` line tries its names in turn until one
// reads, skipping files already read), each `usemtl` choosing the material of
// that name among those read so far, or none. Null when the mesh has no
// triangle or more than a list holds: tinyobjloader's path refuses those.
CObjectList* placeFastMesh(const char* path, const CObjFastMesh& mesh, const CMatrix4* transform, bool* textured) {
    const std::size_t count = mesh.corners.size() / 3;
    if (count == 0 || count > UINT32_MAX) return nullptr;
    CTriangle* triangles = nullptr;
    CObjectList* list = newTriangleList(static_cast<uint32_t>(count), &triangles);

    CBoundedMtlReader mtlReader(path);
    std::vector<tinyobj::material_t> materials;
    std::map<std::string, int> names;
    std::set<std::string> libraries;
    int material = -1;
    std::size_t next = 0;  // the next material statement
    const float* v = mesh.vertices.data();
    const uint32_t* corner = mesh.corners.data();
    for (std::size_t t = 0; t < count; ++t) {
        for (; next < mesh.materials.size() && mesh.materials[next].firstTriangle <= t; ++next) {
            const CObjMaterialEvent& event = mesh.materials[next];
            if (!event.library) {
                const auto it = names.find(event.names[0]);
                material = it != names.end() ? it->second : -1;
                continue;
            }
            for (const std::string& name : event.names) {
                if (libraries.count(name) > 0) continue;
                std::string warn, err;
                if (mtlReader(name, &materials, &names, &warn, &err)) {
                    libraries.insert(name);
                    break;
                }
            }
        }
        CTriangle& tri = triangles[t];
        CVec3* points[3] = {&tri.p0, &tri.p1, &tri.p2};
        for (int k = 0; k < 3; ++k) {
            const float* x = v + 3 * static_cast<std::size_t>(corner[3 * t + static_cast<std::size_t>(k)]);
            *points[k] = transformTriangleVertex(transform, x[0], x[1], x[2]);
        }
        if (material >= 0) {
            for (int ch = 0; ch < 3; ++ch) tri.color[ch] = diffuseChannel(materials, material, ch);
            *textured = *textured || !materials[static_cast<std::size_t>(material)].diffuse_texname.empty();
        }
    }
    return list;
}

}  // namespace

CObjectList* loadObjFileWith(const char* path, const CMatrix4* transform, EObjReader reader, std::string* error,
                             CSharedCorners* shared, CCornerExtras* extras, std::atomic<uint64_t>* bytesRead) {
    error->clear();
    if (shared != nullptr) {
        shared->ids.clear();
        shared->idCount = 0;
    }
    CFileView view;
    std::string why;
    if (!viewWholeFile(path, &view, &why)) {
        failWith(error, path, "cannot open: " + why);
        return nullptr;
    }
    if (reader != OBJ_READER_TINYOBJ) {
        CObjFastMesh mesh;
        const std::size_t mark = objByteOrderMark(view.data, view.size);
        if (readObjFast(view.data + mark, view.size - mark, &mesh, bytesRead)) {
            bool textured = false;
            CObjectList* list = placeFastMesh(path, mesh, transform, &textured);
            if (list != nullptr && extras != nullptr && (textured || mesh.moreVertexNumbers) &&
                reader != OBJ_READER_FAST_ONLY) {
                // Colours and texture coordinates are tinyobjloader's to read.
                releaseTriangleList(list);
                list = nullptr;
            } else if (list != nullptr) {
                if (shared != nullptr && mesh.vertices.size() / 3 <= UINT32_MAX) {
                    // A vertex goes through the transform alike at every
                    // corner, so corners of one vertex share a position.
                    shared->ids = std::move(mesh.corners);
                    shared->idCount = static_cast<uint32_t>(mesh.vertices.size() / 3);
                }
                return list;
            }
        }
        if (reader == OBJ_READER_FAST_ONLY) return nullptr;
    }
    // tinyobjloader reads from bytes of its own (the skin weight lines are
    // changed in place); a pipe's bytes are already in the view's copy.
    CFileBytes bytes;
    if (view.map == nullptr) {
        bytes = std::move(view.copy);
    } else {
        bytes.data.reset(new char[view.size]);
        bytes.size = view.size;
        std::memcpy(bytes.data.get(), view.data, view.size);
    }
    return loadThroughParser(path, std::move(bytes), transform, error, extras);
}

CObjectList* loadObjFile(const char* path, const CMatrix4* transform, std::string* error) {
    return loadObjFileWith(path, transform, OBJ_READER_ANY, error);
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
