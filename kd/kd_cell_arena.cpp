#include "kd/kd_cell_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tessmar {

namespace {

constexpr std::size_t KD_ARENA_BLOCK_BYTES = 32u << 20;  // 32 MiB per block
constexpr std::size_t KD_ARENA_ALIGN = 16;

// A freed cell, threaded onto the free list through its own first bytes.
struct CFreeCell {
    CFreeCell* next;
};

struct CKdArena {
    std::vector<unsigned char*> blocks;
    unsigned char* cursor = nullptr;
    std::size_t left = 0;          // bytes free behind cursor in the current block
    std::size_t liveCells = 0;     // allocations not yet released
    std::size_t reserved = 0;      // bytes held in blocks
    std::size_t recycledSize = 0;  // the one cell size the free list serves (the first seen)
    CFreeCell* freeCells = nullptr;
};

CKdArena g_kdArena;

void releaseAllBlocks() {
    for (unsigned char* block : g_kdArena.blocks) freeLargeBlock(block);
    g_kdArena.blocks.clear();
    g_kdArena.cursor = nullptr;
    g_kdArena.left = 0;
    g_kdArena.reserved = 0;
    g_kdArena.recycledSize = 0;
    g_kdArena.freeCells = nullptr;
}

inline std::size_t roundedCellBytes(std::size_t bytes) {
    return (bytes + KD_ARENA_ALIGN - 1) & ~(KD_ARENA_ALIGN - 1);
}

}  // namespace

// Under AddressSanitizer (GCC names it one way, Clang another) large blocks
// come from the heap's own calls, so that it sees every block.
#if defined(__SANITIZE_ADDRESS__)
#define KD_LARGE_BLOCKS_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KD_LARGE_BLOCKS_FROM_HEAP 1
#endif
#endif

#if defined(KD_LARGE_BLOCKS_FROM_HEAP)

