// The triangle file loader: plain text of decimal numbers taken nine at a
// time, each group one triangle, every vertex placed through a 4 x 4 transform.
//
// The file is read once, whole, into memory (a pipe or /dev/stdin loads like a
// file), and its numbers are taken in order until the first one that does not
// convert; the groups of nine before it are the triangles. A number is
// whatever the C library's "%f" conversion accepts (nan, inf and hexadecimal
// floats load as such): plain decimal numbers are converted by fast_float,
// correctly rounded like strtof; any other text is handed to sscanf itself, so
// the loaded values and the place where loading stops are those of reading the
// file with fscanf("%f %f %f %f %f %f %f %f %f").
//
// The caller owns what a load returns: the list record, its refs array and the
// triangle array (entry 0's object when count is not 0; an empty list keeps no
// arrays and its refs is null); releaseTriangleList frees all three.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene/records.h"

namespace tessmar {

// What a load found beside its triangles: why it failed, or how its numbers
// ended. Filled by every load that takes a report.
struct CTriangleFileReport {
    std::string error;     // one line naming the file and the fault when the load gave null; else empty
    uint64_t numbers;      // numbers converted, the last incomplete group's included
    bool stoppedAtText;    // the numbers ended at text that is not a number, before the end of the input
    uint64_t stopOffset;   // byte offset of that text (the input's size when the numbers ran to its end)
    uint64_t stopLine;     // line of stopOffset, counting from 1
    std::string stopText;  // up to 16 bytes of the text there, to its line's end, unprintable ones as '?'
};

// Returns a new list of white OBJ_TRIANGLE references, or null when the file
// cannot be opened or a read fails (a directory, an I/O error). A null
// transform places the vertices exactly as read; through a matrix, an
// infinite coordinate turns the others NaN (inf x 0), the identity included.
CObjectList* loadTriangleFile(const char* path, const CMatrix4* transform);

// loadTriangleFile, and *report says why a null came back or where the numbers
// ended. With `bytesRead` (may be null), the bytes of the file passed so far
// are stored there every LOADER_PROGRESS_NUMBERS numbers, for a caller that
// shows how far the read has got from another thread.
CObjectList* loadTriangleFileReporting(const char* path, const CMatrix4* transform, CTriangleFileReport* report,
                                       std::atomic<uint64_t>* bytesRead = nullptr);

// How often the text readers store their progress (loadTriangleText, readObjFast).
constexpr uint64_t LOADER_PROGRESS_NUMBERS = 1u << 16;

// The triangles of `size` bytes of triangle file text at `data`, as
// loadTriangleFile loads a file holding them; never null. `report` and
// `bytesRead` (as loadTriangleFileReporting's) may be null.
CObjectList* loadTriangleText(const char* data, std::size_t size, const CMatrix4* transform,
                              CTriangleFileReport* report, std::atomic<uint64_t>* bytesRead = nullptr);

// One line (no newline) on how a loaded file's numbers ended early, or ""
// when they ran to its end in complete groups: how many triangles were read,
// then where the text that is not a number stands, or how many numbers at the
// end make no triangle.
std::string describeTriangleFileEnd(const char* path, const CObjectList* list, const CTriangleFileReport* report);

// Null at once, without opening the file, when skip is non-zero; otherwise
// loadTriangleFile(path, transform).
CObjectList* loadTriangleFileUnless(const char* path, const CMatrix4* transform, int skip);

// The file vertex (x, y, z) placed through the transform as the loader places
// it: a row vector times the matrix, the last column unused, evaluated left to
// right in single precision. A null transform places it as read.
CVec3 transformTriangleVertex(const CMatrix4* transform, float x, float y, float z);

// Frees a list returned by the loader (or by any mesh reader) together with
// its triangles; null is ignored. A mesh's surface is its scene's to free
// (scene/mesh_surface.h).
void releaseTriangleList(CObjectList* list);

// The bytes of a whole file, owned.
struct CFileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size;
};

// A whole file's bytes to read from: a regular file is mapped (its pages
// read ahead), anything else (a pipe, a device) is read into memory. The view
// owns the mapping or the copy and lets go of it when destroyed.
struct CFileView {
    const char* data = nullptr;
    std::size_t size = 0;
    CFileBytes copy = {nullptr, 0};  // the bytes when they are not mapped
    void* map = nullptr;             // the mapping, or null
    CFileView() = default;
    CFileView(const CFileView&) = delete;
    CFileView& operator=(const CFileView&) = delete;
    ~CFileView();
};

// Fills *out with the whole file at `path` (a regular file or a pipe); false
// with *error set to the reason (strerror's text, "is a directory", or "is not
// a regular file or a pipe" for a device) when it cannot be read.
bool viewWholeFile(const char* path, CFileView* out, std::string* error);

// Asks for transparent huge pages over the whole 2 MiB pages inside a fresh,
// untouched block: on this kind of machine a large array touched page by page
// costs one slow fault per 4 KiB. Advice only.
void adviseHugePages(void* start, std::size_t bytes);

// An allocator for large loader arrays: blocks are advised huge pages before
// anything touches them.
template <typename T>
struct CHugePageAllocator {
    using value_type = T;
    CHugePageAllocator() = default;
    template <typename U>
    CHugePageAllocator(const CHugePageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        T* p = static_cast<T*>(::operator new(n * sizeof(T)));
        adviseHugePages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p); }
    template <typename U>
    bool operator==(const CHugePageAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const CHugePageAllocator<U>&) const { return false; }
};

// A growing array of a loader's, in huge pages.
template <typename T>
using CLoaderArray = std::vector<T, CHugePageAllocator<T>>;

// A new list of `count` (1 or more) OBJ_TRIANGLE references, in order, to a
// new array of white triangles whose corners the caller fills; *triangles is
// that array. The list has the loaders' shape: releaseTriangleList frees it.
CObjectList* newTriangleList(uint32_t count, CTriangle** triangles);

// Reads the whole file at `path` into *out (a regular file or a pipe), each
// byte once. False with *error set to the reason (strerror's text, "is a
// directory", or "is not a regular file or a pipe") when it cannot be opened
// or read.
bool readWholeFile(const char* path, CFileBytes* out, std::string* error);

}  // namespace tessmar
