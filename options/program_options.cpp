/*
 * Turns a command line into values in a program's own fields, driven by one static table of option
 * rows. startCommandLine comes first, because every row lookup depends on the program it stores;
 * the fields are bound next, and parseCommandLine or commandLineHelp comes last, since both
 * declare the exclusions among the options bound so far. Checks attached while binding rewrite the
 * text they accept, so whole numbers and choice codes reach CLI11's conversion as plain digits.
 * After a successful parse a bound strategy that was not given is chosen from the scene options,
 * while a failed parse is reduced to one line of text.
 */
#include "options/program_options.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "kd/kd_build.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "options/whole_number.h"
#include "scene/mesh_up.h"
#include "scene/sphere_cloud.h"

namespace tessmar {

namespace {

constexpr unsigned BENCH = OPTIONS_FOR_BENCH;
constexpr unsigned VIEW = OPTIONS_FOR_VIEW;
constexpr unsigned BOTH = OPTIONS_FOR_BOTH;
constexpr EOptionKind FLAG = EOptionKind::Flag;
constexpr EOptionKind NUMBER = EOptionKind::WholeNumber;
constexpr EOptionKind FILE_NAME = EOptionKind::File;
constexpr EOptionKind CHOICE = EOptionKind::Choice;
constexpr EOptionKind COLOUR = EOptionKind::Colour;

std::vector<COptionChoice> upChoices() {
    std::vector<COptionChoice> choices;
    for (EUpAxis up : {EUpAxis::PlusX, EUpAxis::MinusX, EUpAxis::PlusY, EUpAxis::MinusY, EUpAxis::PlusZ,
                       EUpAxis::MinusZ}) {
        // Only the pointer is stored, so the name has to live as long as the static option table
        // that keeps these choices.
        choices.push_back({upAxisName(up), static_cast<int>(up)});
    }
    return choices;
}

// The build's strategies as a Choice, and the help that lists them.
std::vector<COptionChoice> strategyChoices() {
    std::vector<COptionChoice> choices;
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        choices.push_back({KD_BUILD_STRATEGY_NAMES[k].name, KD_BUILD_STRATEGY_NAMES[k].strategy});
    }
    return choices;
}

std::string strategyHelp() {
    std::string help = "the kd-tree build; default midpoint for the sphere cloud, sah-full for --triangles and --mesh:";
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        const CKdStrategyName& entry = KD_BUILD_STRATEGY_NAMES[k];
        // Pads each name to a 12-column field so the summaries line up: "sah-full" has 8
        // characters and gets 4 spaces. A name must not exceed 12 characters, because the unsigned
        // difference would wrap and the string constructor would throw.
        help += "\n    " + std::string(entry.name) + std::string(12 - std::strlen(entry.name), ' ') + entry.summary;
    }
    return help;
}

std::vector<COptionChoice> tracerChoices() {
    std::vector<COptionChoice> choices;
    for (const CTracerName& t : TRACER_NAMES) choices.push_back({t.name, static_cast<int>(t.tracer)});
    return choices;
}

// Options that cannot be used together, and the sentence that refuses them.
struct CExclusion {
    const char* first;
    const char* second;
    const char* sentence;
};

// Order matters when several pairs conflict, because complaintOf reports the first row whose two
// options were both given. "--mesh" here also covers "--obj", which is a second name of the same
// option.
const CExclusion EXCLUSIONS[] = {
    {"--spheres", "--triangles", "--spheres and --triangles cannot be used together"},
    {"--mpi", "--brute-force", "--mpi needs a kd tree to check on every rank: it cannot be used with --brute-force"},
    {"--mesh", "--spheres", "--mesh cannot be used together with --spheres"},
    {"--mesh", "--triangles", "--mesh cannot be used together with --triangles"},
};

