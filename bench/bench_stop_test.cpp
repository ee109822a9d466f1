// rtrt_bench stopping early: SIGTERM or SIGINT during a long kd build ends the
// run at once with one line and the status a shell gives a run the signal
// ended, and a build that throws while the progress heartbeat runs reaches
// the program's handler instead of std::terminate. A signal that ends a run
// at any other time (loading, rendering, make_mesh writing) leaves no
// temporary file behind, and the same status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_progress.h"

namespace tessmar {
namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The heartbeat prints only to a terminal: standard error goes to a fresh
// pseudo-terminal for as long as this lives.
struct CStderrOnTerminal {
    int saved = -1;
    int master = -1;
    int slave = -1;
    bool ok = false;
    CStderrOnTerminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char* name = ptsname(master);
        if (name == nullptr) return;
        slave = open(name, O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        ok = saved >= 0 && dup2(slave, STDERR_FILENO) >= 0 && isatty(STDERR_FILENO) != 0;
    }
    ~CStderrOnTerminal() {
        std::fflush(stderr);
        if (saved >= 0) dup2(saved, STDERR_FILENO);
        for (int fd : {saved, slave, master}) {
            if (fd >= 0) close(fd);
        }
    }
};

TEST(BenchHeartbeatDeathTest, BuildFailureWhileTheHeartbeatRunsReachesTheHandler) {
    EXPECT_EXIT(
        {
            CStderrOnTerminal terminal;
            if (!terminal.ok) std::_Exit(3);
            try {
                CHeartbeat beat;
                startHeartbeat(&beat, "building kd tree", 0);
                if (!beat.thread.joinable()) std::_Exit(4);
                throw std::bad_alloc();  // as a build running out of memory does
            } catch (const std::bad_alloc&) {
                std::_Exit(0);
            }
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0), "");
}

// A started rtrt_bench with its output in a file.
struct CBenchChild {
    pid_t pid = -1;
    std::string outputPath;
    int status = 0;
    bool ended = false;
    ~CBenchChild() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!outputPath.empty()) std::remove(outputPath.c_str());
    }
    bool waitEnd(std::chrono::milliseconds limit) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < limit) {
            if (waitpid(pid, &status, WNOHANG) == pid) return ended = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

bool startProgram(CBenchChild* child, const char* program, const std::vector<std::string>& args,
                  const std::string& outputPath, const std::string& folder = std::string()) {
    child->outputPath = outputPath;
    child->pid = fork();
    if (child->pid < 0) return false;
    if (child->pid == 0) {
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        // A shell's background job ignores SIGINT; this child hears every signal.
        for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    return true;
}

bool startBench(CBenchChild* child, const std::vector<std::string>& args, const std::string& outputPath) {
    return startProgram(child, RTRT_BENCH_PATH, args, outputPath);
}

struct CStopCase {
    const char* name;
    int signal;
    const char* line;
};

TEST(BenchStop, SignalDuringALongBuildEndsTheRunAtOnce) {
    const CStopCase cases[] = {
        {"sigterm", SIGTERM, "rtrt_bench: stopped by SIGTERM during the kd build\n"},
        {"sigint", SIGINT, "rtrt_bench: stopped by SIGINT during the kd build\n"},
    };
    for (const CStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Some tens of seconds of sah-full build on one thread, far longer
        // than the wait below allows.
        CBenchChild child;
        const std::string output = ::testing::TempDir() + "rtrt_bench_stop_" + std::to_string(getpid()) + "_" + c.name;
        ASSERT_TRUE(startBench(&child,
                               {"--spheres", "2000000", "--strategy", "sah-full", "--frames", "1", "--width", "8",
                                "--height", "8"},
                               output));
        // The scene line comes just before the build starts.
        const auto start = std::chrono::steady_clock::now();
        while (readWhole(output).find("scene:") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300)) << readWhole(output);
            ASSERT_EQ(waitpid(child.pid, &child.status, WNOHANG), 0) << readWhole(output);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(kill(child.pid, c.signal), 0);
        ASSERT_TRUE(child.waitEnd(std::chrono::seconds(20))) << "still building; " << readWhole(output);
        ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status) << "; " << readWhole(output);
        EXPECT_EQ(WEXITSTATUS(child.status), 128 + c.signal) << readWhole(output);
        const std::string text = readWhole(output);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("result:"), std::string::npos) << text;
    }
}

