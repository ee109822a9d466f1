// The real programs in a real window: each test starts its own Xvfb, runs
// rtrt or rtrt_small on it with the x11 video driver, and watches, types and
// closes from outside, as a user (or a window manager) would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.h"
#include "xvfb_fixture.h"

namespace tessmar {
namespace {

const CProgram RTRT = {"rtrt", TEST_RTRT_PATH, 512, 384};
const CProgram RTRT_SMALL = {"rtrt_small", TEST_RTRT_SMALL_PATH, 256, 192};

const char* const STARTUP_CAPTIONS[] = {"tessmar rtrt", "compiling kd tree...", "done! cleaning up..."};

}  // namespace

// Test parameters print as their names in gtest's messages.
void PrintTo(const CProgram& program, std::ostream* out) { *out << program.name; }

namespace {

// One run of rtrt or rtrt_small on a private X server.
template <typename Param>
class ProgramOnXvfbTest : public XvfbFixture<::testing::TestWithParam<Param>> {
protected:
    using Fixture = XvfbFixture<::testing::TestWithParam<Param>>;
    using Fixture::captions_;
    using Fixture::display_;
    using Fixture::program_;
    using Fixture::scratch_;
    using Fixture::server_;
    using Fixture::window_;

    // Starts the program in workDir on this test's display.
    void startProgram(const CProgram& program, const std::string& workDir) {
        std::vector<CEnvChange> env = sanitizerEnvironment();
        env.push_back({"DISPLAY", server_.display, false});
        env.push_back({"SDL_VIDEODRIVER", "x11", false});
        ASSERT_TRUE(startChild(&program_, {program.path}, workDir, env, scratch_ + "/" + program.name))
            << "cannot start " << program.path;
    }

