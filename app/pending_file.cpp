#include "app/pending_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace tessmar {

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
    pending->file = fdopen(fd, "wb");
    if (pending->file == nullptr) {
        *error = std::strerror(errno);
        close(fd);
        unlink(pending->temp.c_str());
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
            pending->temp.clear();  // renamed: nothing left to remove
        }
    }
    if (!pending->temp.empty()) unlink(pending->temp.c_str());
    pending->temp.clear();
    return ok;
}

void abandonPendingFile(CPendingFile* pending) {
    if (pending->file != nullptr) std::fclose(pending->file);
    pending->file = nullptr;
    if (!pending->temp.empty()) unlink(pending->temp.c_str());
    pending->temp.clear();
}

}  // namespace tessmar
