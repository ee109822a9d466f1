#include "bench/bench_options.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/whole_number.h"
#include "kd/kd_build.h"
#include "scene/sphere_cloud.h"

namespace tessmar {

namespace {

// A name an option takes and the code it stands for.
struct CBenchChoice {
    const char* name;
    int code;
};

const std::vector<CBenchChoice> BENCH_CAMERA_NAMES = {{"orbit", 0}, {"turntable", 1}};  // CBenchOptions::turntable
const std::vector<CBenchChoice> BENCH_PLACE_NAMES = {{"fit", BENCH_PLACE_FIT}, {"keep", BENCH_PLACE_KEEP}};

// The parser of one command line: CLI11's app over a CBenchOptions record, the
// options the cross-option rules ask about, and the complaint of a failed check.
struct CBenchCli {
    CLI::App app{"", "rtrt_bench"};
    CLI::Option* spheres = nullptr;
    CLI::Option* triangles = nullptr;
    CLI::Option* mesh = nullptr;
    CLI::Option* strategy = nullptr;
    // CLI11 words a failed check as "NAME: REASON". rtrt_bench's complaints are
    // whole sentences that begin with the option ("--frames expects a whole
    // number from 1 to 1000000, got 'x'"), so each check also leaves its
    // sentence here, and the parser reports that instead.
    std::string complaint;
};

// A check that passes a whole decimal number from lo to hi and hands CLI11
// its plain digits: the library's own conversion (strtoll in base 0) skips
// leading blanks and reads "010" as eight and "0x10" as sixteen.
CLI::Validator wholeNumber(CBenchCli* cli, const std::string& option, int64_t lo, int64_t hi) {
    return CLI::Validator(
        [=](std::string& value) {
            const std::string why = checkWholeNumber(&value, lo, hi);
            if (!why.empty()) cli->complaint = option + " " + why;
            return why.empty() ? why : cli->complaint;
        },
        "");
}

// A check that passes one of `names` and hands CLI11 the code it stands for.
CLI::Validator oneOf(CBenchCli* cli, const std::string& option, const std::vector<CBenchChoice>& names) {
    std::string expected = names.size() == 2 ? "" : "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        expected += std::string(k == 0 ? "" : names.size() == 2 ? " or " : ", ") + names[k].name;
    }
    return CLI::Validator(
        [=](std::string& value) {
            for (const CBenchChoice& c : names) {
                if (value == c.name) {
                    value = std::to_string(c.code);
                    return std::string();
                }
            }
            cli->complaint = option + " expects " + expected + ", got '" + value + "'";
            return cli->complaint;
        },
        "");
}

// A check that refuses an empty file name.
CLI::Validator fileName(CBenchCli* cli, const std::string& option) {
    return CLI::Validator(
        [=](std::string& value) {
            if (!value.empty()) return std::string();
            cli->complaint = option + " needs a file name";
            return cli->complaint;
        },
        "");
}

// The names of `names` joined by '|', as the help shows an option's value.
std::string choiceList(const std::vector<CBenchChoice>& names) {
    std::string list;
    for (const CBenchChoice& c : names) list += (list.empty() ? "" : "|") + std::string(c.name);
    return list;
}

// Adds a whole-number option bound to *field: its help ends in the range the
// check enforces, and shows the field's current value as the default.
template <typename T>
CLI::Option* addWhole(CBenchCli* cli, const std::string& name, T* field, int64_t lo, int64_t hi,
                      const std::string& valueName, const std::string& help) {
    return cli->app
        .add_option(name, *field, help + " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")")
        ->transform(wholeNumber(cli, name, lo, hi))
        ->type_name(valueName)
        ->capture_default_str();
}

// Adds an option that takes one of `names`, bound to *field (which the codes
// convert to); with showDefault, the help gives the name of the field's
// current value as the default.
template <typename T>
CLI::Option* addChoice(CBenchCli* cli, const std::string& name, T* field, const std::vector<CBenchChoice>& names,
                       bool showDefault, const std::string& help) {
    CLI::Option* option =
        cli->app.add_option(name, *field, help)->transform(oneOf(cli, name, names))->type_name(choiceList(names));
    for (const CBenchChoice& c : names) {
        if (showDefault && c.code == static_cast<int>(*field)) option->default_str(c.name);
    }
    return option;
}

// CLI11's help with rtrt_bench's usage line: every option in brackets with
// the name of its value, read from the same definitions the parser uses,
// instead of the library's "Usage: rtrt_bench [OPTIONS]".
class CBenchHelpFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = "usage: " + name;
        const std::string indent(usage.size(), ' ');
        std::size_t lineLength = usage.size();
        for (const CLI::Option* option : app->get_options()) {
            if (option == app->get_help_ptr()) continue;
            std::string item = "[" + option->get_name();
            if (!option->get_type_name().empty()) item += " " + option->get_type_name();  // flags have none
            item += "]";
            if (lineLength + 1 + item.size() > 100) {
                usage += "\n" + indent;
                lineLength = indent.size();
            }
            usage += " " + item;
            lineLength += 1 + item.size();
        }
        return usage + "\n";
    }
};

