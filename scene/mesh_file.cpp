#include "scene/mesh_file.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "scene/mesh_surface.h"
#include "scene/mesh_texture.h"
#include "scene/model_folder.h"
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

// The up axis the file states (scene/mesh_up.h), with the 3DS reader's turn
// undone. assimp's 3DS reader stands every file on z as 3ds Max would, but
// such files are as often made for y-up programs (glmark2's models are), so
// 3DS files are read as written and say nothing. Blender files are z-up (its
// own axes, which its reader keeps); FBX files name their up axis in their
// settings; glTF (+y by definition) and Collada (whose up_axis the reader
// applies) come y-up.
EUpAxis statedUpAxis(const aiScene* scene) {
    aiString format;
    if (scene->mMetaData == nullptr || !scene->mMetaData->Get("SourceAsset_Format", format)) return EUpAxis::Unstated;
    const std::string what(format.C_Str());
    if (what.find("3DS") != std::string::npos) {
        // The reader's turn, (x, y, z) -> (x, z, -y), stands on the dummy root.
        aiNode* root = scene->mRootNode;
        const aiMatrix4x4 turn(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
        if (root != nullptr) root->mTransformation = aiMatrix4x4(turn).Inverse() * root->mTransformation;
        return EUpAxis::Unstated;
    }
    if (what.find("Blender") != std::string::npos) return EUpAxis::PlusZ;
    if (what.find("glTF") != std::string::npos || what.find("Collada") != std::string::npos) return EUpAxis::PlusY;
    int axis = -1, sign = 1;
    if (what.find("FBX") != std::string::npos && scene->mMetaData->Get("UpAxis", axis)) {
        scene->mMetaData->Get("UpAxisSign", sign);
        const EUpAxis plus[3] = {EUpAxis::PlusX, EUpAxis::PlusY, EUpAxis::PlusZ};
        const EUpAxis minus[3] = {EUpAxis::MinusX, EUpAxis::MinusY, EUpAxis::MinusZ};
        if (axis >= 0 && axis < 3) return sign < 0 ? minus[axis] : plus[axis];
    }
    return EUpAxis::Unstated;
}

// The base-colour texture a material names (glTF baseColorTexture, MTL
// map_Kd, Collada and FBX diffuse), with its coordinate set and wrap modes.
bool baseColorTextureOf(const aiMaterial* material, aiString* path, unsigned* uvIndex, ETextureWrap wrap[2]) {
    for (aiTextureType type : {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}) {
        aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
        *uvIndex = 0;
        if (material->GetTexture(type, 0, path, nullptr, uvIndex, nullptr, nullptr, modes) != AI_SUCCESS) continue;
        if (path->length == 0) continue;
        for (int k = 0; k < 2; ++k) {
            wrap[k] = modes[k] == aiTextureMapMode_Clamp || modes[k] == aiTextureMapMode_Decal ? TEXTURE_CLAMP
                      : modes[k] == aiTextureMapMode_Mirror                                 ? TEXTURE_MIRROR
                                                                                            : TEXTURE_REPEAT;
        }
        return true;
    }
    return false;
}

bool anyBaseColorTexture(const aiScene* scene) {
    for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
        aiString path;
        unsigned uv;
        ETextureWrap wrap[2];
        if (baseColorTextureOf(scene->mMaterials[m], &path, &uv, wrap)) return true;
    }
    return false;
}

// The largest texture file read.
constexpr std::size_t TEXTURE_MAX_FILE_BYTES = std::size_t{256} << 20;

