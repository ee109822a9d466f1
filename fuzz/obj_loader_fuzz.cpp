// libFuzzer target for the OBJ loader (built by scripts/fuzz.sh with
// clang++-14 -fsanitize=fuzzer,address,undefined; not part of the CMake build).
// The parser's implementation is compiled into this target from its header,
// so the fuzzer sees and instruments its branches too.
//
// Each input is written to an in-memory file and loaded by path through a
// rotating, scaling, translating transform, by the loader as used and by
// tinyobjloader alone (the oracle), and by the fast reader alone. The
// sanitizers catch crashes and out-of-bounds access; the target itself traps
// when a load breaks its contract: a list must be non-empty, one array of
// triangles coloured within 0..1, and come with no message; a refusal must be
// null with one line naming the file; and the loader must give the oracle's
// list bit for bit, or its very message, and the fast reader, when it takes a
// file, the oracle's list. Some small finite results go on through the full
// surface-area build and a few rays through the tree and through the flat
// list, to catch crashes downstream.

#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd/kd_packed.h"
#include "kd/kd_sah_full.h"
#include "scene/obj_loader.h"
#include "scene/triangle_loader.h"
#include "trace/intersect.h"

namespace {

using namespace tessmar;

constexpr uint32_t FUZZ_MAX_BUILD_TRIANGLES = 64;

bool buildable(const CObjectList* list) {
    if (list->count > FUZZ_MAX_BUILD_TRIANGLES) return false;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            for (float c : {p->x, p->y, p->z}) {
                if (!std::isfinite(c)) return false;
            }
        }
    }
    return true;
}

void traceDownstream(const CObjectList* list) {
    CKdTree* tree = nullptr;
    compileKdTreeSahFull(&tree, list, 1);
    CObjectRef treeRef = {tree, OBJ_KDTREE};
    const CObjectList scene = {&treeRef, 1};
    const CVec3 origins[] = {{0, 0, -50}, {30, 20, 10}, {0.5f, 0.25f, 0.125f}};
    const CVec3 directions[] = {{0.001f, 0.001f, 1}, {-0.8f, -0.6f, 0.001f}, {0.57735f, -0.57735f, 0.57735f}};
    for (const CVec3& o : origins) {
        for (const CVec3& d : directions) {
            const CRay ray = {o, d};
            intersectObjectList(&scene, &ray);
            intersectObjectList(list, &ray);
        }
    }
    releaseKdTree(&tree);
}

// Both lists hold the same triangles, bit for bit, in the same order.
bool sameLists(const CObjectList* a, const CObjectList* b) {
    if (a == nullptr || b == nullptr || a->count != b->count) return false;
    for (uint32_t i = 0; i < a->count; ++i) {
        if (std::memcmp(a->refs[i].object, b->refs[i].object, sizeof(CTriangle)) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzzInputFile("tessmar_obj", data, size);

    const CMatrix4 transform = fuzzTransform();
    std::string error, oracleError, fastError;
    CObjectList* list = loadObjFile(path, &transform, &error);
    CObjectList* oracle = loadObjFileWith(path, &transform, OBJ_READER_TINYOBJ, &oracleError);
    CObjectList* fast = loadObjFileWith(path, &transform, OBJ_READER_FAST_ONLY, &fastError);
    if (fast != nullptr) fuzzCheck(sameLists(fast, oracle) && fastError.empty());
    releaseTriangleList(fast);
    if (list == nullptr) {
        fuzzCheck(oracle == nullptr && error == oracleError);
        fuzzCheck(error.rfind(std::string(path) + ": ", 0) == 0);
        fuzzCheck(error.find('\n') == std::string::npos);
        return 0;
    }
    fuzzCheck(sameLists(list, oracle));
    releaseTriangleList(oracle);
    fuzzCheck(error.empty());
    fuzzCheck(list->count > 0);
    const CTriangle* first = static_cast<const CTriangle*>(list->refs[0].object);
    for (uint32_t i = 0; i < list->count; ++i) {
        fuzzCheck(list->refs[i].type == OBJ_TRIANGLE);
        fuzzCheck(list->refs[i].object == first + i);
        for (float c : first[i].color) fuzzCheck(c >= 0.0f && c <= 1.0f);
    }
    if (buildable(list)) traceDownstream(list);
    releaseTriangleList(list);
    return 0;
}
