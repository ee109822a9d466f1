// make_mesh: writes a tessellated test scene in the triangle file format, as
// a Wavefront OBJ mesh when the output name ends in ".obj" (any case), or as a
// binary PLY mesh when it ends in ".ply".
//
//   make_mesh sphere|torus|knot|terrain|scene [--triangles N] OUT.txt|OUT.obj|OUT.ply
//
// N (default 100000) is approximate: the shapes round it to their grids. The
// file is written beside its name and renamed into place once complete, so a
// failed run leaves what was there. The command line is parsed by CLI11; its
// help is the usage text.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "app/pending_file.h"
#include "options/whole_number.h"
#include "tools/mesh/mesh_shapes.h"

namespace {

constexpr int64_t MAKE_MESH_MAX_TRIANGLES = 100000000;

// One line naming what is wrong, then the usage; status 2.
int bad(const std::string& why, const std::string& usage) {
    std::fprintf(stderr, "make_mesh: %s\n%s", why.c_str(), usage.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string shape;
    std::string out;
    uint32_t triangles = 100000;
    // CLI11 words a failed check as "NAME: REASON"; the check leaves its own
    // sentence here instead.
    std::string complaint;

    CLI::App app("", "make_mesh");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("SHAPE", shape,
                   "sphere, torus, knot, terrain, or scene (a terrain with the knot above it,\n"
                   "a sphere and a torus)")
        ->type_name("");
    app.add_option("OUT", out,
                   "OUT.obj (any case): a Wavefront OBJ mesh; OUT.ply: a binary PLY mesh;\n"
                   "any other name: the triangle file format")
        ->type_name("");
    const std::string range = "1 to " + std::to_string(MAKE_MESH_MAX_TRIANGLES);
    app.add_option("--triangles", triangles, "about how many triangles (" + range + ")")
        ->transform(CLI::Validator(
            [&complaint, &range](std::string& value) {
                int64_t count = 0;
                if (tessmar::readWholeNumber(value, &count) && count >= 1 && count <= MAKE_MESH_MAX_TRIANGLES) {
                    value = std::to_string(count);  // the plain digits, for CLI11's conversion
                    return std::string();
                }
                complaint = "--triangles '" + value + "' is not a whole number from " + range;
                return complaint;
            },
            ""))
        ->type_name("N")
        ->capture_default_str();
    const std::string usage = app.help();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    } catch (const CLI::ExtrasError&) {
        const std::string first = app.remaining().front();  // remaining() returns a copy
        return bad((first[0] == '-' ? "unknown option '" : "unexpected argument '") + first + "'", usage);
    } catch (const CLI::ParseError& e) {
        return bad(complaint.empty() ? e.what() : complaint, usage);
    }
    if (shape.empty()) return bad("no shape given", usage);
    if (out.empty()) return bad("no output file given", usage);
    std::vector<tessmar::CTriangle> mesh;
    if (!tessmar::appendMeshShape(&mesh, shape.c_str(), triangles)) return bad("unknown shape '" + shape + "'", usage);
    const std::size_t length = out.size();
    const bool obj = length >= 4 && strcasecmp(out.c_str() + length - 4, ".obj") == 0;
    const bool ply = length >= 4 && strcasecmp(out.c_str() + length - 4, ".ply") == 0;
    tessmar::CPendingFile pending;
    std::string error;
    bool written = tessmar::beginPendingFile(&pending, out.c_str(), &error);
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
        std::fprintf(stderr, "make_mesh: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    std::printf("make_mesh: wrote %zu triangles (%s) to %s\n", mesh.size(), shape.c_str(), out.c_str());
    return 0;
}