// Decodes the image a material names: embedded in the file ("*0", or a name
// the file carries inside), else a file inside the model's folder
// (scene/model_folder.h). False with *why set when it cannot be had.
bool loadTextureImage(const aiScene* scene, const char* modelPath, const aiString& path, CMeshTexture* out,
                      std::string* why) {
    if (const aiTexture* embedded = scene->GetEmbeddedTexture(path.C_Str())) {
        if (embedded->mHeight == 0) return decodeMeshTexture(embedded->pcData, embedded->mWidth, out, why);
        if (embedded->mWidth > TEXTURE_MAX_SIDE || embedded->mHeight > TEXTURE_MAX_SIDE) {
            *why = "an embedded image too large";
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(embedded->mWidth) * embedded->mHeight;
        *out = {embedded->mWidth, embedded->mHeight, new uint8_t[3 * count], TEXTURE_REPEAT, TEXTURE_REPEAT};
        for (std::size_t t = 0; t < count; ++t) {
            out->rgb[3 * t] = embedded->pcData[t].r;
            out->rgb[3 * t + 1] = embedded->pcData[t].g;
            out->rgb[3 * t + 2] = embedded->pcData[t].b;
        }
        return true;
    }
    if (modelPath == nullptr) {
        *why = "no folder to read it from";
        return false;
    }
    std::string bytes;
    if (!readModelFile(modelPath, path.C_Str(), TEXTURE_MAX_FILE_BYTES, &bytes, why)) return false;
    return decodeMeshTexture(bytes.data(), bytes.size(), out, why);
}

// The texture coordinates at every kept triangle's corners (in the order the
// list will hold them) and each triangle's texture, for a scene placed and
// cut into triangles but not yet joined. A texture that cannot be had leaves
// its triangles untextured; the first such gives the warning line.
void readCornerTextures(const aiScene* scene, const char* modelPath, CCornerExtras* out) {
    std::vector<uint32_t> numberOf(scene->mNumMaterials, 0);  // 0: no texture
    std::vector<unsigned> uvOf(scene->mNumMaterials, 0);
    uint32_t failed = 0;
    for (unsigned m = 0; m < scene->mNumMaterials; ++m) {
        aiString path;
        ETextureWrap wrap[2];
        if (!baseColorTextureOf(scene->mMaterials[m], &path, &uvOf[m], wrap)) continue;
        CMeshTexture texture;
        std::string why;
        if (!loadTextureImage(scene, modelPath, path, &texture, &why)) {
            if (failed++ == 0) out->warning = std::string("texture '") + path.C_Str() + "' not used: " + why;
            continue;
        }
        texture.wrapU = wrap[0];
        texture.wrapV = wrap[1];
        out->textures.push_back(texture);
        numberOf[m] = static_cast<uint32_t>(out->textures.size());
    }
    if (failed > 1) out->warning += " (and " + std::to_string(failed - 1) + " more)";
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        const unsigned material = mesh->mMaterialIndex;
        uint32_t number = material < numberOf.size() ? numberOf[material] : 0;
        const unsigned uv = material < uvOf.size() ? uvOf[material] : 0;
        if (uv >= AI_MAX_NUMBER_OF_TEXTURECOORDS || !mesh->HasTextureCoords(uv)) number = 0;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) continue;
            out->textureOf.push_back(number);
            for (int k = 0; k < 3; ++k) {
                const aiVector3D t = number == 0 ? aiVector3D() : mesh->mTextureCoords[uv][face.mIndices[k]];
                out->uvs.push_back(t.x);
                out->uvs.push_back(t.y);
            }
        }
    }
}

CObjectList* failWith(std::string* error, const char* name, const std::string& why) {
    *error = std::string(name) + ": " + why;
    return nullptr;
}

// The scene as read (no steps run yet) becomes the list: polygon sizes are
// checked before anything cuts them, then assimp places (each node's
// transform), triangulates and validates, and the triangles are copied out.
CObjectList* listFromScene(Assimp::Importer* importer, const aiScene* scene, const char* name,
                           const char* modelPath, const CMatrix4* transform, std::string* error,
                           CMeshExtras* extras) {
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
    const EUpAxis up = statedUpAxis(scene);
    const bool textured = extras != nullptr && anyBaseColorTexture(scene);
    // Texture coordinates and tangents are dropped before vertices are
    // joined, so that vertices which differ only in them are joined:
    // smoothing then runs across seams. A textured mesh's coordinates are
    // read at its corners between the placing steps and that join.
    const unsigned place =
        aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_SortByPType;
    const unsigned join = aiProcess_RemoveComponent | aiProcess_JoinIdenticalVertices;
    scene = importer->ApplyPostProcessing(textured ? place : place | join);
    if (scene == nullptr) return failWith(error, name, "not a readable mesh file: " + firstLine(importer->GetErrorString()));
    CCornerExtras corners;
    if (textured) {
        readCornerTextures(scene, modelPath, &corners);
        scene = importer->ApplyPostProcessing(join);
        if (scene == nullptr) {
            return failWith(error, name, "not a readable mesh file: " + firstLine(importer->GetErrorString()));
        }
    }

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
        extras != nullptr ? surfaceFromScene(scene, triangles.get(), n, transform) : nullptr, releaseMeshSurface);
    std::unique_ptr<CObjectList> list(new CObjectList{refs.get(), n});
    refs.release();
    triangles.release();  // owned through refs[0] from here on
    if (surface != nullptr) takeCornerTextures(surface.get(), &corners);
    if (extras != nullptr) {
        extras->surface = surface.release();
        extras->up = up;
        extras->warning = corners.warning;
    }
    return list.release();
}

