// What the integration tests use to drive the real programs from outside:
// child processes whose standard output and error go to files, a private
// Xvfb server per test, the program's window found and read through Xlib,
// screenshots as RGB images, and the measures a screenshot is judged by.
//
// Each test owns its scratch folder, its X server and its children; every
// record here is stopped and reaped by its owner (the fixtures do it in
// TearDown), so no process outlives the test that started it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessmar {

// Paths of the build, set by tests/integration/CMakeLists.txt.
constexpr const char* TEST_RTRT_PATH = TESSMAR_RTRT_PATH;
constexpr const char* TEST_RTRT_SMALL_PATH = TESSMAR_RTRT_SMALL_PATH;
constexpr const char* TEST_RTRT_VIEW_PATH = TESSMAR_RTRT_VIEW_PATH;
constexpr const char* TEST_RTRT_BENCH_PATH = TESSMAR_RTRT_BENCH_PATH;
constexpr const char* TEST_CLOSE_TOOL_PATH = TESSMAR_CLOSE_TOOL_PATH;
constexpr const char* TEST_BUILD_DIR = TESSMAR_BUILD_DIR;
constexpr const char* TEST_SOURCE_DIR = TESSMAR_SOURCE_DIR;
constexpr const char* TEST_LSAN_SUPPRESSIONS = TESSMAR_LSAN_SUPPRESSIONS;

// Start-up builds a 250,000-sphere kd-tree: about a second in Release, several
// under the sanitizers. Waits poll and end as soon as their condition holds, so
// these limits only bound a hang; they are never the measure of a result.
constexpr int TEST_STARTUP_TIMEOUT_MS = 180000;
constexpr int TEST_EXIT_TIMEOUT_MS = 60000;
constexpr int TEST_POLL_MS = 20;

// One of the two programs, as the tests see it.
struct CProgram {
    const char* name;  // also the readable test-case name
    const char* path;
    uint32_t width;    // window and frame size
    uint32_t height;
};

// A change to the environment a child starts with: set `name` to `value`, or
// remove it when `unset`.
struct CEnvChange {
    std::string name;
    std::string value;
    bool unset;
};

// A started child process. Its standard output and error go to the files
// named here; `exited` and `status` are filled once it has been reaped.
struct CChildProcess {
    pid_t pid;
    bool exited;
    int status;  // raw waitpid status
    std::string stdoutPath;
    std::string stderrPath;
};

// A private Xvfb server; `display` is ":N", picked by the server itself
// (-displayfd), so parallel tests never race for a display number.
struct CXServer {
    pid_t pid;
    std::string display;
    std::string logPath;
};

// An 8-bit RGB image, row-major, top row first.
struct CImage {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> rgb;
};

// What a screenshot of the tracer's window shows, in the terms the tests judge.
struct CFrameLook {
    bool cornersBlack;        // every pixel of the four 8 x 8 corner blocks is 0,0,0
    double centreLit;         // share of the centre third (both ways) that is not black
    double centreColourful;   // share of it whose channels differ by 48 or more
    uint32_t centreColours;   // distinct colours in it
};

// Creates a fresh scratch folder under $TMPDIR (or /tmp) and returns its path.
std::string makeScratchDir();

// Removes a scratch folder made by makeScratchDir and everything in it.
void removeScratchDir(const std::string& path);

// Writes `bytes` to `path`, replacing it; false on failure.
bool writeFile(const std::string& path, const std::string& bytes);

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

// The environment changes every run of a real program gets: the sanitizers
// report to standard error, the one leak inside SDL 1.2's own X11 start-up
// (XCreateIC) is suppressed, and nothing else is. They have no effect on a
// build without sanitizers.
std::vector<CEnvChange> sanitizerEnvironment();

// Starts argv[0] (looked up in PATH when it has no slash) in `workDir` with
// the environment changes applied; its output goes to `outputStem`.out and
// `outputStem`.err. False when it cannot be started.
bool startChild(CChildProcess* child, const std::vector<std::string>& argv, const std::string& workDir,
                const std::vector<CEnvChange>& env, const std::string& outputStem);

