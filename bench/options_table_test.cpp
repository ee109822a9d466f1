// The programs' one table of options: every row a program takes is on its
// command line, and an option both take has the same range in both (save
// where rtrt_view's window narrows it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/view_options.h"
#include "bench/bench_options.h"

namespace tessmar {
namespace {

std::string viewHelp() {
    CViewOptions o;
    std::string help, error;
    const char* argv[] = {"rtrt_view"};
    parseViewOptions(1, argv, &o, &help, &error);
    return help;
}

bool benchTakes(const std::vector<const char*>& args) {
    std::vector<const char*> argv = {"rtrt_bench"};
    argv.insert(argv.end(), args.begin(), args.end());
    CBenchOptions o;
    std::string error;
    return parseBenchOptions(static_cast<int>(argv.size()), argv.data(), &o, &error) == BENCH_ARGS_OK;
}

bool viewTakes(const std::vector<const char*>& args) {
    std::vector<const char*> argv = {"rtrt_view"};
    argv.insert(argv.end(), args.begin(), args.end());
    CViewOptions o;
    std::string help, error;
    return parseViewOptions(static_cast<int>(argv.size()), argv.data(), &o, &help, &error) == VIEW_ARGS_OK;
}

TEST(OptionsTable, EveryRowIsOnTheCommandLineOfItsPrograms) {
    const std::string bench = benchUsage();
    const std::string view = viewHelp();
    for (const COptionRow& row : optionTable()) {
        // An option's line in the help opens with its names.
        const std::string line = "\n  " + std::string(row.names);
        EXPECT_EQ(bench.find(line) != std::string::npos, (row.programs & OPTIONS_FOR_BENCH) != 0) << row.names;
        EXPECT_EQ(view.find(line) != std::string::npos, (row.programs & OPTIONS_FOR_VIEW) != 0) << row.names;
    }
}

// The ends of each shared range, and one past them, in both programs.
TEST(OptionsTable, SharedOptionsTakeTheSameValuesInBothPrograms) {
    struct CCase {
        std::vector<const char*> args;
        bool taken;
    };
    const CCase cases[] = {
        {{"--reflect", "16"}, true},        {{"--reflect", "17"}, false},
        {{"--threads", "256"}, true},       {{"--threads", "257"}, false},
        {{"--height", "16384"}, true},      {{"--height", "16385"}, false},
        {{"--start-ms", "1000000000000"}, true}, {{"--start-ms", "1000000000001"}, false},
        {{"--spheres", "100000000"}, true}, {{"--spheres", "100000001"}, false},
        {{"--tracer", "ray"}, true},        {{"--tracer", "rays"}, false},
        {{"--strategy", "sah-full"}, true}, {{"--strategy", "sah_full"}, false},
        {{"--mesh", "a.obj", "--triangles", "a.tri"}, false},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(benchTakes(c.args), c.taken) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(viewTakes(c.args), c.taken) << c.args[0] << " " << c.args[1];
    }
}

}  // namespace
}  // namespace tessmar
