// make_mesh: writes a tessellated test scene in the triangle file format, or
// as a Wavefront OBJ mesh when the output name ends in ".obj".
//
//   make_mesh sphere|torus|knot|terrain|scene [--triangles N] OUT.txt|OUT.obj
//
// N (default 100000) is approximate: the shapes round it to their grids.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/mesh/mesh_shapes.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: make_mesh sphere|torus|knot|terrain|scene [--triangles N] OUT.txt|OUT.obj\n"
                 "  N: about how many triangles (default 100000, at least 1)\n"
                 "  OUT.obj: a Wavefront OBJ mesh; any other name: the triangle file format\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* shape = nullptr;
    const char* out = nullptr;
    unsigned long triangles = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--triangles") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            triangles = std::strtoul(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || triangles == 0 || triangles > 100000000ul) {
                return usage();
            }
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else if (shape == nullptr) {
            shape = argv[i];
        } else if (out == nullptr) {
            out = argv[i];
        } else {
            return usage();
        }
    }
    if (shape == nullptr || out == nullptr) return usage();
    std::vector<tessmar::CTriangle> mesh;
    if (!tessmar::appendMeshShape(&mesh, shape, static_cast<uint32_t>(triangles))) {
        std::fprintf(stderr, "make_mesh: unknown shape \"%s\"\n", shape);
        return usage();
    }
    const std::size_t length = std::strlen(out);
    const bool obj = length >= 4 && std::strcmp(out + length - 4, ".obj") == 0;
    if (!(obj ? tessmar::writeObjFile(out, mesh) : tessmar::writeTriangleFile(out, mesh))) {
        std::fprintf(stderr, "make_mesh: cannot write %s: %s\n", out, std::strerror(errno));
        return 1;
    }
    std::printf("make_mesh: wrote %zu triangles (%s) to %s\n", mesh.size(), shape, out);
    return 0;
}
