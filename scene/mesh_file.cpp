#include "scene/mesh_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "scene/mesh_surface.h"
#include "scene/ply_reader.h"
#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// The first line of a message, without its line break.
std::string firstLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

float clampUnit(float c) { return c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f; }  // NaN gives 0

// The material's base colour: MTL Kd, glTF baseColorFactor, 3DS diffuse;
// white for the default material a reader makes when the file names none.
void baseColorOf(const aiScene* scene, const aiMesh* mesh, float out[3]) {
    out[0] = out[1] = out[2] = 1.0f;
    if (mesh->mMaterialIndex >= scene->mNumMaterials) return;
    const aiMaterial* material = scene->mMaterials[mesh->mMaterialIndex];
    aiString name;
    if (material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0) {
        return;
    }
    aiColor4D color;
    if (material->Get(AI_MATKEY_BASE_COLOR, color) != AI_SUCCESS &&
        material->Get(AI_MATKEY_COLOR_DIFFUSE, color) != AI_SUCCESS) {
        return;
    }
    out[0] = clampUnit(color.r);
    out[1] = clampUnit(color.g);
    out[2] = clampUnit(color.b);
}

// The rows of the cofactor matrix of the transform's 3 x 3 block, signed by
// its determinant: a row-vector normal times it stays perpendicular to the
// placed surface and on the same side (the inverse transpose up to a positive
// factor, which normalising removes).
void normalMatrixOf(const CMatrix4* transform, float out[3][3]) {
    const float(*a)[4] = transform->m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            out[i][j] = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
        }
    }
    const float det = a[0][0] * out[0][0] + a[0][1] * out[0][1] + a[0][2] * out[0][2];
    if (det < 0.0f) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) out[i][j] = -out[i][j];
        }
    }
}

// A unit normal from the file's, placed; false when it has no direction.
bool placedNormal(const aiVector3D& v, const float matrix[3][3], CVec3* out) {
    const CVec3 p = {v.x * matrix[0][0] + v.y * matrix[1][0] + v.z * matrix[2][0],
                     v.x * matrix[0][1] + v.y * matrix[1][1] + v.z * matrix[2][1],
                     v.x * matrix[0][2] + v.y * matrix[1][2] + v.z * matrix[2][2]};
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (!(len > 0.0f) || !std::isfinite(len)) return false;
    *out = {p.x / len, p.y / len, p.z / len};
    return true;
}

// The surface of the triangles just copied out of the placed scene: the
// file's vertices (shared as assimp joined them), their colours (vertex colour
// times base colour) when any mesh has some, and the file's normals when every
// vertex has a usable one, else normals smoothed from the faces.
CMeshSurface* surfaceFromScene(const aiScene* scene, const CTriangle* triangles, uint32_t count,
                               const CMatrix4* transform) {
    uint64_t vertices = 0;
    bool anyColors = false;
    bool allNormals = true;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        vertices += mesh->mNumVertices;
        anyColors = anyColors || mesh->HasVertexColors(0);
        allNormals = allNormals && mesh->HasNormals();
    }
    if (vertices > UINT32_MAX) return nullptr;
    std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> surface(
        newMeshSurface(triangles, count, static_cast<uint32_t>(vertices), anyColors), releaseMeshSurface);
    float normalMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (transform != nullptr) normalMatrixOf(transform, normalMatrix);
    uint32_t first = 0;  // the mesh's first vertex in the surface
    uint32_t i = 0;      // triangles so far
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        float base[3];
        baseColorOf(scene, mesh, base);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            if (allNormals && !placedNormal(mesh->mNormals[v], normalMatrix, &surface->normals[first + v])) {
                allNormals = false;
            }
            if (anyColors) {
                for (int ch = 0; ch < 3; ++ch) {
                    const float vc = mesh->HasVertexColors(0) ? clampUnit((&mesh->mColors[0][v].r)[ch]) : 1.0f;
                    surface->colors[first + v][ch] = vc * base[ch];
                }
            }
        }
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            for (int k = 0; k < 3; ++k) surface->corners[3 * static_cast<std::size_t>(i) + k] = first + face.mIndices[k];
            ++i;
        }
        first += mesh->mNumVertices;
    }
    if (!allNormals) smoothMeshNormals(surface.get());
    return surface.release();
}

