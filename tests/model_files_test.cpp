// The files a model names: a glTF's buffers and an OBJ's material libraries
// are read only from inside the model's folder and its subfolders, as regular
// files opened without blocking, the same way however the model's own path is
// written; anything else is skipped with one warning line naming it. And a
// glTF's declared lengths and counts are checked against its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scene/mesh_file.h"
#include "scene/obj_loader.h"
#include "scene/triangle_loader.h"

namespace tessmar {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// One triangle's three float corners, as a glTF buffer holds them.
std::string triangleBuffer() {
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return std::string(reinterpret_cast<const char*>(corners), sizeof corners);
}

// A one-triangle glTF whose only buffer is `uri` (empty: the GLB's own chunk).
std::string gltfJson(const std::string& uri, const std::string& byteLength = "36", const std::string& count = "3",
                     const std::string& viewLength = "36") {
    return std::string("{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],") +
           "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]," +
           "\"buffers\":[{" + (uri.empty() ? "" : "\"uri\":\"" + uri + "\",") + "\"byteLength\":" + byteLength +
           "}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":" + viewLength + "}]," +
           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":" + count +
           ",\"type\":\"VEC3\",\"min\":[0,0,0],\"max\":[1,1,0]}]}";
}

std::string word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A binary glTF of the JSON and one BIN chunk; the lengths may be forged.
std::string glb(std::string json, const std::string& bin, int64_t jsonLength = -1, int64_t total = -1) {
    while (json.size() % 4 != 0) json += ' ';
    const std::string body = word(jsonLength < 0 ? static_cast<uint32_t>(json.size()) : static_cast<uint32_t>(jsonLength)) +
                             "JSON" + json + word(static_cast<uint32_t>(bin.size())) + std::string("BIN\0", 4) + bin;
    return "glTF" + word(2) + word(total < 0 ? static_cast<uint32_t>(12 + body.size()) : static_cast<uint32_t>(total)) +
           body;
}