void* allocateLargeBlock(std::size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void freeLargeBlock(void* block) noexcept { std::free(block); }

void* resizeLargeBlock(void* block, std::size_t bytes) {
    void* moved = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (moved == nullptr) throw std::bad_alloc();
    return moved;
}

void discardLargeBlockTail(void*, std::size_t) noexcept {}

// The heap has no way to hand pages from one block to another: the donors
// are freed, and the heap may reuse their range.
void* allocateLargeBlockOver(std::size_t bytes, void* const* donors, std::size_t donorCount) {
    for (std::size_t i = 0; i < donorCount; ++i) freeLargeBlock(donors[i]);
    return allocateLargeBlock(bytes);
}

#else

namespace {

constexpr std::size_t KD_HUGE_PAGE_BYTES = 2u << 20;

// A block is a private anonymous mapping; its first KD_BLOCK_HEADER_BYTES
// hold the mapping's length, which unmapping and remapping need.
constexpr std::size_t KD_BLOCK_HEADER_BYTES = 64;

inline std::size_t mappingBytes(std::size_t bytes) {
    const std::size_t page = 4096;
    return (bytes + KD_BLOCK_HEADER_BYTES + page - 1) & ~(page - 1);
}

inline unsigned char* mappingOf(void* block) {
    return static_cast<unsigned char*>(block) - KD_BLOCK_HEADER_BYTES;
}

// The advice comes before the header is written: a first touch without it
// would fault in a small page and keep that whole huge-page span small.
void* blockIn(void* mapping, std::size_t length) {
    madvise(mapping, length, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    std::memcpy(mapping, &length, sizeof length);
    return static_cast<unsigned char*>(mapping) + KD_BLOCK_HEADER_BYTES;
}

// A mapping of `length` bytes starting on a huge-page boundary, advised for
// huge pages and not yet touched.
unsigned char* mapAligned(std::size_t length) {
    // A huge page more than needed, trimmed to start on a huge-page boundary,
    // so that the kernel can back the whole block with huge pages.
    const std::size_t padded = length + KD_HUGE_PAGE_BYTES;
    void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + KD_HUGE_PAGE_BYTES - 1) & ~(KD_HUGE_PAGE_BYTES - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + padded;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    return reinterpret_cast<unsigned char*>(aligned);
}

}  // namespace

void* allocateLargeBlock(std::size_t bytes) {
    const std::size_t length = mappingBytes(bytes);
    return blockIn(mapAligned(length), length);
}

void freeLargeBlock(void* block) noexcept {
    if (block == nullptr) return;
    unsigned char* mapping = mappingOf(block);
    std::size_t length;
    std::memcpy(&length, mapping, sizeof length);
    munmap(mapping, length);
}

void discardLargeBlockTail(void* block, std::size_t keptBytes) noexcept {
    unsigned char* mapping = mappingOf(block);
    std::size_t length;
    std::memcpy(&length, mapping, sizeof length);
    // Whole huge pages only: the kernel would split one cut in the middle.
    const std::size_t from = (KD_BLOCK_HEADER_BYTES + keptBytes + KD_HUGE_PAGE_BYTES - 1) & ~(KD_HUGE_PAGE_BYTES - 1);
    if (from < length) madvise(mapping + from, length - from, MADV_DONTNEED);  // advice only
}

void* resizeLargeBlock(void* block, std::size_t bytes) {
    unsigned char* mapping = mappingOf(block);
    std::size_t length;
    std::memcpy(&length, mapping, sizeof length);
    const std::size_t newLength = mappingBytes(bytes);
    void* moved = mremap(mapping, length, newLength, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    return blockIn(moved, newLength);
}

void* allocateLargeBlockOver(std::size_t bytes, void* const* donors, std::size_t donorCount) {
    const std::size_t length = mappingBytes(bytes);
    unsigned char* mapping;
    try {
        mapping = mapAligned(length);
    } catch (...) {
        for (std::size_t i = 0; i < donorCount; ++i) freeLargeBlock(donors[i]);
        throw;
    }
    // A donor of a huge page or more moves to the next huge-page boundary,
    // so the kernel can move its huge pages whole (a page table entry each)
    // instead of splitting them. Smaller donors hold small pages only: they
    // are moved side by side, each after the last, since a huge-page span
    // that holds one takes small pages wherever it is not covered (every
    // such page a fault of its own). Past the donors the block faults in
    // huge pages from the next boundary on. The header is written after the
    // moves: written first, it would fault in a fresh huge page for the
    // first donor to replace.
    const auto toHugePage = [](std::size_t at) { return (at + KD_HUGE_PAGE_BYTES - 1) & ~(KD_HUGE_PAGE_BYTES - 1); };
    std::size_t offset = 0;
    for (std::size_t i = 0; i < donorCount; ++i) {
        if (donors[i] == nullptr) continue;
        unsigned char* from = mappingOf(donors[i]);
        std::size_t fromLength;
        std::memcpy(&fromLength, from, sizeof fromLength);
        const bool huge = fromLength >= KD_HUGE_PAGE_BYTES;
        const std::size_t at = huge ? toHugePage(offset) : offset;
        // A donor longer than the room left gives its first pages (mremap
        // shrinks it, unmapping the rest, before it moves).
        const std::size_t moved = at < length ? std::min(fromLength, length - at) : 0;
        if (moved == 0 || mremap(from, fromLength, moved, MREMAP_MAYMOVE | MREMAP_FIXED, mapping + at) == MAP_FAILED) {
            freeLargeBlock(donors[i]);  // no room left for it, or not movable: back to the system
            continue;
        }
        offset = huge ? toHugePage(at + moved) : at + moved;
    }
    return blockIn(mapping, length);
}

#endif

void* kdArenaAllocate(std::size_t bytes) {
    bytes = roundedCellBytes(bytes);
    if (g_kdArena.recycledSize == 0) g_kdArena.recycledSize = bytes;
    if (bytes == g_kdArena.recycledSize && g_kdArena.freeCells != nullptr) {
        CFreeCell* cell = g_kdArena.freeCells;
        g_kdArena.freeCells = cell->next;
        ++g_kdArena.liveCells;
        return cell;
    }
    if (bytes > g_kdArena.left) {
        const std::size_t blockBytes = bytes > KD_ARENA_BLOCK_BYTES ? bytes : KD_ARENA_BLOCK_BYTES;
        g_kdArena.blocks.reserve(g_kdArena.blocks.size() + 1);  // may throw before we own the block
        unsigned char* block = static_cast<unsigned char*>(allocateLargeBlock(blockBytes));
        g_kdArena.blocks.push_back(block);
        g_kdArena.cursor = block;
        g_kdArena.left = blockBytes;
        g_kdArena.reserved += blockBytes;
    }
    void* cell = g_kdArena.cursor;
    g_kdArena.cursor += bytes;
    g_kdArena.left -= bytes;
    ++g_kdArena.liveCells;
    return cell;
}

void kdArenaRelease(void* cell, std::size_t bytes) noexcept {
    if (cell == nullptr || g_kdArena.liveCells == 0) return;
    if (--g_kdArena.liveCells == 0) {
        releaseAllBlocks();
        return;
    }
    if (roundedCellBytes(bytes) == g_kdArena.recycledSize) {
        CFreeCell* freed = static_cast<CFreeCell*>(cell);
        freed->next = g_kdArena.freeCells;
        g_kdArena.freeCells = freed;
    }
}

std::size_t kdArenaReservedBytes() { return g_kdArena.reserved; }

}  // namespace tessmar
