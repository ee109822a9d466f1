// scripts/run.sh without a display, as the README's run command is used on a
// machine with no screen: it must run the program in a virtual display, print
// the caption once a second, save a screenshot and end the program cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <ostream>
#include <vector>

#include "harness.h"

namespace tessmar {
namespace {

// Runs scripts/run.sh as a child process and judges it from outside, by its exit code, its
// captured output and the PNG it leaves. Each test calls runScript() once; that blocks until the
// script ends, then fills stdout_, which lines() and hasLine() search. Screenshots go into the
// test's own scratch folder and are read back from there, so their checks must come before
// TearDown. The parameterised tests at the end reuse the same fixture for command lines the script
// must refuse.
class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = makeScratchDir();
        ASSERT_FALSE(scratch_.empty()) << "cannot make a scratch folder";
    }

    void TearDown() override {
        // The child goes first: after a timeout it may still be running, with the scratch folder
        // as its working directory and its output files inside.
        killChild(&script_);
        removeScratchDir(scratch_);
    }

    // Runs scripts/run.sh with these arguments and no display, to its end.
    void runScript(const std::vector<std::string>& args) {
        // ASSERT_* needs a function returning void, so the outcome is left in script_ and stdout_
        // instead of being returned.
        std::vector<std::string> argv = {"bash", std::string(TEST_SOURCE_DIR) + "/scripts/run.sh"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<CEnvChange> env = sanitizerEnvironment();
        // The true flag removes the variable rather than setting it to an empty string. A display
        // or video driver inherited from the developer's session would otherwise reach the script.
        env.push_back({"DISPLAY", std::string(), true});
        env.push_back({"SDL_VIDEODRIVER", std::string(), true});
        ASSERT_TRUE(startChild(&script_, argv, scratch_, env, scratch_ + "/run"));
        ASSERT_TRUE(waitChild(&script_, TEST_STARTUP_TIMEOUT_MS)) << "run.sh does not end; " << output();
        stdout_ = readFile(script_.stdoutPath);
    }

    // Splits the stdout_ snapshot afresh on each call. A last line without a newline is still
    // returned, and a final newline adds no empty line.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream text(stdout_);
        std::string line;
        while (std::getline(text, line)) result.push_back(line);
        return result;
    }

    // The whole line must match, so a longer line that merely contains the wanted text does not
    // count.
    bool hasLine(const std::string& wanted) const {
        for (const std::string& line : lines()) {
            if (line == wanted) return true;
        }
        return false;
    }

    // Reads the files again instead of using stdout_, so it also works for the timeout message,
    // when stdout_ has not been filled yet.
    std::string output() const {
        return "run.sh " + describeEnd(&script_) + "; stdout:\n" + readFile(script_.stdoutPath) + "stderr:\n" +
               readFile(script_.stderrPath);
    }

    std::string scratch_;
    std::string stdout_;
    CChildProcess script_ = {0, false, 0, std::string(), std::string()};
};

TEST_F(RunScriptTest, HeadlessRunPrintsCaptionsSavesScreenshotAndEndsCleanly) {
    // Long enough for start-up under the sanitizers too, so that frames are
    // on screen well before the screenshot.
    const int seconds = 15;
    const std::string shot = scratch_ + "/shot.png";
    runScript({"--no-build", "--build-dir", TEST_BUILD_DIR, "--seconds", std::to_string(seconds), "--screenshot", shot});
    EXPECT_EQ(exitCode(&script_), 0) << output();

    // One caption line a second, "[  3s] <caption>", for as long as asked.
    int ticks = 0;
    int reports = 0;
    for (const std::string& line : lines()) {
        int tick = 0;
        int captionStart = 0;
        // The blank in the format matches any run of spaces, so "[  3s] " and "[ 12s] " both
        // parse. %n is not counted in the return value and stays 0 if the text after the number
        // does not match, hence the second test. For "[  3s] x" it gives 7, the index of the
        // caption.
        if (std::sscanf(line.c_str(), "[ %ds] %n", &tick, &captionStart) != 1 || captionStart == 0) continue;
        ticks += 1;
        // ticks has just been raised, so the lines must read 1, 2, 3 and so on; a skipped or
        // repeated second fails here.
        EXPECT_EQ(tick, ticks) << line;
        if (isStatsCaption(line.substr(static_cast<std::size_t>(captionStart)))) reports += 1;
    }
    EXPECT_EQ(ticks, seconds) << output();
    // Start-up captions also count as ticks, so only one of the lines has to be a statistics
    // report.
    EXPECT_GE(reports, 1) << "no \"%dfps/%.2fMrays\" caption was printed; " << output();
    EXPECT_TRUE(hasLine("Exited cleanly")) << output();
    EXPECT_TRUE(hasLine("rtrt exit status: 0")) << output();

    CImage image;
    std::string error;
    ASSERT_TRUE(readPng(shot, &image, &error)) << error << "; " << output();
    EXPECT_EQ(image.width, 512u);
    EXPECT_EQ(image.height, 384u);
    // Only the centre is judged. The corners may be covered when the camera is at its closest, and
    // there is just one picture to go by.
    const CFrameLook look = assessFrame(&image);
    EXPECT_GE(look.centreLit, 0.25) << describeLook(&look);
    EXPECT_GE(look.centreColourful, 0.05) << describeLook(&look);
    EXPECT_GE(look.centreColours, 200u) << describeLook(&look);
}

