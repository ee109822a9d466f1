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

}  // namespace

CObjectList* loadMeshFile(const char* path, const CMatrix4* transform, std::string* error) {
    struct stat info;
    if (stat(path, &info) != 0) return failWith(error, path, std::string("cannot open: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return failWith(error, path, "cannot open: is a directory");
    if (info.st_size == 0) return failWith(error, path, "is empty");
    FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) return failWith(error, path, std::string("cannot open: ") + std::strerror(errno));
    std::fclose(probe);
    std::unique_ptr<Assimp::Importer> importer = newImporter();
    return listFromScene(importer.get(), importer->ReadFile(path, 0), path, transform, error);
}

CObjectList* loadMeshMemory(const void* data, std::size_t size, const char* hint, const char* name,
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
