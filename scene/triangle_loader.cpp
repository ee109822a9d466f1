#include "scene/triangle_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fast_float/fast_float.h>

#include "scene/mesh_surface.h"

namespace tessmar {

namespace {

// The characters "%f" and the pattern's blanks skip: isspace in the C locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes of a number's text handed to sscanf at first; a number that reaches
// the end of that window is tried again with twice as many, so a long number
// costs time in proportion to its length.
constexpr std::size_t SCAN_WINDOW_START = 64;

// The next number at *p (blanks before it skipped), as "%f" reads it from a
// stream. True with *value and *p past the number; false at the end of the
// input or at text that does not convert, with *p at its first byte.
//
// Plain decimal numbers ([+-] digits [. digits] [e [+-] digits], followed by
// a blank or the end) go through fast_float: correctly rounded to float, as
// glibc's strtof, which "%f" uses, rounds them. Everything else (nan, inf,
// hexadecimal, text glued to a number, a bare exponent mark, which glibc
// consumes) goes to sscanf on a copy of the text up to the next blank: the
// conversion reads no further than the number and one byte past it, and that
// byte is a blank, the end, or within the copy alike.
bool scanNumber(const char** p, const char* end, float* value) {
    const char* s = *p;
    while (s != end && isBlank(*s)) ++s;
    *p = s;
    if (s == end) return false;

    const char* digits = s + ((*s == '+' || *s == '-') ? 1 : 0);
    if (digits != end && ((*digits >= '0' && *digits <= '9') || *digits == '.')) {
        // fast_float takes a leading minus but not a plus.
        const char* from = *s == '+' ? digits : s;
        float v;
        const fast_float::from_chars_result r = fast_float::from_chars(from, end, v);
        if (r.ec == std::errc() && (r.ptr == end || isBlank(*r.ptr))) {
            *value = v;
            *p = r.ptr;
            return true;
        }
    }

    const char* tokenEnd = s;
    while (tokenEnd != end && !isBlank(*tokenEnd)) ++tokenEnd;
    const std::size_t token = static_cast<std::size_t>(tokenEnd - s);
    for (std::size_t window = SCAN_WINDOW_START;; window *= 2) {
        const std::size_t length = std::min(window, token);
        const std::string copy(s, length);
        float v = 0.0f;
        int used = 0;
        const bool converted = std::sscanf(copy.c_str(), "%f%n", &v, &used) == 1;
        // Cut text may have changed the outcome only when the conversion read
        // up to the cut (glibc looks one byte past a number).
        const bool decided = length == token || (converted && static_cast<std::size_t>(used) + 1 < length);
        if (!decided) continue;
        if (!converted) return false;
        *value = v;
        *p = s + used;
        return true;
    }
}

// Closes a descriptor on every way out.
struct CDescriptor {
    int fd;
    ~CDescriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

namespace {

// A file given to read is a regular file or a pipe: a device (/dev/zero,
// /dev/urandom) would be read until memory runs out, a folder cannot be.
// False with the reason in *why.
bool regularOrPipe(const struct stat& info, std::string* why) {
    if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) return true;
    *why = S_ISDIR(info.st_mode) ? "is a directory" : "is not a regular file or a pipe";
    return false;
}

// Reads an open descriptor to its end into *out; `guess` (0: none) sizes the
// first buffer. False with strerror's text in *error on a read error.
bool readDescriptor(int fd, std::size_t guess, CFileBytes* out, std::string* error) {
    std::size_t capacity = guess > 0 ? guess + 1 : 65536;
    std::unique_ptr<char[]> data(new char[capacity]);
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            const std::size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
            std::memcpy(bigger.get(), data.get(), size);
            data = std::move(bigger);
            capacity = grown;
        }
        const ssize_t n = read(fd, data.get() + size, capacity - size);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            return false;
        }
        size += static_cast<std::size_t>(n);
    }
    out->data = std::move(data);
    out->size = size;
    return true;
}

}  // namespace