// The surface of a PLY mesh's triangles, as surfaceFromScene makes one: the
// file's own vertices, their colours when it has some, its normals when every
// vertex has a usable one, else normals smoothed from the faces.
CMeshSurface* surfaceFromPly(const CPlyMesh* mesh, const CTriangle* triangles, uint32_t count,
                             const CMatrix4* transform) {
    const uint32_t vertices = static_cast<uint32_t>(mesh->positions.size() / 3);
    const bool colors = !mesh->colors.empty();
    bool allNormals = !mesh->normals.empty();
    std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> surface(
        newMeshSurface(triangles, count, vertices, colors), releaseMeshSurface);
    std::memcpy(surface->corners, mesh->corners.data(), 3 * static_cast<std::size_t>(count) * sizeof(uint32_t));
    float normalMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (transform != nullptr) normalMatrixOf(transform, normalMatrix);
    for (uint32_t v = 0; v < vertices; ++v) {
        if (allNormals) {
            const float* n = &mesh->normals[3 * static_cast<std::size_t>(v)];
            allNormals = placedNormal(aiVector3D(n[0], n[1], n[2]), normalMatrix, &surface->normals[v]);
        }
        if (colors) {
            for (int ch = 0; ch < 3; ++ch) surface->colors[v][ch] = clampUnit(mesh->colors[3 * static_cast<std::size_t>(v) + ch]);
        }
    }
    if (!allNormals) smoothMeshNormals(surface.get());
    return surface.release();
}

CObjectList* failWith(std::string* error, const char* name, const std::string& why) {
    *error = std::string(name) + ": " + why;
    return nullptr;
}

// The scene as read (no steps run yet) becomes the list: polygon sizes are
// checked before anything cuts them, then assimp places (each node's
// transform), triangulates and validates, and the triangles are copied out.
CObjectList* listFromScene(Assimp::Importer* importer, const aiScene* scene, const char* name,
                           const CMatrix4* transform, std::string* error, CMeshSurface** surfaceOut) {
    if (scene == nullptr) return failWith(error, name, "not a readable mesh file: " + firstLine(importer->GetErrorString()));
    bool anyPolygon = false;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            anyPolygon = anyPolygon || mesh->mFaces[f].mNumIndices >= 3;
            if (mesh->mFaces[f].mNumIndices > MESH_MAX_POLYGON_CORNERS) {
                return failWith(error, name,
                                "a polygon of " + std::to_string(mesh->mFaces[f].mNumIndices) +
                                    " corners (at most " + std::to_string(MESH_MAX_POLYGON_CORNERS) +
                                    " are cut into triangles)");
            }
        }
    }
    // Points and lines alone would leave the sorting step no mesh to keep.
    if (!anyPolygon) return failWith(error, name, "holds no triangle");
    // Texture coordinates and tangents are dropped first so that vertices
    // which differ only in them are joined: smoothing then runs across seams.
    scene = importer->ApplyPostProcessing(aiProcess_ValidateDataStructure | aiProcess_Triangulate |
                                          aiProcess_PreTransformVertices | aiProcess_SortByPType |
                                          aiProcess_RemoveComponent | aiProcess_JoinIdenticalVertices);
    if (scene == nullptr) return failWith(error, name, "not a readable mesh file: " + firstLine(importer->GetErrorString()));

    uint64_t count = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) count += mesh->mFaces[f].mNumIndices == 3 ? 1 : 0;
    }
    if (count == 0) return failWith(error, name, "holds no triangle");
    if (count > UINT32_MAX) return failWith(error, name, "more triangles than a list holds");

    const uint32_t n = static_cast<uint32_t>(count);
    std::unique_ptr<CObjectRef[]> refs(new CObjectRef[n]);
    std::unique_ptr<CTriangle[]> triangles(new CTriangle[n]);
    uint32_t i = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        float base[3];
        baseColorOf(scene, mesh, base);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;  // points and lines
            CTriangle& t = triangles[i];
            CVec3* corners[3] = {&t.p0, &t.p1, &t.p2};
            for (int k = 0; k < 3; ++k) {
                const aiVector3D& v = mesh->mVertices[face.mIndices[k]];
                *corners[k] = transformTriangleVertex(transform, v.x, v.y, v.z);
            }
            t.color[0] = base[0];
            t.color[1] = base[1];
            t.color[2] = base[2];
            t.extra = 0.0f;
            refs[i] = {&t, OBJ_TRIANGLE};
            ++i;
        }
    }
    std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> surface(
        surfaceOut != nullptr ? surfaceFromScene(scene, triangles.get(), n, transform) : nullptr, releaseMeshSurface);
    std::unique_ptr<CObjectList> list(new CObjectList{refs.get(), n});
    refs.release();
    triangles.release();  // owned through refs[0] from here on
    if (surfaceOut != nullptr) *surfaceOut = surface.release();
    return list.release();
}

// Points and lines are dropped by the sorting step rather than kept as meshes.
std::unique_ptr<Assimp::Importer> newImporter() {
    std::unique_ptr<Assimp::Importer> importer(new Assimp::Importer);
    importer->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    importer->SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_TEXCOORDS | aiComponent_TANGENTS_AND_BITANGENTS |
                                                             aiComponent_BONEWEIGHTS | aiComponent_ANIMATIONS |
                                                             aiComponent_TEXTURES | aiComponent_LIGHTS | aiComponent_CAMERAS);
    return importer;
}

// True when the text ends in ".ply" (any case).
bool hasPlyExtension(const char* text) {
    const std::size_t n = std::strlen(text);
    return n >= 4 && text[n - 4] == '.' && std::tolower(static_cast<unsigned char>(text[n - 3])) == 'p' &&
           std::tolower(static_cast<unsigned char>(text[n - 2])) == 'l' &&
           std::tolower(static_cast<unsigned char>(text[n - 1])) == 'y';
}

// PLY bytes through the dedicated reader; a file it leaves to the general
// reader (larger polygons, triangle strips) goes to assimp from memory.
CObjectList* loadPly(const char* data, std::size_t size, const char* name, const CMatrix4* transform,
                     std::string* error, CMeshSurface** surfaceOut) {
    CPlyMesh mesh;
    std::string why;
    const CPlyOutcome outcome = parsePlyMesh(data, size, &mesh, &why);
    if (outcome == PLY_REFUSED) return failWith(error, name, "not a readable PLY file: " + why);
    if (outcome == PLY_PASS_ON) {
        std::unique_ptr<Assimp::Importer> importer = newImporter();
        return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, "ply"), name, transform,
                             error, surfaceOut);
    }
    CObjectList* list = listFromPlyMesh(&mesh, transform);
    if (list == nullptr) return failWith(error, name, "holds no triangle");
    if (surfaceOut == nullptr) return list;
    try {
        *surfaceOut =
            surfaceFromPly(&mesh, static_cast<const CTriangle*>(list->refs[0].object), list->count, transform);
    } catch (...) {
        releaseTriangleList(list);
        throw;
    }
    return list;
}

}  // namespace

CObjectList* loadMeshFile(const char* path, const CMatrix4* transform, std::string* error, CMeshSurface** surface) {
    if (surface != nullptr) *surface = nullptr;
    struct stat info;
    if (stat(path, &info) != 0) return failWith(error, path, std::string("cannot open: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return failWith(error, path, "cannot open: is a directory");
    if (info.st_size == 0) return failWith(error, path, "is empty");
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return failWith(error, path, std::string("cannot open: ") + std::strerror(errno));
    char magic[5] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, probe);
    std::fclose(probe);
    if (hasPlyExtension(path) || looksLikePly(magic, got)) {
        CFileView bytes;
        std::string why;
        if (!viewWholeFile(path, &bytes, &why)) return failWith(error, path, "cannot open: " + why);
        return loadPly(bytes.data, bytes.size, path, transform, error, surface);
    }
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFile(path, 0), path, transform, error, surface);
}

CObjectList* loadMeshMemory(const void* data, std::size_t size, const char* hint, const char* name,
                            const CMatrix4* transform, std::string* error, CMeshSurface** surface) {
    if (surface != nullptr) *surface = nullptr;
    if (size == 0) return failWith(error, name, "is empty");
    const bool plyHint = hint != nullptr && std::strlen(hint) == 3 && hasPlyExtension((std::string(".") + hint).c_str());
    if (plyHint || ((hint == nullptr || hint[0] == '\0') && looksLikePly(static_cast<const char*>(data), size))) {
        return loadPly(static_cast<const char*>(data), size, name, transform, error, surface);
    }
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, hint), name, transform, error,
                         surface);
}

CObjectList* loadMeshMemoryGeneral(const void* data, std::size_t size, const char* hint, const char* name,
                                   const CMatrix4* transform, std::string* error, CMeshSurface** surface) {
    if (surface != nullptr) *surface = nullptr;
    if (size == 0) return failWith(error, name, "is empty");
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, hint), name, transform, error,
                         surface);
}

bool isObjPath(const std::string& path) {
    if (path.size() < 4) return false;
    const char* tail = path.c_str() + path.size() - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'o' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'b' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'j';
}

}  // namespace tessmar
