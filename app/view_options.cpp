/*
 * Turns rtrt_view's argv into a CViewOptions record and settles how many threads that record
 * means. Options are first bound to the fields they fill, then the help text is taken from the
 * finished table, and argv is parsed last. The defaults therefore have to stand in the record
 * before the call, because an option that is not given leaves its field as it was.
 */
#include "app/view_options.h"

#include "app/view_keys.h"

namespace tessmar {

namespace {

const char VIEW_NOTES_HELP[] =
    "Caption: \"<frames>fps/<rays>Mrays\" once a second, then what differs from rtrt:\n"
    "  the scene, threads, ranks (--mpi), strategy, reflection depth, \"shadows\", \"free camera\", \"paused\",\n"
    "  \"heat map\".\n"
    "A frame of any shape keeps the 4:3 view's vertical field of view and widens or narrows the\n"
    "horizontal one. --mesh files are scaled and centred as rtrt_bench does and shown upright on a\n"
    "turntable (rtrt_bench --camera turntable); the free camera then keeps the horizon level. The\n"
    "window can be resized; frames follow its size.\n";

}  // namespace

int parseViewOptions(int argc, const char* const* argv, CViewOptions* options, std::string* help,
                     std::string* error) {
    CCommandLine line;
    startCommandLine(&line, "rtrt_view", OPTIONS_FOR_VIEW);
    line.app.description("rtrt_view: the ray tracer in a window, with its scene, tree, reflections, threads and "
                         "camera under your control.");
    // Set before commandLineHelp below, so that the keys and the caption notes become part of
    // *help.
    line.app.footer(viewKeysHelpText() + VIEW_NOTES_HELP);
    // A window shows at least one sphere, and SDL opens no wider window.
    bindOption(&line, "--spheres", &options->spheres, 1, OPTIONS_MAX_SPHERES);
    bindOption(&line, "--triangles", &options->trianglePath);
    bindOption(&line, "--mesh", &options->objPath);
    bindStrategy(&line, &options->strategy);
    bindOption(&line, "--reflect", &options->reflectDepth);
    bindOption(&line, "--shadows", &options->shadows);
    bindOption(&line, "--samples", &options->samples);
    bindOption(&line, "--ao", &options->aoRays);
    bindOption(&line, "--threads", &options->threads);
    bindOption(&line, "--width", &options->width, 1, VIEW_MAX_WIDTH);
    bindOption(&line, "--height", &options->height);
    bindOption(&line, "--start-ms", &options->startMs);
    bindOption(&line, "--tracer", &options->tracer);
    bindOption(&line, "--up", &options->up);
    bindOption(&line, "--background", &options->background);
    bindOption(&line, "--paused", &options->paused);
    bindOption(&line, "--mpi", &options->mpi);

    *help = commandLineHelp(&line);
    // The help text is already made here, so a bad argument cannot keep the caller from having it.
    const int result = parseCommandLine(&line, argc, argv, error);
    // The value alone cannot tell a default of 250000 from --spheres 250000, so the parsed line is
    // asked.
    options->spheresGiven = optionGiven(&line, "--spheres");
    return result == OPTIONS_HELP ? VIEW_ARGS_HELP : result == OPTIONS_BAD ? VIEW_ARGS_BAD : VIEW_ARGS_OK;
}

int resolveViewThreads(const CViewOptions* options, unsigned cores) {
    if (options->threads != 0) return options->threads;
    // Compared as unsigned before the cast, so a huge count is cut to OPTIONS_MAX_THREADS and
    // cannot turn negative; 0 cores gives one thread.
    return cores == 0 ? 1 : static_cast<int>(cores < static_cast<unsigned>(OPTIONS_MAX_THREADS) ? cores
                                                                                             : OPTIONS_MAX_THREADS);
}

}  // namespace tessmar
