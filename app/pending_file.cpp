#include "app/pending_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessmar {

namespace {

// The temporary files being written, for the signal handler: a fixed table,
// as a handler may only touch plain memory and lock-free atomics.
constexpr int PENDING_SLOTS = 16;
struct CPendingSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a live temporary's path
    char path[PATH_MAX];
};
CPendingSlot g_pendingSlots[PENDING_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

const int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Removes every temporary file still being written, then ends the run with
// the status a shell gives a run the signal ended, after one line saying so.
extern "C" void removePendingOnSignal(int signal) {
    for (CPendingSlot& slot : g_pendingSlots) {
        if (slot.state.load() == 2) unlink(slot.path);
    }
    const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
    const char* parts[] = {program_invocation_short_name, ": stopped by ", name, "\n"};
    for (const char* part : parts) {
        const ssize_t ignored = write(STDERR_FILENO, part, std::strlen(part));
        (void)ignored;
    }
    _exit(128 + signal);
}

// Puts the handler on each ending signal that still has its default action
// (a program's own handler, which ends the run through its normal path and
// abandons its files there, is left alone). Once per process.
void watchEndingSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int s : ENDING_SIGNALS) {
            struct sigaction current = {};
            if (sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action = {};
            action.sa_handler = removePendingOnSignal;
            sigemptyset(&action.sa_mask);
            for (int t : ENDING_SIGNALS) sigaddset(&action.sa_mask, t);
            sigaction(s, &action, nullptr);
        }
    });
}

void holdTemporary(const std::string& path) {
    watchEndingSignals();
    if (path.size() >= PATH_MAX) return;
    for (CPendingSlot& slot : g_pendingSlots) {
        int free = 0;
        if (!slot.state.compare_exchange_strong(free, 1)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(2);
        return;
    }
}

void releaseTemporary(const std::string& path) {
    for (CPendingSlot& slot : g_pendingSlots) {
        if (slot.state.load() == 2 && path == slot.path) {
            slot.state.store(0);
            return;
        }
    }
}

}  // namespace

bool beginPendingFile(CPendingFile* pending, const char* target, std::string* error) {
    pending->target = target;
    pending->temp.clear();
    pending->file = nullptr;
    struct stat info;
    if (stat(target, &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device, a pipe or a socket is written in place: renaming a file
        // over it would replace the node itself (/dev/null, /dev/stdout).
        pending->file = std::fopen(target, "wb");
        if (pending->file == nullptr) {
            *error = std::strerror(errno);
            return false;
        }
        return true;
    }
    // A symbolic link to a file: the file it names gets the new content,
    // the link stays.
    char resolved[PATH_MAX];
    if (lstat(target, &info) == 0 && S_ISLNK(info.st_mode) && realpath(target, resolved) != nullptr) {
        pending->target = resolved;
    }
    const std::string path(pending->target);
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private (0600); a finished file gets the mode
    // any new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    pending->temp = buffer.data();
    holdTemporary(pending->temp);
    pending->file = fdopen(fd, "wb");
    if (pending->file == nullptr) {
        *error = std::strerror(errno);
        close(fd);
        unlink(pending->temp.c_str());
        releaseTemporary(pending->temp);
        pending->temp.clear();
        return false;
    }
    return true;
}

bool finishPendingFile(CPendingFile* pending, bool replace, std::string* error) {
    if (pending->file == nullptr) {
        *error = "no file to finish";
        return false;
    }
    if (pending->temp.empty()) {  // written in place
        const bool flushed = std::fflush(pending->file) == 0;
        const int flushError = errno;
        const bool closed = std::fclose(pending->file) == 0;
        pending->file = nullptr;
        if (!flushed || !closed) *error = std::strerror(flushed ? errno : flushError);
        return flushed && closed;
    }
    bool ok = true;
    if (std::fflush(pending->file) != 0 || fsync(fileno(pending->file)) != 0) {
        *error = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(pending->file) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    pending->file = nullptr;
    if (ok) {
        // link() fails on a taken name where rename() would replace it.
        const int result = replace ? rename(pending->temp.c_str(), pending->target.c_str())
                                   : link(pending->temp.c_str(), pending->target.c_str());
        if (result != 0) {
            *error = std::strerror(errno);
            ok = false;
        } else if (replace) {
            releaseTemporary(pending->temp);
            pending->temp.clear();  // renamed: nothing left to remove
        }
    }
    if (!pending->temp.empty()) {
        unlink(pending->temp.c_str());
        releaseTemporary(pending->temp);
    }
    pending->temp.clear();
    return ok;
}

void abandonPendingFile(CPendingFile* pending) {
    if (pending->file != nullptr) std::fclose(pending->file);
    pending->file = nullptr;
    if (!pending->temp.empty()) {
        unlink(pending->temp.c_str());
        releaseTemporary(pending->temp);
    }
    pending->temp.clear();
}

bool namesSameFile(const char* a, const char* b) {
    struct stat sa, sb;
    const bool hasA = stat(a, &sa) == 0, hasB = stat(b, &sb) == 0;
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB) return false;
    // Neither is there yet: the same name in the same folder, links resolved.
    auto placed = [](const char* path) {
        const std::string text(path);
        const std::size_t slash = text.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
        char resolved[PATH_MAX];
        const std::string where = realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
        return where + "/" + (slash == std::string::npos ? text : text.substr(slash + 1));
    };
    return placed(a) == placed(b);
}

}  // namespace tessmar
