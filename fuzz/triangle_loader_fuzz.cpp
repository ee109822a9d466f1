// libFuzzer target for the triangle file loader (built by scripts/fuzz.sh with
// clang++-14 -fsanitize=fuzzer,address,undefined; not part of the CMake build).
//
// Each input is written to an in-memory file and loaded by path through a
// rotating, scaling, translating transform. The sanitizers catch crashes and
// out-of-bounds access; the target itself traps when the returned list breaks
// its shape (entries that are not triangle i of one array, non-white colours,
// more triangles than the input has room for, arrays kept for an empty list),
// and when its numbers differ in a single bit from reading the same file with
// fscanf("%f %f %f %f %f %f %f %f %f"), group by group, which defines them.
// Some small finite results go on through a kd build and a few rays through
// the tree and through the flat list, to catch crashes downstream.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "scene/triangle_loader.h"
#include "trace/intersect.h"

namespace {

using namespace tessmar;

// Downstream only for lists this small: a handful of big overlapping
// triangles already gives every node of a depth-16 tree four references.
constexpr uint32_t FUZZ_MAX_BUILD_TRIANGLES = 16;
// Coordinates beyond this are kept from the build: the midpoint of a box
// near the float limit overflows (a build matter, reported separately).
constexpr float FUZZ_MAX_BUILD_COORDINATE = 1e30f;

bool buildable(const CObjectList* list) {
    if (list->count == 0 || list->count > FUZZ_MAX_BUILD_TRIANGLES) return false;
    for (uint32_t i = 0; i < list->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(list->refs[i].object);
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            for (float c : {p->x, p->y, p->z}) {
                if (!(std::fabs(c) <= FUZZ_MAX_BUILD_COORDINATE)) return false;  // NaN too
            }
        }
    }
    return true;
}

// Builds the tree with one strategy and casts a few rays through it and
// through the flat list.
void traceDownstream(const CObjectList* list, int strategy) {
    // The kd build carves its list cells from 32 MiB blocks that go back to
    // the heap whenever its last cell is freed; poisoning and unpoisoning such
    // a block for every build costs AddressSanitizer tens of milliseconds. One
    // cell held for the whole run keeps the block, and each build reuses the
    // cells the one before freed.
    static const CKdObjectList* const keepArenaBlock = new CKdObjectList(1, CObjectRef{nullptr, 0});
    (void)keepArenaBlock;
    CKdTree* tree = nullptr;
    compileKdTree(&tree, list, strategy);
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

// The numbers of the complete groups fscanf reads from the file before its
// first group that does not convert whole.
std::vector<float> fscanfNumbers(const char* path) {
    std::vector<float> out;
    std::FILE* file = std::fopen(path, "r");
    fuzzCheck(file != nullptr);
    float v[9];
    while (std::fscanf(file, "%f %f %f %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                       &v[8]) == 9) {
        out.insert(out.end(), v, v + 9);
    }
    std::fclose(file);
    return out;
}

// FNV-1a of the input: picks, the same way for the same input, whether it
// goes downstream and with which strategy.
uint32_t inputHash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* path = fuzzInputFile("tessmar_triangles", data, size);

    const CMatrix4 transform = fuzzTransform();
    CObjectList* list = loadTriangleFile(path, &transform);
    fuzzCheck(list != nullptr);  // an in-memory file always opens and reads

    // Nine numbers take at least 17 bytes ("1-1-1-1-1-1-1-1-1"), and each
    // further group 18.
    fuzzCheck(list->count <= (size + 1) / 17);
    if (list->count == 0) {
        fuzzCheck(list->refs == nullptr);
    } else {
        const CTriangle* first = static_cast<const CTriangle*>(list->refs[0].object);
        for (uint32_t i = 0; i < list->count; ++i) {
            fuzzCheck(list->refs[i].type == OBJ_TRIANGLE);
            fuzzCheck(list->refs[i].object == first + i);
            fuzzCheck(first[i].color[0] == 1.0f && first[i].color[1] == 1.0f && first[i].color[2] == 1.0f);
        }
    }
    // Loaded as read, the same bits as fscanf's.
    CObjectList* asRead = loadTriangleText(reinterpret_cast<const char*>(data), size, nullptr, nullptr);
    const std::vector<float> want = fscanfNumbers(path);
    fuzzCheck(want.size() == 9u * asRead->count);
    for (uint32_t i = 0; i < asRead->count; ++i) {
        const CTriangle* t = static_cast<const CTriangle*>(asRead->refs[i].object);
        const float got[9] = {t->p0.x, t->p0.y, t->p0.z, t->p1.x, t->p1.y, t->p1.z, t->p2.x, t->p2.y, t->p2.z};
        fuzzCheck(std::memcmp(got, want.data() + 9 * static_cast<std::size_t>(i), sizeof got) == 0);
    }
    fuzzCheck(asRead->count == list->count);
    releaseTriangleList(asRead);

    // A packed tree takes a 2 MiB block, which AddressSanitizer maps and
    // poisons afresh each time (a few milliseconds): one input in four goes
    // downstream, through one of the three strategies.
    const uint32_t h = inputHash(data, size);
    if (h % 4 == 0 && buildable(list)) traceDownstream(list, static_cast<int>(h / 4 % 3));
    releaseTriangleList(list);
    return 0;
}
