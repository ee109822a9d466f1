// Tests of rtrt_bench. Most run the real program on small scenes: the shape of
// its result line, the kd-tree checksums against the brute-force oracle, bad
// arguments, triangle and image files. The tree statistics and the option
// parser are also checked directly, where a fault would not show in a run.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/bench_stats.h"
#include "kd/kd_build.h"
#include "scene/sphere_cloud.h"

namespace tessmar {
namespace {

struct CRunResult {
    int status;          // exit status, -1 if the program did not exit normally
    std::string output;  // standard output and standard error together
};

// Makes one shell word of any text. A quote inside closes the quoted part, adds an escaped quote
// and opens a new part, so it's becomes 'it'\''s'. An empty string becomes '', which still reaches
// the program as an argument; the cases with an empty value depend on that.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Runs the program through the shell and collects what it prints until the pipe closes. The status
// stays -1 when the pipe cannot be opened or no normal exit status can be had, so a test expecting
// 0, 1 or 2 fails in those cases too.
CRunResult runBench(const std::vector<std::string>& args) {
    std::string command = shellQuote(RTRT_BENCH_PATH);
    for (const std::string& a : args) command += " " + shellQuote(a);
    // Both streams share one pipe, so messages and the result line land in the same string. Input
    // comes from /dev/null, so a run can't take input from the terminal of the test.
    command += " 2>&1 </dev/null";
    CRunResult result = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int wstatus = pclose(pipe);
    if (wstatus != -1 && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    return result;
}

// Trailing newlines go first, otherwise the text after the final newline, an empty string, would
// be returned: "a\nb\n" gives "b". Text without a newline is returned whole.
std::string lastLine(const std::string& text) {
    std::string s = text;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const std::size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// The result line's keys in their order, each with the form of its value:
// 'u' a whole number, '1'..'6' a decimal with that many places, 'S' a
// strategy name, 'x' sixteen hex digits; a trailing '?' also allows "n/a".
const std::vector<std::pair<std::string, std::string>> RESULT_KEYS = {
    {"objects", "u"}, {"strategy", "S"}, {"build_ms", "1?"}, {"nodes", "u?"},
    {"leaves", "u?"}, {"frames", "u"},   {"width", "u"},     {"height", "u"},
    {"rays", "u"},    {"render_s", "3"}, {"mrays_per_s", "3"}, {"fps", "2"},
    {"hits", "u"},    {"distance_sum", "6"}, {"peak_rss_mb", "1"}, {"tree_hash", "x?"}, {"threads", "u"},
    {"tracer", "T"}, {"load_ms", "1"}, {"ranks", "u"}, {"sah_cost", "4?"}};

bool allDigits(const std::string& s) {
    // The empty string needs its own test, since a search for a non-digit finds none in it and
    // would let it pass.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Checks the form of a value, not its size. For the form "1?", "12.5" passes with one digit after
// the dot, "12.50" and "12" fail, and "n/a" passes because of the question mark. A minus sign is
// not a digit, so negative values fail in the numeric forms.
bool valueHasForm(const std::string& value, const std::string& form) {
    if (form.size() == 2 && form[1] == '?' && value == "n/a") return true;
    if (form[0] == 'u') return allDigits(value);
    if (form[0] == 'x') return value.size() == 16 && value.find_first_not_of("0123456789abcdef") == std::string::npos;
    // The form 'T' stands for the name of a tracer, one of these two words.
    if (form[0] == 'T') return value == "packet" || value == "ray";
    if (form[0] == 'S') {
        return value == "midpoint" || value == "sah" || value == "sah-empty" || value == "sah-full" ||
               value == "brute-force";
    }
    // Only the digit forms are left here, so subtracting '0' gives the number of places. The
    // letter forms have to be handled before this point.
    const std::size_t places = static_cast<std::size_t>(form[0] - '0');
    const std::size_t dot = value.find('.');
    return dot != std::string::npos && allDigits(value.substr(0, dot)) && value.size() - dot - 1 == places &&
           allDigits(value.substr(dot + 1));
}

// Runs the program, expects success and a well-formed last line (every key in
// order, nothing else), and returns that line's values by key.
std::map<std::string, std::string> runForResult(const std::vector<std::string>& args) {
    const CRunResult run = runBench(args);
    std::map<std::string, std::string> values;
    // Fatal assertions need a function returning void, so this helper records failures and carries
    // on. Callers test the returned map for being empty before they read from it.
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string line = lastLine(run.output);
    const std::string prefix = "result: ";
    // A reverse search limited to position 0 asks whether the line starts with the prefix. The
    // tests below use the same idiom for message prefixes.
    if (line.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "last line is not the result line: " << line;
        return values;
    }
    std::vector<std::string> fields;
    // Splits at single blanks. Two blanks in a row, or one at the end of the line, yield an empty
    // field, which then upsets the count or the key comparison; stray spacing is therefore
    // reported instead of skipped.
    for (std::size_t pos = prefix.size(); pos <= line.size();) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    EXPECT_EQ(fields.size(), RESULT_KEYS.size()) << line;
    // Fields are matched to keys by position, so two swapped keys fail although both are present.
    // The double bound keeps a line with too many or too few fields from reading past either list.
    for (std::size_t i = 0; i < fields.size() && i < RESULT_KEYS.size(); ++i) {
        const std::string& key = RESULT_KEYS[i].first;
        const std::size_t eq = fields[i].find('=');
        // Without an equals sign `eq` is npos, so the whole field is compared with the key, and
        // the value below is taken as empty, which none of the forms accepts.
        EXPECT_EQ(fields[i].substr(0, eq), key) << "field " << i << " of " << line;
        const std::string value = eq == std::string::npos ? "" : fields[i].substr(eq + 1);
        EXPECT_TRUE(valueHasForm(value, RESULT_KEYS[i].second)) << key << "=" << value << " in " << line;
        // Stored under the expected key even after a failed check, so a test can go on to its own
        // comparisons.
        values[key] = value;
    }
    return values;
}

const std::vector<std::string> SMALL_RUN = {"--width", "64", "--height", "48", "--frames", "2", "--spheres", "2000"};
// Frames from around the orbit, so that a flat mesh is seen from both sides
// and at a slant.
const std::vector<std::string> FLAT_RUN = {"--width", "64", "--height", "48", "--frames", "4", "--step-ms", "7000"};

// The first list is taken by value, so appending leaves shared lists such as SMALL_RUN unchanged.
// What is appended comes last on the command line and wins over an earlier use of the same option:
// SMALL_RUN followed by --width 37 renders 37 pixels wide.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- The kd-tree against the brute-force oracle ----

struct COracleCase {
    const char* name;
    std::vector<std::string> sceneArgs;  // given to both runs
    std::vector<std::string> treeArgs;   // given to the tree run only
    bool triangles;                      // add --triangles with the file below
    int flatAxis = -1;                   // else 0..2: add --triangles with a flat mesh across that axis
};

// The process id keeps test processes running side by side from using each other's files. Within
// one process the same name gives the same path again, so tests that reuse a name remove or
// rewrite the file first.
std::string tempPath(const char* name) {
    return ::testing::TempDir() + "rtrt_bench_" + std::to_string(getpid()) + "_" + name;
}

// Writes 400 triangles of random shape in the cube where the camera looks,
// from a fixed generator. None is axis-aligned, so none lies in a face of the
// scene box: a hit exactly on the box's far face is a known weak spot of the
// walk's end-of-interval test and is not what this scene checks.
std::string writeTriangleScene() {
    const std::string path = tempPath("scene.tri");
    FILE* f = std::fopen(path.c_str(), "w");
    // Returning the path anyway lets the failure surface in the run, which cannot load a file that
    // was not written.
    if (f == nullptr) return path;
    uint32_t state = 12345u;
    auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run. From
        // 12345 the first state is 87628868; its upper 24 bits are 342300, and divided by 2^24
        // that is about 0.0204, which puts the first cx near -9.59. The result is always below 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;  // 0 ... 1
    };
    for (int i = 0; i < 400; ++i) {
        const double cx = next() * 20 - 10, cy = next() * 20 - 10, cz = next() * 20 - 10;
        for (int v = 0; v < 3; ++v) {
            // A vertex lies at most 1.5 units from its centre on each axis, and centres lie
            // between -10 and 10, so the coordinates stay within -11.5 and 11.5. Each line of the
            // file holds the nine numbers of one triangle.
            std::fprintf(f, "%.4f %.4f %.4f ", cx + next() * 3 - 1.5, cy + next() * 3 - 1.5, cz + next() * 3 - 1.5);
        }
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    return path;
}

// Writes a mesh lying in the plane through the origin across `axis`: a 6 x 6
// grid of squares, two triangles each, 14 units wide, as a floor or a sign
// is. Its box has no thickness on that axis.
std::string writeFlatMesh(int axis) {
    const std::string path = tempPath("flat.tri");
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return path;
    // The two axes in the plane follow `axis` cyclically: for axis 1 they are 2 and 0. The
    // coordinate on `axis` itself is never assigned in `corner` and stays 0.
    const int u = (axis + 1) % 3;
    const int v = (axis + 2) % 3;
    auto corner = [&](int i, int j) {
        double p[3] = {0.0, 0.0, 0.0};
        // Index 0 gives -7, 3 gives 0 and 6 gives 7. Neighbouring squares compute a shared corner
        // from the same indices and so print the same digits, which leaves no gap between them.
        p[u] = -7.0 + 14.0 * i / 6.0;
        p[v] = -7.0 + 14.0 * j / 6.0;
        std::fprintf(f, "%.4f %.4f %.4f ", p[0], p[1], p[2]);
    };
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            // The comma operator runs the three calls from left to right, so the vertices are
            // written in this order. Both triangles of a square share the diagonal from (i, j) to
            // (i + 1, j + 1); the whole grid makes 72 triangles.
            corner(i, j), corner(i + 1, j), corner(i + 1, j + 1);
            std::fprintf(f, "\n");
            corner(i, j), corner(i + 1, j + 1), corner(i, j + 1);
            std::fprintf(f, "\n");
        }
    }
    std::fclose(f);
    return path;
}

// GoogleTest finds this overload by argument lookup and prints the name of the case in its
// messages instead of the raw bytes of the struct.
void PrintTo(const COracleCase& c, std::ostream* os) { *os << c.name; }

class BenchOracle : public ::testing::TestWithParam<COracleCase> {};

// Renders one scene twice, through the tree and by testing without one, and compares the figures
// of the two result lines. Options in treeArgs reach only the first run, so a case with --reflect,
// --repeat, --tracer or --build-threads also checks that these leave the hits and the distance sum
// alone.
TEST_P(BenchOracle, TreeChecksumsMatchBruteForce) {
    const COracleCase& c = GetParam();
    std::vector<std::string> sceneArgs = c.sceneArgs;
    std::string trianglePath;
    if (c.triangles || c.flatAxis >= 0) {
        trianglePath = c.triangles ? writeTriangleScene() : writeFlatMesh(c.flatAxis);
        sceneArgs = concat(sceneArgs, {"--triangles", trianglePath});
    }
    const auto tree = runForResult(concat(sceneArgs, c.treeArgs));
    const auto brute = runForResult(concat(sceneArgs, {"--brute-force"}));
    // The file goes before the fatal assertions, because a failing one returns from the test at
    // once and would leave it behind.
    if (!trianglePath.empty()) std::remove(trianglePath.c_str());
    // An empty map means there was no result line, and at() below would throw on it.
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(brute.empty());

    EXPECT_EQ(brute.at("strategy"), "brute-force");
    EXPECT_EQ(brute.at("nodes"), "n/a");
    EXPECT_EQ(brute.at("tree_hash"), "n/a");
    for (const char* key : {"objects", "frames", "width", "height", "rays"}) {
        EXPECT_EQ(tree.at(key), brute.at(key)) << key;
    }
    // One ray is counted per pixel and frame: SMALL_RUN gives 64 * 48 * 2 = 6144. The case with
    // --reflect 3 and --repeat 2 has to report the same number, so neither reflection rays nor
    // repeated passes may be counted here.
    const uint64_t rays = std::stoull(tree.at("width")) * std::stoull(tree.at("height")) *
                          std::stoull(tree.at("frames"));
    EXPECT_EQ(std::stoull(tree.at("rays")), rays);
    // A packed tree has two children for every inner node.
    EXPECT_EQ(std::stoull(tree.at("nodes")), 2 * std::stoull(tree.at("leaves")) - 1);

    // The scenes are placed so that something is in view and something is not.
    EXPECT_GT(std::stoull(brute.at("hits")), 0u);
    // With no hit, or with a hit for each ray, two faulty runs could agree by accident, so the
    // scene must show both outcomes before the comparison means much.
    EXPECT_LT(std::stoull(brute.at("hits")), rays);
    EXPECT_EQ(tree.at("hits"), brute.at("hits"));
    // Compared as printed text, so the sums must agree in all six decimals; a difference too small
    // to print is not noticed.
    EXPECT_EQ(tree.at("distance_sum"), brute.at("distance_sum"));
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
// An empty treeArgs leaves the choice of tree to the program, which is midpoint for the sphere
// cloud. The last field picks the axis of a flat mesh and stays -1 for the cases that omit it.
INSTANTIATE_TEST_SUITE_P(
    SmallScenes, BenchOracle,
    ::testing::Values(
        COracleCase{"midpoint", SMALL_RUN, {"--strategy", "midpoint"}, false},
        COracleCase{"sah", SMALL_RUN, {"--strategy", "sah"}, false},
        COracleCase{"sah_empty", SMALL_RUN, {"--strategy", "sah-empty"}, false},
        COracleCase{"midpoint_later_clock", concat(SMALL_RUN, {"--start-ms", "9000", "--step-ms", "13000"}), {},
                    false},
        COracleCase{"midpoint_frame_not_whole_tiles", concat(SMALL_RUN, {"--width", "37", "--height", "23"}), {},
                    false},
        COracleCase{"midpoint_with_reflection_render", SMALL_RUN, {"--reflect", "3", "--repeat", "2"}, false},
        COracleCase{"midpoint_20000_spheres",
                    {"--width", "32", "--height", "24", "--frames", "2", "--start-ms", "4000", "--spheres", "20000"},
                    {}, false},
        COracleCase{"midpoint_triangles", {"--width", "64", "--height", "48", "--frames", "2"},
                    {"--strategy", "midpoint"}, true},
        COracleCase{"sah_triangles", {"--width", "64", "--height", "48", "--frames", "2"}, {"--strategy", "sah"},
                    true},
        COracleCase{"sah_full", SMALL_RUN, {"--strategy", "sah-full"}, false},
        COracleCase{"sah_full_two_build_threads_20000_spheres",
                    {"--width", "32", "--height", "24", "--frames", "2", "--start-ms", "4000", "--spheres", "20000"},
                    {"--strategy", "sah-full", "--build-threads", "2"}, false},
        COracleCase{"sah_full_triangles", {"--width", "64", "--height", "48", "--frames", "2"},
                    {"--strategy", "sah-full"}, true},
        COracleCase{"midpoint_flat_mesh_across_x", FLAT_RUN, {"--strategy", "midpoint"}, false, 0},
        COracleCase{"sah_flat_mesh_across_y", FLAT_RUN, {"--strategy", "sah"}, false, 1},
        COracleCase{"sah_full_flat_mesh_across_z", FLAT_RUN, {"--strategy", "sah-full"}, false, 2},
        COracleCase{"sah_full_flat_mesh_across_z_one_ray_at_a_time", FLAT_RUN,
                    {"--strategy", "sah-full", "--tracer", "ray"}, false, 2}),
    [](const ::testing::TestParamInfo<COracleCase>& info) { return std::string(info.param.name); });

TEST(BenchRun, EmptyCloudHitsNothing) {
    const auto r = runForResult({"--width", "16", "--height", "8", "--frames", "1", "--spheres", "0"});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at("objects"), "0");
    // An empty scene still gets a tree: a single leaf that is also the root, which keeps the rule
    // nodes = 2 * leaves - 1.
    EXPECT_EQ(r.at("nodes"), "1");
    EXPECT_EQ(r.at("leaves"), "1");
    EXPECT_EQ(r.at("hits"), "0");
    EXPECT_EQ(r.at("distance_sum"), "0.000000");
}

// Midpoint on heavy overlap: 10,000 copies of one triangle would copy each
// into very many leaves; past the reference budget (here made small through
// the environment so the refusal comes at once) the run ends with one line
// that names the way out, instead of filling the machine's memory.
void writeText(const std::string& path, const std::string& content);  // below

TEST(BenchRun, MidpointPastTheReferenceBudgetIsRefusedWithOneLine) {
    const std::string path = tempPath("copies.tri");
    std::string copies;
    // The copies have equal vertices, so no splitting plane can separate them and each subdivision
    // treats them alike. A budget of 1,000,000 references leaves them an average of 100 each.
    for (int i = 0; i < 10000; ++i) copies += "0 0 0  4 0 0  0 4 1\n";
    writeText(path, copies);
    // The program inherits the variable through the shell that popen starts. It is removed
    // straight after the run, or later tests in this process would work under the small budget as
    // well.
    setenv("TESSMAR_KD_MAX_REFERENCES", "1000000", 1);
    const CRunResult run = runBench({"--triangles", path, "--strategy", "midpoint", "--frames", "1", "--width", "8",
                                     "--height", "8"});
    unsetenv("TESSMAR_KD_MAX_REFERENCES");
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 1) << run.output;
    // The run's header lines come first; the refusal is its last line.
    const std::string last = lastLine(run.output);
    EXPECT_EQ(last.rfind("rtrt_bench: too large: ", 0), 0u) << run.output;
    EXPECT_NE(last.find("--strategy sah-full"), std::string::npos) << run.output;
    // The first and the last occurrence being at one place means the words appear once; the check
    // on the last line has already shown that they do appear.
    EXPECT_EQ(run.output.find("too large"), run.output.rfind("too large")) << "said once: " << run.output;
}

// ---- Arguments ----

struct CBadArgsCase {
    const char* name;
    std::vector<std::string> args;
    const char* named;  // what the message must mention
};

void PrintTo(const CBadArgsCase& c, std::ostream* os) { *os << c.name; }

class BenchBadArgs : public ::testing::TestWithParam<CBadArgsCase> {};

// Status 2 marks a command line that was refused, as opposed to status 1 for a run that started
// and failed. The first line must name the culprit, and the usage has to follow it in the same
// output.
TEST_P(BenchBadArgs, ExitTwoWithMessageAndUsage) {
    const CBadArgsCase& c = GetParam();
    const CRunResult run = runBench(c.args);
    EXPECT_EQ(run.status, 2) << run.output;
    // If the output has no newline, find gives npos and substr keeps the whole text, so the
    // message is still checked.
    const std::string firstLine = run.output.substr(0, run.output.find('\n'));
    EXPECT_EQ(firstLine.rfind("rtrt_bench: ", 0), 0u) << run.output;
    EXPECT_NE(firstLine.find(c.named), std::string::npos) << firstLine;
    EXPECT_NE(run.output.find("usage: rtrt_bench"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("result:"), std::string::npos) << "nothing may run: " << run.output;
}

// The files named here need not exist: the expected status is 2, not the 1 of a missing file, so
// the refusal has to come from the arguments alone. Cases that give --obj still expect --mesh in
// the message, since both set the same option.
INSTANTIATE_TEST_SUITE_P(
    Table, BenchBadArgs,
    ::testing::Values(
        CBadArgsCase{"unknown_flag", {"--fast"}, "'--fast'"},
        CBadArgsCase{"stray_word", {"--frames", "1", "fast"}, "'fast'"},
        CBadArgsCase{"missing_value", {"--width", "64", "--frames"}, "--frames needs a value"},
        CBadArgsCase{"width_zero", {"--width", "0"}, "--width"},
        CBadArgsCase{"width_above_limit", {"--width", "16385"}, "--width"},
        CBadArgsCase{"height_trailing_text", {"--height", "48px"}, "--height"},
        CBadArgsCase{"height_leading_blank", {"--height", " 48"}, "--height"},
        CBadArgsCase{"frames_empty", {"--frames", ""}, "--frames"},
        CBadArgsCase{"frames_negative", {"--frames", "-1"}, "--frames"},
        CBadArgsCase{"frames_fraction", {"--frames", "2.5"}, "--frames"},
        CBadArgsCase{"repeat_zero", {"--repeat", "0"}, "--repeat"},
        CBadArgsCase{"reflect_too_deep", {"--reflect", "65"}, "--reflect"},
        CBadArgsCase{"spheres_overflow", {"--spheres", "99999999999999999999"}, "--spheres"},
        CBadArgsCase{"start_negative", {"--start-ms", "-5"}, "--start-ms"},
        CBadArgsCase{"step_not_number", {"--step-ms", "fast"}, "--step-ms"},
        CBadArgsCase{"strategy_unknown", {"--strategy", "octree"}, "--strategy"},
        CBadArgsCase{"spheres_with_triangles", {"--triangles", "a.tri", "--spheres", "10"}, "--spheres and --triangles"},
        CBadArgsCase{"image_without_name", {"--image", ""}, "--image"},
        CBadArgsCase{"heatmap_without_name", {"--heatmap", ""}, "--heatmap"},
        CBadArgsCase{"obj_with_spheres", {"--obj", "a.obj", "--spheres", "10"}, "--mesh cannot be used"},
        CBadArgsCase{"obj_with_triangles", {"--triangles", "a.tri", "--obj", "a.obj"}, "--mesh cannot be used"},
        CBadArgsCase{"mesh_with_spheres", {"--mesh", "a.ply", "--spheres", "10"}, "--mesh cannot be used"},
        CBadArgsCase{"obj_place_unknown", {"--obj-place", "centre"}, "--obj-place"},
        CBadArgsCase{"up_unknown", {"--up", "z"}, "--up expects one of +x, -x, +y, -y, +z, -z, got 'z'"},
        CBadArgsCase{"background_two_numbers", {"--background", "0.5,0.5"}, "--background expects three numbers"},
        CBadArgsCase{"background_above_one", {"--background", "0,1.5,0"}, "--background expects three numbers"},
        CBadArgsCase{"background_not_numbers", {"--background", "grey"}, "--background expects three numbers"},
        CBadArgsCase{"camera_unknown", {"--mesh", "a.ply", "--camera", "dolly"}, "--camera expects orbit or turntable"},
        CBadArgsCase{"turntable_for_the_cloud", {"--camera", "turntable"}, "--camera turntable needs --mesh"},
        CBadArgsCase{"build_threads_negative", {"--build-threads", "-1"}, "--build-threads"},
        CBadArgsCase{"threads_negative", {"--threads", "-2"}, "--threads"},
        CBadArgsCase{"threads_above_limit", {"--threads", "257"}, "--threads"},
        CBadArgsCase{"threads_not_number", {"--threads", "all"}, "--threads"}),
    [](const ::testing::TestParamInfo<CBadArgsCase>& info) { return std::string(info.param.name); });

// Asked for, the help wins over a bad value anywhere on the line.
TEST(BenchArgs, HelpPrintsUsageAndSucceeds) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--frames", "0", "-h"}}) {
        const CRunResult run = runBench(args);
        EXPECT_EQ(run.status, 0) << args.back();
        // The usage must be the very start of the output, so no complaint about --frames 0 may
        // precede it. The second case puts the bad value ahead of -h, which means the parser
        // cannot stop at the first error it meets.
        EXPECT_EQ(run.output.rfind("usage: rtrt_bench", 0), 0u) << run.output;
    }
}

// Calls the parser directly and compares fields, in four steps: two command lines that set options
// to values other than their defaults, one with both names of the mesh option, and one with
// nothing but the program name. An option added to the parser needs a line in the first or second
// list and one among the defaults.
TEST(BenchArgs, EveryOptionReachesItsField) {
    // The program's name fills the first place, as it does in main, and the parser's count
    // includes it. --width is given twice, with 64 first and 65 last.
    const char* argv[] = {"rtrt_bench", "--width", "64", "--height", "48", "--frames", "3", "--start-ms", "500",
                          "--step-ms", "250", "--triangles", "mesh.tri", "--strategy", "sah-empty",
                          "--brute-force", "--reflect", "4", "--image", "out.png", "--repeat", "5",
                          "--threads", "3", "--tracer", "ray", "--camera", "turntable", "--width", "65"};
    CBenchOptions o;
    std::string error;
    ASSERT_EQ(parseBenchOptions(static_cast<int>(std::size(argv)), argv, &o, &error), BENCH_ARGS_OK) << error;
    EXPECT_EQ(o.width, 65u);  // a later repeat wins
    EXPECT_EQ(o.height, 48u);
    EXPECT_EQ(o.frames, 3u);
    EXPECT_EQ(o.startMs, 500);
    EXPECT_EQ(o.stepMs, 250);
    EXPECT_EQ(o.trianglePath, "mesh.tri");
    EXPECT_EQ(o.strategy, KD_BUILD_SAH_EMPTY_SPACE);
    EXPECT_TRUE(o.bruteForce);
    EXPECT_EQ(o.reflectDepth, 4);
    EXPECT_EQ(o.imagePath, "out.png");
    EXPECT_EQ(o.repeat, 5u);
    EXPECT_EQ(o.threads, 3);
    EXPECT_EQ(o.tracer, ETracer::Ray);
    EXPECT_TRUE(o.turntable);

    const char* others[] = {"rtrt_bench", "--spheres", "7", "--build-threads", "2", "--heatmap", "heat.png",
                            "--mpi", "--obj-place", "keep", "--up", "-z", "--background", "0.25,0.5,1"};
    CBenchOptions p;
    ASSERT_EQ(parseBenchOptions(static_cast<int>(std::size(others)), others, &p, &error), BENCH_ARGS_OK) << error;
    EXPECT_EQ(p.spheres, 7u);
    EXPECT_EQ(p.buildThreads, 2);
    EXPECT_EQ(p.heatmapPath, "heat.png");
    EXPECT_TRUE(p.mpi);
    EXPECT_EQ(p.objPlacement, BENCH_PLACE_KEEP);
    EXPECT_EQ(p.up, EUpAxis::MinusZ);
    EXPECT_EQ(p.background, "0.25,0.5,1");
    // The second argument tells whether the scene is a mesh. The colour given for --background has
    // to arrive at both ends of the gradient, so one entry of `top` and one of `bottom` are read;
    // 0.25, 0.5 and 1 are exact in binary, which allows comparison without a tolerance.
    const CBackground chosen = backgroundFromOption(p.background, true);
    EXPECT_TRUE(chosen.shown);
    EXPECT_EQ(chosen.top[2], 1.0f);
    EXPECT_EQ(chosen.bottom[1], 0.5f);
    const char* mesh[] = {"rtrt_bench", "--obj", "a.obj", "--mesh", "b.ply"};
    // `p` still holds 7 spheres from the parse before. --spheres together with --mesh is refused,
    // so success here requires that a value left in the struct does not count as an option given
    // on this line.
    ASSERT_EQ(parseBenchOptions(static_cast<int>(std::size(mesh)), mesh, &p, &error), BENCH_ARGS_OK) << error;
    EXPECT_EQ(p.objPath, "b.ply");  // --obj is --mesh by another name

    const char* none[] = {"rtrt_bench"};
    CBenchOptions d;
    ASSERT_EQ(parseBenchOptions(1, none, &d, &error), BENCH_ARGS_OK);
    EXPECT_EQ(d.width, 512u);
    EXPECT_EQ(d.height, 384u);
    EXPECT_EQ(d.frames, 20u);
    EXPECT_EQ(d.startMs, 0);
    EXPECT_EQ(d.stepMs, 2000);
    EXPECT_EQ(d.spheres, SCENE_SPHERE_COUNT);
    EXPECT_TRUE(d.trianglePath.empty());
    EXPECT_EQ(d.strategy, KD_BUILD_MIDPOINT);
    EXPECT_FALSE(d.bruteForce);
    EXPECT_EQ(d.reflectDepth, 0);
    EXPECT_EQ(d.repeat, 1u);
    EXPECT_EQ(d.threads, 1);
    EXPECT_EQ(d.tracer, ETracer::Packet);
    EXPECT_FALSE(d.turntable);
    EXPECT_EQ(d.up, EUpAxis::PlusY);
    EXPECT_FALSE(backgroundFromOption(d.background, false).shown) << "the cloud keeps black";
    EXPECT_TRUE(backgroundFromOption(d.background, true).shown) << "a mesh gets the gradient";

    const char* badTracer[] = {"rtrt_bench", "--tracer", "beam"};
    // `d` is parsed into again only after its defaults have been checked. The text of the error is
    // compared in full, so a change of wording has to be made here too.
    ASSERT_EQ(parseBenchOptions(3, badTracer, &d, &error), BENCH_ARGS_BAD);
    EXPECT_EQ(error, "--tracer expects ray or packet, got 'beam'");
}

// Whole numbers are decimal digits after an optional sign, read in full: no
// blanks, base prefixes, fractions or exponents, and nothing the field would
// wrap (4294967297 in a 32-bit field is 1).
TEST(BenchArgs, WholeNumbersAreDecimalDigitsReadInFull) {
    struct CCase {
        const char* name;
        const char* option;  // --frames (1 to 1000000, 32 bits) or --start-ms (64 bits)
        const char* value;
        int64_t expected;  // -1: refused
    };
    // A negative `expected` marks a refusal, which works because no accepted case has a negative
    // value; "-0" is accepted and reads as 0. Each row changes one property of the text, so a
    // failure points at the rule that broke.
    const CCase cases[] = {
        {"plain", "--frames", "5", 5},
        {"plus_sign", "--frames", "+5", 5},
        {"leading_zero_is_not_octal", "--frames", "010", 10},
        {"hex_prefix", "--frames", "0x10", -1},
        {"leading_blank", "--frames", " 5", -1},
        {"trailing_blank", "--frames", "5 ", -1},
        {"trailing_letter", "--frames", "5x", -1},
        {"exponent", "--frames", "1e3", -1},
        {"fraction", "--frames", "2.5", -1},
        {"two_signs", "--start-ms", "+-0", -1},
        {"sign_alone", "--frames", "-", -1},
        {"empty", "--frames", "", -1},
        {"wraps_a_32_bit_field_to_1", "--frames", "4294967297", -1},
        {"negative_zero", "--start-ms", "-0", 0},
        {"range_end", "--start-ms", "1000000000000", 1000000000000},
        {"past_64_bits", "--start-ms", "99999999999999999999", -1},
    };
    for (const CCase& c : cases) {
        const char* argv[] = {"rtrt_bench", c.option, c.value};
        CBenchOptions o;
        std::string error;
        const int result = parseBenchOptions(3, argv, &o, &error);
        if (c.expected < 0) {
            EXPECT_EQ(result, BENCH_ARGS_BAD) << c.name;
            // The message must open with the option's name. The range after "from" differs between
            // the two options and is left out of the comparison.
            EXPECT_EQ(error.rfind(std::string(c.option) + " expects a whole number from ", 0), 0u)
                << c.name << ": " << error;
            // The value is quoted exactly as given, blanks included; for the empty value the
            // message ends in got ''.
            EXPECT_NE(error.find(std::string("got '") + c.value + "'"), std::string::npos) << c.name << ": " << error;
        } else {
            ASSERT_EQ(result, BENCH_ARGS_OK) << c.name << ": " << error;
            // --frames fills a 32-bit field and --start-ms a 64-bit one. Widening the first gives
            // both sides of the conditional one type, and the value read is the field that the
            // option sets.
            EXPECT_EQ(std::string(c.option) == "--frames" ? int64_t{o.frames} : o.startMs, c.expected) << c.name;
        }
    }
}

// The tree each scene gets without --strategy, and that --strategy wins.
struct CDefaultStrategyCase {
    const char* name;
    std::vector<const char*> args;
    int strategy;
};

TEST(BenchArgs, MeshesDefaultToSahFullAndTheCloudToMidpoint) {
    // In the fifth case --strategy comes before --triangles. A default applied at the moment
    // --triangles is read would overwrite the choice, so the default has to depend on whether a
    // strategy was asked for, whatever the order.
    const CDefaultStrategyCase cases[] = {
        {"cloud", {}, KD_BUILD_MIDPOINT},
        {"bigger_cloud", {"--spheres", "300000"}, KD_BUILD_MIDPOINT},
        {"triangle_file", {"--triangles", "mesh.tri"}, KD_BUILD_SAH_FULL},
        {"obj_mesh", {"--obj", "mesh.obj"}, KD_BUILD_SAH_FULL},
        {"triangles_asked_midpoint", {"--strategy", "midpoint", "--triangles", "mesh.tri"}, KD_BUILD_MIDPOINT},
        {"cloud_asked_sah_full", {"--strategy", "sah-full"}, KD_BUILD_SAH_FULL},
    };
    for (const CDefaultStrategyCase& c : cases) {
        std::vector<const char*> argv = {"rtrt_bench"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CBenchOptions o;
        std::string error;
        ASSERT_EQ(parseBenchOptions(static_cast<int>(argv.size()), argv.data(), &o, &error), BENCH_ARGS_OK)
            << c.name << ": " << error;
        EXPECT_EQ(o.strategy, c.strategy) << c.name;
    }
}

TEST(BenchArgs, UsageNamesEveryStrategyOfTheBuildAndTheDefaults) {
    const std::string usage = benchUsage();
    EXPECT_NE(usage.find("[--strategy " + kdStrategyNames("|") + "]"), std::string::npos) << usage;
    for (int k = 0; k < KD_BUILD_STRATEGY_COUNT; ++k) {
        // The blank after the name matters: without it the entry for "sah-empty" would also
        // satisfy the search for "sah". The four blanks in front tie the match to the indented
        // list and not to the bracketed summary.
        EXPECT_NE(usage.find(std::string("    ") + KD_BUILD_STRATEGY_NAMES[k].name + " "), std::string::npos)
            << KD_BUILD_STRATEGY_NAMES[k].name;
    }
    EXPECT_NE(usage.find("default midpoint for the sphere cloud, sah-full"), std::string::npos) << usage;
}

// ---- Files ----

void writeText(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// Triangle files that yield no triangle: the run fails with one line naming
// the file (the same cases rtrt_view refuses), instead of rendering nothing.
struct CBadTrianglesCase {
    const char* name;
    const char* content;  // null: no such file
    const char* says;
};

void PrintTo(const CBadTrianglesCase& c, std::ostream* os) { *os << c.name; }

class BenchBadTriangles : public ::testing::TestWithParam<CBadTrianglesCase> {};

// The name of the case selects where the path points: a folder, a device, a file written here, or
// nothing at all. Each must end in status 1 with a single line holding the quoted path and the
// reason.
TEST_P(BenchBadTriangles, ExitOneWithOneLine) {
    const CBadTrianglesCase& c = GetParam();
    std::string path = tempPath((std::string(c.name) + ".tri").c_str());
    // A file left by an earlier process with the same id would spoil the "missing" case, so the
    // path is cleared first.
    std::remove(path.c_str());
    if (std::string(c.name) == "directory") {
        path = ::testing::TempDir();
    } else if (std::string(c.name) == "dev_null") {
        path = "/dev/null";
    } else if (c.content != nullptr) {
        // strlen stops before the terminator. Taking one byte more for "binary" puts a real zero
        // byte into the file, making 8 bytes out of the 7 in the literal.
        writeText(path, std::string(c.content, std::strlen(c.content) + (std::string(c.name) == "binary" ? 1 : 0)));
    }
    const CRunResult run = runBench({"--triangles", path, "--frames", "1", "--width", "8", "--height", "8"});
    // The folder and the device were not made by this test and must stay, so only a path that is
    // neither is removed.
    if (path.back() != '/' && path != "/dev/null") std::remove(path.c_str());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("rtrt_bench: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("'" + path + "'"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // The first newline being the last character proves that there is exactly one line and that it
    // is terminated.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
}

// The literal of "binary" is split after \x7f because a hex escape takes in as many hex digits as
// follow, and the E of ELF is one. In "comma_separated" the 1 is read and the comma after it stops
// the reading; bytes count from 0, so it is byte 1. Eight numbers are one short of a triangle.
INSTANTIATE_TEST_SUITE_P(
    Table, BenchBadTriangles,
    ::testing::Values(CBadTrianglesCase{"missing", nullptr, "No such file or directory"},
                      CBadTrianglesCase{"directory", nullptr, "is a directory"},
                      CBadTrianglesCase{"empty", "", "holds no triangle"},
                      CBadTrianglesCase{"dev_null", nullptr, "is not a regular file or a pipe"},
                      CBadTrianglesCase{"binary", "\x7f" "ELF\x02\x01\x01", "holds no triangle"},
                      CBadTrianglesCase{"comma_separated", "1,2,3,4,5,6,7,8,9\n", "line 1 (byte 1) holds ',2,3"},
                      CBadTrianglesCase{"eight_numbers", "1 2 3 4 5 6 7 8\n", "holds no triangle"}),
    [](const ::testing::TestParamInfo<CBadTrianglesCase>& info) { return std::string(info.param.name); });

// A file cut short by text that is not a number runs with the triangles
// before it, and says so.
TEST(BenchFiles, TriangleFileCutShortSaysHowManyWereReadAndWhere) {
    const std::string path = tempPath("cut.tri");
    // The first two lines take 23 bytes each with their newlines, and "1 2 " takes 4 more, so
    // "oops" begins at byte 50, counted from 0. The two numbers before it do not complete a
    // triangle and are dropped.
    writeText(path, "-1 -1 5  1 -1 5  0 1 5\n-2 -2 6  2 -2 6  0 2 6\n1 2 oops\n");
    const auto r = runForResult({"--triangles", path, "--frames", "1", "--width", "8", "--height", "8"});
    // A second run is needed for the message, because runForResult returns only the values of the
    // result line and not the rest of the output.
    const CRunResult run = runBench({"--triangles", path, "--frames", "1", "--width", "8", "--height", "8"});
    std::remove(path.c_str());
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at("objects"), "2");
    EXPECT_NE(run.output.find("rtrt_bench: triangle file '" + path +
                              "' ends early: 2 triangles read, then line 3 (byte 50) holds 'oops'"),
              std::string::npos)
        << run.output;
}

// A pipe (here /dev/stdin) cannot be read twice: it loads like the file.
TEST(BenchFiles, TrianglesFromAPipeLoadLikeTheFile) {
    const std::string path = tempPath("piped.tri");
    writeText(path, "-1 -1 5  1 -1 5  0 1 5\n-2 -2 6  2 -2 6  0 2 6\n");
    const std::vector<std::string> args = {"--frames", "1", "--width", "16", "--height", "16"};
    const auto fromFile = runForResult(concat(args, {"--triangles", path}));
    // runBench cannot serve here, since it ties standard input to /dev/null. The shell reports the
    // status of the last command in a pipeline, so pclose gives the status of the program and not
    // that of cat.
    std::string command = "cat " + shellQuote(path) + " | " + shellQuote(RTRT_BENCH_PATH) + " --triangles /dev/stdin";
    for (const std::string& a : args) command += " " + shellQuote(a);
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::remove(path.c_str());
    ASSERT_FALSE(fromFile.empty());
    EXPECT_EQ(fromFile.at("objects"), "2");
    EXPECT_NE(output.find("objects=2 "), std::string::npos) << output;
    // The blank after the number closes it; without it, hits=12 would also be found in hits=123.
    // The search for the object count ends the same way.
    EXPECT_NE(output.find("hits=" + fromFile.at("hits") + " "), std::string::npos) << output;
}

// A failed run leaves the file named by --image as it was: the image is
// written beside it and renamed into place only when complete.
TEST(BenchFiles, FailedRunLeavesTheImageFileAsItWas) {
    const std::string victim = tempPath("victim.obj");
    const std::string content = "v 0 0 0\nv 1 0 0\n";
    struct CCase {
        const char* name;
        std::vector<std::string> args;
    };
    // Both cases fail with status 1. In the first the mesh has vertices but no face and is also
    // named as the image; in the second the image is an unrelated file that already exists.
    const CCase cases[] = {
        {"mesh without faces, the image named as the mesh", {"--obj", victim}},
        {"missing triangle file", {"--triangles", tempPath("none.tri")}},
    };
    for (const CCase& c : cases) {
        // Written anew for each case, so damage done by one run cannot be blamed on the next.
        writeText(victim, content);
        const CRunResult run = runBench(concat(c.args, {"--frames", "1", "--width", "8", "--height", "8", "--image", victim}));
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.output;
        std::ifstream in(victim, std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(after, content) << c.name;
    }
    std::remove(victim.c_str());
}

// An output that is an input, or the other output, is refused before
// anything is written: --image onto the triangle file made it a PNG, and two
// outputs of one name kept one image.
TEST(BenchFiles, AnOutputThatIsAnInputOrTheOtherOutputIsRefused) {
    const std::string input = tempPath("input.tri");
    const std::string link = tempPath("input_link.tri");
    const std::string mesh = tempPath("input.obj");
    const std::string png = tempPath("twice.png");
    const std::string triangle = "0 0 0 1 0 0 0 1 0\n";
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    struct CCase {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    };
    // The same place spelled differently: /tmp/x.png becomes /tmp/./x.png. Neither file exists
    // when the run starts, so comparing the names as text or looking up existing files would miss
    // that the two outputs are one.
    const std::string dotted = png.substr(0, png.rfind('/')) + "/./" + png.substr(png.rfind('/') + 1);
    const CCase cases[] = {
        {"image onto the triangle file", {"--triangles", input, "--image", input}, "is the same file as --triangles"},
        {"image onto a link to it", {"--triangles", input, "--image", link}, "is the same file as --triangles"},
        {"heat map onto the triangle file", {"--triangles", input, "--heatmap", link}, "is the same file as --triangles"},
        {"image onto the mesh", {"--mesh", mesh, "--image", mesh}, "is the same file as --mesh"},
        {"image and heat map one new name", {"--spheres", "10", "--image", png, "--heatmap", dotted},
         "is the same file as --heatmap"},
    };
    for (const CCase& c : cases) {
        writeText(input, triangle);
        writeText(mesh, obj);
        // symlink fails when the name is already taken, so the link of the case before has to go
        // first.
        std::remove(link.c_str());
        ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
        std::remove(png.c_str());
        const CRunResult run = runBench(concat(c.args, {"--frames", "1", "--width", "8", "--height", "8"}));
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ": " << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.name << ": one line: " << run.output;
        // Comparing the inputs byte for byte shows that the refusal came before anything was
        // opened for writing over them. The triangle file is read by its own name, so a write
        // through the link would show as well.
        std::ifstream in(input, std::ios::binary), inMesh(mesh, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), triangle) << c.name;
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inMesh), std::istreambuf_iterator<char>()), obj) << c.name;
        EXPECT_NE(access(png.c_str(), F_OK), 0) << c.name << ": nothing written";
    }
    for (const std::string& f : {input, link, mesh}) std::remove(f.c_str());
}