// A named file's bytes as the readers see them, known to the file system that
// opened it until it is deleted: some of assimp's readers leave a stream
// neither closed nor deleted when they give up on a file, and the file system
// deletes those when the importer lets it go.
class CTrackedStream : public Assimp::MemoryIOStream {
   public:
    CTrackedStream(uint8_t* bytes, std::size_t size, std::set<CTrackedStream*>* open)
        : Assimp::MemoryIOStream(bytes, size, true), open_(open) {
        open_->insert(this);
    }
    ~CTrackedStream() override { open_->erase(this); }

   private:
    std::set<CTrackedStream*>* open_;
};

// The files assimp opens beside the model's own bytes (a glTF's buffers, an
// OBJ's material libraries): each read whole through scene/model_files.h, so
// it lies inside the model's folder, is a regular file and opens without
// blocking; anything else is skipped with one warning line. Without a model
// path (bytes from memory) no other file is opened. The model's own bytes
// reach assimp through its memory reader, which asks this system only for the
// other files, by the names the model writes.
class CModelIOSystem : public Assimp::IOSystem {
   public:
    explicit CModelIOSystem(const char* modelPath) : modelPath_(modelPath != nullptr ? modelPath : "") {}
    ~CModelIOSystem() override {
        while (!open_.empty()) delete *open_.begin();
    }

    bool Exists(const char* name) const override {
        std::string why;
        const int fd = modelPath_.empty() ? -1 : openModelFile(modelPath_, name, &why);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }

    char getOsSeparator() const override { return '/'; }

    Assimp::IOStream* Open(const char* name, const char* mode) override {
        if (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr) return nullptr;
        std::string why = "no other file is read for a model held in memory";
        const int fd = modelPath_.empty() ? -1 : openModelFile(modelPath_, name, &why);
        if (fd < 0) {
            warnOnce(name, why);
            return nullptr;
        }
        struct stat info;
        const bool sized = fstat(fd, &info) == 0;
        const uint64_t size = sized ? static_cast<uint64_t>(info.st_size) : 0;
        if (!sized || size > MESH_MAX_NAMED_FILE_BYTES) {
            close(fd);
            warnOnce(name, "larger than " + std::to_string(MESH_MAX_NAMED_FILE_BYTES) + " bytes");
            return nullptr;
        }
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size != 0 ? size : 1]);
        uint64_t got = 0;
        while (got < size) {
            const ssize_t n = read(fd, bytes.get() + got, static_cast<std::size_t>(size - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
        close(fd);
        if (got != size) {
            warnOnce(name, "ends early");
            return nullptr;
        }
        return new CTrackedStream(bytes.release(), static_cast<std::size_t>(size), &open_);
    }

    void Close(Assimp::IOStream* stream) override { delete stream; }

   private:
    // Readers try a file more than once (assimp's glTF readers each ask for
    // a buffer): one line a name.
    void warnOnce(const std::string& name, const std::string& why) {
        if (warned_.insert(name).second) warnSkippedModelFile(modelPath_.empty() ? "(memory)" : modelPath_, name, why);
    }

    std::string modelPath_;
    std::set<std::string> warned_;
    std::set<CTrackedStream*> open_;  // the streams handed out and not yet deleted
};

// Points and lines are dropped by the sorting step rather than kept as meshes;
// the files the model names are opened by CModelIOSystem (null: none).
std::unique_ptr<Assimp::Importer> newImporter(const char* modelPath) {
    std::unique_ptr<Assimp::Importer> importer(new Assimp::Importer);
    importer->SetIOHandler(new CModelIOSystem(modelPath));  // owned by the importer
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

uint32_t littleWord(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}


// The path's extension without its dot, lowercase, as assimp's hint (empty
// when there is none or it is too long to be one).
std::string extensionOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || (slash != nullptr && dot < slash) || std::strlen(dot + 1) > 16) return std::string();
    std::string hint;
    for (const char* c = dot + 1; *c != '\0'; ++c) hint += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return hint;
}

// Bytes through assimp: its memory reader picks the format by the hint and
// the content; the files the model names come through CModelIOSystem, found
// beside `modelPath` (null: none are read).
CObjectList* loadThroughAssimp(const void* data, std::size_t size, const char* hint, const char* name,
                               const char* modelPath, const CMatrix4* transform, std::string* error,
                               CMeshExtras* extras) {
    std::string why;
    if (!glbContainerHolds(data, size, &why)) return failWith(error, name, "not a readable mesh file: " + why);
    std::unique_ptr<Assimp::Importer> importer = newImporter(modelPath);
    return listFromScene(importer.get(), importer->ReadFileFromMemory(data, size, 0, hint != nullptr ? hint : ""),
                         name, modelPath, transform, error, extras);
}

