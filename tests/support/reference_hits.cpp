// Traces the mesh and rays of a rays file with the library's own one-thread
// search (buildKdTree with sah, intersectKdTree on the process-wide records)
// and prints one line a ray, as the C interface's consumers print theirs:
// "distance primitive u v nx ny nz" in hex floats, or "miss".
//
// The rays file: three 32-bit counts (vertices, triangles, rays), then the
// vertices (3 floats each), the triangles' vertex indices (3 each), the
// origins and the directions (3 floats each). Built in the tree for the
// tests, and out of it against the installed package by tests/consumer.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "scene/records.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"

namespace {

template <typename T>
bool readAll(std::FILE* f, std::vector<T>* out, size_t n) {
    out->resize(n);
    return n == 0 || std::fread(out->data(), sizeof(T), n, f) == n;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessmar;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RAYS_FILE\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    uint32_t counts[3];
    std::vector<float> vertices, origins, directions;
    std::vector<uint32_t> indices;
    if (f == nullptr || std::fread(counts, sizeof counts, 1, f) != 1 || !readAll(f, &vertices, 3 * size_t{counts[0]}) ||
        !readAll(f, &indices, 3 * size_t{counts[1]}) || !readAll(f, &origins, 3 * size_t{counts[2]}) ||
        !readAll(f, &directions, 3 * size_t{counts[2]})) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::fclose(f);
    std::vector<CTriangle> triangles(counts[1]);
    std::vector<CObjectRef> refs;
    for (uint32_t k = 0; k < counts[1]; ++k) {
        CVec3* corners[3] = {&triangles[k].p0, &triangles[k].p1, &triangles[k].p2};
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = indices[3 * k + c];
            if (v >= counts[0]) return 1;
            *corners[c] = {vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]};
        }
        refs.push_back({&triangles[k], OBJ_TRIANGLE});
    }
    const CObjectList list = {refs.data(), static_cast<uint32_t>(refs.size())};
    CKdTree* tree = nullptr;
    buildKdTree(&tree, &list, KD_BUILD_SAH, nullptr);
    for (uint32_t k = 0; k < counts[2]; ++k) {
        const CRay ray = {{origins[3 * k], origins[3 * k + 1], origins[3 * k + 2]},
                          {directions[3 * k], directions[3 * k + 1], directions[3 * k + 2]}};
        if (intersectKdTree(tree, &ray) == 0) {
            std::printf("miss\n");
            continue;
        }
        std::printf("%a %" PRIu32 " %a %a %a %a %a\n", g_hit.distance,
                    static_cast<uint32_t>(g_hit.triangle - triangles.data()), g_hit.w1, g_hit.w2, g_hit.normal.x,
                    g_hit.normal.y, g_hit.normal.z);
    }
    releaseKdTree(&tree);
    return 0;
}