TEST(BenchFiles, UnwritableImageExitsOne) {
    // A missing folder fails at once; a full device fails only when the rows are flushed.
    for (const std::string& path : {tempPath("no_such_dir/x.png"), std::string("/dev/full")}) {
        const CRunResult run =
            runBench({"--width", "16", "--height", "16", "--frames", "1", "--spheres", "100", "--image", path});
        EXPECT_EQ(run.status, 1) << path << ": " << run.output;
        EXPECT_NE(run.output.find("cannot write image '" + path + "'"), std::string::npos) << run.output;
    }
}

// PNG stores numbers with the most significant byte first: 00 00 00 25 in hex is 37. Each byte is
// widened to 32 unsigned bits before the shift, because a byte of 0x80 or more shifted by 24 as an
// int would run into the sign bit.
uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The image is the frame of the first clock value: every lit pixel comes from a
// primary hit, so the non-black pixels can be no more than the run's hits.
TEST(BenchFiles, ImageIsAnRgbPngOfTheFrame) {
    const std::string path = tempPath("first.png");
    // Clearing the path makes sure that the file read below was written by this run.
    std::remove(path.c_str());
    const auto r = runForResult({"--width", "37", "--height", "23", "--frames", "1", "--start-ms", "3000",
                                 "--spheres", "2000", "--image", path});
    ASSERT_FALSE(r.empty());

    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 33 bytes hold the signature (8) and the IHDR chunk: length (4), type (4), data (13) and
    // checksum (4). Having them all makes the fixed offsets below valid: the type at 12, the width
    // at 16, the height at 20.
    ASSERT_GE(bytes.size(), 33u);
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bigEndian32(&bytes[16]), 37u);
    EXPECT_EQ(bigEndian32(&bytes[20]), 23u);
    EXPECT_EQ(bytes[24], 8);  // bit depth
    EXPECT_EQ(bytes[25], 2);  // truecolour RGB

    png_image image = {};
    // libpng's simplified interface expects a zeroed struct with the version filled in before the
    // first call. The format set after the header is read asks for three bytes per pixel, which
    // the counting loop relies on.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    uint64_t lit = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0) ++lit;
    }
    EXPECT_GT(lit, 0u);
    // A hit may still come out black after rounding to 8 bits, hence an upper bound and not
    // equality. The width of 37 and the height of 23 give at most 851 pixels.
    EXPECT_LE(lit, std::stoull(r.at("hits")));
    std::remove(path.c_str());
}