// rtrt_bench's usage line: every option in brackets with the name of its
// value, read from the same definitions the parser uses, instead of CLI11's
// "Usage: rtrt_bench [OPTIONS]".
class CListingFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = "usage: " + name;
        const std::string indent(usage.size(), ' ');
        // Tracks the width of the current output line only, while usage holds all lines. For
        // "rtrt_bench" it starts at 17, which is also the indent of the continuation lines.
        std::size_t lineLength = usage.size();
        for (const CLI::Option* option : app->get_options()) {
            if (option == app->get_help_ptr()) continue;
            std::string item = "[" + option->get_name();
            if (!option->get_type_name().empty()) item += " " + option->get_type_name();  // flags have none
            item += "]";
            // The 1 is the blank before the item. At width 92 an 11-character item such as
            // "[--width W]" would reach 104, so it moves to a new line, where the width restarts
            // at 17 and becomes 29.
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

// Null means that this program has not bound the option, which is normal because rows differ
// between programs, so callers test for it. Any of an option's names finds it.
const CLI::Option* boundOption(const CCommandLine* line, const char* name) {
    return line->app.get_option_no_throw(name);
}

CLI::Option* boundOption(CCommandLine* line, const char* name) { return line->app.get_option_no_throw(name); }

// Declares the exclusions among the options bound.
void addRules(CCommandLine* line) {
    // Help and parse both come here, and the second call does nothing. An option bound after the
    // first call therefore gets no exclusions, so all binding has to be finished before either is
    // called.
    if (line->rulesAdded) return;
    line->rulesAdded = true;
    for (const CExclusion& e : EXCLUSIONS) {
        CLI::Option* first = boundOption(line, e.first);
        CLI::Option* second = boundOption(line, e.second);
        // CLI11 records the exclusion on both options, so one call covers either order on the
        // line. A pair with an unbound half is skipped: rtrt_view has no --brute-force row, so the
        // --mpi rule does not apply there.
        if (first != nullptr && second != nullptr) first->excludes(second);
    }
}

// CLI11 words an option given without its value "--frames: 1 required N
// missing"; the programs say "--frames needs a value". Other texts pass.
std::string missingValueText(const CLI::ParseError& e) {
    const std::string text = e.what();
    const std::size_t colon = text.find(':');
    // The exception type alone is not enough, since a mismatch can also mean too many values; the
    // " missing" ending picks out the right case. The length test must come before the compare,
    // because size() - 8 would wrap on a shorter text.
    const bool missing = dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && colon != std::string::npos &&
                         text.size() >= 8 && text.compare(text.size() - 8, 8, " missing") == 0;
    return missing ? text.substr(0, colon) + " needs a value" : text;
}

// The one line that refuses a parse.
std::string complaintOf(const CCommandLine* line, const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        return "unknown argument '" + line->app.remaining().front() + "'";
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
        // The exception does not carry the table's sentence, so the pair is found again from the
        // options given. With --spheres, --triangles and --mesh all on the line, the answer is the
        // --spheres and --triangles sentence. If no row matches, control falls through to the
        // library's own text.
        for (const CExclusion& x : EXCLUSIONS) {
            if (optionGiven(line, x.first) && optionGiven(line, x.second)) return x.sentence;
        }
    }
    // CLI11 words a failed check "NAME: REASON"; the reason is a sentence
    // that follows the option's name.
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
        const std::string text = e.what();
        // Only the first ": " is taken out, so a colon inside the quoted value survives.
        // "--frames: expects a whole number from 1 to 1000000, got '0'" becomes "--frames expects
        // a whole number from 1 to 1000000, got '0'".
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos) return text.substr(0, colon) + " " + text.substr(colon + 2);
    }
    return missingValueText(e);
}

}  // namespace

