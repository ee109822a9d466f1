// The command line of rtrt_bench: the options record with its defaults, the
// usage text, and the parser that turns argv into options or into a one-line
// complaint naming the offending argument. The options are rows of the
// programs' one table (options/program_options.h); the usage text is made
// from the same rows the parser reads.
//
// The record owns its strings; nothing here touches the scene or the tracer.
#pragma once

#include <cstdint>
#include <string>

#include "options/program_options.h"
#include "scene/mesh_up.h"

namespace tessmar {

// What to render and how. Defaults: the start-up picture of rtrt, 20 frames
// two seconds of clock apart, the midpoint tree for spheres and the sah-full
// tree for triangle files and meshes, no reflection, one repeat.
struct CBenchOptions {
    uint32_t width = 512;
    uint32_t height = 384;
    uint32_t frames = 20;
    int64_t startMs = 0;
    int64_t stepMs = 2000;
    uint32_t spheres = 250000;  // cloud size; unused when trianglePath is set
    std::string trianglePath;   // empty: render the sphere cloud (or the OBJ file)
    std::string objPath;        // --mesh / --obj; empty: render the sphere cloud (or the triangle file)
    int objPlacement = BENCH_PLACE_FIT;
    int strategy = 0;           // a KD_BUILD_* code (kd/kd_build.h)
    int buildThreads = 1;       // threads of the sah-full build; 0: all the machine has
    bool bruteForce = false;    // trace against the flat object list, no tree
    int reflectDepth = 0;
    bool shadows = false;  // hard shadows (g_lighting.shadows)
    uint32_t samples = 1;  // sub-pixel samples a pixel (g_sampling)
    uint32_t aoRays = 0;   // ambient-occlusion rays a hit (g_lighting.aoRays)
    std::string imagePath;      // empty: write no image
    std::string heatmapPath;    // empty: write no heat map (render/heatmap.h) of the first frame
    uint32_t repeat = 1;
    int threads = 1;            // 1: the single-thread renderer; 0: one per core; more: the thread pool
    ETracer tracer = ETracer::Packet;  // primary rays in packets, or one at a time (--tracer ray)
    EUpAxis up = EUpAxis::PlusY;  // a mesh's up axis where its file does not say (scene/mesh_up.h)
    std::string background;       // --background R,G,B (colourFromText); empty: a mesh's grey gradient
    bool mpi = false;           // render on every rank of an MPI run (rtrt_bench built with MPI)
    bool turntable = false;     // --camera turntable: rtrt_view's camera for a mesh (render/camera.h)
};

// Results of parseBenchOptions.
constexpr int BENCH_ARGS_OK = 0;
constexpr int BENCH_ARGS_HELP = 1;  // --help: print benchUsage(), succeed
constexpr int BENCH_ARGS_BAD = 2;   // *error names the argument

// The usage text, several lines, ending in a newline: every option with its
// value, range and default, and the strategies from the build's table.
std::string benchUsage();

// Fills *options from argv[1 .. argc-1] (starting from the defaults already in
// *options). Numbers must be whole decimal numbers, fully consumed and in
// range; a later repeat of an option overrides an earlier one; --help (-h)
// anywhere gives BENCH_ARGS_HELP, whatever else the line holds. Without
// --strategy, a triangle file or mesh gets KD_BUILD_SAH_FULL and the sphere
// cloud KD_BUILD_MIDPOINT. On BENCH_ARGS_BAD, *error holds one line without a
// newline.
int parseBenchOptions(int argc, const char* const* argv, CBenchOptions* options, std::string* error);

}  // namespace tessmar
