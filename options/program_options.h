// The command lines of rtrt_bench and rtrt_view from one table of options.
// Every option is one row (options/program_options.cpp): its names, the kind
// and name of its value, its range, its help, and the programs that take it;
// the options that exclude each other are one table beside it, and so is the
// rule that gives a scene without --strategy its tree. A program binds the
// rows it takes to the fields of its own record; CLI11 parses, checks and
// writes the help from those rows, showing each field's value as the default.
//
// Adding an option: a row in the table, a field in each program's record, and
// one bindOption line in each program that takes it.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "render/packet_renderer.h"
#include "scene/background.h"

namespace tessmar {

// The programs an option belongs to.
constexpr unsigned OPTIONS_FOR_BENCH = 1;
constexpr unsigned OPTIONS_FOR_VIEW = 2;
constexpr unsigned OPTIONS_FOR_BOTH = OPTIONS_FOR_BENCH | OPTIONS_FOR_VIEW;

// Limits both programs share (the table's ranges).
constexpr uint32_t OPTIONS_MAX_FRAME_EDGE = 16384;
constexpr uint32_t OPTIONS_MAX_SPHERES = 100000000;
// Past 16 levels a reflection's weight, 2^-16, is below a 255th of one step
// of a colour byte; rtrt_view's + key stops there too.
constexpr int OPTIONS_MAX_REFLECT = 16;
constexpr int OPTIONS_MAX_THREADS = 256;
constexpr int64_t OPTIONS_MAX_START_MS = 1000000000000;  // about 31 years of clock

// Where rtrt_bench places a mesh file (--obj-place): scaled and centred into
// the sphere cloud's 20-unit cube (the camera path frames it), or at its own
// coordinates.
constexpr int BENCH_PLACE_FIT = 0;
constexpr int BENCH_PLACE_KEEP = 1;

// The kinds of value a row takes.
enum class EOptionKind {
    Flag,         // no value: the field (bool) is set
    WholeNumber,  // a whole decimal number in the row's range (options/whole_number.h)
    File,         // a non-empty file name
    Choice,       // one of the row's names, stored as its code
    Colour        // "R,G,B", three numbers from 0 to 1 (colourFromText), kept as written
};

// A name a Choice row takes and the code its field gets.
struct COptionChoice {
    const char* name;
    int code;
};

// One option of the table.
struct COptionRow {
    const char* names;   // CLI11's name list ("--mesh,--obj"); messages use the first
    EOptionKind kind;
    std::string value;   // the value's name in the help ("N", "FILE"); "" for a flag or a Choice
    int64_t lo, hi;      // WholeNumber: the range
    std::vector<COptionChoice> choices;  // Choice: the names, in the help's order
    bool showDefault;    // the help names the field's value before parsing
    std::string help;
    unsigned programs;   // OPTIONS_FOR_*
};

// The table: every option of every program, each once.
const std::vector<COptionRow>& optionTable();

// One program's command line: CLI11's parser and the rows bound so far.
struct CCommandLine {
    CLI::App app;
    unsigned program = 0;    // OPTIONS_FOR_BENCH or OPTIONS_FOR_VIEW
    int* strategy = nullptr; // bound by bindStrategy
    bool rulesAdded = false; // the exclusions are declared (done once, before help or parse)
};

// Results of parseCommandLine.
constexpr int OPTIONS_OK = 0;
constexpr int OPTIONS_HELP = 1;  // --help or -h anywhere on the line
constexpr int OPTIONS_BAD = 2;   // *error names the argument

// Prepares *line for `program` (a fresh record): a later repeat of an option
// overrides an earlier one. rtrt_bench's help opens with a usage line that
// lists every option with its value; rtrt_view's with CLI11's.
void startCommandLine(CCommandLine* line, const char* name, unsigned program);

// The table's row named `name` (any of its names) for `program`; throws
// std::logic_error for a row the table does not give that program.
const COptionRow& optionRow(const char* name, unsigned program);

// The checks of a WholeNumber row (a whole decimal number from lo to hi,
// handed on as its plain digits) and of a Choice row (one of `choices`,
// handed on as its code). Each fails with the sentence the error line ends
// in: "expects a whole number from 1 to 16, got '17'".
CLI::Validator wholeNumberCheck(int64_t lo, int64_t hi);
CLI::Validator choiceCheck(const std::vector<COptionChoice>& choices);

// The colour a Colour row's text names: three decimal numbers from 0 to 1
// joined by commas ("0.2,0.2,0.25"). False (out untouched) for anything else.
bool colourFromText(const std::string& text, float out[3]);

// What a scene's primary misses show: the --background colour when `text`
// (the option's value) is not empty, else the neutral gradient for a mesh
// file and black for the cloud and triangle files.
CBackground backgroundFromOption(const std::string& text, bool mesh);

// A Choice's value as the help shows it: its names joined by '|'.
std::string choiceNames(const std::vector<COptionChoice>& choices);

// The CLI11 option of a File, Colour or Flag row bound to *field.
CLI::Option* addRowOption(CCommandLine* line, const COptionRow& row, std::string* field, int64_t lo, int64_t hi);
CLI::Option* addRowFlag(CCommandLine* line, const COptionRow& row, bool* field);

// The CLI11 option of a WholeNumber or Choice row bound to *field (a number,
// or the int, enum or bool a Choice's codes convert to), checked against
// [lo, hi]: the row's range, or a narrower one.
template <typename T>
CLI::Option* addRowOption(CCommandLine* line, const COptionRow& row, T* field, int64_t lo, int64_t hi);

// Binds the table's row `name` to *field; the help shows *field's value as the
// default where the row says so.
template <typename T>
CLI::Option* bindOption(CCommandLine* line, const char* name, T* field) {
    const COptionRow& row = optionRow(name, line->program);
    if constexpr (std::is_same_v<T, bool>) {
        if (row.kind == EOptionKind::Flag) return addRowFlag(line, row, field);
    }
    return addRowOption(line, row, field, row.lo, row.hi);
}

// bindOption with a narrower range [lo, hi] than the row's, for a program
// that cannot take all of it.
template <typename T>
CLI::Option* bindOption(CCommandLine* line, const char* name, T* field, int64_t lo, int64_t hi) {
    return addRowOption(line, optionRow(name, line->program), field, lo, hi);
}

// Binds --strategy to *strategy. A line without it gives the scene its tree:
// sah-full for --triangles and --mesh (the midpoint tree grows without bound
// on heavy overlap), midpoint for the sphere cloud.
void bindStrategy(CCommandLine* line, int* strategy);

// Whether the option named `name` was on the parsed line.
bool optionGiven(const CCommandLine* line, const char* name);

// The help text, several lines ending in a newline.
std::string commandLineHelp(CCommandLine* line);

// Fills the bound fields from argv[1 .. argc-1]: whole numbers and names are
// checked against their rows, options that exclude each other are refused,
// and a missing --strategy is filled in (bindStrategy). On OPTIONS_BAD,
// *error holds one line without a newline, beginning with the option it is
// about or naming the unknown argument.
int parseCommandLine(CCommandLine* line, int argc, const char* const* argv, std::string* error);

template <typename T>
CLI::Option* addRowOption(CCommandLine* line, const COptionRow& row, T* field, int64_t lo, int64_t hi) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "a number or a code");
    CLI::Option* option = line->app.add_option(row.names, *field)->type_name(row.value);
    std::string help = row.help;
    if (row.kind == EOptionKind::WholeNumber) {
        help += " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
        option->transform(wholeNumberCheck(lo, hi));
        if (row.showDefault) option->capture_default_str();
    } else {
        option->transform(choiceCheck(row.choices))->type_name(choiceNames(row.choices));
        for (const COptionChoice& c : row.choices) {
            if (row.showDefault && c.code == static_cast<int>(*field)) option->default_str(c.name);
        }
    }
    option->description(help);
    return option;
}

}  // namespace tessmar
