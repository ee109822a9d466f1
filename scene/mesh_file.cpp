#include "scene/mesh_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "scene/ply_reader.h"
#include "scene/triangle_loader.h"

namespace tessmar {

namespace {

// The first line of a message, without its line break.
std::string firstLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

CObjectList* failWith(std::string* error, const char* name, const std::string& why) {
    *error = std::string(name) + ": " + why;
    return nullptr;
}

// The scene as read (no steps run yet) becomes the list: polygon sizes are
// checked before anything cuts them, then assimp places (each node's
// transform), triangulates and validates, and the triangles are copied out.
CObjectList* listFromScene(Assimp::Importer* importer, const aiScene* scene, const char* name,
                           const CMatrix4* transform, std::string* error) {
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
    scene = importer->ApplyPostProcessing(aiProcess_ValidateDataStructure | aiProcess_Triangulate |
                                          aiProcess_PreTransformVertices | aiProcess_SortByPType);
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
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;  // points and lines
            CTriangle& t = triangles[i];
            CVec3* corners[3] = {&t.p0, &t.p1, &t.p2};
            for (int k = 0; k < 3; ++k) {
                const aiVector3D& v = mesh->mVertices[face.mIndices[k]];
                *corners[k] = transformTriangleVertex(transform, v.x, v.y, v.z);
            }
            t.color[0] = t.color[1] = t.color[2] = 1.0f;
            t.extra = 0.0f;
            refs[i] = {&t, OBJ_TRIANGLE};
            ++i;
        }
    }
    triangles.release();  // owned through refs[0] from here on
    return new CObjectList{refs.release(), n};
}

// Points and lines are dropped by the sorting step rather than kept as meshes.
std::unique_ptr<Assimp::Importer> newImporter() {
    std::unique_ptr<Assimp::Importer> importer(new Assimp::Importer);
    importer->SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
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
                     std::string* error) {
    CPlyMesh mesh;
    std::string why;
    const CPlyOutcome outcome = parsePlyMesh(data, size, &mesh, &why);
    if (outcome == PLY_REFUSED) return failWith(error, name, "not a readable PLY file: " + why);
    if (outcome == PLY_PASS_ON) {
        std::unique_ptr<Assimp::Importer> importer = newImporter();
        return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, "ply"), name, transform,
                             error);
    }
    CObjectList* list = listFromPlyMesh(&mesh, transform);
    if (list == nullptr) return failWith(error, name, "holds no triangle");
    return list;
}

}  // namespace

CObjectList* loadMeshFile(const char* path, const CMatrix4* transform, std::string* error) {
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
        return loadPly(bytes.data, bytes.size, path, transform, error);
    }
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFile(path, 0), path, transform, error);
}

CObjectList* loadMeshMemory(const void* data, std::size_t size, const char* hint, const char* name,
                            const CMatrix4* transform, std::string* error) {
    if (size == 0) return failWith(error, name, "is empty");
    const bool plyHint = hint != nullptr && std::strlen(hint) == 3 && hasPlyExtension((std::string(".") + hint).c_str());
    if (plyHint || ((hint == nullptr || hint[0] == '\0') && looksLikePly(static_cast<const char*>(data), size))) {
        return loadPly(static_cast<const char*>(data), size, name, transform, error);
    }
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, hint), name, transform, error);
}

CObjectList* loadMeshMemoryGeneral(const void* data, std::size_t size, const char* hint, const char* name,
                                   const CMatrix4* transform, std::string* error) {
    if (size == 0) return failWith(error, name, "is empty");
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, hint), name, transform, error);
}

bool isObjPath(const std::string& path) {
    if (path.size() < 4) return false;
    const char* tail = path.c_str() + path.size() - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'o' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'b' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'j';
}

}  // namespace tessmar
