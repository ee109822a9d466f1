/*
 * Runs programs as separate processes, gives them a virtual X server, and judges them by exit
 * status, window captions and pixels. The waits and caption loops poll childRunning, which also
 * reaps an ended child, so a CChildProcess record changes while it is being waited on.
 * startXServer yields the display name that openTestDisplay connects to; opening the connection
 * that way also installs the error handler the window functions rely on when a window disappears.
 * Captions are either sampled by polling or counted from property events. grabWindow and readPng
 * both produce tightly packed RGB, so assessFrame can measure either source.
 */
#include "harness.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace tessmar {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time can neither shorten nor stretch a timeout.
int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// X errors are expected here (the program's window vanishes when it exits
// between two of our requests); Xlib's default handler would end the test.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Changes are applied in list order and overwrite existing values, so a later entry for the same
// name wins.
void applyEnvironment(const std::vector<CEnvChange>& env) {
    for (const CEnvChange& change : env) {
        if (change.unset) {
            unsetenv(change.name.c_str());
        } else {
            setenv(change.name.c_str(), change.value.c_str(), 1);
        }
    }
}

// Runs in the forked child only: redirect, change folder and environment, exec.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& workDir,
                            const std::vector<CEnvChange>& env, const std::string& outputStem) {
    // Its own process group, so that ending it also ends whatever it started
    // (xvfb-run's server, the program under a script).
    setpgid(0, 0);
    // The files are opened before the change of folder, so a relative outputStem is resolved
    // against the test's own working folder, not workDir.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((outputStem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((outputStem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 126 marks a failed set-up and 127 below a failed exec. _exit is used because this is
    // a forked copy of the test process: exit would run the test's own exit handlers and flush its
    // stdio buffers.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
        // Standard error is already redirected here, so the reason ends up in the child's .err
        // file, where the test can read it.
        std::fprintf(stderr, "cannot enter %s: %s\n", workDir.c_str(), std::strerror(errno));
        _exit(126);
    }
    // Must come before execvp, which searches the PATH of the changed environment.
    applyEnvironment(env);
    // execvp needs a null-terminated array of mutable pointers. They point into the strings of
    // argv, which must hold at least the program name, because args[0] is used below.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

// Clearing pid matters as much as setting the status: once reaped, the number may be given to an
// unrelated process, and later calls must not wait for it or signal it.
void reap(CChildProcess* child, int status) {
    child->exited = true;
    child->status = status;
    child->pid = 0;
}

// Keeps options already set in the caller's environment and adds the new one after a colon: "a=1"
// and option "b=2" give "a=1:b=2". An unset or empty variable gives just "b=2", without a leading
// colon.
std::string appendOption(const char* name, const std::string& option) {
    const char* current = std::getenv(name);
    if (current == nullptr || *current == '\0') return option;
    return std::string(current) + ":" + option;
}

}  // namespace

std::string makeScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessmar-it-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy. On
    // failure the result is an empty path, which removeScratchDir accepts and ignores.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return std::string();
    return std::string(buffer.data());
}

void removeScratchDir(const std::string& path) {
    if (path.empty()) return;
    // Passing an error code selects the overload that reports file system errors through it
    // instead of throwing, so a failed removal does not disturb the test's clean-up.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // When the file could not be opened this inserts nothing, so the result is an empty string,
    // the same as for an empty file.
    text << file.rdbuf();
    return text.str();
}

std::vector<CEnvChange> sanitizerEnvironment() {
    // LeakSanitizer's default unwinder stops inside libX11 (built without frame
    // pointers), so the XCreateIC frame is only seen, and the suppression only
    // matches, with the slow unwinder.
    return {
        {"ASAN_OPTIONS", appendOption("ASAN_OPTIONS", "fast_unwind_on_malloc=0"), false},
        {"LSAN_OPTIONS",
         appendOption("LSAN_OPTIONS", std::string("suppressions=") + TEST_LSAN_SUPPRESSIONS + ":print_suppressions=0"),
         false},
        {"UBSAN_OPTIONS", appendOption("UBSAN_OPTIONS", "print_stacktrace=1"), false},
    };
}

