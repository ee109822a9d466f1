// libFuzzer target for the mesh file entry loadMeshMemory on PLY bytes, for
// the PLY reader beneath it and for the binary glTF container check (built by scripts/fuzz.sh with clang++-14
// -fsanitize=fuzzer,address,undefined; not part of the CMake build).
//
// Each input is parsed as a PLY file. A file the reader leaves to the general
// reader (polygons larger than quads, triangle strips) is not loaded further:
// the general reader is a library of its own, fuzzed by its makers. Every
// other input goes through loadMeshMemory with a rotating, scaling,
// translating transform. The sanitizers catch crashes, out-of-bounds access
// and leaks; the target itself traps when a load breaks its contract: a parse
// gives every corner an index below the vertex count; a list is non-empty,
// one array of triangles with the mesh surface beside it (corners within its
// vertices, colours only when the file has them); a refusal is null with one
// line naming the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scene/mesh_file.h"
#include "scene/mesh_surface.h"
#include "scene/ply_reader.h"
#include "scene/triangle_loader.h"

namespace {

using namespace tessmar;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    // The binary glTF container check, on the bytes as they are and behind
    // the magic: it reads nothing past them, and a refusal is one line.
    for (const std::string& glb : {std::string(bytes, size), "glTF" + std::string(bytes, size)}) {
        std::string refusal;
        if (!glbContainerHolds(glb.data(), glb.size(), &refusal)) {
            fuzzCheck(!refusal.empty() && refusal.find('\n') == std::string::npos);
        }
    }
    CPlyMesh mesh;
    std::string why;
    const CPlyOutcome outcome = parsePlyMesh(bytes, size, &mesh, &why);
    if (outcome == PLY_PASS_ON) return 0;
    if (outcome == PLY_REFUSED) {
        fuzzCheck(!why.empty() && why.find('\n') == std::string::npos);
    } else {
        const std::size_t vertices = mesh.positions.size() / 3;
        fuzzCheck(mesh.positions.size() % 3 == 0 && mesh.corners.size() % 3 == 0);
        fuzzCheck(mesh.normals.empty() || mesh.normals.size() == mesh.positions.size());
        fuzzCheck(mesh.colors.empty() || mesh.colors.size() == mesh.positions.size());
        for (uint32_t c : mesh.corners) fuzzCheck(c < vertices);
    }

    const CMatrix4 transform = fuzzTransform();
    std::string error;
    CMeshExtras extras;
    CObjectList* list = loadMeshMemory(data, size, "ply", "fuzz.ply", &transform, &error, &extras);
    CMeshSurface* surface = extras.surface;
    if (list == nullptr) {
        fuzzCheck(size == 0 || outcome == PLY_REFUSED || mesh.corners.empty());
        fuzzCheck(error.rfind("fuzz.ply: ", 0) == 0);
        fuzzCheck(error.find('\n') == std::string::npos);
        return 0;
    }
    fuzzCheck(outcome == PLY_PARSED && error.empty());
    fuzzCheck(list->count > 0 && list->count == mesh.corners.size() / 3);
    const CTriangle* first = static_cast<const CTriangle*>(list->refs[0].object);
    for (uint32_t i = 0; i < list->count; ++i) {
        fuzzCheck(list->refs[i].type == OBJ_TRIANGLE);
        fuzzCheck(list->refs[i].object == first + i);
    }
    fuzzCheck(surface != nullptr && surface->triangleCount == list->count && surface->triangles == first);
    fuzzCheck((surface->colors != nullptr) == !mesh.colors.empty());
    for (uint32_t k = 0; k < 3 * surface->triangleCount; ++k) fuzzCheck(surface->corners[k] < surface->vertexCount);
    releaseMeshSurface(surface);
    releaseTriangleList(list);
    return 0;
}