// Built once, on the first call, and kept until the program ends, so the references optionRow
// hands out stay valid. Fields are filled by position, so a new member of COptionRow shifts every
// row. Rows that are not whole numbers carry 0 for lo and hi, which nothing reads for those kinds.
const std::vector<COptionRow>& optionTable() {
    // names, kind, value, lo, hi, choices, showDefault, help, programs
    static const std::vector<COptionRow> table = {
        {"--width", NUMBER, "W", 1, OPTIONS_MAX_FRAME_EDGE, {}, true, "frame width (rtrt_view: the window's)", BOTH},
        {"--height", NUMBER, "H", 1, OPTIONS_MAX_FRAME_EDGE, {}, true, "frame height", BOTH},
        {"--frames", NUMBER, "N", 1, 1000000, {}, true, "frames rendered", BENCH},
        {"--start-ms", NUMBER, "T0", 0, OPTIONS_MAX_START_MS, {}, true, "the clock at the first frame, ms", BOTH},
        {"--step-ms", NUMBER, "DT", 0, 1000000000, {}, true, "the clock from frame to frame, ms", BENCH},
        {"--spheres", NUMBER, "N", 0, OPTIONS_MAX_SPHERES, {}, true,
         "the start-up cloud's first N spheres; past its " + std::to_string(SCENE_SPHERE_COUNT) +
             ", the cloud\nextended with the same generator",
         BOTH},
        {"--triangles", FILE_NAME, "FILE", 0, 0, {}, false,
         "a triangle text file (nine numbers a triangle) instead of the cloud", BOTH},
        {"--mesh,--obj", FILE_NAME, "FILE", 0, 0, {}, false,
         "a mesh file (OBJ, PLY, STL, glTF, GLB, 3DS) instead of the cloud\n(neither with --spheres nor with "
         "--triangles)",
         BOTH},
        {"--obj-place", CHOICE, "", 0, 0, {{"fit", BENCH_PLACE_FIT}, {"keep", BENCH_PLACE_KEEP}}, true,
         "fit: the mesh scaled and centred into the cloud's 20-unit cube;\nkeep: at the file's own coordinates",
         BENCH},
        {"--strategy", CHOICE, "", 0, 0, strategyChoices(), false, strategyHelp(), BOTH},
        {"--build-threads", NUMBER, "N", 0, 256, {}, true, "threads of the sah-full build; 0: all the machine has",
         BENCH},
        {"--brute-force", FLAG, "", 0, 0, {}, false, "trace against the flat object list, no kd tree", BENCH},
        {"--reflect", NUMBER, "DEPTH", 0, OPTIONS_MAX_REFLECT, {}, true, "mirror reflections followed per pixel",
         BOTH},
        {"--samples", NUMBER, "N", 1, SAMPLES_MAX, {}, true,
         "sub-pixel samples a pixel, stratified and averaged (1: the pixel's own ray);\nrtrt_view: the samples a still "
         "view gathers before it stops rendering",
         BOTH},
        {"--ao", NUMBER, "N", 0, AO_MAX_RAYS, {}, true,
         "ambient occlusion: N rays a hit within a tenth of the scene's size (0: none)", BOTH},
        {"--shadows", FLAG, "", 0, 0, {}, false,
         "hard shadows: every hit the light would brighten asks whether the light is hidden", BOTH},
        {"--image", FILE_NAME, "FILE.png", 0, 0, {}, false, "write the first frame to this PNG file", BENCH},
        {"--repeat", NUMBER, "R", 1, 1000, {}, true, "render the frames R times; the figures are the fastest time's",
         BENCH},
        {"--threads", NUMBER, "N", 0, OPTIONS_MAX_THREADS, {}, true,
         "render threads: 1 the single-thread renderer, 0 one per core,\nmore that many in the pool", BOTH},
        {"--tracer", CHOICE, "", 0, 0, tracerChoices(), true, "primary rays in 4 x 4 packets, or one at a time", BOTH},
        {"--up", CHOICE, "", 0, 0, upChoices(), true,
         "the mesh's up axis where its file does not say (OBJ, PLY, STL, 3DS): +y, as\nmost such files are made; "
         "glTF, Collada, FBX and Blender files say",
         BOTH},
        {"--background", COLOUR, "R,G,B", 0, 0, {}, false,
         "the colour a mesh is shown on, each 0 to 1 (default: a soft grey gradient;\nthe cloud and triangle "
         "files are shown on black)",
         BOTH},
        {"--camera", CHOICE, "", 0, 0, {{"orbit", 0}, {"turntable", 1}}, true,
         "the cloud's orbit, or a turntable: a --mesh file framed as rtrt_view\nshows it, a --triangles file framed on its box", BENCH},
        {"--paused", FLAG, "", 0, 0, {}, false, "start with the orbit's clock stopped (Space restarts it)", VIEW},
        {"--mpi", FLAG, "", 0, 0, {}, false,
         "under mpirun, every rank renders tiles of each frame (--threads each);\nrank 0 prints the figures and "
         "writes the image, or shows rtrt_view's window",
         BOTH},
        {"--heatmap", FILE_NAME, "FILE.png", 0, 0, {}, false,
         "the cost picture of the first frame's camera: per pixel, the kd-tree's\ninner nodes visited plus objects "
         "tested by the primary ray, with a legend",
         BENCH},
    };
    return table;
}