TEST_F(RunScriptTest, ViewRunsHeadlessWithTheOptionsAfterTheDashes) {
    const std::string shot = scratch_ + "/view.png";
    runScript({"--no-build", "--build-dir", TEST_BUILD_DIR, "--view", "--seconds", "8", "--screenshot", shot, "--",
               "--spheres", "20000", "--reflect", "1", "--threads", "1", "--width", "320", "--height", "240"});
    EXPECT_EQ(exitCode(&script_), 0) << output();

    // The options reach the program: its caption names them.
    bool named = false;
    for (const std::string& line : lines()) {
        const std::size_t at = line.find("Mrays 20000 spheres, reflect 1");
        // The searched text is 30 characters long, so the caption must end right after it;
        // "reflect 12" would not pass.
        if (at != std::string::npos && at + 30 == line.size()) named = true;
    }
    EXPECT_TRUE(named) << "no caption naming the options; " << output();
    EXPECT_TRUE(hasLine("Exited cleanly")) << output();
    EXPECT_TRUE(hasLine("rtrt_view exit status: 0")) << output();

    CImage image;
    std::string error;
    ASSERT_TRUE(readPng(shot, &image, &error)) << error << "; " << output();
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 240u);
    const CFrameLook look = assessFrame(&image);
    EXPECT_GE(look.centreColours, 200u) << describeLook(&look);
}

TEST_F(RunScriptTest, ProgramThatCannotStartIsReportedWithItsStatus) {
    // A build folder whose cb.bmp is not a bitmap: rtrt_small ends at once, and
    // the script says so instead of waiting out its time or taking a picture.
    const std::string buildDir = scratch_ + "/build";
    ASSERT_EQ(mkdir(buildDir.c_str(), 0755), 0);
    // The link puts the real program beside the broken cb.bmp, so the shared build folder stays
    // untouched.
    ASSERT_EQ(symlink(TEST_RTRT_SMALL_PATH, (buildDir + "/rtrt_small").c_str()), 0);
    ASSERT_TRUE(writeFile(buildDir + "/cb.bmp", "not a bitmap\n"));
    const std::string shot = scratch_ + "/shot.png";
    runScript({"--no-build", "--small", "--build-dir", buildDir, "--seconds", "600", "--screenshot", shot});

    EXPECT_EQ(exitCode(&script_), 1) << output();
    // The leading newline requires the message to start a line of its own, after some earlier
    // output. The reason that follows it is left open.
    EXPECT_NE(stdout_.find("\nUnable to load bitmap: "), std::string::npos) << output();
    EXPECT_TRUE(hasLine("rtrt_small exit status: 1")) << output();
    EXPECT_NE(access(shot.c_str(), F_OK), 0) << "a screenshot of a program that never ran";
}

struct CBadArguments {
    const char* name;
    std::vector<std::string> args;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// CBadArguments.
void PrintTo(const CBadArguments& c, std::ostream* out) { *out << c.name; }

class RunScriptArgumentsTest : public RunScriptTest, public ::testing::WithParamInterface<CBadArguments> {};

TEST_P(RunScriptArgumentsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
    runScript(GetParam().args);
    // Status 2 tells a refused command line from a program that failed to start, which gives 1 in
    // the test above.
    EXPECT_EQ(exitCode(&script_), 2) << output();
    EXPECT_FALSE(readFile(script_.stderrPath).empty()) << output();
    EXPECT_TRUE(stdout_.empty()) << output();
}

const CBadArguments BAD_ARGUMENTS[] = {
    {"ZeroSeconds", {"--seconds", "0"}},
    {"SecondsNotANumber", {"--seconds", "ten"}},
    {"SecondsMissing", {"--seconds"}},
    {"UnknownOption", {"--frobnicate"}},
    {"ViewOptionsWithoutView", {"--", "--spheres", "5"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunScriptArgumentsTest, ::testing::ValuesIn(BAD_ARGUMENTS),
                         [](const ::testing::TestParamInfo<CBadArguments>& info) { return info.param.name; });

}  // namespace
}  // namespace tessmar
