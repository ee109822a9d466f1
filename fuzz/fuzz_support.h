// What the libFuzzer targets share: the trap that reports a broken contract,
// the in-memory file an input is loaded from by path, and the transform every
// load goes through. Header only: scripts/fuzz.sh compiles each target alone
// with the library's sources.
#pragma once

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "scene/records.h"

namespace tessmar {

// Stops the run where a contract breaks: libFuzzer keeps the input.
inline void fuzzCheck(bool ok) {
    if (!ok) __builtin_trap();
}

// Writes the input to one in-memory file of the process (made on the first
// call, named `name`, emptied and rewritten on each) and returns its path.
inline const char* fuzzInputFile(const char* name, const uint8_t* data, size_t size) {
    static const int fd = memfd_create(name, 0);
    static char path[64];
    fuzzCheck(fd >= 0);
    if (path[0] == '\0') std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    fuzzCheck(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        fuzzCheck(n > 0);
        done += static_cast<size_t>(n);
    }
    return path;
}

// The loads' transform: a turn about z by 30 degrees, a scale by 2 and a move
// by (1, -2, 3); the last column holds values a loader must ignore.
inline CMatrix4 fuzzTransform() {
    const float c = 0.8660254f, s = 0.5f;
    return {{{2 * c, 2 * s, 0, 7}, {-2 * s, 2 * c, 0, 7}, {0, 0, 2, 7}, {1, -2, 3, 7}}};
}

}  // namespace tessmar