// The heat map is a PNG of the frame's size, of the first frame's camera: a
// camera that sees more of the scene gives a larger mean cost; a path that
// cannot take it fails the run.
TEST(BenchFiles, HeatmapIsAPngOfTheFirstFrameAndSaysWhatItShows) {
    const std::string path = tempPath("heat.png");
    // Runs the program at one clock value, checks the size of the picture and returns the mean
    // cost per ray, inner nodes plus objects tested. It returns 0 when the line is absent; the
    // check that `far` is above 0 then fails as well.
    auto meanCost = [&](const char* startMs) {
        std::remove(path.c_str());
        const CRunResult run = runBench({"--width", "64", "--height", "48", "--frames", "2", "--start-ms", startMs,
                                         "--spheres", "5000", "--heatmap", path});
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string prefix = std::string("heatmap: frame at clock ") + startMs + " ms written to " + path +
                                   ": per ray ";
        const std::size_t at = run.output.find(prefix);
        EXPECT_NE(at, std::string::npos) << run.output;
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
        EXPECT_EQ(image.width, 64u);
        EXPECT_EQ(image.height, 48u);
        // Only the header was read, so the reader's state is still held and must be released here;
        // finishing the read would have done that otherwise.
        png_image_free(&image);
        if (at == std::string::npos) return 0.0;
        const char* figures = run.output.c_str() + at + prefix.size();
        double nodes = 0.0;
        double objects = 0.0;
        // sscanf counts the numbers it converted, and the words between them have to match for the
        // second one to be reached, so 2 confirms the wording up to there.
        EXPECT_EQ(std::sscanf(figures, "%lf inner nodes + %lf objects", &nodes, &objects), 2) << figures;
        return nodes + objects;
    };
    // Near 8000 ms the orbit passes nearest the cloud (26 units), near 23500
    // farthest (94): from near, more pixels look into it.
    const double near = meanCost("8000");
    const double far = meanCost("23500");
    EXPECT_GT(far, 0.0);
    EXPECT_GT(near, far);
    std::remove(path.c_str());

    const std::string missing = tempPath("no_such_dir/heat.png");
    const CRunResult run = runBench({"--width", "16", "--height", "16", "--frames", "1", "--spheres", "100",
                                     "--heatmap", missing});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("cannot write heat map '" + missing + "'"), std::string::npos) << run.output;
    // The path is tried before rendering starts: a heat map that cannot be written must not cost a
    // whole run first.
    EXPECT_EQ(run.output.find("result:"), std::string::npos) << "nothing may run: " << run.output;
}

