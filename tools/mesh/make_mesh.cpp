// make_mesh: writes a tessellated test scene in the triangle file format, as
// a Wavefront OBJ mesh when the output name ends in ".obj" (any case), or as a
// binary PLY mesh when it ends in ".ply".
//
//   make_mesh sphere|torus|knot|terrain|scene [--triangles N] OUT.txt|OUT.obj|OUT.ply
//
// N (default 100000) is approximate: the shapes round it to their grids. The
// file is written beside its name and renamed into place once complete, so a
// failed run leaves what was there.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "app/pending_file.h"
#include "tools/mesh/mesh_shapes.h"

namespace {

constexpr unsigned long MAKE_MESH_MAX_TRIANGLES = 100000000ul;

const char USAGE[] =
    "usage: make_mesh sphere|torus|knot|terrain|scene [--triangles N] OUT.txt|OUT.obj|OUT.ply\n"
    "  N: about how many triangles (default 100000, 1 to 100000000)\n"
    "  OUT.obj (any case): a Wavefront OBJ mesh; OUT.ply: a binary PLY mesh;\n"
    "  any other name: the triangle file format\n";

// One line naming what is wrong, then the usage; status 2.
int bad(const std::string& why) {
    std::fprintf(stderr, "make_mesh: %s\n%s", why.c_str(), USAGE);
    return 2;
}

// A whole decimal number from 1 to the limit, digits only (strtoul would take
// "-1" as the largest number and wrap it).
bool parseCount(const char* text, unsigned long* out) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > MAKE_MESH_MAX_TRIANGLES) return false;
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* shape = nullptr;
    const char* out = nullptr;
    unsigned long triangles = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--triangles") == 0) {
            if (i + 1 >= argc) return bad("--triangles needs a value");
            if (!parseCount(argv[++i], &triangles)) {
                return bad(std::string("--triangles '") + argv[i] + "' is not a whole number from 1 to 100000000");
            }
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return bad(std::string("unknown option '") + argv[i] + "'");
        } else if (shape == nullptr) {
            shape = argv[i];
        } else if (out == nullptr) {
            out = argv[i];
        } else {
            return bad(std::string("unexpected argument '") + argv[i] + "'");
        }
    }
    if (shape == nullptr) return bad("no shape given");
    if (out == nullptr) return bad("no output file given");
    std::vector<tessmar::CTriangle> mesh;
    if (!tessmar::appendMeshShape(&mesh, shape, static_cast<uint32_t>(triangles))) {
        return bad(std::string("unknown shape '") + shape + "'");
    }
    const std::size_t length = std::strlen(out);
    const bool obj = length >= 4 && strcasecmp(out + length - 4, ".obj") == 0;
    const bool ply = length >= 4 && strcasecmp(out + length - 4, ".ply") == 0;
    tessmar::CPendingFile pending;
    std::string error;
    bool written = tessmar::beginPendingFile(&pending, out, &error);
    if (written) {
        written = obj   ? tessmar::writeObjStream(pending.file, mesh)
                  : ply ? tessmar::writePlyStream(pending.file, mesh)
                        : tessmar::writeTriangleStream(pending.file, mesh);
        if (!written) {
            error = std::strerror(errno);
            tessmar::abandonPendingFile(&pending);
        } else {
            written = tessmar::finishPendingFile(&pending, /*replace=*/true, &error);
        }
    }
    if (!written) {
        std::fprintf(stderr, "make_mesh: cannot write %s: %s\n", out, error.c_str());
        return 1;
    }
    std::printf("make_mesh: wrote %zu triangles (%s) to %s\n", mesh.size(), shape, out);
    return 0;
}
