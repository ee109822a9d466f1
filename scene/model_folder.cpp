/*
 * Opens and reads files that a model refers to by name, refusing those outside the model's folder.
 * openModelFile joins the name to the resolved folder, opens the result, and only then asks the
 * kernel where the descriptor points and what type it has. readModelFile gets its descriptor from
 * there, so its reads pass the same checks, and it closes the descriptor itself.
 */
#include "scene/model_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessmar {

namespace {

// The resolved path of a path that exists, or "" when it cannot be resolved.
std::string resolvedPath(const std::string& path) {
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), free);
    return real == nullptr ? std::string() : std::string(real.get());
}

// The resolved path of an open descriptor, as the kernel names it.
std::string pathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(link, target, PATH_MAX);
    return n <= 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

std::string modelFolderOf(const std::string& modelPath) {
    const std::size_t slash = modelPath.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/m.obj" the cut at the slash would leave an empty string.
    if (slash == 0) return "/";
    return modelPath.substr(0, slash);
}

int openModelFile(const std::string& modelPath, const std::string& name, std::string* why) {
    std::string relative = name;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    if (relative.empty()) {
        *why = "no file name";
        return -1;
    }
    // The kernel reports the opened file with links followed, so the folder must be resolved too
    // or the prefixes would not match.
    const std::string folder = resolvedPath(modelFolderOf(modelPath));
    if (folder.empty()) {
        *why = "the model's folder cannot be resolved";
        return -1;
    }
    const std::string path = relative[0] == '/' ? relative : folder + "/" + relative;
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the type check
    // below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::string("cannot open: ") + std::strerror(errno);
        return -1;
    }
    const std::string real = pathOfDescriptor(fd);
    // The closing slash keeps siblings out: for folder /a/m, the file /a/m2/t.png does not begin
    // with /a/m/.
    const std::string inside = folder == "/" ? folder : folder + "/";
    if (real.compare(0, inside.size(), inside) != 0) {
        close(fd);
        *why = "outside the model's folder";
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *why = "not a regular file";
        return -1;
    }
    return fd;
}

bool readModelFile(const std::string& modelPath, const std::string& name, std::size_t maxBytes, std::string* out,
                   std::string* why) {
    const int fd = openModelFile(modelPath, name, why);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    // Tested before the resize, so an oversized file costs no memory.
    if (ok && static_cast<unsigned long long>(info.st_size) > maxBytes) {
        *why = "larger than " + std::to_string(maxBytes) + " bytes";
        ok = false;
    }
    if (ok) {
        out->resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        // One read may return fewer bytes than asked. Zero before the size is reached means the
        // file shrank after fstat; *out then keeps its full length, only partly filled.
        while (got < out->size()) {
            const ssize_t n = read(fd, &(*out)[got], out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *why = n == 0 ? "ends early" : std::string("cannot read: ") + std::strerror(errno);
                ok = false;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return ok;
}

void warnSkippedModelFile(const std::string& modelPath, const std::string& name, const std::string& why) {
    std::fprintf(stderr, "warning: %s: skipped '%s': %s\n", modelPath.c_str(), name.c_str(), why.c_str());
}

}  // namespace tessmar