// The pool writes the single-thread renderer's image, reflections included,
// for every thread count; the result line names the count it rendered with.
TEST(BenchFiles, PoolImageIsTheSingleThreadImage) {
    const std::vector<std::string> args = {"--width", "70", "--height", "50", "--frames", "1", "--start-ms", "7000",
                                           "--spheres", "20000", "--reflect", "2"};
    auto imageBytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string singlePath = tempPath("single.png");
    // The reference picture comes from one thread tracing single rays, while the runs in the loop
    // leave the tracer at its default, packets. Equal files therefore show that neither the thread
    // count nor the tracer changes a pixel.
    const auto single = runForResult(concat(args, {"--image", singlePath, "--tracer", "ray"}));
    ASSERT_FALSE(single.empty());
    EXPECT_EQ(single.at("threads"), "1");
    EXPECT_EQ(single.at("tracer"), "ray");
    const std::vector<char> expected = imageBytes(singlePath);
    // A file that cannot be read gives an empty vector, and two empty vectors are equal. Requiring
    // more than the signature and header keeps that from passing as a match.
    ASSERT_GT(expected.size(), 33u);
    for (const char* threads : {"1", "2", "3", "0"}) {
        const std::string path = tempPath("pool.png");
        std::remove(path.c_str());
        const auto pooled = runForResult(concat(args, {"--threads", threads, "--image", path}));
        ASSERT_FALSE(pooled.empty());
        EXPECT_EQ(pooled.at("tracer"), "packet");
        // With 0 the program picks the number of threads itself, so the value depends on the
        // machine and only a lower bound can be checked.
        if (std::string(threads) == "0") {
            EXPECT_GE(std::stoi(pooled.at("threads")), 1);
        } else {
            EXPECT_EQ(pooled.at("threads"), threads);
        }
        EXPECT_EQ(pooled.at("hits"), single.at("hits"));
        // Compared inside EXPECT_TRUE so that a mismatch reports the thread count and does not
        // print both files byte by byte.
        EXPECT_TRUE(imageBytes(path) == expected) << "--threads " << threads;
        std::remove(path.c_str());
    }
    std::remove(singlePath.c_str());
}

