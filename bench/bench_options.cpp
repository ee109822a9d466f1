#include "bench/bench_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kd/kd_build.h"

namespace tessmar {

std::string benchUsage() {
    std::string usage =
        "usage: rtrt_bench [--width W] [--height H] [--frames N] [--start-ms T0] [--step-ms DT]\n"
        "                  [--spheres N | --triangles FILE | --mesh FILE [--obj-place fit|keep]]\n"
        "                  [--strategy " + kdStrategyNames("|") + "] [--build-threads N]\n"
        "                  [--brute-force] [--reflect DEPTH] [--image FILE.png] [--repeat R]\n"
        "                  [--threads N] [--tracer packet|ray] [--mpi] [--heatmap FILE.png]\n"
        "  defaults: 512 x 384, 20 frames at clock 0, 2000, ... ms, the 250000-sphere cloud,\n"
        "  reflection depth 0, 1 repeat, 1 thread (the single-thread renderer;\n"
        "  --threads 0 renders on one thread per core, more than 1 on that many),\n"
        "  primary rays traced in 4 x 4 packets (--tracer ray: one at a time)\n"
        "  --mesh (or --obj): a mesh file (OBJ, PLY, STL, glTF, GLB, 3DS), by default scaled\n"
        "         and centred into the cloud's 20-unit cube (fit); keep: at the file's own coordinates\n"
        "  --strategy: the kd-tree build; default midpoint for the sphere cloud, sah-full\n"
        "         for --triangles and --mesh\n";
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        const CKdStrategyName& entry = KD_BUILD_STRATEGY_NAMES[k];
        usage += "    " + std::string(entry.name) + std::string(12 - std::strlen(entry.name), ' ') + entry.summary + "\n";
    }
    usage += "  --build-threads: threads of the sah-full build (default 1; 0: all the machine has)\n"
             "  --mpi: under mpirun, every rank renders tiles of each frame (--threads each);\n"
             "         rank 0 prints the figures and writes the image\n"
             "  --heatmap: the cost picture of the first frame's camera: per pixel, the kd-tree's\n"
             "         inner nodes visited plus objects tested by the primary ray, with a legend\n";
    return usage;
}

