// rtrt_view in a real window under Xvfb, driven from outside as a user would:
// the caption and the keys that change it, ending it, a paused orbit that
// stands still, screenshots equal to rtrt_bench's image of the same camera,
// steering away and back; and without a window, the command line's and the
// mesh's failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "xvfb_fixture.h"

namespace tessmar {
namespace {

// A small scene and window, so that start-up and frames are quick under the
// sanitizers too.
const std::vector<std::string> SMALL_SCENE = {"--spheres", "20000", "--width", "160", "--height", "120"};

// Splits a caption into its figures, which must read "%dfps/%.2fMrays", and
// the notes after them (with their leading space). False for other captions.
bool splitViewCaption(const std::string& caption, long* fps, double* mrays, std::string* notes) {
    const std::size_t space = caption.find(' ');
    const std::string figures = caption.substr(0, space);
    if (!parseStatsCaption(figures, fps, mrays)) return false;
    if (notes != nullptr) *notes = space == std::string::npos ? std::string() : caption.substr(space);
    return true;
}

// A caption of figures followed by exactly these notes.
std::function<bool(const std::string&)> reportWithNotes(const std::string& wanted) {
    return [wanted](const std::string& caption) {
        std::string notes;
        return splitViewCaption(caption, nullptr, nullptr, &notes) && notes == wanted;
    };
}

bool isViewReport(const std::string& caption) { return splitViewCaption(caption, nullptr, nullptr, nullptr); }

bool sameImage(const CImage& a, const CImage& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Pixels that differ between two images of the same size, for messages.
long differingPixels(const CImage& a, const CImage& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long count = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) count += 1;
    }
    return count;
}

// One run of rtrt_view on a private X server.
class ViewOnXvfbTest : public XvfbFixture<::testing::Test> {
protected:
    // Starts rtrt_view with these arguments in the scratch folder, through
    // `launcher` (mpirun and its arguments) when one is given.
    void startView(const std::vector<std::string>& args, const std::vector<std::string>& launcher = {}) {
        std::vector<std::string> argv = launcher;
        argv.push_back(TEST_RTRT_VIEW_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        // A still view gathers samples; these runs look at frames of one
        // sample unless they ask for more.
        if (std::find(args.begin(), args.end(), "--samples") == args.end()) argv.insert(argv.end(), {"--samples", "1"});
        std::vector<CEnvChange> env = sanitizerEnvironment();
        if (!launcher.empty()) {
            // Allowed as root (CI runs as root); no leak report from inside the MPI library.
            for (CEnvChange& change : env) {
                if (change.name == "ASAN_OPTIONS") change.value += ":detect_leaks=0";
            }
            env.push_back({"OMPI_ALLOW_RUN_AS_ROOT", "1", false});
            env.push_back({"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", false});
            // Session files in the test's own folder (runs sharing /tmp can
            // collide there), and no GL probe of other tests' displays.
            env.push_back({"OMPI_MCA_orte_tmpdir_base", scratch_, false});
            env.push_back({"HWLOC_COMPONENTS", "-gl", false});
        }
        env.push_back({"DISPLAY", server_.display, false});
        env.push_back({"SDL_VIDEODRIVER", "x11", false});
        ASSERT_TRUE(startChild(&program_, argv, scratch_, env, scratch_ + "/rtrt_view")) << "cannot start rtrt_view";
    }

    ::testing::AssertionResult waitFor(const std::function<bool(const std::string&)>& accept, const std::string& what) {
        if (waitForCaption(display_, &program_, accept, TEST_STARTUP_TIMEOUT_MS, &captions_, &window_)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no caption " << what << "; " << report();
    }

    // Waits for `count` more reports while the program keeps running.
    ::testing::AssertionResult waitForMoreReports(int count) {
        int seen = 0;
        std::string last = captions_.empty() ? std::string() : captions_.back();
        auto enough = [&](const std::string& caption) {
            if (caption != last && isViewReport(caption)) seen += 1;
            last = caption;
            return seen >= count;
        };
        return waitFor(enough, std::to_string(count) + " more reports");
    }

    // Runs xdotool with these arguments; "%w" stands for the program's window.
    int xdotool(std::vector<std::string> args) {
        for (std::string& arg : args) {
            if (arg == "%w") arg = std::to_string(window_);
        }
        args.insert(args.begin(), "xdotool");
        return runCommand(args, {{"DISPLAY", server_.display, false}}, scratch_ + "/xdotool", 30000);
    }

    // Presses and releases one key. xdotool's events to a window all carry
    // the time 0, and SDL takes a release followed in its queue by a press of
    // the same key at the same time for the keyboard's auto-repeat and drops
    // both: a second F12 sent before the loop read the first one's release
    // was lost. A press of Shift (no action) ahead of every key keeps two
    // presses of one key apart.
    int key(const std::string& name) { return xdotool({"key", "--window", "%w", "Shift_L", name}); }

    ::testing::AssertionResult grab(CImage* image) {
        if (grabWindow(display_, window_, image)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "cannot read the window; " << report();
    }

    // Screenshots the window until `accept` holds for one (polling, so a
    // change shows as soon as a frame is drawn); false after 60 s.
    bool grabUntil(const std::function<bool(const CImage&)>& accept, CImage* image) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (!childRunning(&program_)) return false;
            if (grabWindow(display_, window_, image) && accept(*image)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Waits until standard output holds `line` as a whole line.
    bool waitForOutputLine(const std::string& line) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (("\n" + readFile(program_.stdoutPath)).find("\n" + line + "\n") != std::string::npos) return true;
            if (!childRunning(&program_)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string report() {
        return XvfbFixture::report("rtrt_view");
    }

    // Escape, and the program ends with status 0 (which a leak found at exit
    // in the sanitizer build would change) and "Exited cleanly".
    ::testing::AssertionResult endsCleanly() {
        if (xdotool({"keydown", "--window", "%w", "Escape"}) != 0) {
            return ::testing::AssertionFailure() << "xdotool: " << readFile(scratch_ + "/xdotool.err");
        }
        if (!waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) return ::testing::AssertionFailure() << "still running";
        const std::string out = readFile(program_.stdoutPath);
        if (exitCode(&program_) != 0 || out.size() < 15 || out.substr(out.size() - 15) != "Exited cleanly\n") {
            return ::testing::AssertionFailure() << describeEnd(&program_) << "; " << report();
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(ViewOnXvfbTest, CaptionReportsFiguresAndWhatDiffersAndFollowsTheKeys) {
    std::vector<std::string> args = SMALL_SCENE;
    args.insert(args.end(), {"--threads", "3", "--strategy", "sah", "--reflect", "1"});
    startView(args);
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, 3 threads, sah, reflect 1"), "naming the options"));
    ASSERT_TRUE(waitForMoreReports(1));
    long fps = 0;
    double mrays = 0.0;
    ASSERT_TRUE(splitViewCaption(captions_.back(), &fps, &mrays, nullptr)) << report();
    EXPECT_GE(fps, 1) << captions_.back();
    // Every frame sends each pixel's primary ray into the tree.
    EXPECT_GE(mrays * 1e6, static_cast<double>(fps - 1) * 160 * 120 - 5000.0) << captions_.back();

    // Each key shows in the caption at once. Shift+T steps 3 -> 2 -> 1 and T
    // back up; one thread is rtrt's and goes unsaid.
    const struct {
        const char* key;
        const char* notes;
    } steps[] = {
        {"shift+t", " 20000 spheres, 2 threads, sah, reflect 1"},
        {"shift+t", " 20000 spheres, sah, reflect 1"},
        {"t", " 20000 spheres, 2 threads, sah, reflect 1"},
        {"plus", " 20000 spheres, 2 threads, sah, reflect 2"},
        {"minus", " 20000 spheres, 2 threads, sah, reflect 1"},
        {"minus", " 20000 spheres, 2 threads, sah"},
        {"space", " 20000 spheres, 2 threads, sah, paused"},
        {"w", " 20000 spheres, 2 threads, sah, free camera, paused"},
        {"r", " 20000 spheres, 2 threads, sah, paused"},
        {"space", " 20000 spheres, 2 threads, sah"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(key(step.key), 0) << readFile(scratch_ + "/xdotool.err");
        ASSERT_TRUE(waitFor(reportWithNotes(step.notes), std::string("after ") + step.key));
    }
}

struct CEnding {
    const char* name;
    bool closeWindow;  // else Escape
};

void PrintTo(const CEnding& c, std::ostream* out) { *out << c.name; }

class ViewEndingTest : public ViewOnXvfbTest, public ::testing::WithParamInterface<CEnding> {};

TEST_P(ViewEndingTest, EndsCleanly) {
    startView(SMALL_SCENE);
    ASSERT_TRUE(waitFor(isViewReport, "with figures"));
    if (GetParam().closeWindow) {
        // What a window manager's close button sends: WM_DELETE_WINDOW.
        const int sent = runCommand({TEST_CLOSE_TOOL_PATH, std::to_string(window_)},
                                    {{"DISPLAY", server_.display, false}}, scratch_ + "/close", 30000);
        ASSERT_EQ(sent, 0) << readFile(scratch_ + "/close.err");
    } else {
        // The press alone: the window may be gone before a release would arrive.
        ASSERT_EQ(xdotool({"keydown", "--window", "%w", "Escape"}), 0) << readFile(scratch_ + "/xdotool.err");
    }
    ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << "it did not end; " << report();
    EXPECT_EQ(exitCode(&program_), 0) << report();
    EXPECT_EQ(readFile(program_.stdoutPath), "Exited cleanly\n") << report();
}

INSTANTIATE_TEST_SUITE_P(Ways, ViewEndingTest, ::testing::Values(CEnding{"Escape", false}, CEnding{"CloseWindow", true}),
                         [](const ::testing::TestParamInfo<CEnding>& info) { return std::string(info.param.name); });

// Closing the window or SIGTERM while a long kd build runs (tens of seconds
// here) stops the build and ends the program at once: cleanly with 0 for the
// window, and for the signal with one line naming it and 128 + its number, as
// rtrt_bench ends.
class ViewStopDuringBuildTest : public ViewOnXvfbTest, public ::testing::WithParamInterface<CEnding> {};

TEST_P(ViewStopDuringBuildTest, EndsCleanlyAtOnce) {
    startView({"--spheres", "2000000", "--strategy", "sah-full", "--threads", "1", "--width", "64", "--height", "48"});
    ASSERT_TRUE(waitFor([](const std::string& caption) { return caption.rfind("compiling kd tree...", 0) == 0; },
                        "announcing the build"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (GetParam().closeWindow) {
        const int sent = runCommand({TEST_CLOSE_TOOL_PATH, std::to_string(window_)},
                                    {{"DISPLAY", server_.display, false}}, scratch_ + "/close", 30000);
        ASSERT_EQ(sent, 0) << readFile(scratch_ + "/close.err");
    } else {
        ASSERT_EQ(kill(program_.pid, SIGTERM), 0);
    }
    ASSERT_TRUE(waitChild(&program_, 20000)) << "still building; " << report();
    if (GetParam().closeWindow) {
        EXPECT_EQ(exitCode(&program_), 0) << report();
        EXPECT_EQ(readFile(program_.stdoutPath), "rtrt_view: kd build stopped\nExited cleanly\n") << report();
    } else {
        EXPECT_EQ(exitCode(&program_), 128 + SIGTERM) << report();
        EXPECT_EQ(readFile(program_.stdoutPath), "rtrt_view: kd build stopped\n") << report();
        EXPECT_NE(readFile(program_.stderrPath).find("rtrt_view: stopped by SIGTERM\n"), std::string::npos) << report();
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ViewStopDuringBuildTest,
                         ::testing::Values(CEnding{"Sigterm", false}, CEnding{"CloseWindow", true}),
                         [](const ::testing::TestParamInfo<CEnding>& info) { return std::string(info.param.name); });

// A small OBJ mesh: an octahedron, one face a quad the loader cuts in two.
const char OCTAHEDRON_OBJ[] =
    "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\nv 0.5 0.5 0.5\n"
    "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\nf 1 7 3 5\n";

struct CSameCamera {
    const char* name;
    std::vector<std::string> scene;  // what both programs are given; "%d/" is the scratch folder
    uint32_t minCentreColours;       // lit colours in the centre: the picture is of the scene, not blank
    std::vector<std::string> benchCamera;  // what rtrt_bench needs for rtrt_view's camera
};

void PrintTo(const CSameCamera& c, std::ostream* out) { *out << c.name; }

class ViewScreenshotTest : public ViewOnXvfbTest, public ::testing::WithParamInterface<CSameCamera> {};

TEST_P(ViewScreenshotTest, PausedOrbitStandsStillAndItsScreenshotIsTheBenchmarksImage) {
    ASSERT_TRUE(writeFile(scratch_ + "/octahedron.obj", OCTAHEDRON_OBJ));
    std::vector<std::string> same = GetParam().scene;
    for (std::string& arg : same) {
        if (arg.rfind("%d/", 0) == 0) arg = scratch_ + arg.substr(2);
    }
    std::vector<std::string> args = same;
    args.insert(args.end(), {"--paused", "--threads", "2"});
    startView(args);
    ASSERT_TRUE(waitFor(isViewReport, "with figures"));
    // A still view gathers its samples and then stops rendering: the caption
    // says when it has them all. The picture then stands, whatever the time.
    const auto samples = std::find(same.begin(), same.end(), "--samples");
    if (samples != same.end() && *(samples + 1) != "1") {
        const std::string settled = ", " + *(samples + 1) + " samples";
        ASSERT_TRUE(waitFor([&](const std::string& caption) { return caption.find(settled) != std::string::npos; },
                            "with" + settled));
    }
    CImage first;
    ASSERT_TRUE(grab(&first));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    CImage later;
    ASSERT_TRUE(grab(&later));
    EXPECT_TRUE(sameImage(first, later)) << differingPixels(first, later) << " pixels changed while paused";
    const CFrameLook look = assessFrame(&first);
    EXPECT_GE(look.centreColours, GetParam().minCentreColours) << "not a picture of the scene: " << describeLook(&look);

    // F12 twice: two files, the second never overwriting the first.
    ASSERT_EQ(key("F12"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitForOutputLine("Screenshot written to " + scratch_ + "/rtrt_view-0000.png")) << report();
    ASSERT_EQ(key("F12"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitForOutputLine("Screenshot written to " + scratch_ + "/rtrt_view-0001.png")) << report();

    std::vector<std::string> bench = {TEST_RTRT_BENCH_PATH, "--frames", "1", "--image", scratch_ + "/bench.png"};
    bench.insert(bench.end(), same.begin(), same.end());
    bench.insert(bench.end(), GetParam().benchCamera.begin(), GetParam().benchCamera.end());
    ASSERT_EQ(runCommand(bench, sanitizerEnvironment(), scratch_ + "/bench", TEST_STARTUP_TIMEOUT_MS), 0)
        << readFile(scratch_ + "/bench.err");
    CImage benchImage;
    std::string error;
    ASSERT_TRUE(readPng(scratch_ + "/bench.png", &benchImage, &error)) << error;
    for (const char* name : {"rtrt_view-0000.png", "rtrt_view-0001.png"}) {
        CImage shot;
        ASSERT_TRUE(readPng(scratch_ + "/" + name, &shot, &error)) << name << ": " << error;
        EXPECT_TRUE(sameImage(shot, benchImage))
            << name << ": " << differingPixels(shot, benchImage) << " pixels differ from rtrt_bench's image";
        EXPECT_TRUE(sameImage(shot, first)) << name << ": " << differingPixels(shot, first)
                                            << " pixels differ from the window";
    }

    // Space: the orbit runs on and the picture moves.
    ASSERT_EQ(key("space"), 0) << readFile(scratch_ + "/xdotool.err");
    CImage moving;
    EXPECT_TRUE(grabUntil([&](const CImage& image) { return !sameImage(image, first); }, &moving))
        << "the picture never changed after Space; " << report();
}

// The camera of one clock value, with the strategy and depth the benchmark is given too.
INSTANTIATE_TEST_SUITE_P(
    Scenes, ViewScreenshotTest,
    ::testing::Values(CSameCamera{"CloudSahEmptyReflect2",
                                  {"--spheres", "20000", "--width", "160", "--height", "120", "--start-ms", "7000",
                                   "--strategy", "sah-empty", "--reflect", "2", "--samples", "16", "--shadows"},
                                  200,
                                  {}},
                      CSameCamera{"ObjSahFullReflect1",
                                  {"--obj", "%d/octahedron.obj", "--width", "160", "--height", "120", "--start-ms",
                                   "4000", "--strategy", "sah-full", "--reflect", "1"},
                                  1,  // lit colours in the centre
                                  {"--camera", "turntable"}}),  // a mesh file is shown on the turntable
    [](const ::testing::TestParamInfo<CSameCamera>& info) { return std::string(info.param.name); });

// H shows the heat map of the camera in place of the scene: the picture
// rtrt_bench --heatmap writes for that camera, saved by F12; H again brings
// the scene back.
TEST_F(ViewOnXvfbTest, HShowsTheBenchmarksHeatMapAndBringsTheSceneBack) {
    std::vector<std::string> same = SMALL_SCENE;
    same.insert(same.end(), {"--start-ms", "7000", "--strategy", "sah"});
    std::vector<std::string> args = same;
    args.insert(args.end(), {"--paused", "--threads", "1"});
    startView(args);
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, sah, paused"), "paused"));
    CImage scene;
    ASSERT_TRUE(grab(&scene));

    ASSERT_EQ(key("h"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, sah, paused, heat map"), "after h"));
    ASSERT_EQ(key("F12"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitForOutputLine("Screenshot written to " + scratch_ + "/rtrt_view-0000.png")) << report();

    std::vector<std::string> bench = {TEST_RTRT_BENCH_PATH, "--frames", "1", "--heatmap", scratch_ + "/heat.png"};
    bench.insert(bench.end(), same.begin(), same.end());
    ASSERT_EQ(runCommand(bench, sanitizerEnvironment(), scratch_ + "/bench", TEST_STARTUP_TIMEOUT_MS), 0)
        << readFile(scratch_ + "/bench.err");
    CImage benchHeat;
    CImage shot;
    std::string error;
    ASSERT_TRUE(readPng(scratch_ + "/heat.png", &benchHeat, &error)) << error;
    ASSERT_TRUE(readPng(scratch_ + "/rtrt_view-0000.png", &shot, &error)) << error;
    EXPECT_TRUE(sameImage(shot, benchHeat)) << differingPixels(shot, benchHeat)
                                            << " pixels differ from rtrt_bench's heat map";
    EXPECT_FALSE(sameImage(shot, scene)) << "the heat map looks like the scene";

    ASSERT_EQ(key("h"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, sah, paused"), "after the second h"));
    CImage back;
    EXPECT_TRUE(grabUntil([&](const CImage& image) { return sameImage(image, scene); }, &back))
        << "the scene never came back after the second H; " << report();
}

struct CSteer {
    const char* name;
    std::vector<std::string> xdotool;  // "%w" is the window
};

const CSteer STEERING[] = {
    {"W", {"key", "--window", "%w", "w"}},
    {"S", {"key", "--window", "%w", "s"}},
    {"A", {"key", "--window", "%w", "a"}},
    {"D", {"key", "--window", "%w", "d"}},
    {"Left", {"key", "--window", "%w", "Left"}},
    {"Right", {"key", "--window", "%w", "Right"}},
    {"Up", {"key", "--window", "%w", "Up"}},
    {"Down", {"key", "--window", "%w", "Down"}},
    {"Drag", {"mousemove", "--window", "%w", "80", "60", "mousedown", "1", "mousemove_relative", "--", "25", "-10",
              "mouseup", "1"}},
    {"RightDrag", {"mousemove", "--window", "%w", "80", "60", "mousedown", "3", "mousemove_relative", "--", "25",
                   "-10", "mouseup", "3"}},
    {"MiddleDrag", {"mousemove", "--window", "%w", "80", "60", "mousedown", "2", "mousemove_relative", "--", "-20",
                    "15", "mouseup", "2"}},
    {"WheelUp", {"mousemove", "--window", "%w", "80", "60", "click", "4"}},
    {"WheelDown", {"mousemove", "--window", "%w", "80", "60", "click", "5"}},
    {"F", {"key", "--window", "%w", "f"}},
};

TEST_F(ViewOnXvfbTest, EachSteeringControlMovesTheViewAndRReturnsToTheOrbit) {
    std::vector<std::string> args = SMALL_SCENE;
    args.insert(args.end(), {"--paused", "--start-ms", "12000"});
    startView(args);
    ASSERT_TRUE(waitFor(isViewReport, "with figures"));
    CImage orbit;
    ASSERT_TRUE(grab(&orbit));
    for (const CSteer& steer : STEERING) {
        ASSERT_EQ(xdotool(steer.xdotool), 0) << steer.name << ": " << readFile(scratch_ + "/xdotool.err");
        CImage image;
        EXPECT_TRUE(grabUntil([&](const CImage& shot) { return !sameImage(shot, orbit); }, &image))
            << steer.name << " did not change the picture; " << report();
        // R: the paused orbit's picture, exactly.
        ASSERT_EQ(key("r"), 0) << readFile(scratch_ + "/xdotool.err");
        EXPECT_TRUE(grabUntil([&](const CImage& shot) { return sameImage(shot, orbit); }, &image))
            << "R after " << steer.name << " did not bring the orbit's picture back: "
            << differingPixels(image, orbit) << " pixels differ; " << report();
    }
}

// A centrally symmetric model, so that its outline's box is centred where its centre is seen.
const char SYMMETRIC_OCTAHEDRON_OBJ[] =
    "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
    "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";

// The model's outline in a screenshot: the pixels unlike their row's first
// one (the background, whatever its colour down the frame), and the middle of
// the box about them.
struct COutline {
    long pixels;
    double middleX;
    double middleY;
};

COutline outlineOf(const CImage& image) {
    COutline outline = {0, 0.0, 0.0};
    uint32_t x0 = image.width, x1 = 0, y0 = image.height, y1 = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.rgb[3 * static_cast<std::size_t>(y) * image.width];
        for (uint32_t x = 0; x < image.width; ++x) {
            if (row[3 * x] == row[0] && row[3 * x + 1] == row[1] && row[3 * x + 2] == row[2]) continue;
            outline.pixels += 1;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (outline.pixels > 0) {
        outline.middleX = 0.5 * (x0 + x1 + 1);
        outline.middleY = 0.5 * (y0 + y1 + 1);
    }
    return outline;
}

std::string describeOutline(const COutline& o) {
    return std::to_string(o.pixels) + " pixels about (" + std::to_string(o.middleX) + ", " +
           std::to_string(o.middleY) + ")";
}

// Left-drags turn the model about its centre, which stays in the middle of
// the frame; the wheel brings it nearer, larger, and takes it back.
TEST_F(ViewOnXvfbTest, DragsTurnTheMeshAboutItsCentreAndTheWheelZooms) {
    ASSERT_TRUE(writeFile(scratch_ + "/octahedron.obj", SYMMETRIC_OCTAHEDRON_OBJ));
    startView({"--obj", scratch_ + "/octahedron.obj", "--width", "160", "--height", "120", "--paused", "--start-ms",
               "4000", "--threads", "2"});
    ASSERT_TRUE(waitFor(isViewReport, "with figures"));
    CImage orbit;
    ASSERT_TRUE(grab(&orbit));
    const COutline start = outlineOf(orbit);
    ASSERT_GT(start.pixels, 500) << describeOutline(start);
    // The faces turned from the light are as black as the background, which
    // moves the outline's box off the centre by several pixels; turning in
    // place instead would move it by 24 (the second drag) to 37 (the first).
    const double slack = 12.0;
    EXPECT_NEAR(start.middleX, 80.0, slack) << describeOutline(start);
    EXPECT_NEAR(start.middleY, 60.0, slack) << describeOutline(start);

    CImage shot;
    const std::vector<std::vector<std::string>> drags = {
        {"mousemove", "--window", "%w", "80", "60", "mousedown", "1", "mousemove_relative", "--", "60", "0", "mouseup",
         "1"},
        {"mousemove", "--window", "%w", "80", "60", "mousedown", "1", "mousemove_relative", "--", "-15", "40",
         "mouseup", "1"},
    };
    CImage last = orbit;
    for (const auto& drag : drags) {
        ASSERT_EQ(xdotool(drag), 0) << readFile(scratch_ + "/xdotool.err");
        ASSERT_TRUE(grabUntil([&](const CImage& image) { return !sameImage(image, last); }, &shot))
            << "the drag did not turn the model; " << report();
        // Frames keep coming while the drag's events are read: let it settle.
        ASSERT_TRUE(waitForMoreReports(1));
        ASSERT_TRUE(grab(&last));
        const COutline turned = outlineOf(last);
        EXPECT_NEAR(turned.middleX, 80.0, slack) << describeOutline(turned);
        EXPECT_NEAR(turned.middleY, 60.0, slack) << describeOutline(turned);
    }
    const COutline before = outlineOf(last);
    ASSERT_EQ(xdotool({"mousemove", "--window", "%w", "80", "60", "click", "4"}), 0);
    ASSERT_TRUE(grabUntil([&](const CImage& image) { return !sameImage(image, last); }, &shot)) << report();
    ASSERT_TRUE(waitForMoreReports(1));
    ASSERT_TRUE(grab(&shot));
    const COutline nearer = outlineOf(shot);
    // One notch takes 0.8 of the way: the outline grows by about 1 / 0.8^2.
    EXPECT_GT(nearer.pixels, before.pixels * 13 / 10) << describeOutline(before) << " -> " << describeOutline(nearer);
    EXPECT_NEAR(nearer.middleX, 80.0, slack) << describeOutline(nearer);
    EXPECT_NEAR(nearer.middleY, 60.0, slack) << describeOutline(nearer);
    ASSERT_EQ(xdotool({"mousemove", "--window", "%w", "80", "60", "click", "5"}), 0);
    const CImage zoomed = shot;
    ASSERT_TRUE(grabUntil([&](const CImage& image) { return !sameImage(image, zoomed); }, &shot)) << report();
    ASSERT_TRUE(waitForMoreReports(1));
    ASSERT_TRUE(grab(&shot));
    const COutline back = outlineOf(shot);
    EXPECT_NEAR(static_cast<double>(back.pixels), static_cast<double>(before.pixels), before.pixels * 0.03)
        << describeOutline(before) << " -> " << describeOutline(back);
}

// The window resized from outside: frames of the new size, the benchmark's
// image of that size and camera.
TEST_F(ViewOnXvfbTest, ResizingTheWindowRendersFramesOfItsNewSize) {
    const std::vector<std::string> same = {"--spheres", "20000", "--start-ms", "7000", "--samples", "4"};
    std::vector<std::string> args = same;
    args.insert(args.end(), {"--width", "160", "--height", "120", "--paused", "--threads", "2"});
    startView(args);
    ASSERT_TRUE(waitFor(isViewReport, "with figures"));
    const struct {
        uint32_t width, height;
    } sizes[] = {{240, 100}, {90, 150}};
    for (const auto& size : sizes) {
        const std::string w = std::to_string(size.width);
        const std::string h = std::to_string(size.height);
        std::vector<std::string> bench = {TEST_RTRT_BENCH_PATH, "--frames", "1", "--image", scratch_ + "/bench.png",
                                          "--width", w, "--height", h};
        bench.insert(bench.end(), same.begin(), same.end());
        ASSERT_EQ(runCommand(bench, sanitizerEnvironment(), scratch_ + "/bench", TEST_STARTUP_TIMEOUT_MS), 0)
            << readFile(scratch_ + "/bench.err");
        CImage benchImage;
        std::string error;
        ASSERT_TRUE(readPng(scratch_ + "/bench.png", &benchImage, &error)) << error;
        ASSERT_EQ(xdotool({"windowsize", "%w", w, h}), 0) << readFile(scratch_ + "/xdotool.err");
        CImage shot;
        EXPECT_TRUE(grabUntil([&](const CImage& image) { return sameImage(image, benchImage); }, &shot))
            << w << "x" << h << ": the window shows " << shot.width << "x" << shot.height << ", "
            << differingPixels(shot, benchImage) << " pixels unlike rtrt_bench's image; " << report();
    }
    EXPECT_TRUE(endsCleanly()) << "the frames of the old sizes leaked or the end failed";
}

// O draws the figures and F1 (or ?) the keys over the frame: text (white
// pixels) appears, nothing changes outside the box each is drawn in, and the
// picture comes back whole when they go.
struct CDrawnOver {
    const char* name;
    const char* key;
    const char* closeKey;  // hides it again (and does nothing else)
    double left, top, right, bottom;  // the box everything drawn lies in, in shares of the frame
};

void PrintTo(const CDrawnOver& c, std::ostream* out) { *out << c.name; }

class ViewDrawnOverTest : public ViewOnXvfbTest, public ::testing::WithParamInterface<CDrawnOver> {};

TEST_P(ViewDrawnOverTest, DrawsTextOnlyInItsBoxAndGoesAgain) {
    const CDrawnOver& c = GetParam();
    startView({"--spheres", "20000", "--width", "384", "--height", "288", "--paused", "--threads", "2"});
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, 2 threads, paused"), "paused"));
    CImage picture;
    ASSERT_TRUE(grab(&picture));
    ASSERT_EQ(key(c.key), 0) << readFile(scratch_ + "/xdotool.err");
    CImage over;
    ASSERT_TRUE(grabUntil([&](const CImage& image) { return !sameImage(image, picture); }, &over))
        << c.key << " drew nothing; " << report();
    ASSERT_TRUE(waitForMoreReports(1));  // the figures have their first rates
    ASSERT_TRUE(grab(&over));
    ASSERT_TRUE(over.width == picture.width && over.height == picture.height);
    long changed = 0;
    long white = 0;
    long outside = 0;
    for (uint32_t y = 0; y < over.height; ++y) {
        for (uint32_t x = 0; x < over.width; ++x) {
            const std::size_t i = 3 * (static_cast<std::size_t>(y) * over.width + x);
            if (std::equal(&over.rgb[i], &over.rgb[i] + 3, &picture.rgb[i])) continue;
            changed += 1;
            if (over.rgb[i] == 255 && over.rgb[i + 1] == 255 && over.rgb[i + 2] == 255) white += 1;
            const bool inside = x >= c.left * over.width && x < c.right * over.width && y >= c.top * over.height &&
                                y < c.bottom * over.height;
            if (!inside) outside += 1;
        }
    }
    EXPECT_GT(white, 300) << "no text drawn; " << changed << " pixels changed";
    EXPECT_EQ(outside, 0) << outside << " of " << changed << " changed pixels lie outside the box";

    ASSERT_EQ(key(c.closeKey), 0) << readFile(scratch_ + "/xdotool.err");
    CImage back;
    EXPECT_TRUE(grabUntil([&](const CImage& image) { return sameImage(image, picture); }, &back))
        << c.closeKey << " did not bring the picture back; " << report();
    EXPECT_TRUE(waitFor(reportWithNotes(" 20000 spheres, 2 threads, paused"), "still paused"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewDrawnOverTest,
                         ::testing::Values(CDrawnOver{"FiguresWithO", "o", "o", 0.0, 0.0, 0.9, 0.2},
                                           CDrawnOver{"HelpWithF1", "F1", "space", 0.0, 0.15, 1.0, 0.85},
                                           CDrawnOver{"HelpWithQuestionMark", "shift+slash", "x", 0.0, 0.15, 1.0,
                                                      0.85}),
                         [](const ::testing::TestParamInfo<CDrawnOver>& info) {
                             return std::string(info.param.name);
                         });

// While a long build runs the caption counts its nodes, more as it goes.
TEST_F(ViewOnXvfbTest, CaptionCountsTheNodesWhileTheTreeIsBuilt) {
    startView({"--spheres", "2000000", "--strategy", "sah-full", "--threads", "1", "--width", "64", "--height", "48"});
    long first = 0;
    auto nodesOf = [](const std::string& caption) {
        const std::string prefix = "compiling kd tree... ";
        if (caption.rfind(prefix, 0) != 0) return 0L;
        return std::atol(caption.c_str() + prefix.size());
    };
    ASSERT_TRUE(waitFor([&](const std::string& caption) { return (first = nodesOf(caption)) > 0; },
                        "counting nodes"));
    ASSERT_TRUE(waitFor([&](const std::string& caption) { return nodesOf(caption) > first; }, "counting on"));
    EXPECT_NE(captions_.back().find(" nodes, "), std::string::npos) << captions_.back();
    ASSERT_EQ(kill(program_.pid, SIGTERM), 0);
    ASSERT_TRUE(waitChild(&program_, 20000)) << report();
}

// F5 reads the file again: a rewritten model shows from the same camera (the
// benchmark's image of the new file), and a file that no longer reads leaves
// the picture as it was and says why in the caption and on standard error.
TEST_F(ViewOnXvfbTest, F5ShowsTheRewrittenFileAndKeepsTheSceneWhenItNoLongerReads) {
    const std::string path = scratch_ + "/model.obj";
    ASSERT_TRUE(writeFile(path, SYMMETRIC_OCTAHEDRON_OBJ));
    const std::vector<std::string> same = {"--obj", path, "--width", "160", "--height", "120", "--start-ms", "4000"};
    std::vector<std::string> args = same;
    args.insert(args.end(), {"--paused", "--threads", "2"});
    startView(args);
    ASSERT_TRUE(waitFor(reportWithNotes(" model.obj, 2 threads, sah-full, paused"), "paused"));
    CImage before;
    ASSERT_TRUE(grab(&before));

    ASSERT_TRUE(writeFile(path, OCTAHEDRON_OBJ));
    std::vector<std::string> bench = {TEST_RTRT_BENCH_PATH, "--frames", "1", "--image", scratch_ + "/bench.png",
                                      "--camera", "turntable"};
    bench.insert(bench.end(), same.begin(), same.end());
    ASSERT_EQ(runCommand(bench, sanitizerEnvironment(), scratch_ + "/bench", TEST_STARTUP_TIMEOUT_MS), 0)
        << readFile(scratch_ + "/bench.err");
    CImage rewritten;
    std::string error;
    ASSERT_TRUE(readPng(scratch_ + "/bench.png", &rewritten, &error)) << error;
    ASSERT_FALSE(sameImage(rewritten, before)) << "the two models look alike";
    ASSERT_EQ(key("F5"), 0) << readFile(scratch_ + "/xdotool.err");
    CImage shot;
    EXPECT_TRUE(grabUntil([&](const CImage& image) { return sameImage(image, rewritten); }, &shot))
        << differingPixels(shot, rewritten) << " pixels unlike rtrt_bench's image of the new file; " << report();

    ASSERT_TRUE(writeFile(path, "v 0 0 0\nv 1 0 0\n"));
    ASSERT_EQ(key("F5"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitFor(
        [](const std::string& caption) {
            return isViewReport(caption) && caption.find(", reload failed: ") != std::string::npos &&
                   caption.find("model.obj") != std::string::npos;
        },
        "saying the reload failed"));
    ASSERT_TRUE(waitForMoreReports(1));
    ASSERT_TRUE(grab(&shot));
    EXPECT_TRUE(sameImage(shot, rewritten)) << differingPixels(shot, rewritten) << " pixels changed";
    const std::string errors = readFile(program_.stderrPath);
    EXPECT_EQ(errors.rfind("rtrt_view: reload failed: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(path), std::string::npos) << errors;
    EXPECT_TRUE(endsCleanly()) << "the replaced scene leaked or the end failed";
}

// Without a window: failures before SDL starts, and SDL failing to start.
class ViewWithoutWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = makeScratchDir();
        ASSERT_FALSE(scratch_.empty());
    }
    void TearDown() override {
        killChild(&program_);
        removeScratchDir(scratch_);
    }

    // Runs rtrt_view to its end with no display to open, through SDL's x11
    // driver, or with no driver named at all.
    void run(const std::vector<std::string>& args, bool namedDriver = true) {
        std::vector<std::string> argv = {TEST_RTRT_VIEW_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<CEnvChange> env = sanitizerEnvironment();
        env.push_back({"DISPLAY", std::string(), true});
        if (namedDriver) {
            env.push_back({"SDL_VIDEODRIVER", "x11", false});
        } else {
            env.push_back({"SDL_VIDEODRIVER", std::string(), true});
        }
        ASSERT_TRUE(startChild(&program_, argv, scratch_, env, scratch_ + "/rtrt_view"));
        ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << "it keeps running";
        stdout_ = readFile(program_.stdoutPath);
        stderr_ = readFile(program_.stderrPath);
    }

    std::string scratch_;
    CChildProcess program_ = {0, false, 0, std::string(), std::string()};
    std::string stdout_;
    std::string stderr_;
};

struct CBadLine {
    const char* name;
    std::vector<std::string> args;
    const char* named;  // the first line names this
};

void PrintTo(const CBadLine& c, std::ostream* out) { *out << c.name; }

class ViewBadArgumentsTest : public ViewWithoutWindowTest, public ::testing::WithParamInterface<CBadLine> {};

TEST_P(ViewBadArgumentsTest, OneLineThenTheUsageAndStatusTwo) {
    run({"--help"});
    ASSERT_EQ(exitCode(&program_), 0) << describeEnd(&program_) << stderr_;
    const std::string usage = stdout_;
    ASSERT_NE(usage.find("Usage: rtrt_view"), std::string::npos) << usage;

    run(GetParam().args);
    EXPECT_EQ(exitCode(&program_), 2) << describeEnd(&program_) << "; stdout " << stdout_ << "; stderr " << stderr_;
    EXPECT_EQ(stdout_, "");
    const std::size_t lineEnd = stderr_.find('\n');
    ASSERT_NE(lineEnd, std::string::npos) << stderr_;
    const std::string line = stderr_.substr(0, lineEnd);
    EXPECT_EQ(line.rfind("rtrt_view: ", 0), 0u) << line;
    EXPECT_NE(line.find(GetParam().named), std::string::npos) << line;
    EXPECT_EQ(stderr_.substr(lineEnd + 1), usage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewBadArgumentsTest,
    ::testing::Values(CBadLine{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
                      CBadLine{"WidthZero", {"--width", "0"}, "--width"},
                      CBadLine{"StrategyUnknown", {"--strategy", "octree"}, "--strategy"},
                      CBadLine{"SpheresWithTriangles", {"--spheres", "9", "--triangles", "m.tri"}, "--triangles"}),
    [](const ::testing::TestParamInfo<CBadLine>& info) { return std::string(info.param.name); });

struct CBadMesh {
    const char* name;
    const char* option;  // --triangles or --obj
    void (*make)(const std::string& path);
};

void PrintTo(const CBadMesh& c, std::ostream* out) { *out << c.name; }

class ViewBadMeshTest : public ViewWithoutWindowTest, public ::testing::WithParamInterface<CBadMesh> {};

TEST_P(ViewBadMeshTest, OneLineAndStatusOne) {
    const std::string path = scratch_ + "/mesh";
    GetParam().make(path);
    run({GetParam().option, path});
    EXPECT_EQ(exitCode(&program_), 1) << describeEnd(&program_) << "; stderr " << stderr_;
    EXPECT_EQ(stdout_, "") << "no SDL message: the mesh is read before any window";
    EXPECT_EQ(stderr_.rfind("rtrt_view: ", 0), 0u) << stderr_;
    EXPECT_NE(stderr_.find(path), std::string::npos) << stderr_;
    EXPECT_EQ(stderr_.find('\n'), stderr_.size() - 1) << "not one line: " << stderr_;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewBadMeshTest,
    ::testing::Values(CBadMesh{"TrianglesMissing", "--triangles", [](const std::string&) {}},
                      CBadMesh{"TrianglesDirectory", "--triangles", [](const std::string& p) { mkdir(p.c_str(), 0755); }},
                      CBadMesh{"TrianglesNoTriangle", "--triangles", [](const std::string& p) { writeFile(p, "1 2 3 4\n"); }},
                      CBadMesh{"TrianglesCommaSeparated", "--triangles",
                               [](const std::string& p) { writeFile(p, "1,2,3,4,5,6,7,8,9\n"); }},
                      CBadMesh{"ObjMissing", "--obj", [](const std::string&) {}},
                      CBadMesh{"ObjNoFace", "--obj", [](const std::string& p) { writeFile(p, "v 0 0 0\nv 1 0 0\n"); }}),
    [](const ::testing::TestParamInfo<CBadMesh>& info) { return std::string(info.param.name); });

TEST_F(ViewWithoutWindowTest, NeitherDisplayNorDriverSaysHowToRunItAndStatusOne) {
    // SDL 1.2 would fall back to drawing into the terminal as text and run on.
    run(SMALL_SCENE, /*namedDriver=*/false);
    EXPECT_EQ(exitCode(&program_), 1) << describeEnd(&program_) << "; stderr " << stderr_;
    EXPECT_EQ(stdout_, "");
    EXPECT_EQ(stderr_.rfind("rtrt_view: no display", 0), 0u) << stderr_;
    EXPECT_NE(stderr_.find("scripts/run.sh --view"), std::string::npos) << stderr_;
    EXPECT_EQ(stderr_.find('\n'), stderr_.size() - 1) << "not one line: " << stderr_;
}

TEST_F(ViewWithoutWindowTest, NoDisplayGivesRtrtsMessageAndStatusOne) {
    run(SMALL_SCENE);
    EXPECT_EQ(exitCode(&program_), 1) << describeEnd(&program_) << "; stderr " << stderr_;
    EXPECT_EQ(stdout_, "Unable to init SDL: No available video device\n");
}

#ifdef TESSMAR_HAVE_MPI
// rtrt_view --mpi under mpirun with 2 ranks, each tracer: the caption names
// them, a key pressed at rank 0 changes what every rank renders, the
// screenshots are rtrt_bench's one-process images (its packet tracer's), and
// Escape ends every rank.
class ViewSharedFramesTest : public ViewOnXvfbTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ViewSharedFramesTest, AreTheBenchmarksImageAndFollowTheKeys) {
    const std::vector<std::string> same = {"--spheres", "20000", "--width", "160", "--height", "120", "--start-ms",
                                           "7000", "--reflect", "1"};
    std::vector<std::string> args = same;
    args.insert(args.end(), {"--mpi", "--paused", "--threads", "1", "--tracer", GetParam()});
    startView(args, {"mpirun", "--oversubscribe", "-np", "2"});
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, 2 ranks, reflect 1, paused"), "naming the ranks"));
    ASSERT_EQ(key("F12"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitForOutputLine("Screenshot written to " + scratch_ + "/rtrt_view-0000.png")) << report();
    ASSERT_EQ(key("plus"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitFor(reportWithNotes(" 20000 spheres, 2 ranks, reflect 2, paused"), "after +"));
    ASSERT_TRUE(waitForMoreReports(1));  // a frame at the new depth is on screen
    ASSERT_EQ(key("F12"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitForOutputLine("Screenshot written to " + scratch_ + "/rtrt_view-0001.png")) << report();

    for (const char* depth : {"1", "2"}) {
        std::vector<std::string> bench = {TEST_RTRT_BENCH_PATH, "--frames", "1", "--image",
                                          scratch_ + "/bench" + depth + ".png"};
        bench.insert(bench.end(), same.begin(), same.end());
        bench.back() = depth;
        ASSERT_EQ(runCommand(bench, sanitizerEnvironment(), scratch_ + "/bench", TEST_STARTUP_TIMEOUT_MS), 0)
            << readFile(scratch_ + "/bench.err");
    }
    std::string error;
    const char* pairs[2][2] = {{"rtrt_view-0000.png", "bench1.png"}, {"rtrt_view-0001.png", "bench2.png"}};
    for (const auto& pair : pairs) {
        CImage shot;
        CImage bench;
        ASSERT_TRUE(readPng(scratch_ + "/" + pair[0], &shot, &error)) << error;
        ASSERT_TRUE(readPng(scratch_ + "/" + pair[1], &bench, &error)) << error;
        EXPECT_TRUE(sameImage(shot, bench)) << pair[0] << ": " << differingPixels(shot, bench)
                                            << " pixels differ from " << pair[1];
    }

    ASSERT_EQ(key("Escape"), 0) << readFile(scratch_ + "/xdotool.err");
    ASSERT_TRUE(waitChild(&program_, TEST_EXIT_TIMEOUT_MS)) << report();
    EXPECT_EQ(exitCode(&program_), 0) << report();
    EXPECT_TRUE(waitForOutputLine("Exited cleanly")) << report();
}

INSTANTIATE_TEST_SUITE_P(Tracers, ViewSharedFramesTest, ::testing::Values("ray", "packet"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
#endif

}  // namespace
}  // namespace tessmar