// True means only that the fork worked. A program that cannot be run, or a workDir that cannot be
// entered, shows up later as exit status 127 or 126, with the reason in the .err file.
bool startChild(CChildProcess* child, const std::vector<std::string>& argv, const std::string& workDir,
                const std::vector<CEnvChange>& env, const std::string& outputStem) {
    // The record is reset before anything can fail, so after a failed start pid is 0 and
    // childRunning and killChild do nothing with it.
    child->pid = 0;
    child->exited = false;
    child->status = 0;
    child->stdoutPath = outputStem + ".out";
    child->stderrPath = outputStem + ".err";
    // Empties the stdio buffers first, so that the forked copy holds no pending output of the test
    // that could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) execChild(argv, workDir, env, outputStem);
    setpgid(pid, pid);  // also here, so that a kill right after the fork reaches the group
    child->pid = pid;
    return true;
}

bool childRunning(CChildProcess* child) {
    if (child->exited) return false;
    if (child->pid <= 0) return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 at once while the child runs. It returns the pid just once,
    // when it collects the status, so the status has to be stored right then.
    const pid_t done = waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) {
        reap(child, status);
        return false;
    }
    return true;
}

// The child is checked before the clock, so one that has already ended counts as ended even with a
// timeout of 0. A record that was never started leaves the loop at once and gives false, because
// exited is still unset.
bool waitChild(CChildProcess* child, int timeoutMs) {
    const Clock::time_point start = Clock::now();
    while (childRunning(child)) {
        if (msSince(start) >= timeoutMs) return false;
        sleepMs(5);
    }
    return child->exited;
}

void killChild(CChildProcess* child) {
    if (!childRunning(child)) return;
    // The child leads its own group (see execChild); reaping clears child->pid,
    // so the group id is kept apart. It must never be 0 or 1: kill(-0, ...)
    // would reach the test's own group.
    const pid_t group = child->pid;
    if (group <= 1) return;
    // The group first with TERM (xvfb-run removes its server on TERM), then KILL.
    kill(-group, SIGTERM);
    // Gives the group three seconds to clean up after TERM. waitChild reaps the child if it ends
    // in that time; otherwise the blocking waitpid below does so after KILL.
    if (!waitChild(child, 3000)) {
        kill(-group, SIGKILL);
        int status = 0;
        if (waitpid(group, &status, 0) == group) reap(child, status);
    }
    kill(-group, SIGKILL);  // whatever of the group is still left
}

int exitCode(const CChildProcess* child) {
    // exited has to be tested first: status is 0 until the child is reaped, and a raw 0 would
    // decode as a normal exit with code 0.
    if (!child->exited || !WIFEXITED(child->status)) return -1;
    return WEXITSTATUS(child->status);
}

std::string describeEnd(const CChildProcess* child) {
    if (!child->exited) return "still running";
    if (WIFEXITED(child->status)) return "exit status " + std::to_string(WEXITSTATUS(child->status));
    if (WIFSIGNALED(child->status)) return "killed by signal " + std::to_string(WTERMSIG(child->status));
    return "ended with wait status " + std::to_string(child->status);
}

// The child runs in the current folder, since workDir is passed empty. A result of -1 covers a
// failed fork, a timeout and death by a signal; a command that could not be executed gives 127.
int runCommand(const std::vector<std::string>& argv, const std::vector<CEnvChange>& env,
               const std::string& outputStem, int timeoutMs) {
    CChildProcess child;
    if (!startChild(&child, argv, std::string(), env, outputStem)) return -1;
    if (!waitChild(&child, timeoutMs)) {
        killChild(&child);
        return -1;
    }
    return exitCode(&child);
}

bool startXServer(CXServer* server, const std::string& logPath, std::string* error) {
    server->pid = 0;
    server->display.clear();
    server->logPath = logPath;
    // The child inherits the write end through fork and exec and receives its descriptor number as
    // the -displayfd argument. The parent keeps only the read end.
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        close(fds[0]);
        const int in = open("/dev/null", O_RDONLY);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || log < 0) _exit(126);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        const std::string fd = std::to_string(fds[1]);
        // -displayfd: the server takes the first free display number itself and
        // writes it to the pipe once it accepts connections.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        std::fprintf(stderr, "cannot run Xvfb: %s\n", std::strerror(errno));
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise the pipe would stay open after the
    // server died, and the read below would never see end of file.
    close(fds[1]);
    server->pid = pid;
    std::string number;
    const Clock::time_point start = Clock::now();
    bool done = false;
    while (!done && msSince(start) < 30000) {
        pollfd waitFor = {fds[0], POLLIN, 0};
        // Waits in slices of 100 ms so that the 30 second limit is checked even when nothing
        // arrives. An interrupted poll also just goes round again.
        if (poll(&waitFor, 1, 100) <= 0) continue;
        char c = 0;
        // Reads one byte at a time up to the newline, which marks the number as complete: the
        // bytes "9", "9", newline give the display ":99". Digits without a newline do not count as
        // success.
        const ssize_t got = read(fds[0], &c, 1);
        if (got <= 0) break;  // the server closed the pipe without a number: it failed
        if (c == '\n') {
            done = true;
        } else {
            number.push_back(c);
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        *error = "Xvfb did not come up; its log: " + readFile(logPath);
        stopXServer(server);
        return false;
    }
    server->display = ":" + number;
    return true;
}

