// The command line of rtrt_view: the options record with its defaults, and the
// parser that turns argv into options, into the help text, or into a one-line
// complaint naming the offending argument. The options are rows of the
// programs' one table (options/program_options.h).
//
// The record owns its strings; nothing here touches SDL, the scene or the tracer.
#pragma once

#include <cstdint>
#include <string>

#include "options/program_options.h"
#include "scene/mesh_up.h"

namespace tessmar {

// SDL 1.2 keeps a surface's row length in bytes in 16 bits: 16383 pixels of
// 4 bytes is the widest window it can open.
constexpr uint32_t VIEW_MAX_WIDTH = 16383;
constexpr int VIEW_MAX_REFLECT = OPTIONS_MAX_REFLECT;  // also the ceiling of the + key

// What to show and how. Defaults: rtrt's picture (the start-up cloud, the
// midpoint tree, no reflection, 512 x 384) on every core, the orbit running
// from clock 0; triangle files and meshes get the sah-full tree.
struct CViewOptions {
    uint32_t width = 512;
    uint32_t height = 384;
    uint32_t spheres = 250000;  // cloud size; unused when a mesh file is given
    std::string trianglePath;   // non-empty: a triangle text file instead of the cloud
    std::string objPath;        // non-empty: an OBJ mesh instead of the cloud, fitted into the cloud's cube
    int strategy = 0;           // a KD_BUILD_* code (kd/kd_build.h)
    int reflectDepth = 0;
    bool shadows = false;  // hard shadows at start-up (key L toggles them)
    uint32_t samples = 64; // sub-pixel samples a still view gathers before it stops rendering
    uint32_t aoRays = 0;   // ambient-occlusion rays a hit (g_lighting.aoRays)
    int threads = 0;            // 0: every core the machine reports
    int64_t startMs = 0;        // the orbit's clock at the first frame
    bool paused = false;        // start with the orbit's clock stopped
    bool spheresGiven = false;  // --spheres was on the command line
    ETracer tracer = ETracer::Packet;  // primary rays in packets, or one at a time (--tracer ray)
    EUpAxis up = EUpAxis::PlusY;  // a mesh's up axis where its file does not say (scene/mesh_up.h)
    std::string background;       // --background R,G,B (colourFromText); empty: a mesh's grey gradient
    bool mpi = false;           // render on every rank of an MPI run (rtrt_view built with MPI)
};

// Results of parseViewOptions.
constexpr int VIEW_ARGS_OK = 0;
constexpr int VIEW_ARGS_HELP = 1;  // --help: print the help text, succeed
constexpr int VIEW_ARGS_BAD = 2;   // *error names the argument

// Fills *options from argv[1 .. argc-1], starting from the defaults already in
// *options; a later repeat of an option overrides an earlier one. Without
// --strategy, a triangle file or mesh gets KD_BUILD_SAH_FULL and the sphere
// cloud KD_BUILD_MIDPOINT. Sets *help to
// the help text (options, keys, caption; several lines ending in a newline)
// whatever the result. On VIEW_ARGS_BAD, *error holds one line without a newline.
int parseViewOptions(int argc, const char* const* argv, CViewOptions* options, std::string* help,
                     std::string* error);

// The thread count the options ask for: `threads`, or `cores` (at least 1)
// when it is 0.
int resolveViewThreads(const CViewOptions* options, unsigned cores);

}  // namespace tessmar