// Defines every option of rtrt_bench over *options, whose values are the
// defaults the help shows.
void defineBenchOptions(CBenchCli* cli, CBenchOptions* options) {
    CLI::App& app = cli->app;
    app.formatter(std::make_shared<CBenchHelpFormatter>());
    app.get_formatter()->column_width(34);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    addWhole(cli, "--width", &options->width, 1, BENCH_MAX_FRAME_EDGE, "W", "frame width");
    addWhole(cli, "--height", &options->height, 1, BENCH_MAX_FRAME_EDGE, "H", "frame height");
    addWhole(cli, "--frames", &options->frames, 1, BENCH_MAX_FRAMES, "N", "frames rendered");
    addWhole(cli, "--start-ms", &options->startMs, 0, BENCH_MAX_START_MS, "T0", "the clock at the first frame, ms");
    addWhole(cli, "--step-ms", &options->stepMs, 0, BENCH_MAX_STEP_MS, "DT", "the clock from frame to frame, ms");
    cli->spheres = addWhole(cli, "--spheres", &options->spheres, 0, BENCH_MAX_SPHERES, "N",
                            "the start-up cloud's first N spheres; past its " + std::to_string(SCENE_SPHERE_COUNT) +
                                ", the cloud\nextended with the same generator");
    cli->triangles = app.add_option("--triangles", options->trianglePath,
                                    "a triangle text file (nine numbers a triangle) instead of the cloud")
                         ->check(fileName(cli, "--triangles"))
                         ->type_name("FILE");
    cli->mesh = app.add_option("--mesh,--obj", options->objPath,
                               "a mesh file (OBJ, PLY, STL, glTF, GLB, 3DS) instead of the cloud\n"
                               "(neither with --spheres nor with --triangles)")
                    ->check(fileName(cli, "--mesh"))
                    ->type_name("FILE");
    addChoice(cli, "--obj-place", &options->objPlacement, BENCH_PLACE_NAMES, true,
              "fit: the mesh scaled and centred into the cloud's 20-unit cube;\n"
              "keep: at the file's own coordinates");

    std::vector<CBenchChoice> strategies;
    std::string strategyHelp = "the kd-tree build; default midpoint for the sphere cloud, sah-full\n"
                               "for --triangles and --mesh:";
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        const CKdStrategyName& entry = KD_BUILD_STRATEGY_NAMES[k];
        strategies.push_back({entry.name, entry.strategy});
        strategyHelp += "\n    " + std::string(entry.name) + std::string(12 - std::strlen(entry.name), ' ') +
                        entry.summary;
    }
    // No default shown: it depends on the scene.
    cli->strategy = addChoice(cli, "--strategy", &options->strategy, strategies, false, strategyHelp);
    addWhole(cli, "--build-threads", &options->buildThreads, 0, BENCH_MAX_BUILD_THREADS, "N",
             "threads of the sah-full build; 0: all the machine has");
    app.add_flag("--brute-force", options->bruteForce, "trace against the flat object list, no kd tree");
    addWhole(cli, "--reflect", &options->reflectDepth, 0, BENCH_MAX_REFLECT, "DEPTH", "mirror reflections followed");
    app.add_option("--image", options->imagePath, "write the first frame to this PNG file")
        ->check(fileName(cli, "--image"))
        ->type_name("FILE.png");
    addWhole(cli, "--repeat", &options->repeat, 1, BENCH_MAX_REPEAT, "R",
             "render the frames R times; the figures are the fastest time's");
    addWhole(cli, "--threads", &options->threads, 0, BENCH_MAX_THREADS, "N",
             "render threads: 1 the single-thread renderer, 0 one per core,\nmore that many in the pool");

    std::vector<CBenchChoice> tracers;
    for (const CTracerName& t : TRACER_NAMES) tracers.push_back({t.name, static_cast<int>(t.tracer)});
    addChoice(cli, "--tracer", &options->tracer, tracers, true, "primary rays in 4 x 4 packets, or one at a time");
    addChoice(cli, "--camera", &options->turntable, BENCH_CAMERA_NAMES, true,
              "the cloud's orbit, or the turntable rtrt_view shows a mesh on\n(--mesh or --triangles)");
    app.add_flag("--mpi", options->mpi,
                 "under mpirun, every rank renders tiles of each frame (--threads each);\n"
                 "rank 0 prints the figures and writes the image");
    app.add_option("--heatmap", options->heatmapPath,
                   "the cost picture of the first frame's camera: per pixel, the kd-tree's\n"
                   "inner nodes visited plus objects tested by the primary ray, with a legend")
        ->check(fileName(cli, "--heatmap"))
        ->type_name("FILE.png");
}