// Also called by startXServer when the server fails to come up. Resetting pid to 0 at the end
// makes a second call do nothing.
void stopXServer(CXServer* server) {
    if (server->pid <= 0) return;
    kill(server->pid, SIGTERM);
    const Clock::time_point start = Clock::now();
    int status = 0;
    // Zero means the server is still running. Any other result, including an error, ends the loop.
    // After five seconds KILL is sent, and the wait can then block because that signal cannot be
    // ignored.
    while (waitpid(server->pid, &status, WNOHANG) == 0) {
        if (msSince(start) > 5000) {
            kill(server->pid, SIGKILL);
            waitpid(server->pid, &status, 0);
            break;
        }
        sleepMs(10);
    }
    server->pid = 0;
}

Display* openTestDisplay(const std::string& display) {
    // Xlib keeps one error handler for the whole process, so this covers other connections too. A
    // failed request then shows only in the return value of the call that made it.
    XSetErrorHandler(ignoreXError);
    return XOpenDisplay(display.c_str());
}

Window findNamedWindow(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Lists only the direct children of the root window; windows nested deeper are not searched.
    // The child list and each fetched name are allocated by Xlib and have to be released with
    // XFree.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (name[0] != '\0') found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

bool readWindowName(Display* display, Window window, std::string* name) {
    char* text = nullptr;
    if (XFetchName(display, window, &text) == 0 || text == nullptr) return false;
    *name = text;
    XFree(text);
    return true;
}

namespace {

// One poll of the program's caption; records it when it differs from the last
// one seen. True when a caption was read into *caption.
bool pollCaption(Display* display, Window* window, std::vector<std::string>* seen, std::string* caption) {
    // The window is looked up once and then remembered in *window, so the caller must start it at
    // 0 or at a known window.
    if (*window == 0) *window = findNamedWindow(display);
    if (*window == 0) return false;
    if (!readWindowName(display, *window, caption)) {
        *window = 0;
        // The window has gone or lost its name. Forgetting it makes the next poll search again
        // instead of asking for a dead id until the timeout.
        return false;
    }
    // Compares with the last entry only, so the polled captions A, A, B, A are recorded as A, B,
    // A. A caption that is replaced between two polls is missed.
    if (seen->empty() || seen->back() != *caption) seen->push_back(*caption);
    return true;
}

}  // namespace

bool waitForCaption(Display* display, CChildProcess* child, const std::function<bool(const std::string&)>& accept,
                    int timeoutMs, std::vector<std::string>* seen, Window* window) {
    const Clock::time_point start = Clock::now();
    while (msSince(start) < timeoutMs) {
        // Checked before the caption is read, so once the child has ended the result is false,
        // whatever its last caption was.
        if (!childRunning(child)) return false;
        std::string caption;
        if (pollCaption(display, window, seen, &caption) && accept(caption)) return true;
        sleepMs(TEST_POLL_MS);
    }
    return false;
}

bool watchCaptionsUntilExit(Display* display, CChildProcess* child, int timeoutMs,
                            std::vector<std::string>* seen) {
    const Clock::time_point start = Clock::now();
    Window window = 0;
    while (childRunning(child)) {
        if (msSince(start) >= timeoutMs) return false;
        std::string caption;
        pollCaption(display, &window, seen, &caption);
        sleepMs(TEST_POLL_MS);
    }
    return true;
}

bool collectCaptionSets(Display* display, CChildProcess* child, Window window, int count, int timeoutMs,
                        std::vector<CCaptionSet>* sets) {
    // Event masks are per client: this selects the events for this connection
    // only and leaves the program's own selection alone. Property events carry
    // the server's timestamp, so a slow poll here does not blur the times.
    XSelectInput(display, window, PropertyChangeMask);
    // Waits until the server has processed the selection, so that caption changes made after this
    // point produce events for this connection.
    XSync(display, False);
    const Atom wmName = XInternAtom(display, "WM_NAME", False);
    const Clock::time_point start = Clock::now();
    int seen = 0;
    while (seen < count) {
        if (msSince(start) >= timeoutMs || !childRunning(child)) break;
        // XNextEvent blocks when the queue is empty, which would bypass the timeout and the check
        // on the child. It is therefore called only when XPending reports an event.
        if (XPending(display) == 0) {
            sleepMs(TEST_POLL_MS);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != PropertyNotify || event.xproperty.window != window) continue;
        // Other properties of the window change too, and deleting a property also raises this
        // event; only a new value of WM_NAME counts as a setting.
        if (event.xproperty.atom != wmName || event.xproperty.state != PropertyNewValue) continue;
        CCaptionSet set = {event.xproperty.time, std::string()};
        // If the name cannot be read any more, the caption stays empty, but the setting still
        // counts and keeps its server time.
        readWindowName(display, window, &set.caption);
        sets->push_back(set);
        seen += 1;
    }
    XSelectInput(display, window, NoEventMask);
    XSync(display, False);
    return seen >= count;
}

bool parseStatsCaption(const std::string& caption, long* fps, double* mrays) {
    // "<digits>fps/<digits>.<two digits>Mrays", nothing before or after. (No
    // std::regex: GCC 12 warns inside it in sanitizer builds.)
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Example: in "60fps/12.34Mrays" the digits end at 2, "fps/" takes i to 6, the whole part ends
    // at 8, and the two decimals take i to 11, where "Mrays" must be all that is left. The results
    // are 60 and 12.34.
    std::size_t i = 0;
    const std::size_t framesStart = i;
    while (i < caption.size() && isDigit(caption[i])) ++i;
    const std::size_t framesEnd = i;
    if (framesEnd == framesStart || caption.compare(i, 4, "fps/") != 0) return false;
    i += 4;
    const std::size_t raysStart = i;
    while (i < caption.size() && isDigit(caption[i])) ++i;
    if (i == raysStart || i >= caption.size() || caption[i] != '.') return false;
    ++i;
    if (i + 2 > caption.size() || !isDigit(caption[i]) || !isDigit(caption[i + 1])) return false;
    i += 2;
    // Comparing the whole remainder rejects trailing text as well as a third decimal, since
    // "12.345Mrays" leaves "5Mrays" here. The outputs are written only after this last check, so a
    // rejected caption leaves them unchanged.
    if (caption.compare(i, std::string::npos, "Mrays") != 0) return false;
    if (fps != nullptr) *fps = std::stol(caption.substr(framesStart, framesEnd - framesStart));
    if (mrays != nullptr) *mrays = std::stod(caption.substr(raysStart, i - raysStart));
    return true;
}

bool isStatsCaption(const std::string& caption) { return parseStatsCaption(caption, nullptr, nullptr); }

namespace {

// Scales the bits of `pixel` under `mask` to 0..255.
uint8_t channel(unsigned long pixel, unsigned long mask) {
    // A mask without bits would make the shift loop below run on without finding one and leave no
    // maximum to divide by.
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    const unsigned long max = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    // The largest value of the channel maps to 255 and the division rounds down. For the 5-bit
    // mask 0xF800 the shift is 11 and max is 31, so 31 gives 255 and 16 gives 131. An 8-bit
    // channel comes out unchanged.
    return static_cast<uint8_t>(value * 255ul / max);
}

}  // namespace

bool grabWindow(Display* display, Window window, CImage* image) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    // XGetImage fails with an X error on a window that is not viewable, so a window that is not
    // mapped yet is turned away first.
    if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0) return false;
    XImage* shot = XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                             static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
    // The window can still vanish after the attributes were read; the request then fails and
    // yields null. *image is written only after this check, so a failed grab leaves it as it was.
    if (shot == nullptr) return false;
    const Visual* visual = attributes.visual;
    image->width = static_cast<uint32_t>(attributes.width);
    image->height = static_cast<uint32_t>(attributes.height);
    image->rgb.assign(static_cast<std::size_t>(image->width) * image->height * 3, 0);
    for (uint32_t y = 0; y < image->height; ++y) {
        for (uint32_t x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(shot, static_cast<int>(x), static_cast<int>(y));
            uint8_t* out = &image->rgb[3 * (static_cast<std::size_t>(y) * image->width + x)];
            out[0] = channel(pixel, visual->red_mask);
            out[1] = channel(pixel, visual->green_mask);
            out[2] = channel(pixel, visual->blue_mask);
        }
    }
    XDestroyImage(shot);
    return true;
}