const COptionRow& optionRow(const char* name, unsigned program) {
    for (const COptionRow& row : optionTable()) {
        // The comma added to both sides makes a name match only where it ends: "--obj," is found
        // in "--mesh,--obj," but not in "--obj-place,".
        const std::string names = std::string(row.names) + ",";
        if ((row.programs & program) != 0 && names.find(std::string(name) + ",") != std::string::npos) return row;
    }
    throw std::logic_error(std::string("no option ") + name + " in the table for this program");
}

CLI::Validator wholeNumberCheck(int64_t lo, int64_t hi) {
    // The limits are captured by value because the validator runs during the parse, after this
    // call has returned. Accepted text is rewritten in place: "+010" becomes "10", which a later
    // conversion cannot take for octal.
    return CLI::Validator([=](std::string& value) { return checkWholeNumber(&value, lo, hi); }, "");
}

std::string choiceNames(const std::vector<COptionChoice>& choices) {
    std::string names;
    for (const COptionChoice& c : choices) names += (names.empty() ? "" : "|") + std::string(c.name);
    return names;
}

CLI::Validator choiceCheck(const std::vector<COptionChoice>& choices) {
    // Two choices read "orbit or turntable", while a longer list reads "one of" followed by the
    // names with commas. The phrase is built once here and copied into the validator along with
    // the choices.
    std::string expected = choices.size() == 2 ? "" : "one of ";
    for (std::size_t k = 0; k < choices.size(); ++k) {
        expected += std::string(k == 0 ? "" : choices.size() == 2 ? " or " : ", ") + choices[k].name;
    }
    return CLI::Validator(
        [=](std::string& value) {
            for (const COptionChoice& c : choices) {
                if (value == c.name) {
                    // The name is replaced by its code so that CLI11 can convert it to the field's
                    // number or enum: "keep" becomes "1". The comparison is exact, so a typed "1"
                    // or "Keep" is refused.
                    value = std::to_string(c.code);
                    return std::string();
                }
            }
            return "expects " + expected + ", got '" + value + "'";
        },
        "");
}

void startCommandLine(CCommandLine* line, const char* name, unsigned program) {
    line->app.name(name);
    line->program = program;
    // New options copy these defaults when they are added, so this has to run before any binding.
    // With it, "--frames 2 --frames 5" yields 5 instead of an error.
    line->app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    if (program == OPTIONS_FOR_BENCH) {
        // The formatter is replaced before the column width is set, because the width belongs to
        // the formatter object and would be lost with the old one.
        line->app.formatter(std::make_shared<CListingFormatter>());
        line->app.get_formatter()->column_width(34);
    }
}

bool colourFromText(const std::string& text, float out[3]) {
    // Parsed into a local array so that a failure at the second or third number leaves out
    // unchanged.
    float c[3];
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        // The third part runs to the end of the text, so a fourth number is not ignored: in
        // "1,1,1,1" it is "1,1", where strtod stops at the comma and the text is refused. An empty
        // part, as in "1,,1" or "1,1,", fails the next test.
        const std::size_t end = k < 2 ? text.find(',', at) : text.size();
        if (end == std::string::npos || end == at) return false;
        const std::string part = text.substr(at, end - at);
        char* stop = nullptr;
        const double value = std::strtod(part.c_str(), &stop);
        // The range test is written as a negated "inside" so that NaN, for which both comparisons
        // are false, is refused too.
        if (stop != part.c_str() + part.size() || !(value >= 0.0 && value <= 1.0)) return false;
        c[k] = static_cast<float>(value);
        at = end + 1;
    }
    for (int k = 0; k < 3; ++k) out[k] = c[k];
    return true;
}

