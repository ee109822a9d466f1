#include "app/view_options.h"

#include <CLI/CLI.hpp>

#include <vector>

#include "app/whole_number.h"
#include "kd/kd_build.h"

namespace tessmar {

namespace {

const char VIEW_KEYS_HELP[] =
    "Keys:\n"
    "  Escape, closing the window   end the program\n"
    "  Space                        stop and restart the orbit's clock\n"
    "  W / S, A / D                 move the camera forward / back, left / right\n"
    "  arrow keys, mouse drag       turn the camera\n"
    "  R                            back to the orbit\n"
    "  + / -                        one reflection more / less\n"
    "  T                            next thread count, 1 to the --threads count\n"
    "  H                            show what each pixel's ray costs the kd-tree (inner nodes + objects\n"
    "                               tested, with a legend), or the scene again\n"
    "  F12                          write the frame to rtrt_view-NNNN.png here\n"
    "Caption: \"<frames>fps/<rays>Mrays\" once a second, then what differs from rtrt:\n"
    "  the scene, threads, ranks (--mpi), strategy, reflection depth, \"free camera\", \"paused\",\n"
    "  \"heat map\".\n"
    "A frame of any shape keeps the 4:3 view's vertical field of view and widens or narrows the\n"
    "horizontal one. --mesh files are scaled and centred as rtrt_bench does and shown upright on a\n"
    "turntable (rtrt_bench --camera turntable); the free camera then keeps the horizon level.\n";

// A check that passes a whole decimal number from lo to hi (app/whole_number.h)
// and hands CLI11 its plain digits, in place of CLI::Range, whose conversion
// reads "010" as eight and takes " 64" for 64.
CLI::Validator wholeNumberIn(int64_t lo, int64_t hi) {
    return CLI::Validator([=](std::string& value) { return checkWholeNumber(&value, lo, hi); }, "");
}

}  // namespace

int parseViewOptions(int argc, const char* const* argv, CViewOptions* options, std::string* help,
                     std::string* error) {
    CLI::App app("rtrt_view: the ray tracer in a window, with its scene, tree, reflections, threads and camera "
                 "under your control.",
                 "rtrt_view");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(VIEW_KEYS_HELP);

    std::vector<std::string> strategyNames;
    std::string strategyHelp = "the kd-tree build; default midpoint for the sphere cloud, sah-full for "
                               "--triangles and --mesh:";
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        strategyNames.push_back(KD_BUILD_STRATEGY_NAMES[k].name);
        strategyHelp += std::string(k == 0 ? " " : "; ") + KD_BUILD_STRATEGY_NAMES[k].name + ", " +
                        KD_BUILD_STRATEGY_NAMES[k].summary;
    }
    std::string strategy;

    CLI::Option* spheres = app.add_option("--spheres", options->spheres,
                                                          "the first N spheres of the start-up cloud (beyond its 250000, "
                                                          "the cloud extended with the same generator)")
                               ->transform(wholeNumberIn(1, VIEW_MAX_SPHERES))
                               ->capture_default_str();
    CLI::Option* triangles =
        app.add_option("--triangles", options->trianglePath, "a triangle text file (nine numbers a triangle) instead");
    CLI::Option* obj =
        app.add_option("--mesh,--obj", options->objPath,
                       "a mesh file (OBJ, PLY, STL, glTF, GLB, 3DS) instead, fitted into the cloud's cube");
    spheres->excludes(triangles);
    spheres->excludes(obj);
    triangles->excludes(obj);
    CLI::Option* strategyOption = app.add_option("--strategy", strategy, strategyHelp)->check(CLI::IsMember(strategyNames));
    app.add_option("--reflect", options->reflectDepth, "mirror reflections followed per pixel")
        ->transform(wholeNumberIn(0, VIEW_MAX_REFLECT))
        ->capture_default_str();
    app.add_option("--threads", options->threads, "render threads; 0 (the default): every core")
        ->transform(wholeNumberIn(0, VIEW_MAX_THREADS));
    app.add_option("--width", options->width, "frame and window width (SDL 1.2 opens at most 16383)")
        ->transform(wholeNumberIn(1, VIEW_MAX_WIDTH))
        ->capture_default_str();
    app.add_option("--height", options->height, "frame and window height")
        ->transform(wholeNumberIn(1, VIEW_MAX_FRAME_EDGE))
        ->capture_default_str();
    app.add_option("--start-ms", options->startMs, "the orbit's clock (ms) at the first frame")
        ->transform(wholeNumberIn(0, VIEW_MAX_START_MS))
        ->capture_default_str();
    std::vector<std::string> tracerNames;
    for (const CTracerName& t : TRACER_NAMES) tracerNames.push_back(t.name);
    std::string tracer = tracerName(options->tracer);
    app.add_option("--tracer", tracer, "primary rays in 4 x 4 packets, or one ray at a time")
        ->check(CLI::IsMember(tracerNames))
        ->capture_default_str();
    app.add_flag("--paused", options->paused, "start with the orbit's clock stopped (Space restarts it)");
    app.add_flag("--mpi", options->mpi,
                 "under mpirun: every rank renders tiles of each frame, rank 0 shows the window");

    *help = app.help();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return VIEW_ARGS_HELP;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        for (char& c : *error) {
            if (c == '\n') c = ' ';  // one line, whatever the library's text holds
        }
        return VIEW_ARGS_BAD;
    }
    // IsMember has let only known names through.
    if (strategyOption->count() != 0) {
        kdStrategyFromName(strategy.c_str(), &options->strategy);
    } else if (triangles->count() != 0 || obj->count() != 0) {
        options->strategy = KD_BUILD_SAH_FULL;
    }
    options->spheresGiven = spheres->count() != 0;
    tracerFromName(tracer.c_str(), &options->tracer);
    return VIEW_ARGS_OK;
}

int resolveViewThreads(const CViewOptions* options, unsigned cores) {
    if (options->threads != 0) return options->threads;
    return cores == 0 ? 1 : static_cast<int>(cores < static_cast<unsigned>(VIEW_MAX_THREADS) ? cores
                                                                                             : VIEW_MAX_THREADS);
}

}  // namespace tessmar