    // Waits until the caption is a statistics report: start-up is done and
    // the frame loop has run for over a second.
    ::testing::AssertionResult waitForStats() {
        if (waitForCaption(display_, &program_, isStatsCaption, TEST_STARTUP_TIMEOUT_MS, &captions_, &window_)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no statistics caption; " << report();
    }

    // Waits for `count` more statistics reports (caption changes) while the
    // program keeps running.
    ::testing::AssertionResult waitForMoreReports(int count) {
        const std::size_t start = captions_.size();
        auto enough = [this, start, count](const std::string&) {
            const auto first = captions_.begin() + static_cast<std::ptrdiff_t>(start);
            return std::count_if(first, captions_.end(), isStatsCaption) >= count;
        };
        if (waitForCaption(display_, &program_, enough, TEST_STARTUP_TIMEOUT_MS, &captions_, &window_)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "fewer than " << count << " further reports; " << report();
    }

    // Runs xdotool against the program's window, e.g. {"key", "Escape"}.
    int xdotool(const std::string& command, const std::vector<std::string>& keys) {
        std::vector<std::string> argv = {"xdotool", command, "--window", std::to_string(window_)};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return runCommand(argv, {{"DISPLAY", server_.display, false}}, scratch_ + "/xdotool", 30000);
    }

    // Everything known about the run, for failure messages.
    std::string report() {
        return Fixture::report("program");
    }
};

std::string programCaseName(const ::testing::TestParamInfo<CProgram>& info) { return info.param.name; }

using RunningProgramTest = ProgramOnXvfbTest<CProgram>;

TEST_P(RunningProgramTest, CaptionReportsFramesAndTreeRaysOncePerPeriod) {
    const CProgram& program = GetParam();
    startProgram(program, TEST_BUILD_DIR);
    ASSERT_TRUE(waitForStats());
    ASSERT_TRUE(waitForMoreReports(2));

    // Start-up captions come in their order and only before the first report;
    // from then on every caption is a report.
    const auto firstStats = std::find_if(captions_.begin(), captions_.end(), isStatsCaption);
    int lastStartupIndex = -1;
    for (auto it = captions_.begin(); it != firstStats; ++it) {
        const auto known = std::find(std::begin(STARTUP_CAPTIONS), std::end(STARTUP_CAPTIONS), *it);
        ASSERT_NE(known, std::end(STARTUP_CAPTIONS)) << "unexpected caption \"" << *it << "\"; " << report();
        const int index = static_cast<int>(known - std::begin(STARTUP_CAPTIONS));
        EXPECT_GT(index, lastStartupIndex) << "start-up captions out of order; " << report();
        lastStartupIndex = index;
    }

    // Each report counts the frames begun in the period and the tree's ray
    // counter: every rendered frame sends each pixel's ray into the tree, which
    // counts it once, and once more when it crosses the tree's box. A period
    // renders as many frames as it reports, one fewer in the first period (its
    // reporting pass renders after the report), so the counter lies between
    // (frames - 1) and 2 x frames times the pixel count; the caption rounds it
    // to 10,000 rays.
    const double pixels = static_cast<double>(program.width) * program.height;
    for (auto it = firstStats; it != captions_.end(); ++it) {
        long fps = 0;
        double mrays = 0.0;
        ASSERT_TRUE(parseStatsCaption(*it, &fps, &mrays))
            << "\"" << *it << "\" after the first report is not \"%dfps/%.2fMrays\"; " << report();
        EXPECT_GE(fps, 1) << "\"" << *it << "\": the reporting pass itself is counted";
        const double rays = mrays * 1e6;
        EXPECT_GE(rays, static_cast<double>(fps - 1) * pixels - 5000.0)
            << "\"" << *it << "\": fewer tree rays than " << (fps - 1) << " frames of " << pixels << " pixels";
        EXPECT_LE(rays, 2.0 * static_cast<double>(fps) * pixels + 5000.0)
            << "\"" << *it << "\": more tree rays than two per pixel of " << fps
            << " frames (is the counter cleared at each report?)";
    }
}

TEST_P(RunningProgramTest, ReportsComeAboutASecondApartNotEveryFrame) {
    startProgram(GetParam(), TEST_BUILD_DIR);
    ASSERT_TRUE(waitForStats());

    // The times of the caption settings as the X server stamped them; every
    // setting counts, even one whose text repeats the last. A report is made
    // in the first pass that begins more than a second after the previous
    // one, so settings are a second apart plus at most one pass. The bounds
    // leave room for a loaded machine (a delayed request, a slow pass) and
    // still fail a report every frame or one every few seconds.
    constexpr int SETTINGS = 6;
    constexpr unsigned long SHORTEST_GAP_MS = 500;
    constexpr unsigned long MEDIAN_LOW_MS = 900;
    constexpr unsigned long MEDIAN_HIGH_MS = 3000;
    std::vector<CCaptionSet> sets;
    ASSERT_TRUE(collectCaptionSets(display_, &program_, window_, SETTINGS, TEST_STARTUP_TIMEOUT_MS, &sets))
        << "only " << sets.size() << " caption settings; " << report();

    std::string timeline;
    std::vector<unsigned long> gaps;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (i > 0) gaps.push_back(sets[i].serverMs - sets[i - 1].serverMs);
        timeline += (i > 0 ? " +" + std::to_string(gaps.back()) + "ms " : "") + "\"" + sets[i].caption + "\"";
    }
    for (const CCaptionSet& set : sets) {
        EXPECT_TRUE(isStatsCaption(set.caption)) << "a caption set after the first report: " << timeline;
    }
    for (unsigned long gap : gaps) {
        EXPECT_GE(gap, SHORTEST_GAP_MS) << "two reports well within a second: " << timeline;
    }
    std::vector<unsigned long> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const unsigned long median = sorted[sorted.size() / 2];
    EXPECT_GE(median, MEDIAN_LOW_MS) << "reports come faster than once a second: " << timeline;
    EXPECT_LE(median, MEDIAN_HIGH_MS) << "reports come much slower than once a second: " << timeline;
    RecordProperty("caption_timeline", timeline);
}

TEST_P(RunningProgramTest, EscapeEndsTheProgramCleanlyAndOtherKeysDoNot) {
    startProgram(GetParam(), TEST_BUILD_DIR);
    ASSERT_TRUE(waitForStats());

    // Other keys (pressed and released) are ignored. Two more reports later
    // the program has certainly drained those events: the first report may
    // come in the very pass that is about to drain them.
    ASSERT_EQ(xdotool("key", {"a", "space", "Return", "Left", "q", "F4"}), 0)
        << readFile(scratch_ + "/xdotool.err") << report();
    ASSERT_TRUE(waitForMoreReports(2)) << "after keys other than Escape";

    // The press alone: the program may end, and its window go, before a
    // release sent after it would arrive (xdotool then fails on a BadWindow).
    ASSERT_EQ(xdotool("keydown", {"Escape"}), 0) << readFile(scratch_ + "/xdotool.err") << report();
    ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << "Escape did not end it; " << report();
    EXPECT_EQ(exitCode(&program_), 0) << report();
    EXPECT_EQ(readFile(program_.stdoutPath), "Exited cleanly\n") << report();
}

TEST_P(RunningProgramTest, ClosingTheWindowEndsTheProgramCleanly) {
    startProgram(GetParam(), TEST_BUILD_DIR);
    ASSERT_TRUE(waitForStats());

    // What a window manager's close button sends: WM_DELETE_WINDOW. (Destroying
    // the window, as `xdotool windowclose` does, is not closing it.)
    const int sent = runCommand({TEST_CLOSE_TOOL_PATH, std::to_string(window_)}, {{"DISPLAY", server_.display, false}},
                                scratch_ + "/close", 30000);
    ASSERT_EQ(sent, 0) << readFile(scratch_ + "/close.err");
    ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << "closing did not end it; " << report();
    EXPECT_EQ(exitCode(&program_), 0) << report();
    EXPECT_EQ(readFile(program_.stdoutPath), "Exited cleanly\n") << report();
}

TEST_P(RunningProgramTest, WindowShowsTheRenderedSphereCloud) {
    const CProgram& program = GetParam();
    startProgram(program, TEST_BUILD_DIR);
    ASSERT_TRUE(waitForStats());

    // The camera always looks at the centre of the cloud, so in every frame the
    // middle of the window is covered with lit spheres of many colours. The
    // black background shows in the corners whenever the camera is not at its
    // closest (26 units, once every 31 s, when the cloud can reach a corner),
    // so screenshots are taken until one shows black corners; each of them
    // must show the lit centre.
    const auto start = std::chrono::steady_clock::now();
    CImage shot;
    CFrameLook look = {false, 0.0, 0.0, 0};
    int shots = 0;
    while (!look.cornersBlack && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        ASSERT_TRUE(childRunning(&program_)) << report();
        ASSERT_TRUE(grabWindow(display_, window_, &shot)) << "cannot read the window; " << report();
        shots += 1;
        ASSERT_EQ(shot.width, program.width);
        ASSERT_EQ(shot.height, program.height);
        look = assessFrame(&shot);
        ASSERT_GE(look.centreLit, 0.25) << "screenshot " << shots << ": " << describeLook(&look);
        ASSERT_GE(look.centreColourful, 0.05) << "screenshot " << shots << ": " << describeLook(&look);
        ASSERT_GE(look.centreColours, 200u) << "screenshot " << shots << ": " << describeLook(&look);
        if (!look.cornersBlack) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(look.cornersBlack) << "no screenshot in 60 s showed the black background in the corners; last: "
                                   << describeLook(&look);
}

INSTANTIATE_TEST_SUITE_P(Programs, RunningProgramTest, ::testing::Values(RTRT, RTRT_SMALL), programCaseName);

// A cb.bmp that SDL cannot load: the program says why, ends with 1 and never
// builds the scene.
struct CBadBitmap {
    const char* name;
    void (*make)(const std::string& dir);
    const char* sdlReason;  // SDL 1.2's SDL_GetError() text for it
};

void PrintTo(const CBadBitmap& c, std::ostream* out) { *out << c.name; }

void makeNothing(const std::string&) {}
void makeEmptyFile(const std::string& dir) { writeFile(dir + "/cb.bmp", ""); }
void makeTextFile(const std::string& dir) { writeFile(dir + "/cb.bmp", "this is not a bitmap\n"); }
void makeTruncatedBitmap(const std::string& dir) {
    const std::string whole = readFile(std::string(TEST_BUILD_DIR) + "/cb.bmp");
    writeFile(dir + "/cb.bmp", whole.substr(0, whole.size() / 2));
}
void makeDirectory(const std::string& dir) { mkdir((dir + "/cb.bmp").c_str(), 0755); }

const CBadBitmap BAD_BITMAPS[] = {
    {"Missing", makeNothing, "Couldn't open cb.bmp"},
    {"EmptyFile", makeEmptyFile, "Error reading from datastream"},
    {"TextFile", makeTextFile, "File is not a Windows BMP file"},
    {"TruncatedBitmap", makeTruncatedBitmap, "Error reading from datastream"},
    {"Directory", makeDirectory, "Error reading from datastream"},
};

std::string badBitmapCaseName(const ::testing::TestParamInfo<CBadBitmap>& info) { return info.param.name; }

using BadBitmapTest = ProgramOnXvfbTest<CBadBitmap>;

TEST_P(BadBitmapTest, ProgramSaysWhyAndEndsWithoutBuildingTheScene) {
    ASSERT_FALSE(readFile(std::string(TEST_BUILD_DIR) + "/cb.bmp").empty()) << "the build wrote no cb.bmp";
    GetParam().make(scratch_);
    startProgram(RTRT, scratch_);
    ASSERT_TRUE(watchCaptionsUntilExit(display_, &program_, TEST_EXIT_TIMEOUT_MS, &captions_))
        << "it keeps running; " << report();

    EXPECT_EQ(exitCode(&program_), 1) << report();
    EXPECT_EQ(readFile(program_.stdoutPath), std::string("Unable to load bitmap: ") + GetParam().sdlReason + "\n")
        << report();
    for (const std::string& caption : captions_) {
        EXPECT_NE(caption, "compiling kd tree...") << "the scene was being built; " << report();
        EXPECT_FALSE(isStatsCaption(caption)) << "frames were rendered; " << report();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadBitmapTest, ::testing::ValuesIn(BAD_BITMAPS), badBitmapCaseName);

// SDL cannot start video at all: no X server to talk to through the x11 driver.
struct CNoVideo {
    const char* name;
    const char* display;  // null: DISPLAY unset
};

void PrintTo(const CNoVideo& c, std::ostream* out) { *out << c.name; }

const CNoVideo NO_VIDEO_CASES[] = {
    {"NoDisplaySet", nullptr},
    {"DisplayWithoutServer", ":59999"},
};

class NoVideoTest : public ::testing::TestWithParam<std::tuple<CProgram, CNoVideo>> {
protected:
    void SetUp() override { scratch_ = makeScratchDir(); }
    void TearDown() override {
        killChild(&program_);
        removeScratchDir(scratch_);
    }
    std::string scratch_;
    CChildProcess program_ = {0, false, 0, std::string(), std::string()};
};

TEST_P(NoVideoTest, ProgramSaysSdlCannotStartAndEndsWithOne) {
    const CProgram& program = std::get<0>(GetParam());
    const CNoVideo& video = std::get<1>(GetParam());
    ASSERT_FALSE(scratch_.empty());
    std::vector<CEnvChange> env = sanitizerEnvironment();
    env.push_back({"SDL_VIDEODRIVER", "x11", false});
    if (video.display == nullptr) {
        env.push_back({"DISPLAY", std::string(), true});
    } else {
        env.push_back({"DISPLAY", video.display, false});
    }
    ASSERT_TRUE(startChild(&program_, {program.path}, TEST_BUILD_DIR, env, scratch_ + "/" + program.name));
    ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << "it keeps running";
    EXPECT_EQ(exitCode(&program_), 1) << describeEnd(&program_) << "; stderr: " << readFile(program_.stderrPath);
    EXPECT_EQ(readFile(program_.stdoutPath), "Unable to init SDL: No available video device\n");
}

// Neither DISPLAY nor a driver: SDL 1.2 would paint the frames as text into
// the terminal and run on; the program refuses with one line saying how to
// run it instead.
struct CTextTerminal {
    CProgram program;
    const char* runCommand;  // what the line tells the user to run
};

void PrintTo(const CTextTerminal& c, std::ostream* out) { *out << c.program.name; }

class TextTerminalRefusalTest : public ::testing::TestWithParam<CTextTerminal> {
protected:
    void SetUp() override { scratch_ = makeScratchDir(); }
    void TearDown() override {
        killChild(&program_);
        removeScratchDir(scratch_);
    }
    std::string scratch_;
    CChildProcess program_ = {0, false, 0, std::string(), std::string()};
};

TEST_P(TextTerminalRefusalTest, SaysHowToRunItAndEndsWithOne) {
    const CTextTerminal& c = GetParam();
    ASSERT_FALSE(scratch_.empty());
    std::vector<CEnvChange> env = sanitizerEnvironment();
    env.push_back({"SDL_VIDEODRIVER", std::string(), true});
    env.push_back({"DISPLAY", std::string(), true});
    ASSERT_TRUE(startChild(&program_, {c.program.path}, TEST_BUILD_DIR, env, scratch_ + "/" + c.program.name));
    ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << "it keeps running";
    EXPECT_EQ(exitCode(&program_), 1) << describeEnd(&program_) << "; stderr: " << readFile(program_.stderrPath);
    const std::string out = readFile(program_.stdoutPath);
    EXPECT_EQ(out.rfind(std::string(c.program.name) + ": no display", 0), 0u) << out;
    EXPECT_NE(out.find(std::string("with ") + c.runCommand + ","), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "not one line: " << out;
}

INSTANTIATE_TEST_SUITE_P(Programs, TextTerminalRefusalTest,
                         ::testing::Values(CTextTerminal{RTRT, "scripts/run.sh"},
                                           CTextTerminal{RTRT_SMALL, "scripts/run.sh --small"}),
                         [](const ::testing::TestParamInfo<CTextTerminal>& info) {
                             return std::string(info.param.program.name);
                         });

std::string noVideoCaseName(const ::testing::TestParamInfo<std::tuple<CProgram, CNoVideo>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoVideoTest,
                         ::testing::Combine(::testing::Values(RTRT, RTRT_SMALL), ::testing::ValuesIn(NO_VIDEO_CASES)),
                         noVideoCaseName);

}  // namespace
}  // namespace tessmar