// ---- OBJ files ----

// A small mesh of quads and triangles in two groups, at coordinates far from
// the camera's view: only the fitting placement brings it into the frame.
std::string writeObjScene() {
    const std::string path = tempPath("mesh.obj");
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "# a terrace of boxes\n");
    int vertices = 0;
    for (int i = 0; i < 30; ++i) {
        // The boxes stand in rows of 6, 3 units apart and 2 wide, so a gap of 1 remains between
        // them. Box 7 is at x = 1003 and z = 503, and its height is 1 + 49 % 5 = 5; the heights
        // run from 1 to 5.
        const double x = 1000 + (i % 6) * 3.0, z = 500 + (i / 6) * 3.0, h = 1 + (i * 7 % 5);
        std::fprintf(f, "g box%d\n", i);
        for (int c = 0; c < 8; ++c) {
            // The bits of `c` choose the corner: 1 moves it along x, 2 lifts it to the height, 4
            // moves it along z. Corner 5 is thus (x + 2, 0, z + 2). The face indices below depend
            // on this numbering.
            std::fprintf(f, "v %.3f %.3f %.3f\n", x + (c & 1) * 2.0, (c & 2) ? h : 0.0, z + ((c & 4) ? 2.0 : 0.0));
        }
        // OBJ files number vertices from 1 and go on counting across groups, so box i uses 8 * i +
        // 1 to 8 * i + 8.
        const int b = vertices + 1;
        // In order: the sides at low and high z as quads, the side at low x as two triangles, the
        // side at high x and the bottom as quads. No face covers the top, which leaves each box
        // open there.
        std::fprintf(f, "f %d %d %d %d\nf %d %d %d %d\nf %d %d %d\nf %d %d %d\nf %d %d %d %d\nf %d %d %d %d\n", b,
                     b + 1, b + 3, b + 2, b + 4, b + 6, b + 7, b + 5, b, b + 2, b + 6, b, b + 6, b + 4, b + 1, b + 5,
                     b + 7, b + 3, b, b + 4, b + 5, b + 1);
        vertices += 8;
    }
    std::fclose(f);
    return path;
}