CBackground backgroundFromOption(const std::string& text, bool mesh) {
    float c[3];
    // Text that does not parse falls back to the same default as no text. A value that came
    // through the option's own check has already passed this parser.
    if (!text.empty() && colourFromText(text, c)) return solidBackground(c[0], c[1], c[2]);
    return mesh ? BACKGROUND_MESH : BACKGROUND_BLACK;
}

// The two unnamed numbers are there so that bindOption can make the same call for every field
// type; for a std::string field this non-template overload wins over the template. The colour is
// checked here but stored as text, and backgroundFromOption parses it again.
CLI::Option* addRowOption(CCommandLine* line, const COptionRow& row, std::string* field, int64_t, int64_t) {
    if (row.kind == EOptionKind::Colour) {
        return line->app.add_option(row.names, *field, row.help)
            ->check(CLI::Validator(
                [](std::string& value) {
                    float c[3];
                    return colourFromText(value, c) ? std::string()
                                                    : "expects three numbers from 0 to 1 joined by commas, got '" +
                                                          value + "'";
                },
                ""))
            ->type_name(row.value);
    }
    // File names are tested only for being non-empty; whether the file exists or opens is left to
    // whoever uses the name.
    return line->app.add_option(row.names, *field, row.help)
        ->check(CLI::Validator(
            [](std::string& value) { return value.empty() ? std::string("needs a file name") : std::string(); }, ""))
        ->type_name(row.value);
}

CLI::Option* addRowFlag(CCommandLine* line, const COptionRow& row, bool* field) {
    return line->app.add_flag(row.names, *field, row.help);
}

void bindStrategy(CCommandLine* line, int* strategy) {
    bindOption(line, "--strategy", strategy);
    // parseCommandLine writes through this pointer later, so the caller's variable has to outlive
    // the command line record.
    line->strategy = strategy;
}

bool optionGiven(const CCommandLine* line, const char* name) {
    const CLI::Option* option = boundOption(line, name);
    // An option this program did not bind counts as not given, which lets shared rules ask about
    // any name.
    return option != nullptr && option->count() != 0;
}

std::string commandLineHelp(CCommandLine* line) {
    // The exclusions have to be declared before the text is made, because CLI11 prints them beside
    // the options they concern.
    addRules(line);
    return line->app.help();
}

int parseCommandLine(CCommandLine* line, int argc, const char* const* argv, std::string* error) {
    addRules(line);
    try {
        line->app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to stand first to be reached.
        return OPTIONS_HELP;
    } catch (const CLI::ParseError& e) {
        // CLI11 checks the values before it looks for --help: asked for, the
        // help wins over whatever else the line holds.
        if (line->app.get_help_ptr()->count() != 0) return OPTIONS_HELP;
        *error = complaintOf(line, e);
        for (char& c : *error) {
            if (c == '\n') c = ' ';  // one line, whatever the library's text holds
        }
        return OPTIONS_BAD;
    }
    // Runs only after a successful parse and overwrites whatever the field held before, so a
    // program cannot preset its own default strategy. "--obj a.ply" counts as --mesh and gets
    // sah-full; a line with neither mesh nor triangle file gets midpoint.
    if (line->strategy != nullptr && !optionGiven(line, "--strategy")) {
        *line->strategy = optionGiven(line, "--triangles") || optionGiven(line, "--mesh") ? KD_BUILD_SAH_FULL
                                                                                         : KD_BUILD_MIDPOINT;
    }
    return OPTIONS_OK;
}

}  // namespace tessmar