// The folder every case works in: the model's folder m/ with a subfolder, a
// FIFO, a link out of it and a link to a device, files outside it, and a
// second name for m/ through a link.
struct CModelTree {
    fs::path root;
    CModelTree() {
        char name[] = "/tmp/tessmar_model_XXXXXX";
        root = mkdtemp(name) != nullptr ? fs::path(name) : fs::path("/tmp/tessmar_model_failed");
        fs::create_directories(root / "m" / "sub");
        // The files outside have names of their own: assimp's glTF reader
        // tries a buffer it cannot open by its bare name in the model's folder.
        const std::string red = "newmtl red\nKd 1 0 0\n";
        writeBytes(root / "up.bin", triangleBuffer());
        writeBytes(root / "up.mtl", red);
        for (const fs::path& folder : {root / "m", root / "m" / "sub"}) {
            writeBytes(folder / "tri.bin", triangleBuffer());
            writeBytes(folder / "red.mtl", red);
        }
        mkfifo((root / "m" / "fifo.bin").c_str(), 0600);
        mkfifo((root / "m" / "fifo.mtl").c_str(), 0600);
        fs::create_symlink("../up.bin", root / "m" / "out.bin");
        fs::create_symlink("../up.mtl", root / "m" / "out.mtl");
        fs::create_symlink("/dev/zero", root / "m" / "zero.bin");
        fs::create_symlink("m", root / "alias");
    }
    ~CModelTree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// How the model's own path is written.
enum EPathStyle { PATH_ABSOLUTE, PATH_DOTTED, PATH_LINKED, PATH_RELATIVE };

std::string modelPath(const CModelTree& tree, const std::string& file, EPathStyle style) {
    switch (style) {
        case PATH_ABSOLUTE: return (tree.root / "m" / file).string();
        case PATH_DOTTED: return (tree.root / "m" / "." / "sub" / ".." / file).string();
        case PATH_LINKED: return (tree.root / "alias" / file).string();
        case PATH_RELATIVE: {
            // From the working folder up to "/" and down again.
            std::string up;
            for (const auto& part : fs::current_path().relative_path()) {
                if (!part.empty()) up += "../";
            }
            return up + (tree.root / "m" / file).relative_path().string();
        }
    }
    return std::string();
}

struct CNamedFileCase {
    const char* name;
    const char* format;  // "gltf" or "obj"
    std::string named;   // the buffer's uri or the mtllib name; "@" stands for the tree's root folder
    bool read;           // the named file is read (the glTF loads; the OBJ's face is red)
    const char* warning; // what the one warning line says, "" for none
};

TEST(ModelFiles, NamedFilesResolveInsideTheModelsFolderHoweverItsPathIsWritten) {
    const CNamedFileCase cases[] = {
        {"buffer beside", "gltf", "tri.bin", true, ""},
        {"buffer in a subfolder", "gltf", "sub/tri.bin", true, ""},
        {"buffer up and back down", "gltf", "sub/../tri.bin", true, ""},
        {"buffer one folder up", "gltf", "../up.bin", false, "outside the model's folder"},
        {"buffer far up", "gltf", "../../../../../../../../etc/passwd", false, "outside the model's folder"},
        {"buffer absolute outside", "gltf", "@/up.bin", false, "outside the model's folder"},
        {"buffer absolute inside", "gltf", "@/m/sub/tri.bin", true, ""},
        {"buffer through a link out", "gltf", "out.bin", false, "outside the model's folder"},
        {"buffer a FIFO", "gltf", "fifo.bin", false, "not a regular file"},
        {"buffer a link to a device", "gltf", "zero.bin", false, "outside the model's folder"},
        {"buffer missing", "gltf", "none.bin", false, "No such file"},
        {"material beside", "obj", "red.mtl", true, ""},
        {"material in a subfolder", "obj", "sub/red.mtl", true, ""},
        {"material one folder up", "obj", "../up.mtl", false, "outside the model's folder"},
        {"material absolute outside", "obj", "@/up.mtl", false, "outside the model's folder"},
        {"material through a link out", "obj", "out.mtl", false, "outside the model's folder"},
        {"material a FIFO", "obj", "fifo.mtl", false, "not a regular file"},
    };
    CModelTree tree;
    for (const CNamedFileCase& c : cases) {
        std::string named = c.named;
        if (named[0] == '@') named = tree.root.string() + named.substr(1);
        const bool gltf = std::strcmp(c.format, "gltf") == 0;
        const std::string file = gltf ? "model.gltf" : "model.obj";
        writeBytes(tree.root / "m" / file,
                   gltf ? gltfJson(named)
                        : "mtllib " + named + "\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        for (EPathStyle style : {PATH_ABSOLUTE, PATH_DOTTED, PATH_LINKED, PATH_RELATIVE}) {
            const std::string path = modelPath(tree, file, style);
            const std::string label = std::string(c.name) + " from " + path;
            std::string error;
            testing::internal::CaptureStderr();
            CObjectList* list = gltf ? loadMeshFile(path.c_str(), nullptr, &error)
                                     : loadObjFile(path.c_str(), nullptr, &error);
            const std::string warned = testing::internal::GetCapturedStderr();
            bool read = false;
            if (gltf) {
                read = list != nullptr;
            } else {
                ASSERT_NE(list, nullptr) << label << ": " << error;
                const CTriangle* t = static_cast<const CTriangle*>(list->refs[0].object);
                EXPECT_TRUE(t->color[1] == (c.read ? 0.0f : 1.0f)) << label;
                read = t->color[1] == 0.0f;
            }
            releaseTriangleList(list);
            EXPECT_EQ(read, c.read) << label << ": " << error;
            if (c.warning[0] == '\0') {
                EXPECT_EQ(warned, "") << label;
                continue;
            }
            // One line, naming the model and the file as the model writes it.
            EXPECT_EQ(warned.find('\n'), warned.size() - 1) << label << ": " << warned;
            EXPECT_NE(warned.find("warning: " + path + ": skipped '" + named + "'"), std::string::npos)
                << label << ": " << warned;
            EXPECT_NE(warned.find(c.warning), std::string::npos) << label << ": " << warned;
        }
    }
}

struct CForgedCase {
    const char* name;
    const char* file;   // the model's file name in the folder
    std::string bytes;
    const char* says;   // in the one-line refusal
};

// Lengths and counts that claim more than the bytes hold are refused before
// anything is sized by them (a JSON chunk of 4 GB took 4.5 GB).
TEST(ModelFiles, DeclaredLengthsAndCountsAreCheckedAgainstTheBytes) {
    const std::string bin = triangleBuffer();
    const CForgedCase cases[] = {
        {"GLB chunk of 4 GB", "bomb.glb", glb(gltfJson(""), bin, 0xfffffff0), "declares 4294967280 bytes"},
        {"GLB chunk past the total", "long.glb", glb(gltfJson(""), bin, 4096), "declares 4096 bytes"},
        {"GLB total past the file", "total.glb", glb(gltfJson(""), bin, -1, 1 << 30), "the file holds"},
        {"GLB shorter than its headers", "short.glb", "glTF" + word(2) + word(12), "shorter than its headers"},
        {"buffer longer than its file", "long.gltf", gltfJson("tri.bin", "1000000000000"), "exceeds size"},
        {"view longer than its buffer", "view.gltf", gltfJson("tri.bin", "36", "3", "1000000000000"),
         "out of range"},
        {"accessor past its view", "count.gltf", gltfJson("tri.bin", "36", "1000000000"), "out of range"},
    };
    CModelTree tree;
    for (const CForgedCase& c : cases) {
        const fs::path path = tree.root / "m" / c.file;
        writeBytes(path, c.bytes);
        std::string error;
        CObjectList* list = loadMeshFile(path.c_str(), nullptr, &error);
        EXPECT_EQ(list, nullptr) << c.name;
        releaseTriangleList(list);
        EXPECT_EQ(error.rfind(path.string() + ": ", 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
    }
    // The honest GLB loads, so the refusals above are the forgeries'.
    const fs::path honest = tree.root / "m" / "honest.glb";
    writeBytes(honest, glb(gltfJson(""), bin));
    std::string error;
    CObjectList* list = loadMeshFile(honest.c_str(), nullptr, &error);
    ASSERT_NE(list, nullptr) << error;
    EXPECT_EQ(list->count, 1u);
    releaseTriangleList(list);
}

}  // namespace
}  // namespace tessmar