// Reaps the child if it has ended, without waiting; true while it runs.
bool childRunning(CChildProcess* child);

// Waits up to timeoutMs for the child to end; true once it has ended.
bool waitChild(CChildProcess* child, int timeoutMs);

// Ends the child with SIGKILL and reaps it, if it still runs.
void killChild(CChildProcess* child);

// The child's exit code; -1 while it runs or when a signal ended it.
int exitCode(const CChildProcess* child);

// "exit status N", "killed by signal N" or "still running", for messages.
std::string describeEnd(const CChildProcess* child);

// Runs a short helper command to its end (bounded by timeoutMs); returns its
// exit code, -1 when it could not run or did not end in time. Its output goes
// to `outputStem`.out/.err.
int runCommand(const std::vector<std::string>& argv, const std::vector<CEnvChange>& env,
               const std::string& outputStem, int timeoutMs);

// Starts Xvfb with a 1024x768 24-bit screen; its log goes to `logPath`.
// False (with the reason in *error) when it does not come up.
bool startXServer(CXServer* server, const std::string& logPath, std::string* error);

// Stops the server and reaps it.
void stopXServer(CXServer* server);

// Opens a connection to `display`; X errors on it are recorded, never fatal
// (a window that vanishes between two requests is normal here).
Display* openTestDisplay(const std::string& display);

// The first top-level window that has a name (SDL 1.2 names its one managed
// window with the caption); 0 when there is none yet.
Window findNamedWindow(Display* display);

// Reads the window's name (WM_NAME) into *name; false when it has none or no
// longer exists.
bool readWindowName(Display* display, Window window, std::string* name);

// Polls the window's caption until `accept` holds for it, recording every
// distinct caption seen in order. Returns false when the child ends first or
// the timeout passes; *window is the program's window once found.
bool waitForCaption(Display* display, CChildProcess* child, const std::function<bool(const std::string&)>& accept,
                    int timeoutMs, std::vector<std::string>* seen, Window* window);

// Watches the captions until the child ends (or the timeout passes), recording
// every distinct one seen; true when the child ended.
bool watchCaptionsUntilExit(Display* display, CChildProcess* child, int timeoutMs,
                            std::vector<std::string>* seen);

// One setting of a window's caption as the X server saw it: the server's time
// of the change (milliseconds, from the PropertyNotify event) and the caption
// read right after it (a later one when the program set two in quick
// succession).
struct CCaptionSet {
    unsigned long serverMs;
    std::string caption;
};

// Listens for settings of the window's caption (WM_NAME) from now on, until
// `count` were seen, the child ends or the timeout passes; every setting is
// counted, even one that repeats the previous text. True when `count` came.
bool collectCaptionSets(Display* display, CChildProcess* child, Window window, int count, int timeoutMs,
                        std::vector<CCaptionSet>* sets);

// True for a statistics caption: "<frames>fps/<millions>Mrays", a decimal
// count and a number with exactly two decimals; the figures go to *fps and
// *mrays when they are not null.
bool parseStatsCaption(const std::string& caption, long* fps, double* mrays);

// The same, for use as a waitForCaption condition.
bool isStatsCaption(const std::string& caption);

// Captures the window's contents as the X server holds them, converted to RGB
// through the window's visual; false when the window cannot be read.
bool grabWindow(Display* display, Window window, CImage* image);

// Decodes a PNG file to RGB; false (with the reason in *error) on failure.
bool readPng(const std::string& path, CImage* image, std::string* error);

// Measures an image of the tracer's window.
CFrameLook assessFrame(const CImage* image);

// "corners black yes, centre lit 0.52, colourful 0.31, 8123 colours", for messages.
std::string describeLook(const CFrameLook* look);

// Joins captions as "a" -> "b" -> "c", for messages.
std::string joinCaptions(const std::vector<std::string>& captions);

}  // namespace tessmar