// CLI11 words an option given without its value "--frames: 1 required N
// missing"; it is said here as it always was. Other texts pass unchanged.
std::string missingValueText(const CLI::ParseError& e) {
    const std::string text = e.what();
    const std::size_t colon = text.find(':');
    const bool missing = dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos &&
                         text.size() >= 8 && text.compare(text.size() - 8, 8, " missing") == 0;
    return missing ? text.substr(0, colon) + " needs a value" : text;
}

}  // namespace

std::string benchUsage() {
    CBenchOptions defaults;
    CBenchCli cli;
    defineBenchOptions(&cli, &defaults);
    return cli.app.help();
}

int parseBenchOptions(int argc, const char* const* argv, CBenchOptions* options, std::string* error) {
    CBenchCli cli;
    defineBenchOptions(&cli, options);
    try {
        cli.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return BENCH_ARGS_HELP;
    } catch (const CLI::ExtrasError&) {
        *error = "unknown argument '" + cli.app.remaining().front() + "'";
        return BENCH_ARGS_BAD;
    } catch (const CLI::ParseError& e) {
        // CLI11 checks the values before it looks for --help: asked for, the
        // help wins over whatever else the line holds.
        if (cli.app.get_help_ptr()->count() != 0) return BENCH_ARGS_HELP;
        *error = cli.complaint.empty() ? missingValueText(e) : cli.complaint;
        for (char& c : *error) {
            if (c == '\n') c = ' ';  // one line, whatever the library's text holds
        }
        return BENCH_ARGS_BAD;
    }

    const bool spheresGiven = cli.spheres->count() != 0;
    const bool trianglesGiven = cli.triangles->count() != 0;
    const bool meshGiven = cli.mesh->count() != 0;
    if (spheresGiven && trianglesGiven) {
        *error = "--spheres and --triangles cannot be used together";
        return BENCH_ARGS_BAD;
    }
    if (options->mpi && options->bruteForce) {
        *error = "--mpi needs a kd tree to check on every rank: it cannot be used with --brute-force";
        return BENCH_ARGS_BAD;
    }
    if (meshGiven && (spheresGiven || trianglesGiven)) {
        *error = std::string("--mesh cannot be used together with ") + (spheresGiven ? "--spheres" : "--triangles");
        return BENCH_ARGS_BAD;
    }
    if (options->turntable && !trianglesGiven && !meshGiven) {
        *error = "--camera turntable needs --mesh or --triangles (the cloud has its orbit)";
        return BENCH_ARGS_BAD;
    }
    // Nobody who loads a mesh wants the midpoint tree: on heavy overlap it
    // grows without bound.
    if (cli.strategy->count() == 0) {
        options->strategy = trianglesGiven || meshGiven ? KD_BUILD_SAH_FULL : KD_BUILD_MIDPOINT;
    }
    return BENCH_ARGS_OK;
}

}  // namespace tessmar