// A large array touched page by page costs one fault per 4 KiB, a third of
// the time of loading a large file; in huge pages, one per 2 MiB.
void adviseHugePages(void* start, std::size_t bytes) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t{1} << 21;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(HUGE_PAGE - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

CObjectList* newTriangleList(uint32_t count, CTriangle** triangles) {
    std::unique_ptr<CObjectRef[]> refs(new CObjectRef[count]);
    std::unique_ptr<CTriangle[]> array(new CTriangle[count]);
    adviseHugePages(refs.get(), count * sizeof(CObjectRef));
    adviseHugePages(array.get(), count * sizeof(CTriangle));
    for (uint32_t i = 0; i < count; ++i) {
        CTriangle& t = array[i];
        refs[i] = {&t, OBJ_TRIANGLE};
        t.color[0] = t.color[1] = t.color[2] = 1.0f;
        t.extra = 0.0f;
    }
    std::unique_ptr<CObjectList> list(new CObjectList{refs.get(), count});
    refs.release();
    *triangles = array.release();  // owned through refs[0] from here on
    return list.release();
}

CFileView::~CFileView() {
    if (map != nullptr) munmap(map, size);
}

bool viewWholeFile(const char* path, CFileView* out, std::string* error) {
    CDescriptor file{open(path, O_RDONLY | O_CLOEXEC)};
    struct stat info;
    if (file.fd < 0 || fstat(file.fd, &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!regularOrPipe(info, error)) return false;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(info.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd, 0);
        if (map != MAP_FAILED) {
            out->map = map;
            out->data = static_cast<const char*>(map);
            out->size = size;
            return true;
        }
    }
    if (!readDescriptor(file.fd, S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0, &out->copy,
                        error)) {
        return false;
    }
    out->data = out->copy.data.get();
    out->size = out->copy.size;
    return true;
}

bool readWholeFile(const char* path, CFileBytes* out, std::string* error) {
    out->data.reset();
    out->size = 0;
    CDescriptor file{open(path, O_RDONLY | O_CLOEXEC)};
    struct stat info;
    if (file.fd < 0 || fstat(file.fd, &info) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (!regularOrPipe(info, error)) return false;
    // A regular file's size is the first guess; a pipe or a device grows the
    // buffer as it delivers, and a file that grows while read is read to its end.
    return readDescriptor(file.fd, S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0, out, error);
}

// The file vertex (x, y, z) as a row vector times the matrix; the last column
// is not used. Evaluated left to right in single precision, so an infinite
// coordinate makes the others NaN even through the identity (inf x 0). A null
// transform places the vertex as read.
CVec3 transformTriangleVertex(const CMatrix4* transform, float x, float y, float z) {
    if (transform == nullptr) return {x, y, z};
    const float(*M)[4] = transform->m;
    return {x * M[0][0] + y * M[1][0] + z * M[2][0] + M[3][0],
            x * M[0][1] + y * M[1][1] + z * M[2][1] + M[3][1],
            x * M[0][2] + y * M[1][2] + z * M[2][2] + M[3][2]};
}

CObjectList* loadTriangleText(const char* data, std::size_t size, const CMatrix4* transform,
                              CTriangleFileReport* report, std::atomic<uint64_t>* bytesRead) {
    // The numbers in order, up to the first that does not convert. The count
    // is a 32-bit field: text of more groups than it can hold (over 70 GB)
    // loads its first 2^32 - 1 triangles.
    constexpr uint64_t MAX_NUMBERS = 9ull * UINT32_MAX;
    std::vector<float> numbers;
    numbers.reserve(std::min<std::size_t>(size / 8 + 16, std::size_t{1} << 28));
    adviseHugePages(numbers.data(), numbers.capacity() * sizeof(float));
    const char* p = data;
    const char* end = data + size;
    float v;
    while (numbers.size() < MAX_NUMBERS && scanNumber(&p, end, &v)) {
        numbers.push_back(v);
        if (bytesRead != nullptr && numbers.size() % LOADER_PROGRESS_NUMBERS == 0) {
            bytesRead->store(static_cast<uint64_t>(p - data), std::memory_order_relaxed);
        }
    }
    if (bytesRead != nullptr) bytesRead->store(static_cast<uint64_t>(p - data), std::memory_order_relaxed);

    if (report != nullptr) {
        report->error.clear();
        report->numbers = numbers.size();
        report->stoppedAtText = p != end && numbers.size() < MAX_NUMBERS;
        report->stopOffset = static_cast<uint64_t>(p - data);
        report->stopLine = 1 + static_cast<uint64_t>(std::count(data, p, '\n'));
        report->stopText.clear();
        for (const char* c = p; c != end && *c != '\n' && report->stopText.size() < 16; ++c) {
            report->stopText += (*c >= 0x20 && *c < 0x7f) ? *c : '?';
        }
    }

    const uint32_t count = static_cast<uint32_t>(numbers.size() / 9);
    std::unique_ptr<CObjectList> list(new CObjectList{nullptr, 0});
    if (count == 0) return list.release();  // no arrays: nothing reaches them

    std::unique_ptr<CObjectRef[]> refs(new CObjectRef[count]);
    std::unique_ptr<CTriangle[]> triangles(new CTriangle[count]);
    adviseHugePages(refs.get(), count * sizeof(CObjectRef));
    adviseHugePages(triangles.get(), count * sizeof(CTriangle));
    for (uint32_t i = 0; i < count; ++i) {
        const float* n = numbers.data() + 9 * static_cast<std::size_t>(i);
        CTriangle& tri = triangles[i];
        refs[i] = {&tri, OBJ_TRIANGLE};
        tri.color[0] = 1.0f;
        tri.color[1] = 1.0f;
        tri.color[2] = 1.0f;
        tri.extra = 0.0f;
        tri.p0 = transformTriangleVertex(transform, n[0], n[1], n[2]);
        tri.p1 = transformTriangleVertex(transform, n[3], n[4], n[5]);
        tri.p2 = transformTriangleVertex(transform, n[6], n[7], n[8]);
    }
    list->refs = refs.release();
    list->count = count;
    triangles.release();  // reachable as entry 0's object from now on
    return list.release();
}

CObjectList* loadTriangleFileReporting(const char* path, const CMatrix4* transform, CTriangleFileReport* report,
                                       std::atomic<uint64_t>* bytesRead) {
    // One open only: a pipe opened and closed once has lost its writer.
    CDescriptor file{open(path, O_RDONLY | O_CLOEXEC)};
    struct stat info;
    std::string why;
    if (file.fd < 0 || fstat(file.fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (!regularOrPipe(info, &why)) {
    } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
        // A regular file is mapped rather than copied.
        const std::size_t size = static_cast<std::size_t>(info.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd, 0);
        if (map != MAP_FAILED) {
            struct CUnmap {
                void* map;
                std::size_t size;
                ~CUnmap() { munmap(map, size); }
            } unmap{map, size};
            return loadTriangleText(static_cast<const char*>(map), size, transform, report, bytesRead);
        }
    }
    CFileBytes bytes;
    if (why.empty() && readDescriptor(file.fd, S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0,
                                      &bytes, &why)) {
        return loadTriangleText(bytes.data.get(), bytes.size, transform, report, bytesRead);
    }
    if (report != nullptr) {
        *report = CTriangleFileReport{};
        report->error = "cannot read triangle file '" + std::string(path) + "': " + why;
    }
    return nullptr;
}

CObjectList* loadTriangleFile(const char* path, const CMatrix4* transform) {
    return loadTriangleFileReporting(path, transform, nullptr);
}

std::string describeTriangleFileEnd(const char* path, const CObjectList* list, const CTriangleFileReport* report) {
    const uint64_t count = list == nullptr ? 0 : list->count;
    const uint64_t left = report->numbers - 9 * count;
    const std::string read = std::to_string(count) + (count == 1 ? " triangle" : " triangles") + " read";
    if (report->stoppedAtText) {
        return "triangle file '" + std::string(path) + "' ends early: " + read + ", then line " +
               std::to_string(report->stopLine) + " (byte " + std::to_string(report->stopOffset) + ") holds '" +
               report->stopText + "', which is not a number" +
               (left == 0 ? std::string() : " (the " + std::to_string(left) + " numbers before it make no triangle)");
    }
    if (left != 0) {
        return "triangle file '" + std::string(path) + "' ends early: " + read + ", and the last " +
               std::to_string(left) + (left == 1 ? " number makes" : " numbers make") +
               " no triangle (nine numbers each)";
    }
    return std::string();
}

CObjectList* loadTriangleFileUnless(const char* path, const CMatrix4* transform, int skip) {
    if (skip != 0) return nullptr;
    return loadTriangleFile(path, transform);
}

void releaseTriangleList(CObjectList* list) {
    if (list == nullptr) return;
    // The loader makes entry 0 the start of the triangle array whenever the
    // list is not empty, and keeps no arrays for an empty one.
    if (list->count != 0) {
        CTriangle* triangles = static_cast<CTriangle*>(list->refs[0].object);
        delete[] triangles;
    }
    delete[] list->refs;
    delete list;
}

}  // namespace tessmar