bool readPng(const std::string& path, CImage* image, std::string* error) {
    png_image png;
    // libpng's simplified interface requires a zeroed structure with the version set before the
    // first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        *error = png.message;
        return false;
    }
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from the format: three
    // bytes per pixel here, whatever the file stores.
    png.format = PNG_FORMAT_RGB;
    image->width = png.width;
    image->height = png.height;
    image->rgb.assign(PNG_IMAGE_SIZE(png), 0);
    const png_color black = {0, 0, 0};
    // Transparent pixels are blended onto black, because the output has no alpha channel. A row
    // stride of 0 means tightly packed rows, the layout CImage uses.
    if (png_image_finish_read(&png, &black, image->rgb.data(), 0, nullptr) == 0) {
        *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

CFrameLook assessFrame(const CImage* image) {
    CFrameLook look = {true, 0.0, 0.0, 0};
    const uint32_t w = image->width;
    const uint32_t h = image->height;
    auto pixel = [image, w](uint32_t x, uint32_t y) {
        // The row is widened before multiplying, so the offset of a large image does not overflow
        // 32 bits.
        return &image->rgb[3 * (static_cast<std::size_t>(y) * w + x)];
    };
    const uint32_t block = 8;
    // The corner blocks would not fit, and w - block would wrap around as an unsigned value. Such
    // an image is reported as not having black corners and with nothing lit.
    if (w < block || h < block) {
        look.cornersBlack = false;
        return look;
    }
    const uint32_t cornerX[2] = {0, w - block};
    const uint32_t cornerY[2] = {0, h - block};
    for (uint32_t cy : cornerY) {
        for (uint32_t cx : cornerX) {
            for (uint32_t y = cy; y < cy + block; ++y) {
                for (uint32_t x = cx; x < cx + block; ++x) {
                    const uint8_t* p = pixel(x, y);
                    if (p[0] != 0 || p[1] != 0 || p[2] != 0) look.cornersBlack = false;
                }
            }
        }
    }
    uint64_t total = 0;
    uint64_t lit = 0;
    uint64_t colourful = 0;
    std::set<uint32_t> colours;
    // Integer bounds of the middle third: an image of 640 by 480 is measured over columns 213 to
    // 425 and rows 160 to 319.
    for (uint32_t y = h / 3; y < 2 * h / 3; ++y) {
        for (uint32_t x = w / 3; x < 2 * w / 3; ++x) {
            const uint8_t* p = pixel(x, y);
            const uint8_t high = std::max(p[0], std::max(p[1], p[2]));
            const uint8_t low = std::min(p[0], std::min(p[1], p[2]));
            total += 1;
            if (high > 0) {
                lit += 1;
                // Packs the three channels into one number as the key of the set. Black pixels
                // never get here, so black is not counted among the colours.
                colours.insert((static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2]);
            }
            // The spread between the strongest and weakest channel separates colour from grey:
            // (200, 200, 200) has a spread of 0 and does not count, while (90, 40, 60) has 50 and
            // does.
            if (high - low >= 48) colourful += 1;
        }
    }
    if (total > 0) {
        look.centreLit = static_cast<double>(lit) / static_cast<double>(total);
        look.centreColourful = static_cast<double>(colourful) / static_cast<double>(total);
    }
    look.centreColours = static_cast<uint32_t>(colours.size());
    return look;
}

std::string describeLook(const CFrameLook* look) {
    char text[160];
    std::snprintf(text, sizeof text, "corners black %s, centre lit %.2f, colourful %.2f, %u colours",
                  look->cornersBlack ? "yes" : "no", look->centreLit, look->centreColourful, look->centreColours);
    return text;
}

std::string joinCaptions(const std::vector<std::string>& captions) {
    std::string text;
    for (const std::string& caption : captions) {
        if (!text.empty()) text += " -> ";
        text += "\"" + caption + "\"";
    }
    // Each caption is quoted, so a list holding one empty caption prints as a pair of quotes and
    // stays distinct from an empty list.
    return text.empty() ? "(none)" : text;
}

}  // namespace tessmar