// PLY bytes through the dedicated reader; a file it leaves to the general
// reader (larger polygons, triangle strips) goes to assimp from memory.
CObjectList* loadPly(const char* data, std::size_t size, const char* name, const CMatrix4* transform,
                     std::string* error, CMeshExtras* extras) {
    CPlyMesh mesh;
    std::string why;
    const CPlyOutcome outcome = parsePlyMesh(data, size, &mesh, &why);
    if (outcome == PLY_REFUSED) return failWith(error, name, "not a readable PLY file: " + why);
    if (outcome == PLY_PASS_ON) {
        return loadThroughAssimp(data, size, "ply", name, nullptr, transform, error, extras);
    }
    CObjectList* list = listFromPlyMesh(&mesh, transform);
    if (list == nullptr) return failWith(error, name, "holds no triangle");
    if (extras == nullptr) return list;
    try {
        extras->surface =
            surfaceFromPly(&mesh, static_cast<const CTriangle*>(list->refs[0].object), list->count, transform);
    } catch (...) {
        releaseTriangleList(list);
        throw;
    }
    return list;
}

}  // namespace

CObjectList* loadMeshFile(const char* path, const CMatrix4* transform, std::string* error, CMeshExtras* extras) {
    if (extras != nullptr) *extras = CMeshExtras();
    CFileView bytes;
    std::string why;
    if (!viewWholeFile(path, &bytes, &why)) return failWith(error, path, "cannot open: " + why);
    if (bytes.size == 0) return failWith(error, path, "is empty");
    if (hasPlyExtension(path) || looksLikePly(bytes.data, bytes.size)) {
        return loadPly(bytes.data, bytes.size, path, transform, error, extras);
    }
    return loadThroughAssimp(bytes.data, bytes.size, extensionOf(path).c_str(), path, path, transform, error,
                             extras);
}

CObjectList* loadMeshMemory(const void* data, std::size_t size, const char* hint, const char* name,
                            const CMatrix4* transform, std::string* error, CMeshExtras* extras) {
    if (extras != nullptr) *extras = CMeshExtras();
    if (size == 0) return failWith(error, name, "is empty");
    const bool plyHint = hint != nullptr && std::strlen(hint) == 3 && hasPlyExtension((std::string(".") + hint).c_str());
    if (plyHint || ((hint == nullptr || hint[0] == '\0') && looksLikePly(static_cast<const char*>(data), size))) {
        return loadPly(static_cast<const char*>(data), size, name, transform, error, extras);
    }
    return loadThroughAssimp(data, size, hint, name, nullptr, transform, error, extras);
}

CObjectList* loadMeshMemoryGeneral(const void* data, std::size_t size, const char* hint, const char* name,
                                   const CMatrix4* transform, std::string* error, CMeshExtras* extras) {
    if (extras != nullptr) *extras = CMeshExtras();
    if (size == 0) return failWith(error, name, "is empty");
    return loadThroughAssimp(data, size, hint, name, nullptr, transform, error, extras);
}

bool glbContainerHolds(const void* data, std::size_t size, std::string* why) {
    const unsigned char* d = static_cast<const unsigned char*>(data);
    if (size < 4 || std::memcmp(d, "glTF", 4) != 0) return true;
    if (size < 20) {
        *why = "a binary glTF of " + std::to_string(size) + " bytes, shorter than its headers";
        return false;
    }
    const uint32_t version = littleWord(d + 4);
    const uint64_t total = littleWord(d + 8);
    if (total > size || total < 20) {
        *why = "a binary glTF whose header declares " + std::to_string(total) + " bytes; the file holds " +
               std::to_string(size);
        return false;
    }
    if (version == 1) {
        const uint64_t scene = littleWord(d + 12);
        if (scene > total - 20) {
            *why = "a binary glTF whose scene of " + std::to_string(scene) + " bytes runs past its end";
            return false;
        }
        return true;
    }
    for (uint64_t at = 12; at + 8 <= total;) {
        const uint64_t length = littleWord(d + at);
        if (length > total - at - 8) {
            *why = "a binary glTF whose chunk at byte " + std::to_string(at) + " declares " + std::to_string(length) +
                   " bytes, past its end";
            return false;
        }
        at += 8 + length;
    }
    return true;
}

bool isObjPath(const std::string& path) {
    if (path.size() < 4) return false;
    const char* tail = path.c_str() + path.size() - 4;
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'o' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'b' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'j';
}

}  // namespace tessmar