// The names in the folder that are a pending file's temporaries (".NAME.XXXXXX").
std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 8 && name[0] == '.' && name[name.size() - 7] == '.') names.push_back(name);
    }
    closedir(dir);
    return names;
}

struct CEndingCase {
    const char* name;
    const char* program;             // RTRT_BENCH_PATH or MAKE_MESH_PATH
    std::vector<std::string> args;   // run in the case's folder
    int signal;
};

TEST(BenchStop, ASignalThatEndsTheRunLeavesNoTemporaryFile) {
    // Loading: the triangle file is a FIFO whose writer never writes.
    // Rendering: many large frames. Writing: make_mesh's 4M triangles.
    const std::vector<std::string> render = {"--spheres", "100", "--frames", "1000000", "--width", "1024",
                                             "--height", "1024", "--image", "out.png"};
    const std::vector<std::string> load = {"--triangles", "slow.fifo", "--frames", "1", "--image", "out.png"};
    const CEndingCase cases[] = {
        {"loading, SIGTERM", RTRT_BENCH_PATH, load, SIGTERM},
        {"loading, SIGHUP", RTRT_BENCH_PATH, load, SIGHUP},
        {"rendering, SIGTERM", RTRT_BENCH_PATH, render, SIGTERM},
        {"rendering, SIGINT", RTRT_BENCH_PATH, render, SIGINT},
        {"rendering, SIGHUP", RTRT_BENCH_PATH, render, SIGHUP},
        {"make_mesh writing, SIGTERM", MAKE_MESH_PATH, {"sphere", "--triangles", "4000000", "out.txt"}, SIGTERM},
    };
    for (const CEndingCase& c : cases) {
        SCOPED_TRACE(c.name);
        char name[] = "/tmp/tessmar_ending_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        const std::string folder = name;
        const std::string fifo = folder + "/slow.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Held open for writing (without blocking: the reader comes later),
        // so that the reader waits for bytes that never come.
        int writer = -1;
        CBenchChild child;
        const std::string output = folder + ".out";
        ASSERT_TRUE(startProgram(&child, c.program, c.args, output, folder));
        const auto start = std::chrono::steady_clock::now();
        while (temporariesIn(folder).empty()) {
            if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << readWhole(output);
            ASSERT_EQ(waitpid(child.pid, &child.status, WNOHANG), 0) << readWhole(output);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // make_mesh begins its file only once the mesh is made: a moment
        // into the write; rtrt_bench begins it before loading.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strcmp(c.program, MAKE_MESH_PATH) == 0 ? 200 : 100));
        ASSERT_EQ(kill(child.pid, c.signal), 0);
        ASSERT_TRUE(child.waitEnd(std::chrono::seconds(30))) << readWhole(output);
        if (writer >= 0) close(writer);
        const std::string text = readWhole(output);
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 128 + c.signal)
            << (WIFSIGNALED(child.status) ? "killed by signal " + std::to_string(WTERMSIG(child.status))
                                          : "exit " + std::to_string(WEXITSTATUS(child.status)))
            << "; " << text;
        EXPECT_NE(text.find("stopped by SIG"), std::string::npos) << text;
        EXPECT_EQ(temporariesIn(folder), std::vector<std::string>()) << text;
        for (const char* file : {"/slow.fifo", "/out.png", "/out.txt"}) std::remove((folder + file).c_str());
        for (const std::string& left : temporariesIn(folder)) std::remove((folder + "/" + left).c_str());
        rmdir(folder.c_str());
    }
}

}  // namespace
}  // namespace tessmar