TEST(BenchObj, FittedMeshTreeChecksumsMatchBruteForce) {
    const std::string path = writeObjScene();
    const std::vector<std::string> scene = {"--width", "64", "--height", "48", "--frames", "3", "--obj", path};
    const auto tree = runForResult(concat(scene, {"--strategy", "sah-full"}));
    const auto brute = runForResult(concat(scene, {"--brute-force"}));
    // The same file without fitting acts as the counterpart: its 0 hits show that the hits of the
    // other two runs are owed to the placement.
    const auto kept = runForResult(concat(scene, {"--obj-place", "keep"}));
    std::remove(path.c_str());
    ASSERT_FALSE(tree.empty());
    ASSERT_FALSE(brute.empty());
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(tree.at("objects"), "300");  // 30 boxes of 4 quads and 2 triangles
    EXPECT_GT(std::stoull(brute.at("hits")), 100u) << "the fitted mesh is in view";
    EXPECT_EQ(tree.at("hits"), brute.at("hits"));
    EXPECT_EQ(tree.at("distance_sum"), brute.at("distance_sum"));
    EXPECT_EQ(kept.at("hits"), "0") << "at its own coordinates the mesh is out of view";
}

struct CBadObjCase {
    const char* name;
    const char* content;  // null: no such file
    const char* says;
};

void PrintTo(const CBadObjCase& c, std::ostream* os) { *os << c.name; }

class BenchBadObj : public ::testing::TestWithParam<CBadObjCase> {};

TEST_P(BenchBadObj, ExitOneWithOneLine) {
    const CBadObjCase& c = GetParam();
    const std::string path = tempPath((std::string(c.name) + ".obj").c_str());
    std::remove(path.c_str());
    // A null content leaves the path without a file, while "" creates an empty one; the two must
    // fail for different reasons.
    if (c.content != nullptr) {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(c.content, f);
        std::fclose(f);
    }
    const CRunResult run = runBench({"--obj", path, "--frames", "1", "--width", "8", "--height", "8"});
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.rfind("rtrt_bench: " + path + ": ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
}

// In "bad_index" the face refers to vertex 4 although the file defines three. In "not_obj" no line
// parses as a face, so the text ends with the same reason as the empty file.
INSTANTIATE_TEST_SUITE_P(
    Table, BenchBadObj,
    ::testing::Values(CBadObjCase{"missing", nullptr, "cannot open"}, CBadObjCase{"empty", "", "holds no faces"},
                      CBadObjCase{"not_obj", "<html><body>not a mesh</body></html>\n", "holds no faces"},
                      CBadObjCase{"bad_index", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 4\n", "does not exist"}),
    [](const ::testing::TestParamInfo<CBadObjCase>& info) { return std::string(info.param.name); });

// ---- Tree statistics ----

TEST(BenchTreeStats, HandPackedTree) {
    // Root split on y into (children 1, 2); node 1 split on x into leaves at 3
    // (empty) and 4; node 2 a leaf.
    CObjectRef refs[5] = {};
    // Leaves refer to these lists by number and not in node order: node 2 uses list 2 with 2
    // references, node 3 the empty list 0, node 4 list 1 with 3.
    CObjectList leaves[3] = {{nullptr, 0}, {refs, 3}, {refs + 3, 2}};
    CKdPackedNode nodes[5] = {{packKdInner(1, 1), 0.0f},
                              {packKdInner(3, 0), 0.0f},
                              {packKdLeaf(2, false), 0.0f},
                              {packKdLeaf(0, true), 0.0f},
                              {packKdLeaf(1, false), 0.0f}};
    CKdTree tree = {{0, 0, 0}, {1, 1, 1}, nodes, leaves, 0, 0, 0};
    CKdTreeStats s;
    measureKdTree(&tree, &s);
    EXPECT_EQ(s.nodes, 5u);
    EXPECT_EQ(s.leaves, 3u);
    EXPECT_EQ(s.emptyLeaves, 1u);
    // Depth counts the steps down from the root, which is at 0: nodes 3 and 4 lie at 2, node 2 at
    // 1.
    EXPECT_EQ(s.deepestLeaf, 2u);
    EXPECT_EQ(s.largestLeaf, 3u);
    // The mean divides 5 references by 2 leaves; counting the empty leaf too would give 5 / 3.
    EXPECT_DOUBLE_EQ(s.meanLeaf, 2.5);  // over the two non-empty leaves
    EXPECT_EQ(s.references, 5u);

    CKdPackedNode single[1] = {{packKdLeaf(0, true), 0.0f}};
    CObjectList none[1] = {{nullptr, 0}};
    CKdTree empty = {{0, 0, 0}, {0, 0, 0}, single, none, 0, 0, 0};
    // `s` still holds the figures of the first tree, so each one read below must have been set
    // afresh. With no filled leaf to divide by, the mean has to come out as 0 and not as NaN.
    measureKdTree(&empty, &s);
    EXPECT_EQ(s.nodes, 1u);
    EXPECT_EQ(s.leaves, 1u);
    EXPECT_EQ(s.emptyLeaves, 1u);
    EXPECT_EQ(s.deepestLeaf, 0u);
    EXPECT_EQ(s.meanLeaf, 0.0);
    EXPECT_EQ(s.references, 0u);
}

// The reported scene box is the box the build gives its root.
TEST(BenchTreeStats, ListBoundsMatchTheBuiltTreeBox) {
    std::vector<CSphere> spheres(500);
    // These vertices reach -30 in x, 40 in y, and -50 and 60 in z, so a vertex overlooked by
    // either side is likely to show as a different box.
    std::vector<CTriangle> triangles = {{{-30, 1, 2}, {0, 0, 0}, {1, 40, 1}, {1, 1, 1}, 0},
                                        {{0, 0, -50}, {2, 2, 2}, {3, 3, 60}, {1, 1, 1}, 0}};
    std::vector<CObjectRef> refs(spheres.size());
    CObjectList list = {refs.data(), static_cast<uint32_t>(refs.size())};
    resetSceneRandom();
    generateSphereCloud(&list, spheres.data());
    // The references point into `triangles`, which must not grow from here on. The push may move
    // the array of `refs`, after which `list` is no longer usable; that is why each part below
    // takes refs.data() afresh.
    for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});

    // 0 objects compares the inverted boxes, 500 the spheres alone, and 502 adds the two triangles
    // at the end of the list.
    for (uint32_t count : {0u, 500u, static_cast<uint32_t>(refs.size())}) {
        CObjectList part = {refs.data(), count};
        CKdTree* tree = nullptr;
        compileKdTree(&tree, &part, KD_BUILD_MIDPOINT);
        float lo[3];
        float hi[3];
        computeListBounds(&part, lo, hi);
        for (int a = 0; a < 3; ++a) {
            // Exact equality of floats is intended: both sides apply the same operations to the
            // same numbers, so a tolerance would only hide a rule that has drifted apart.
            EXPECT_EQ(lo[a], tree->boundsMin[a]) << count << " objects, axis " << a;
            EXPECT_EQ(hi[a], tree->boundsMax[a]) << count << " objects, axis " << a;
        }
        releaseKdTree(&tree);
    }
}

}  // namespace
}  // namespace tessmar
