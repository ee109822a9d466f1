#include "kd/kd_cell_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tessmar {

namespace {

constexpr std::size_t KD_ARENA_BLOCK_BYTES = 32u << 20;  // 32 MiB per block
constexpr std::size_t KD_ARENA_ALIGN = 16;
constexpr std::size_t KD_HUGE_PAGE_BYTES = 2u << 20;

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

void* allocateLargeBlock(std::size_t bytes) {
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded = (bytes + KD_HUGE_PAGE_BYTES - 1) & ~(KD_HUGE_PAGE_BYTES - 1);
    void* block = std::aligned_alloc(KD_HUGE_PAGE_BYTES, rounded == 0 ? KD_HUGE_PAGE_BYTES : rounded);
    if (block == nullptr) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
    return block;
}

void freeLargeBlock(void* block) noexcept { std::free(block); }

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
