// rtrt_view's command line: what each option sets, what is refused with a line
// naming the argument, and the help text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/view_options.h"
#include "kd/kd_build.h"

namespace tessmar {
namespace {

// Runs parseViewOptions as main would: the argument list gets a program name in front, and the
// parser's return code is handed back unchanged. The pointers in argv borrow from the strings in
// args, which the caller keeps alive for the length of the call.
int parse(const std::vector<std::string>& args, CViewOptions* options, std::string* help, std::string* error) {
    // Slot 0 is the program's own name by the argv convention, so the real arguments start at
    // index 1.
    std::vector<const char*> argv = {"rtrt_view"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseViewOptions(static_cast<int>(argv.size()), argv.data(), options, help, error);
}

TEST(ViewOptionsTest, NoArgumentsGiveRtrtsPictureOnEveryCore) {
    CViewOptions o;
    std::string help, error;
    ASSERT_EQ(parse({}, &o, &help, &error), VIEW_ARGS_OK) << error;
    EXPECT_EQ(o.width, 512u);
    EXPECT_EQ(o.height, 384u);
    EXPECT_EQ(o.spheres, 250000u);
    EXPECT_FALSE(o.spheresGiven);
    EXPECT_TRUE(o.trianglePath.empty());
    EXPECT_EQ(o.strategy, KD_BUILD_MIDPOINT);
    EXPECT_EQ(o.reflectDepth, 0);
    EXPECT_EQ(o.startMs, 0);
    EXPECT_FALSE(o.paused);
    // With no --threads given, the thread count follows the core count passed in, so 6 cores give
    // 6 threads. A count of 0 is raised to 1.
    EXPECT_EQ(resolveViewThreads(&o, 6), 6);
    EXPECT_EQ(resolveViewThreads(&o, 0), 1) << "a machine that reports no cores still gets a thread";
}

TEST(ViewOptionsTest, EveryOptionReachesTheRecord) {
    CViewOptions o;
    std::string help, error;
    // The list mixes both spellings of a value, "--height 240" as two arguments and "--height=240"
    // as one, by using the second form once. It also gives --width twice, 320 and then 160, so the
    // width check below sees which one survives.
    ASSERT_EQ(parse({"--spheres", "1000", "--strategy", "sah-empty", "--reflect", "3", "--threads", "3", "--width",
                     "320", "--height=240", "--start-ms", "7000", "--paused", "--width", "160", "--tracer", "ray", "--up",
                     "+x", "--background", "0,0,0.5"},
                    &o, &help, &error),
              VIEW_ARGS_OK)
        << error;
    EXPECT_EQ(o.spheres, 1000u);
    EXPECT_TRUE(o.spheresGiven);
    EXPECT_EQ(o.strategy, KD_BUILD_SAH_EMPTY_SPACE);
    EXPECT_EQ(o.reflectDepth, 3);
    EXPECT_EQ(resolveViewThreads(&o, 2), 3) << "more threads than cores is the user's choice";
    EXPECT_EQ(o.width, 160u) << "a later repeat overrides";
    EXPECT_EQ(o.height, 240u);
    EXPECT_EQ(o.startMs, 7000);
    EXPECT_TRUE(o.paused);
    EXPECT_EQ(o.tracer, ETracer::Ray);
    EXPECT_EQ(o.up, EUpAxis::PlusX);
    EXPECT_EQ(o.background, "0,0,0.5");

    // A fresh record, so that nothing set by the long command line above can satisfy these checks.
    // Triangles and an OBJ mesh are tried in separate records because a command line naming both
    // is refused.
    CViewOptions t;
    ASSERT_EQ(parse({"--triangles", "mesh.tri", "--strategy", "sah"}, &t, &help, &error), VIEW_ARGS_OK) << error;
    EXPECT_EQ(t.trianglePath, "mesh.tri");
    EXPECT_EQ(t.strategy, KD_BUILD_SAH);

    CViewOptions m;
    ASSERT_EQ(parse({"--obj", "bunny.obj", "--strategy", "sah-full"}, &m, &help, &error), VIEW_ARGS_OK) << error;
    EXPECT_EQ(m.objPath, "bunny.obj");
    EXPECT_EQ(m.strategy, KD_BUILD_SAH_FULL);
}

// Takes the strategies from the build's own name table instead of a list kept here, so a strategy
// added to that table but not accepted by the command line fails this test.
TEST(ViewOptionsTest, EveryStrategyOfTheBuildIsOffered) {
    std::vector<int> codes;
    // The code is read from the table's strategy field, so the test does not depend on codes being
    // equal to their index.
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) codes.push_back(KD_BUILD_STRATEGY_NAMES[k].strategy);
    for (const int code : codes) {
        // A new record per strategy keeps the previous pass from supplying the expected value.
        CViewOptions o;
        std::string help, error;
        ASSERT_EQ(parse({"--strategy", kdStrategyName(code)}, &o, &help, &error), VIEW_ARGS_OK) << error;
        EXPECT_EQ(o.strategy, code) << kdStrategyName(code);
    }
}

// The tree each scene gets without --strategy, and that --strategy wins.
TEST(ViewOptionsTest, MeshesDefaultToSahFullAndTheCloudToMidpoint) {
    // One command line and the strategy it must end up with; the name only labels a failure.
    struct CDefaultCase {
        const char* name;
        std::vector<std::string> args;
        int strategy;
    };
    // The first five rows leave --strategy out and so pin the defaults. The
    // triangles_asked_midpoint row puts --strategy before --triangles on purpose: a default
    // applied at the moment the mesh option is read would overwrite the user's choice, and this
    // order would show it.
    const CDefaultCase cases[] = {
        {"cloud", {}, KD_BUILD_MIDPOINT},
        {"bigger_cloud", {"--spheres", "300000"}, KD_BUILD_MIDPOINT},
        {"triangle_file", {"--triangles", "mesh.tri"}, KD_BUILD_SAH_FULL},
        {"obj_mesh", {"--obj", "mesh.obj"}, KD_BUILD_SAH_FULL},
        {"mesh_file", {"--mesh", "mesh.ply"}, KD_BUILD_SAH_FULL},
        {"triangles_asked_midpoint", {"--strategy", "midpoint", "--triangles", "mesh.tri"}, KD_BUILD_MIDPOINT},
        {"cloud_asked_sah_full", {"--strategy", "sah-full"}, KD_BUILD_SAH_FULL},
    };
    for (const CDefaultCase& c : cases) {
        CViewOptions o;
        std::string help, error;
        ASSERT_EQ(parse(c.args, &o, &help, &error), VIEW_ARGS_OK) << c.name << ": " << error;
        EXPECT_EQ(o.strategy, c.strategy) << c.name;
    }
}

// Asking for help has its own return code, distinct from success and from a refusal, and the text
// arrives through the help string.
TEST(ViewOptionsTest, HelpListsEveryOptionAndKey) {
    CViewOptions o;
    std::string help, error;
    ASSERT_EQ(parse({"--help"}, &o, &help, &error), VIEW_ARGS_HELP);
    // The search is for exact text, so the long phrase about defaults must stand in the help
    // without a line break inside it. Rewording or rewrapping the help means changing this list
    // too.
    for (const char* wanted : {"--spheres", "--triangles", "--strategy", "--reflect", "--threads", "--width",
                               "--height", "--start-ms", "--paused", "--obj", "--tracer", "--up", "--background", "Escape", "Space", "F12", "sah-empty", "sah-full",
                               "default midpoint for the sphere cloud, sah-full for --triangles and --mesh"}) {
        EXPECT_NE(help.find(wanted), std::string::npos) << wanted << " missing from:\n" << help;
    }
}

// One refused command line. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores and must be unique in the list.
struct CBadCase {
    const char* name;
    std::vector<std::string> args;
    const char* named;  // the error line must name this
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as CBadCase.
void PrintTo(const CBadCase& c, std::ostream* out) { *out << c.name; }

// A leading zero is a decimal digit, not the mark of an octal number, and a
// sign may stand before the digits.
TEST(ViewOptionsTest, WholeNumbersAreReadAsDecimal) {
    CViewOptions o;
    std::string help, error;
    // Read as octal, "010" would be 8 and "08" would not be a number. "-0" shows that a minus sign
    // alone is no reason for refusal, because the value is still 0 and in range.
    ASSERT_EQ(parse({"--width", "010", "--height", "+0200", "--threads", "08", "--start-ms", "-0"}, &o, &help, &error),
              VIEW_ARGS_OK)
        << error;
    EXPECT_EQ(o.width, 10u);
    EXPECT_EQ(o.height, 200u);
    EXPECT_EQ(o.threads, 8);
    EXPECT_EQ(o.startMs, 0);
}

class ViewBadOptionsTest : public testing::TestWithParam<CBadCase> {};

// A refusal must fill both strings: error with a single line that contains the argument's name,
// and help with the usage text.
TEST_P(ViewBadOptionsTest, RefusedWithOneLineNamingTheArgument) {
    CViewOptions o;
    std::string help, error;
    ASSERT_EQ(parse(GetParam().args, &o, &help, &error), VIEW_ARGS_BAD);
    EXPECT_NE(error.find(GetParam().named), std::string::npos) << error;
    // No newline anywhere, not even at the end, so whoever prints the message has to end the line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(help.empty()) << "the usage goes with the complaint";
}

// Several rows sit at the edge of a range: 16384 is already too wide, and a reflection depth of 17
// is too deep. ThreadsWrappingAnInt is 2^32 + 1, which would turn into a plausible 1 if it were
// cut to 32 bits, so the range check has to come before any narrowing. The SpheresWithObj row
// passes --obj but looks for --mesh in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewBadOptionsTest,
    testing::Values(CBadCase{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
                    CBadCase{"StrayArgument", {"cloud"}, "cloud"},
                    CBadCase{"WidthZero", {"--width", "0"}, "--width"},
                    CBadCase{"WidthNotANumber", {"--width", "wide"}, "--width"},
                    CBadCase{"WidthBeyondWhatSdlOpens", {"--width", "16384"}, "--width"},
                    CBadCase{"HeightTooLarge", {"--height", "16385"}, "--height"},
                    CBadCase{"HeightMissingValue", {"--height"}, "--height"},
                    CBadCase{"SpheresZero", {"--spheres", "0"}, "--spheres"},
                    CBadCase{"SpheresWithTriangles", {"--spheres", "10", "--triangles", "m.tri"}, "--triangles"},
                    CBadCase{"ObjWithTriangles", {"--obj", "m.obj", "--triangles", "m.tri"}, "--triangles"},
                    CBadCase{"SpheresWithObj", {"--spheres", "10", "--obj", "m.obj"}, "--mesh"},
                    CBadCase{"StrategyUnknown", {"--strategy", "octree"}, "--strategy"},
                    CBadCase{"ReflectNegative", {"--reflect", "-1"}, "--reflect"},
                    CBadCase{"ReflectTooDeep", {"--reflect", "17"}, "--reflect"},
                    CBadCase{"ThreadsNegative", {"--threads", "-2"}, "--threads"},
                    CBadCase{"StartMsNegative", {"--start-ms", "-5"}, "--start-ms"},
                    CBadCase{"TracerUnknown", {"--tracer", "beam"}, "--tracer"},
                    CBadCase{"StartMsFraction", {"--start-ms", "1.5"}, "--start-ms"},
                    // Only decimal digits, read in full: CLI11's own reading
                    // would take these as 16, 64 and 64.
                    CBadCase{"WidthInHex", {"--width", "0x10"}, "--width"},
                    CBadCase{"WidthWithLeadingBlank", {"--width", " 64"}, "--width"},
                    CBadCase{"HeightWithTrailingBlank", {"--height", "64 "}, "--height"},
                    CBadCase{"SpheresWithExponent", {"--spheres", "1e3"}, "--spheres"},
                    CBadCase{"ThreadsWrappingAnInt", {"--threads", "4294967297"}, "--threads"}),
    [](const testing::TestParamInfo<CBadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessmar
