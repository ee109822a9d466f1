/*
 * Turns the bench's argument list into an options record and produces its help text. Both public
 * functions first run the same binding step, which ties each option name to a field of a record,
 * so a row added there reaches the parser and the help together. Parsing then adds one check that
 * spans several options, which a single row cannot express.
 */
#include "bench/bench_options.h"

#include <string>

namespace tessmar {

namespace {

// Binds every option of rtrt_bench to *options, whose values are the
// defaults the help shows.
void defineBenchOptions(CCommandLine* line, CBenchOptions* options) {
    startCommandLine(line, "rtrt_bench", OPTIONS_FOR_BENCH);
    bindOption(line, "--width", &options->width);
    bindOption(line, "--height", &options->height);
    bindOption(line, "--frames", &options->frames);
    bindOption(line, "--start-ms", &options->startMs);
    bindOption(line, "--step-ms", &options->stepMs);
    bindOption(line, "--spheres", &options->spheres);
    bindOption(line, "--triangles", &options->trianglePath);
    bindOption(line, "--mesh", &options->objPath);
    bindOption(line, "--obj-place", &options->objPlacement);
    bindStrategy(line, &options->strategy);
    bindOption(line, "--build-threads", &options->buildThreads);
    bindOption(line, "--brute-force", &options->bruteForce);
    bindOption(line, "--reflect", &options->reflectDepth);
    bindOption(line, "--shadows", &options->shadows);
    bindOption(line, "--samples", &options->samples);
    bindOption(line, "--ao", &options->aoRays);
    bindOption(line, "--image", &options->imagePath);
    bindOption(line, "--repeat", &options->repeat);
    bindOption(line, "--threads", &options->threads);
    bindOption(line, "--tracer", &options->tracer);
    bindOption(line, "--up", &options->up);
    bindOption(line, "--background", &options->background);
    bindOption(line, "--camera", &options->turntable);
    bindOption(line, "--mpi", &options->mpi);
    bindOption(line, "--heatmap", &options->heatmapPath);
}

}  // namespace

std::string benchUsage() {
    // A fresh record makes the help show the built-in defaults, whatever a caller has parsed into
    // its own.
    CBenchOptions defaults;
    CCommandLine line;
    defineBenchOptions(&line, &defaults);
    return commandLineHelp(&line);
}

int parseBenchOptions(int argc, const char* const* argv, CBenchOptions* options, std::string* error) {
    CCommandLine line;
    defineBenchOptions(&line, options);
    const int result = parseCommandLine(&line, argc, argv, error);
    // Help returns before the turntable check, so "--camera turntable --help" yields
    // BENCH_ARGS_HELP, not a complaint.
    if (result == OPTIONS_HELP) return BENCH_ARGS_HELP;
    if (result == OPTIONS_BAD) return BENCH_ARGS_BAD;
    // Asks what the command line gave, not whether a path is filled: a path the caller preset in
    // *options does not satisfy it. "--camera turntable" alone is refused, with *options already
    // parsed into; adding "--mesh a.obj" passes.
    if (options->turntable && !optionGiven(&line, "--triangles") && !optionGiven(&line, "--mesh")) {
        *error = "--camera turntable needs --mesh or --triangles (the cloud has its orbit)";
        return BENCH_ARGS_BAD;
    }
    return BENCH_ARGS_OK;
}

}  // namespace tessmar