namespace {

// Parses a whole decimal number in [lo, hi]. strtoll alone would skip leading
// blanks and stop quietly at trailing garbage, so both are checked here.
bool parseWhole(const char* text, int64_t lo, int64_t hi, int64_t* value) {
    const char first = text[0];
    if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+')) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

// A numeric option: its name, its range, and where its value goes.
struct CNumberOption {
    const char* name;
    int64_t lo;
    int64_t hi;
    void (*store)(CBenchOptions* options, int64_t value);
};

void storeSpheres(CBenchOptions* o, int64_t v) { o->spheres = static_cast<uint32_t>(v); }

const CNumberOption BENCH_NUMBER_OPTIONS[] = {
    {"--width", 1, BENCH_MAX_FRAME_EDGE, [](CBenchOptions* o, int64_t v) { o->width = static_cast<uint32_t>(v); }},
    {"--height", 1, BENCH_MAX_FRAME_EDGE, [](CBenchOptions* o, int64_t v) { o->height = static_cast<uint32_t>(v); }},
    {"--frames", 1, BENCH_MAX_FRAMES, [](CBenchOptions* o, int64_t v) { o->frames = static_cast<uint32_t>(v); }},
    {"--start-ms", 0, BENCH_MAX_START_MS, [](CBenchOptions* o, int64_t v) { o->startMs = v; }},
    {"--step-ms", 0, BENCH_MAX_STEP_MS, [](CBenchOptions* o, int64_t v) { o->stepMs = v; }},
    {"--spheres", 0, BENCH_MAX_SPHERES, storeSpheres},
    {"--reflect", 0, BENCH_MAX_REFLECT, [](CBenchOptions* o, int64_t v) { o->reflectDepth = static_cast<int>(v); }},
    {"--repeat", 1, BENCH_MAX_REPEAT, [](CBenchOptions* o, int64_t v) { o->repeat = static_cast<uint32_t>(v); }},
    {"--build-threads", 0, BENCH_MAX_BUILD_THREADS,
     [](CBenchOptions* o, int64_t v) { o->buildThreads = static_cast<int>(v); }},
    {"--threads", 0, BENCH_MAX_THREADS, [](CBenchOptions* o, int64_t v) { o->threads = static_cast<int>(v); }},
};

std::string rangeComplaint(const char* name, int64_t lo, int64_t hi, const char* got) {
    return std::string(name) + " expects a whole number from " + std::to_string(lo) + " to " +
           std::to_string(hi) + ", got '" + got + "'";
}

}  // namespace

int parseBenchOptions(int argc, const char* const* argv, CBenchOptions* options, std::string* error) {
    bool spheresGiven = false;
    bool trianglesGiven = false;
    bool objGiven = false;
    bool strategyGiven = false;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return BENCH_ARGS_HELP;
        if (std::strcmp(arg, "--brute-force") == 0) {
            options->bruteForce = true;
            continue;
        }
        if (std::strcmp(arg, "--mpi") == 0) {
            options->mpi = true;
            continue;
        }

        // Every other option takes exactly one value.
        const CNumberOption* number = nullptr;
        for (const CNumberOption& o : BENCH_NUMBER_OPTIONS) {
            if (std::strcmp(arg, o.name) == 0) number = &o;
        }
        const bool isText = std::strcmp(arg, "--triangles") == 0 || std::strcmp(arg, "--strategy") == 0 ||
                            std::strcmp(arg, "--image") == 0 || std::strcmp(arg, "--obj") == 0 ||
                            std::strcmp(arg, "--mesh") == 0 || std::strcmp(arg, "--heatmap") == 0 ||
                            std::strcmp(arg, "--obj-place") == 0 || std::strcmp(arg, "--tracer") == 0;
        if (number == nullptr && !isText) {
            *error = std::string("unknown argument '") + arg + "'";
            return BENCH_ARGS_BAD;
        }
        if (i + 1 >= argc) {
            *error = std::string(arg) + " needs a value";
            return BENCH_ARGS_BAD;
        }
        const char* value = argv[++i];

        if (number != nullptr) {
            int64_t v = 0;
            if (!parseWhole(value, number->lo, number->hi, &v)) {
                *error = rangeComplaint(number->name, number->lo, number->hi, value);
                return BENCH_ARGS_BAD;
            }
            number->store(options, v);
            if (number->store == storeSpheres) spheresGiven = true;
            continue;
        }

        if (std::strcmp(arg, "--strategy") == 0) {
            if (!kdStrategyFromName(value, &options->strategy)) {
                *error = "--strategy expects one of " + kdStrategyNames(", ") + ", got '" + value + "'";
                return BENCH_ARGS_BAD;
            }
            strategyGiven = true;
            continue;
        }
        if (std::strcmp(arg, "--tracer") == 0) {
            if (!tracerFromName(value, &options->tracer)) {
                *error = std::string("--tracer expects ") + TRACER_NAMES[0].name + " or " + TRACER_NAMES[1].name +
                         ", got '" + value + "'";
                return BENCH_ARGS_BAD;
            }
            continue;
        }
        if (std::strcmp(arg, "--obj-place") == 0) {
            if (std::strcmp(value, "fit") == 0) options->objPlacement = BENCH_PLACE_FIT;
            else if (std::strcmp(value, "keep") == 0) options->objPlacement = BENCH_PLACE_KEEP;
            else {
                *error = std::string("--obj-place expects fit or keep, got '") + value + "'";
                return BENCH_ARGS_BAD;
            }
            continue;
        }
        if (value[0] == '\0') {
            *error = std::string(arg) + " needs a file name";
            return BENCH_ARGS_BAD;
        }
        if (std::strcmp(arg, "--triangles") == 0) {
            options->trianglePath = value;
            trianglesGiven = true;
        } else if (std::strcmp(arg, "--obj") == 0 || std::strcmp(arg, "--mesh") == 0) {
            options->objPath = value;
            objGiven = true;
        } else if (std::strcmp(arg, "--heatmap") == 0) {
            options->heatmapPath = value;
        } else {
            options->imagePath = value;
        }
    }

    if (spheresGiven && trianglesGiven) {
        *error = "--spheres and --triangles cannot be used together";
        return BENCH_ARGS_BAD;
    }
    if (options->mpi && options->bruteForce) {
        *error = "--mpi needs a kd tree to check on every rank: it cannot be used with --brute-force";
        return BENCH_ARGS_BAD;
    }
    if (objGiven && (spheresGiven || trianglesGiven)) {
        *error = std::string("--mesh cannot be used together with ") + (spheresGiven ? "--spheres" : "--triangles");
        return BENCH_ARGS_BAD;
    }
    // Nobody who loads a mesh wants the midpoint tree: on heavy overlap it
    // grows without bound.
    if (!strategyGiven) options->strategy = trianglesGiven || objGiven ? KD_BUILD_SAH_FULL : KD_BUILD_MIDPOINT;
    return BENCH_ARGS_OK;
}

}  // namespace tessmar
