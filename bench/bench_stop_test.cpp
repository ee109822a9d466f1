// rtrt_bench stopping early: SIGTERM or SIGINT during a long kd build ends the
// run at once with one line and the status a shell gives a run the signal
// ended, and a build that throws while the progress heartbeat runs reaches
// the program's handler instead of std::terminate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

bool startBench(CBenchChild* child, const std::vector<std::string>& args, const std::string& outputPath) {
    child->outputPath = outputPath;
    child->pid = fork();
    if (child->pid < 0) return false;
    if (child->pid == 0) {
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(RTRT_BENCH_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RTRT_BENCH_PATH, argv.data());
        _exit(127);
    }
    return true;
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

}  // namespace
}  // namespace tessmar
